// Through a real sound server: a private PulseAudio server with a null sink,
// started for this test with its socket in a temporary XDG_RUNTIME_DIR.  A
// module, then a few clicks, play through SDL's pulseaudio driver while the
// sink's monitor is recorded.  The recording, against the card's own capture
// resampled by sox to the server's rate, must correlate at 0.99 or better
// with one alignment throughout (a device that ran dry would insert silence
// and shift everything after it), and each click's first frame must reach
// the monitor within the machine's default latency and the server's own.
// It must hold the first time on a host busy on every core twice over (busy
// loops the test starts and ends), and on an idle one.  The server's threads
// run at real-time priority where the host grants it, as a desktop's sound
// server runs its audio path; a failure tells the server's own underruns
// apart from the card's, and keeps the files it judged.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pulse/error.h>
#include <pulse/simple.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "sb.h"
#include "scratch_dir.h"
#include "settings.h"
#include "sim.h"

// The host's sound client library keeps a few blocks to the end of the
// process; they are its own, not the machine's.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libpulse.so";
}

namespace {

constexpr int server_rate = 48000;
// The server's own audio threads ask for this by default.
constexpr int server_priority = 5;
constexpr const char* sink = "sbsim_null";
constexpr const char* module_path = "/usr/share/games/tecnoballz/musics/tecnoballz.mod";

double now_seconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The block interrupt's signal cuts sleeps short: sleep to a deadline.
void sleep_until(double deadline)
{
    const double left = deadline - now_seconds();
    if (left <= 0) return;
    timespec until;
    clock_gettime(CLOCK_MONOTONIC, &until);
    const long nanoseconds = long(left * 1e9);
    until.tv_sec += nanoseconds / 1000000000 + (until.tv_nsec + nanoseconds % 1000000000) / 1000000000;
    until.tv_nsec = (until.tv_nsec + nanoseconds % 1000000000) % 1000000000;
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}

std::string file_text(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A PulseAudio server of this test's own, stopped and removed with it.
class PrivateServer {
public:
    ~PrivateServer() { stop(); }

    // False, with the reason, when no server comes up within five seconds.
    bool start(std::string& reason)
    {
        folder_.emplace();
        if (folder_->path().empty()) {
            reason = std::string("no temporary directory: ") + std::strerror(errno);
            return false;
        }
        const std::string& dir = folder_->path();
        const std::string log = dir + "/server.log";
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&files, STDOUT_FILENO, STDERR_FILENO);
        const std::string runtime = "XDG_RUNTIME_DIR=" + dir, home = "HOME=" + dir;
        const char* path = std::getenv("PATH");
        const std::string search = std::string("PATH=") + (path ? path : "/usr/bin:/bin");
        const std::string null_sink = std::string("module-null-sink sink_name=") + sink +
                                      " rate=" + std::to_string(server_rate) + " channels=2";
        std::vector<std::string> args = {"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
                                         "--use-pid-file=no", "--log-target=stderr", "--log-level=debug", "-L", null_sink,
                                         "-L", "module-native-protocol-unix auth-anonymous=1"};
        std::vector<char*> argv, envp;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (const std::string* e : {&runtime, &home, &search}) envp.push_back(const_cast<char*>(e->c_str()));
        envp.push_back(nullptr);
        const int failed = posix_spawnp(&pid_, "pulseaudio", &files, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&files);
        if (failed) {
            pid_ = -1;
            reason = std::string("pulseaudio cannot be run (") + std::strerror(failed) +
                     "): install the packages the README lists";
            return false;
        }
        address_ = "unix:" + dir + "/pulse/native";
        for (int tries = 0; tries < 100; ++tries) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                reason = "pulseaudio exited (status " + std::to_string(WEXITSTATUS(status)) + "): " + file_text(log);
                return false;
            }
            if (access((dir + "/pulse/native").c_str(), F_OK) == 0) {
                raise_main_thread();
                return true;
            }
            usleep(50000);
        }
        reason = "pulseaudio made no socket in five seconds: " + file_text(log);
        return false;
    }

    void stop()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
        folder_.reset();
    }

    const std::string& address() const { return address_; }
    std::string directory() const { return folder_ ? folder_->path() : std::string(); }

