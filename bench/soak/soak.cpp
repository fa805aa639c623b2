// Soak: the driver runs in real time for a given time while a seeded random
// foreground starts, queues and re-volumes samples, plays, pauses, resumes
// and switches modules and changes the music's attenuation, and end
// callbacks start further samples at interrupt time.  At the end it checks
// that the machine reported nothing, that the capture is as long as the
// time that passed (within 1%) and that no block came late.
//
// usage: soak [--seconds N] [--seed S] [--rate HZ]
// Run it through bench/soak/run.sh (sanitizer build, SBSIM_AUDIO=null).
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "sb.h"
#include "sim.h"
#include "sound_files.h"

using namespace soundfiles;

namespace {

// Defaults for a run without arguments: ten minutes, seed 1, 22050 Hz asked of the card.
struct Options {
    double seconds = 600;
    unsigned seed = 1;
    int rate = 22050;
};

// Reads name and value in pairs. Bad input ends the program with status 2, which keeps usage
// errors apart from a failed soak, status 1.
Options parse(int argc, char** argv)
{
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string name = argv[i];
        char* end = nullptr;
        double value = strtod(argv[i + 1], &end);
        // The whole text must be a number: "60s" leaves end at the "s" and is refused. An empty
        // text gives 0 and falls to the second test, as does a seed of 0.
        if (*end != 0 || value <= 0) {
            fprintf(stderr, "soak: bad value \"%s\" for %s\n", argv[i + 1], argv[i]);
            exit(2);
        }
        if (name == "--seconds")
            o.seconds = value;
        else if (name == "--seed")
            o.seed = unsigned(value);
        else if (name == "--rate")
            o.rate = int(value);
        else {
            fprintf(stderr, "soak: unknown option %s (--seconds, --seed, --rate)\n", argv[i]);
            exit(2);
        }
    }
    return o;
}

// Set once in main, before load_everything writes the first file; removed with all its contents at
// the end.
std::string work_dir;

std::string write_temp(const std::string& name, const Bytes& bytes)
{
    std::string path = work_dir + "/" + name;
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) {
        perror(path.c_str());
        exit(1);
    }
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
    return path;
}

// Unsigned 8-bit sine around 128, its period counted in frames. Period 4 and amplitude 100 begin
// 128, 228, 128, 28. The amplitude must stay below 128 for the sum to fit a byte.
Bytes tone(size_t frames, int period, int amplitude)
{
    Bytes out;
    for (size_t i = 0; i < frames; ++i)
        out.push_back(uint8_t(128 + amplitude * std::sin(2 * M_PI * double(i) / period)));
    return out;
}

// The foreground draws from both lists at random and main frees every entry once, so a sample
// belongs here exactly once. Positions matter while loading: 1 is the source of the conversion, 2
// and 3 receive the callbacks.
std::vector<sb_sample*> samples;
std::vector<sb_mod_file*> modules;

// Callbacks run at interrupt time: they start the short blips.
sb_sample* blip = nullptr;
sb_sample* chirp = nullptr;
std::atomic<long> callbacks_run{0};  // lock-free: safe at interrupt time
// A callback gets no argument, so the sample to start has to be a global, loaded before the driver
// is installed.
void start_blip() { ++callbacks_run; sb_mix_sample(blip); }
void start_chirp() { ++callbacks_run; sb_mix_sample(chirp); }

sb_sample* load(const std::string& name, const Bytes& bytes, int format)
{
    sb_sample* s = sb_load_sample(write_temp(name, bytes).c_str(), format);
    if (!s) {
        fprintf(stderr, "soak: loading %s: %s\n", name.c_str(), sb_digi_error);
        exit(1);
    }
    return s;
}