private:
    // Real-time round robin where the host grants it (the server sets its
    // main thread back to normal as it starts, and raises only the sink's):
    // the main thread passes every block between the client and the sink's
    // thread, and among the busy loops at normal priority it was kept off
    // the processor long enough for the card's stream to run dry.
    void raise_main_thread() const
    {
        const sched_param priority{server_priority};
        sched_setscheduler(pid_, SCHED_RR, &priority);
    }

    pid_t pid_ = -1;
    std::optional<ScratchDir> folder_;
    std::string address_;
};

// Records the null sink's monitor (left channel) on a thread of its own and
// ties its frames to the steady clock through the stream's latency.
class MonitorRecorder {
public:
    ~MonitorRecorder() { stop(); }

    bool open(const std::string& server, std::string& reason)
    {
        const pa_sample_spec format{PA_SAMPLE_S16LE, server_rate, 2};
        pa_buffer_attr attributes{};
        attributes.maxlength = uint32_t(-1);
        attributes.fragsize = uint32_t(chunk_frames * 4);
        const std::string monitor = std::string(sink) + ".monitor";
        int error = 0;
        for (int tries = 0; tries < 50 && !stream_; ++tries) {
            stream_ = pa_simple_new(server.c_str(), "sbsim test", PA_STREAM_RECORD, monitor.c_str(), "monitor", &format,
                                    nullptr, &attributes, &error);
            if (!stream_) usleep(50000);
        }
        if (!stream_) reason = std::string("recording the monitor: ") + pa_strerror(error);
        return stream_ != nullptr;
    }

    void start()
    {
        thread_ = std::thread([this] { record(); });
    }

    void stop()
    {
        running_ = false;
        if (thread_.joinable()) thread_.join();
        if (stream_) pa_simple_free(stream_);
        stream_ = nullptr;
    }

    const std::vector<int16_t>& left() const { return left_; }
    // The steady-clock second at which frame 0 was at the monitor.
    double origin() const
    {
        std::vector<double> sorted = origins_;
        std::sort(sorted.begin(), sorted.end());
        return sorted.empty() ? 0 : sorted[sorted.size() / 2];
    }
    double seconds_of(size_t frame) const { return origin() + double(frame) / server_rate; }

private:
    static constexpr size_t chunk_frames = 240;  // 5 ms

    void record()
    {
        int16_t chunk[chunk_frames * 2];
        int error = 0;
        while (running_) {
            if (pa_simple_read(stream_, chunk, sizeof chunk, &error) < 0) break;
            const double read_at = now_seconds();
            const pa_usec_t latency = pa_simple_get_latency(stream_, &error);
            for (size_t i = 0; i < chunk_frames; ++i) left_.push_back(chunk[2 * i]);
            // The last frame read was at the monitor `latency` ago.
            origins_.push_back(read_at - double(latency) / 1e6 - double(left_.size() - 1) / server_rate);
        }
    }

    pa_simple* stream_ = nullptr;
    std::thread thread_;
    std::atomic<bool> running_{true};
    std::vector<int16_t> left_;
    std::vector<double> origins_;
};

// The capture resampled by sox to the server's rate; the left channel.
std::vector<int16_t> resampled_capture(const std::string& dir, std::string& reason)
{
    const std::string wav = dir + "/capture.wav", raw = dir + "/capture.raw";
    if (!sbsim::write_capture_wav(wav, reason)) return {};
    const std::string command = "sox '" + wav + "' -r " + std::to_string(server_rate) +
                                " -e signed -b 16 -c 2 -t raw '" + raw + "'";
    if (std::system(command.c_str()) != 0) {
        reason = "sox failed: " + command;
        return {};
    }
    const std::string bytes = file_text(raw);
    std::vector<int16_t> left;
    for (size_t i = 0; i + 4 <= bytes.size(); i += 4)
        left.push_back(int16_t(uint8_t(bytes[i]) | uint8_t(bytes[i + 1]) << 8));
    return left;
}

double correlation(const std::vector<int16_t>& a, size_t a_from, const std::vector<int16_t>& b, size_t b_from,
                   size_t count)
{
    double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
    for (size_t i = 0; i < count; ++i) {
        const double x = a[a_from + i], y = b[b_from + i];
        sa += x;
        sb += y;
        saa += x * x;
        sbb += y * y;
        sab += x * y;
    }
    const double n = double(count);
    const double cov = sab - sa * sb / n, va = saa - sa * sa / n, vb = sbb - sb * sb / n;
    return va > 0 && vb > 0 ? cov / std::sqrt(va * vb) : 0;
}

size_t first_louder(const std::vector<int16_t>& x, size_t from, int level)
{
    for (size_t i = from; i < x.size(); ++i)
        if (std::abs(int(x[i])) > level) return i;
    return x.size();
}

// Whether a 100 ms window of the capture holds sound enough to judge the
// recording by: 5 ms of loud frames.  The last edge of a click alone (a few
// frames over the level, then the resampler's ringing, which sox's filter
// and the server's draw differently) says nothing of the alignment.
bool holds_sound(const std::vector<int16_t>& played, size_t from, size_t window, int loud)
{
    const auto end = played.begin() + long(from + window);
    const long count = std::count_if(played.begin() + long(from), end, [loud](int16_t x) { return std::abs(int(x)) > loud; });
    return count >= server_rate / 200;
}

// One alignment throughout: every 100 ms window with sound in it agrees.
// The worst window's correlation and its start, in frames from `*_from`.
std::pair<double, size_t> worst_window(const std::vector<int16_t>& played, size_t played_from,
                                       const std::vector<int16_t>& heard, size_t heard_from, size_t span)
{
    const size_t window = server_rate / 10;
    std::pair<double, size_t> worst{1, 0};
    for (size_t at = 0; at + window <= span; at += window) {
        if (!holds_sound(played, played_from + at, window, 2000)) continue;
        const double c = correlation(played, played_from + at, heard, heard_from + at, window);
        if (c < worst.first) worst = {c, at};
    }
    return worst;
}

// The lag of `heard` against `played` at `played_at` that fits one 100 ms
// window best, within 90 ms either way (the clicks are 200 ms apart).
std::pair<long, double> best_lag_of_window(const std::vector<int16_t>& played, size_t played_at,
                                           const std::vector<int16_t>& heard, size_t heard_at)
{
    const long window = server_rate / 10, reach = server_rate * 9 / 100;
    std::pair<long, double> best{0, -1};
    for (long lag = -reach; lag <= reach; ++lag) {
        const long at = long(heard_at) + lag;
        if (at < 0 || size_t(at + window) > heard.size()) continue;
        const double c = correlation(played, played_at, heard, size_t(at), size_t(window));
        if (c > best.second) best = {lag, c};
    }
    return best;
}

// Where a recording that does not match the capture goes wrong: silences in
// it where the card played sound (the server's stream ran dry and the sink
// played nothing meanwhile, shifting what follows), and the lag that fits
// the first windows that disagree.
std::string mismatch_details(const std::vector<int16_t>& played, size_t played_from, const std::vector<int16_t>& heard,
                             size_t heard_from, size_t span)
{
    std::ostringstream text;
    text.setf(std::ios::fixed);
    text.precision(3);
    const size_t least_silence = server_rate / 200;  // 5 ms
    size_t silences = 0, run = 0;
    int loudest_played = 0;
    std::ostringstream where;
    where.setf(std::ios::fixed);
    where.precision(3);
    for (size_t at = 0; at <= span; ++at) {
        if (at < span && std::abs(int(heard[heard_from + at])) <= 1) {
            ++run;
            loudest_played = std::max(loudest_played, std::abs(int(played[played_from + at])));
            continue;
        }
        if (run >= least_silence && loudest_played > 1000 && ++silences <= 5)
            where << " " << double(at - run) / server_rate << " s (" << run * 1000.0 / server_rate << " ms)";
        run = 0;
        loudest_played = 0;
    }
    text << "; silences of 5 ms or more in the recording where the card played sound: " << silences;
    if (silences > 0) text << ", at" << where.str();
    const size_t window = server_rate / 10;
    int looked = 0;
    for (size_t at = 0; at + window <= span && looked < 4; at += window) {
        if (!holds_sound(played, played_from + at, window, 2000)) continue;
        if (correlation(played, played_from + at, heard, heard_from + at, window) >= 0.99) continue;
        const auto [lag, c] = best_lag_of_window(played, played_from + at, heard, heard_from + at);
        text << (looked++ == 0 ? "; windows that disagree, with the lag that fits them best:" : ",") << " at "
             << double(at) / server_rate << " s " << lag << " frames (" << c << ")";
    }
    return text.str();
}