void load_everything()
{
    Wav w;
    w.frames = tone(30000, 50, 90);
    samples.push_back(load("long.wav", w.bytes(), SB_FORMAT_WAV));
    Voc v;
    v.blocks = {VocBlock{1, tone(4000, 20, 60)}, VocBlock{2, tone(3000, 33, 40)}};
    samples.push_back(load("mid.voc", v.bytes(), SB_FORMAT_VOC));
    samples.push_back(load("short.raw", tone(700, 10, 100), SB_FORMAT_RAW));
    samples.push_back(load("tiny.raw", tone(5, 4, 100), SB_FORMAT_RAW));
    blip = load("blip.raw", tone(300, 8, 70), SB_FORMAT_RAW);
    chirp = load("chirp.raw", tone(900, 14, 70), SB_FORMAT_RAW);
    // Going from 8000 to 22050 Hz stretches the sample to about 2.76 times its frames, so the mix
    // also holds a converted record beside the loaded ones.
    sb_sample* slow = sb_convert_frequency(samples[1], 8000, 22050);
    if (!slow) {
        fprintf(stderr, "soak: converting: %s\n", sb_digi_error);
        exit(1);
    }
    samples.push_back(slow);
    samples[2]->endCallback = start_blip;
    samples[3]->endCallback = start_chirp;
    // The started samples have no callback of their own, so a chain ends after one step: short.raw
    // ends, blip plays, nothing follows.
    chirp->endCallback = nullptr;
    blip->endCallback = nullptr;
    samples.push_back(blip);
    samples.push_back(chirp);

    modules.push_back(sb_load_mod_file(write_temp("busy4.mod", busy_mod(4).bytes()).c_str()));
    modules.push_back(sb_load_mod_file(write_temp("busy6.mod", busy_mod(6, "6CHN").bytes()).c_str()));
    modules.push_back(sb_load_mod_file(write_temp("busy8.mod", busy_mod(8, "8CHN").bytes()).c_str()));
    // These modules are optional and skipped when not readable. The three generated ones above are
    // required, so the list is never empty when main picks from it.
    for (const char* m : {"high-score.mod", "area3-game.mod", "tecnoballz.mod"}) {
        std::string path = std::string("/usr/share/games/tecnoballz/musics/") + m;
        if (access(path.c_str(), R_OK) == 0) modules.push_back(sb_load_mod_file(path.c_str()));
    }
    for (sb_mod_file* m : modules)
        if (!m) {
            fprintf(stderr, "soak: loading a module: %s\n", sb_mod_error);
            exit(1);
        }
}

// The block interrupt's signal cuts sleeps short: sleep to a deadline.
void pause_for(long microseconds)
{
    timespec until;
    clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_nsec += microseconds * 1000;
    // Carries whole seconds, because clock_nanosleep refuses a tv_nsec of 1000000000 or more and
    // would return without sleeping. 990000000 + 30000000 becomes one second more and 20000000.
    until.tv_sec += until.tv_nsec / 1000000000;
    until.tv_nsec %= 1000000000;
    // The call returns its error rather than setting errno. The deadline is absolute, so starting
    // again after a signal doesn't lengthen the pause.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}

// The order must match action_names, and action_count must stay last: it sizes the tally in main.
enum Action { mix, queue, revolume, play, pause_music, resume_music, attenuate, idle, action_count };
const char* const action_names[] = {"mix", "queue", "re-volume", "play/switch", "pause", "resume", "attenuation", "idle"};

}  // namespace