// Underruns the server's log tells of ("Implicit underrun of 'Audio
// Stream'" at its debug level): a stream that had nothing for the sink when
// it played, which played silence in its place.
size_t server_underruns(const std::string& server_dir)
{
    std::istringstream log(file_text(server_dir + "/server.log"));
    size_t count = 0;
    for (std::string line; std::getline(log, line);)
        if (line.find("underrun of '") != std::string::npos) ++count;
    return count;
}

// A failed play's files kept for a look: the capture at the server's rate,
// the monitor's recording (left channel, 16-bit, 48 kHz) and the server's log.
std::string keep_files(const std::string& server_dir, const std::vector<int16_t>& heard)
{
    char pattern[] = "/tmp/sb_sound_server_failed_XXXXXX";
    const char* kept = mkdtemp(pattern);
    if (!kept) return "";
    std::error_code ignored;
    for (const char* name : {"capture.raw", "capture.wav", "server.log"})
        std::filesystem::copy_file(server_dir + "/" + name, std::string(kept) + "/" + name, ignored);
    std::ofstream out(std::string(kept) + "/monitor_left.raw", std::ios::binary);
    out.write(reinterpret_cast<const char*>(heard.data()), std::streamsize(heard.size() * sizeof(int16_t)));
    return kept;
}

// What one play through the server gave.
struct Heard {
    std::string gap;  // empty when the recording matched the capture throughout
    double correlation = 0, worst_window = 0;
    std::vector<double> latencies;  // sb_mix_sample to the monitor, sorted
    size_t server_underruns = 0;
};

// Plays the module and the clicks through the server; the machine's own
// counters are checked here, the recording is measured into the result.
Heard play_through(const PrivateServer& server)
{
    Heard result;
    std::string reason;
    MonitorRecorder recorder;
    if (!recorder.open(server.address(), reason)) {
        ADD_FAILURE() << reason;
        return result;
    }
    recorder.start();

    setenv("SBSIM_AUDIO", "sdl", 1);
    setenv("SDL_AUDIODRIVER", "pulseaudio", 1);
    setenv("PULSE_SERVER", server.address().c_str(), 1);
    setenv("XDG_RUNTIME_DIR", server.directory().c_str(), 1);
    unsetenv("BLASTER");
    sbsim::reset_machine();
    sbsim::capture_to_memory(true);
    sbsim::set_clock_mode(sbsim::ClockMode::real_time);

    sb_mod_file* music = sb_load_mod_file(module_path);
    if (!music) {
        ADD_FAILURE() << module_path << ": " << sb_mod_error;
        return result;
    }
    std::vector<int8_t> square;
    for (int i = 0; i < 480; ++i) square.push_back(i % 40 < 20 ? 100 : -100);
    sb_sample click{square.data(), int32_t(square.size()), 0, 0, 32, 32, nullptr};

    if (sb_install_driver(22050) != 0) {
        ADD_FAILURE() << sb_driver_error;
        return result;
    }
    const double started = now_seconds();
    sb_mod_play(music);
    sleep_until(started + 3.0);
    sb_mod_pause();
    // Clicks in silence, at odd moments against the block clock.
    std::vector<double> mixed_at;
    for (int i = 0; i < 12; ++i) {
        sleep_until(started + 3.3 + 0.2 * i + 0.0007 * i);
        mixed_at.push_back(now_seconds());
        sb_mix_sample(&click);
    }
    sleep_until(now_seconds() + 0.2);
    // Before the stream closes, which ends it with an underrun of its own.
    const size_t underruns = result.server_underruns = server_underruns(server.directory());
    const sbsim::Counters counters = sbsim::counters();
    sb_uninstall_driver();
    sbsim::set_clock_mode(sbsim::ClockMode::stepped);
    sleep_until(now_seconds() + 0.3);
    recorder.stop();
    sb_free_mod_file(music);

    EXPECT_EQ(counters.late_blocks, 0u);
    EXPECT_EQ(counters.unsupported, 0u);
    if (counters.device_ran_dry != 0)
        result.gap = "the device took every frame it had at " + std::to_string(counters.device_ran_dry) +
                     " clock ticks; ";

    const std::vector<int16_t> played = resampled_capture(server.directory(), reason);
    if (played.empty()) {
        ADD_FAILURE() << reason;
        return result;
    }
    const std::vector<int16_t>& heard = recorder.left();
    // Aligned by the music's first loud frame, then the best lag near it.
    const int loud = 2000;
    const size_t played_onset = first_louder(played, 0, loud), heard_onset = first_louder(heard, 0, loud);
    if (played_onset >= played.size() || heard_onset >= heard.size() || heard_onset < 200) {
        result.gap = "nothing loud reached the monitor";
        return result;
    }
    const size_t span = std::min(played.size() - played_onset, heard.size() - heard_onset) - 200;
    if (span < size_t(server_rate) * 3) {
        result.gap = "the recording holds less than the music";
        return result;
    }
    long best_lag = 0;
    double best = -1;
    for (long lag = -100; lag <= 100; ++lag) {
        const double c = correlation(played, played_onset - 100, heard, size_t(long(heard_onset) + lag) - 100,
                                     size_t(server_rate));
        if (c > best) best = c, best_lag = lag;
    }
    const size_t heard_from = size_t(long(heard_onset) + best_lag) - 100, played_from = played_onset - 100;
    result.correlation = correlation(played, played_from, heard, heard_from, span);
    const auto [worst, worst_at] = worst_window(played, played_from, heard, heard_from, span);
    result.worst_window = worst;
    if (result.correlation < 0.99 || result.worst_window < 0.99) {
        std::ostringstream text;
        if (underruns > 0 && counters.device_ran_dry == 0)
            text << "the server's stream of the card ran dry " << underruns
                 << " times while the card's device never did (the host kept the server off the processor): ";
        text << result.gap << "correlation " << result.correlation << " over " << span << " frames, worst 100 ms window "
             << result.worst_window << " at " << double(worst_at) / server_rate << " s into the music; the music's "
             << "first loud frame at " << played_onset << " in the capture, " << heard_onset << " in the recording ("
             << double(heard_onset) / server_rate << " s after it began), lag " << best_lag << " (" << best << ")"
             << mismatch_details(played, played_from, heard, heard_from, span) << "; the server's log tells of " << underruns
             << " underruns of the card's stream (the sink played silence in their place and moved on)"
             << "; files kept in "
             << keep_files(server.directory(), heard);
        result.gap = text.str();
    }

    for (double at : mixed_at) {
        const double from = (at - recorder.origin()) * server_rate;
        const size_t onset = first_louder(heard, size_t(std::max(from, 0.0)), loud * 4);
        if (from <= 0 || onset >= heard.size()) {
            ADD_FAILURE() << "a click never reached the monitor";
            return result;
        }
        result.latencies.push_back(recorder.seconds_of(onset) - at);
    }
    std::sort(result.latencies.begin(), result.latencies.end());
    return result;
}

// Busy loops, twice as many as the host has cores, for as long as the object
// lives: each a child process that spins, ends with this process, and ends
// by itself after two minutes whatever happens.
class BusyLoops {
public:
    explicit BusyLoops(int count)
    {
        for (int i = 0; i < count; ++i) {
            const pid_t child = fork();
            if (child == 0) {
                prctl(PR_SET_PDEATHSIG, SIGKILL);
                const double until = now_seconds() + 120;
                while (now_seconds() < until) {
                }
                _exit(0);
            }
            if (child > 0) children_.push_back(child);
        }
    }
    ~BusyLoops()
    {
        for (pid_t child : children_) kill(child, SIGKILL);
        for (pid_t child : children_) waitpid(child, nullptr, 0);
    }
    BusyLoops(const BusyLoops&) = delete;
    BusyLoops& operator=(const BusyLoops&) = delete;
    size_t count() const { return children_.size(); }

private:
    std::vector<pid_t> children_;
};