int main(int argc, char** argv)
{
    Options o = parse(argc, argv);
    char pattern[] = "/tmp/sb_soak_XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    work_dir = pattern;

    sbsim::capture_to_memory(true);
    load_everything();
    if (sb_install_driver(o.rate) != 0) {
        fprintf(stderr, "soak: SB error %s\n", sb_driver_error);
        return 1;
    }
    // The clock starts just after the driver is installed and is read again just before it is
    // removed, so that elapsed covers the same span as the capture.
    auto started = std::chrono::steady_clock::now();
    sb_mod_module_lock_your_memory();

    // One generator makes every choice, so a seed repeats the order of actions for the same set of
    // modules. How many rounds fit still depends on the clock.
    std::mt19937 random(o.seed);
    auto pick = [&](int n) { return int(std::uniform_int_distribution<int>(0, n - 1)(random)); };
    long done[action_count] = {};
    int queue_full = 0;
    double elapsed = 0;
    int last_report = 0;
    while ((elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count()) < o.seconds) {
        int roll = pick(100);
        // Cumulative limits out of 100: mix 25, queue 3, re-volume 20, play, pause and resume 5
        // each, attenuation 4, idle 33. A roll of 26 passes the first limit and queues.
        Action a = roll < 25 ? mix : roll < 28 ? queue : roll < 48 ? revolume : roll < 53 ? play
                 : roll < 58 ? pause_music : roll < 63 ? resume_music : roll < 67 ? attenuate : idle;
        sb_sample* s = samples[size_t(pick(int(samples.size())))];
        switch (a) {
        case mix: sb_mix_sample(s); break;
        // A full queue is an expected outcome: it is counted for the report and doesn't fail the
        // run.
        case queue: queue_full += sb_queue_sample(s) == SB_QUEUE_FULL; break;
        case revolume:
            // 0 to 64 on each side, chosen separately; a loaded sample starts at 32.
            s->leftVolume = pick(65);
            s->rightVolume = pick(65);
            break;
        case play: sb_mod_play(modules[size_t(pick(int(modules.size())))]); break;
        case pause_music: sb_mod_pause(); break;
        case resume_music: sb_mod_resume(); break;
        // A shift of 6 to 8 around the default 7: one step less doubles the music, one more halves
        // it.
        case attenuate: sb_mod_volume = 6 + pick(3); break;
        default: break;
        }
        ++done[a];
        // 1 to 31 ms, about 16 on average, so the default 600 seconds hold some 37500 rounds.
        pause_for(1000 + pick(30000));
        if (int(elapsed) / 60 > last_report) {
            last_report = int(elapsed) / 60;
            sbsim::Counters c = sbsim::counters();
            printf("soak: %3d min  %llu interrupts  %llu late blocks\n", last_report,
                   (unsigned long long)c.interrupts_delivered, (unsigned long long)c.late_blocks);
            fflush(stdout);
        }
    }
    elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // Removed before the counters and the capture are read, so the figures below are final.
    sb_uninstall_driver();

    sbsim::Counters c = sbsim::counters();
    sbsim::Capture cap = sbsim::captured();
    // One byte per channel in a frame: 1000000 bytes in stereo are 500000 frames.
    double frames = cap.channels ? double(cap.bytes.size()) / cap.channels : 0;
    // Uses the card's own rate, which can differ from the one asked; comparing with o.rate would
    // report that difference as lost or extra time.
    double expected = elapsed * cap.rate;
    // An empty capture gives -100 and an unknown rate 100, so both fail the 1% test.
    double deviation = expected > 0 ? 100.0 * (frames - expected) / expected : 100;

    printf("soak: seed %u, %.1f s at %d Hz asked (card %d Hz, %d channel(s))\n", o.seed, elapsed, o.rate, cap.rate,
           cap.channels);
    printf("soak: capture %.0f frames, time elapsed gives %.0f: %+.3f%%\n", frames, expected, deviation);
    printf("soak: %llu interrupts delivered, %llu blocks, %llu late, %llu held for a masked line, %llu starved frames, "
           "%llu DSP commands ignored\n",
           (unsigned long long)c.interrupts_delivered, (unsigned long long)c.blocks_completed,
           (unsigned long long)c.late_blocks, (unsigned long long)c.held_blocks, (unsigned long long)c.starved_frames,
           (unsigned long long)c.dsp_commands_ignored);
    printf("soak: stray vectors %llu, unsupported %llu, inside port access %llu, off the CPU thread %llu\n",
           (unsigned long long)c.stray_vectors, (unsigned long long)c.unsupported,
           (unsigned long long)c.deliveries_inside_port_access, (unsigned long long)c.deliveries_off_cpu_thread);
    printf("soak: foreground:");
    for (int i = 0; i < action_count; ++i) printf(" %s %ld", action_names[i], done[i]);
    printf("; queue full %d; end callbacks %ld\n", queue_full, callbacks_run.load());

    sb_mod_pause();
    for (sb_mod_file* m : modules) sb_free_mod_file(m);
    for (sb_sample* s : samples) sb_free_sample(s);
    std::string command = "rm -rf '" + work_dir + "'";
    if (system(command.c_str()) != 0) fprintf(stderr, "soak: could not remove %s\n", work_dir.c_str());

    bool ok = true;
    // Records a failure without stopping, so one run lists every broken rule.
    auto fail = [&](const char* what) {
        printf("soak: FAILED: %s\n", what);
        ok = false;
    };
    if (std::fabs(deviation) > 1.0) fail("capture length differs from the time elapsed by more than 1%");
    if (c.late_blocks != 0) fail("late blocks");
    if (c.stray_vectors != 0) fail("delivery through a vector without a live wrapper");
    if (c.unsupported != 0) fail("the machine met something it does not model");
    if (c.deliveries_inside_port_access != 0 || c.deliveries_off_cpu_thread != 0) fail("interrupt delivery broke its rules");
    if (c.dsp_commands_ignored != 0) fail("DSP commands were ignored");
    if (ok) printf("soak: passed\n");
    return ok ? 0 : 1;
}