// The machine's default latency, sb_mix_sample to the device, and 20 ms for
// the monitor's recording, its reading of the server's clock, and a device
// that takes more at once than its buffer (the card's lead grows with it).
constexpr double latency_bound_seconds = (sbsim::default_latency_ms + 20) / 1e3;

void expect_whole_and_soon(const Heard& heard, const std::string& beside)
{
    EXPECT_EQ(heard.gap, "") << beside;
    ASSERT_FALSE(heard.latencies.empty()) << beside;
    const double typical = heard.latencies[heard.latencies.size() / 2], longest = heard.latencies.back();
    std::printf("sound server, %s: correlation %.4f (worst 100 ms window %.4f); latency sb_mix_sample -> monitor: "
                "min %.1f, median %.1f, max %.1f ms over %zu clicks; the server's underruns: %zu\n",
                beside.c_str(), heard.correlation, heard.worst_window, heard.latencies.front() * 1e3, typical * 1e3,
                longest * 1e3, heard.latencies.size(), heard.server_underruns);
    ::testing::Test::RecordProperty("latency_median_ms", std::to_string(typical * 1e3));
    ::testing::Test::RecordProperty("latency_max_ms", std::to_string(longest * 1e3));
    EXPECT_GT(heard.latencies.front(), 0) << "a click was heard before it was started: the monitor's clock is off";
    EXPECT_LT(longest, latency_bound_seconds)
        << beside << ": a click took longer than " << latency_bound_seconds * 1e3 << " ms to reach the monitor";
}

void play_and_check(size_t busy_loops)
{
    PrivateServer server;
    std::string reason;
    ASSERT_TRUE(server.start(reason)) << "no private sound server: " << reason;
    Heard heard;
    std::string beside = "idle";
    {
        const BusyLoops load{int(busy_loops)};
        if (busy_loops > 0) beside = "beside " + std::to_string(load.count()) + " busy loops";
        heard = play_through(server);
    }
    expect_whole_and_soon(heard, beside);
    unsetenv("PULSE_SERVER");
    unsetenv("SDL_AUDIODRIVER");
    setenv("SBSIM_AUDIO", "null", 1);
}

// The alignment's judge on recordings made in code: a click whose last edge
// falls just past a window's start, heard with other ringing after that
// edge, is whole; the same with 10 ms of silence put in (the server's stream
// ran dry) is not.
TEST(SoundServer, OneAlignmentThroughoutJudgesSoundNotAClicksLastEdge)
{
    const size_t window = server_rate / 10, span = 4 * window, edge = 2 * window;
    std::vector<int16_t> played(span, 0);
    for (size_t i = window + 3000; i < edge; ++i) played[i] = (i / 43) % 2 ? 25600 : -25600;
    std::vector<int16_t> heard = played;
    // After the edge (as in a failed run's files): sox's ringing and the
    // server's, one above the loud level for a frame.
    const int16_t played_tail[] = {3500, -2200, 1350, -700}, heard_tail[] = {2800, -1300, 360, 100};
    for (size_t i = 0; i < 4; ++i) played[edge + i] = played_tail[i], heard[edge + i] = heard_tail[i];
    for (size_t i = 4; i < 200; ++i) played[edge + i] = int16_t(600 * std::sin(double(i) * M_PI / 2.5) * (1 - double(i) / 200));
    EXPECT_GT(worst_window(played, 0, heard, 0, span).first, 0.99);

    std::vector<int16_t> with_gap = played;
    with_gap.insert(with_gap.begin() + long(window + 3200), server_rate / 100, int16_t(0));
    EXPECT_LT(worst_window(played, 0, with_gap, 0, span).first, 0.9);
}

// The host busy on every core twice over (as a build beside the program
// makes it): the default latency holds, the first time.
TEST(SoundServer, WhatTheCardPlaysReachesTheMonitorWholeAndSoonOnABusyHost)
{
    play_and_check(2 * size_t(std::max(1L, sysconf(_SC_NPROCESSORS_ONLN))));
}

TEST(SoundServer, WhatTheCardPlaysReachesTheMonitorWholeAndSoonOnAnIdleHost)
{
    play_and_check(0);
}

}  // namespace
