#include "play.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "card_start.h"
#include "instruments_and_time.h"
#include "keys.h"
#include "module_facts.h"
#include "platform.h"
#include "play_list.h"
#include "sb.h"
#include "screen_lines.h"
#include "sim.h"
#include "song_end.h"
#include "song_watch.h"

namespace modplay {

namespace {

constexpr int max_attenuation = 16;  // the music is inaudible from here on

// The song's music time at the card's rate, to its end or last round, or
// to --time when that comes first; below 0 for a song that goes on for ever.
double song_seconds(const sb_mod_file* mod, const Options& options) {
    const int64_t frames = song_frames(mod, sb_sample_frequency, options.loops);
    double seconds = options.loops == loop_forever || frames < 0 ? -1 : static_cast<double>(frames) / sb_sample_frequency;
    if (options.seconds > 0 && (seconds < 0 || options.seconds < seconds)) seconds = options.seconds;
    return seconds;
}

// f and b: ten seconds on or back through the song flow, to the start of
// the order entry that begins nearest to then (at least the next or the
// playing entry's).  The music time of the place it moves to, or below
// 0 where it does not move.
double seek_seconds(const sb_mod_file* mod, const Options& options, double now, double step) {
    const int rate = sb_sample_frequency;
    const int loops = options.loops == loop_forever ? -1 : options.loops;
    const int64_t here = static_cast<int64_t>(now * rate);
    const int64_t target = static_cast<int64_t>(std::max(0.0, now + step) * rate);
    int64_t start = 0, end = 0;
    if (sb_mod_order_at_frame(mod, rate, loops, target, &start, &end) < 0) return -1;
    // The entry boundary nearest the target, on the side the key goes.
    int64_t to = target - start <= end - target ? start : end;
    if (step > 0 && to <= here) to = end;
    if (step < 0 && to >= here) to = start;
    const int order = sb_mod_order_at_frame(mod, rate, loops, to, &start, &end);
    if (order < 0 || !sb_mod_set_order(order)) return -1;
    return static_cast<double>(start) / rate;
}

// The arrows: where the order entry before or after the one playing at
// `now` begins in the song flow.
double entry_seconds(const sb_mod_file* mod, const Options& options, double now, int step) {
    const int rate = sb_sample_frequency;
    const int loops = options.loops == loop_forever ? -1 : options.loops;
    int64_t start = 0, end = 0;
    if (sb_mod_order_at_frame(mod, rate, loops, static_cast<int64_t>(now * rate), &start, &end) < 0) return now;
    if (step > 0) return static_cast<double>(end) / rate;
    if (start == 0 || sb_mod_order_at_frame(mod, rate, loops, start - 1, &start, &end) < 0) return 0;
    return static_cast<double>(start) / rate;
}

void play_with_display(const std::vector<sb_mod_file*>& mods, const std::vector<std::string>& paths,
                       const Options& options) {
    PlayList list(mods);
    SongWatch watch(options.loops, options.seconds);
    PlainStatus plain(!sbsim::screen_is_drawn());
    double total = -1;
    bool help = false;
    auto status = [&] {
        const std::string text = status_text(list.paused(), watch.music_seconds(), total);
        put_text(0, status_row, text);
        plain.show(list.file_text(paths, true) + "  " + text);
    };
    auto lines = [&] {
        if (help) {
            for (int line = 0; line < help_rows; ++line) put_text(0, keys_row + line, help_line(line));
            return;
        }
        put_text(0, keys_row, keys_text());
        put_text(0, file_row, list.file_text(paths));
        put_text(0, loop_row, loop_text(watch.rounds(), options.loops));
        put_text(0, rules_row, rules_text());
        put_text(0, mute_row, mute_text());
        status();
    };
    auto started = [&] {
        watch.follow();
        total = song_seconds(list.mod(), options);
        clear_screen();
        lines();
    };
    list.start(0);
    expect_block_interrupts();
    started();
    for (;;) {
        sb_mod_show_info();
        const int key = read_key();
        if (key == second_key) {
            if (!help) status();
        } else if (key == round_key) {
            if (!help) put_text(0, loop_row, loop_text(watch.rounds(), options.loops));
        } else if (key == song_over_key) {
            if (!watch.over()) continue;  // from a song left meanwhile
            if (watch.again()) {
                list.start_again();
                watch.started_again();
            } else if (!list.next()) {
                break;  // after the last song modplay ends
            } else {
                started();
            }
        } else if (key == 'q' || key == 'Q' || key == escape_key) {
            break;
        } else if ((key == 'n' && list.next()) || (key == 'p' && list.previous())) {
            started();
        } else {
            const double now = watch.music_seconds();
            double moved = -1;
            if (key == right_key || key == left_key) {
                const double at = entry_seconds(list.mod(), options, now, key == right_key ? 1 : -1);
                if (list.seek(key == right_key ? 1 : -1)) moved = at;
            } else if (key == 'f' || key == 'b') {
                moved = seek_seconds(list.mod(), options, now, key == 'f' ? 10 : -10);
            }
            if (moved >= 0) {
                watch.follow(moved);
                watch.set_paused(list.paused());
            }
            if (key == ' ') {
                list.toggle_pause();
                watch.set_paused(list.paused());
            } else if (key == '+' || key == '=') {
                sb_mod_volume = std::max(0, sb_mod_volume - 1);
            } else if (key == '-' || key == '_') {
                sb_mod_volume = std::min(max_attenuation, sb_mod_volume + 1);
            } else if (key == 't' || key == 'T') {
                switch_rules();
            } else if (key >= '1' && key <= '8') {
                sb_mod_muted ^= 1 << (key - '1');
            } else if (key == 'h' || key == 'H' || key == '?') {
                help = !help;
                if (!help) clear_lines();
            }
            lines();
        }
    }
    plain.finish();
}

// --time without a terminal counts music, not the wall clock: a silent
// sample as long as the time, started in the song's first block, pauses the music from
// its end callback at interrupt time, in the block where its last frame is
// mixed, whatever the host did meanwhile (a stop with Ctrl-Z, a device that
// took its time).  Its frames are the zero page of an anonymous mapping, so
// that a long time costs no memory; past a sample's longest it goes on in
// queued pieces.
class MusicTime {
public:
    MusicTime(double seconds, int rate) {
        long long frames = std::llround(seconds * rate);
        bytes_ = static_cast<std::size_t>(std::min<long long>(frames, piece_frames));
        void* zeros = mmap(nullptr, bytes_, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (zeros == MAP_FAILED) fail("no memory for --time's silent sample");
        zeros_ = static_cast<signed char*>(zeros);
        while (frames > 0) {
            const auto length = static_cast<int32_t>(std::min<long long>(frames, piece_frames));
            pieces_.push_back(sb_sample{zeros_, length, 0, 0, 0, 0, nullptr});
            frames -= length;
        }
        pieces_.back().endCallback = on_end;
    }
    // Plays `mod` with the time: the card's line is masked around the two
    // starts, so that both begin in the same block.
    void play(sb_mod_file* mod) {
        const unsigned short mask_port = sb_info.irq < 8 ? 0x21 : 0xA1;
        const unsigned char mask = port_read_byte(mask_port);
        port_write_byte(mask_port, static_cast<unsigned char>(mask | 1 << (sb_info.irq & 7)));
        over_ = false;
        sb_mod_play(mod);
        sb_mix_sample(&pieces_.front());
        for (std::size_t i = 1; i < pieces_.size(); ++i) sb_queue_sample(&pieces_[i]);
        port_write_byte(mask_port, mask);
    }
    // After the driver is gone: the mixer may hold the sample until then.
    ~MusicTime() { munmap(zeros_, bytes_); }
    // A song over before its time leaves the rest to play silently.
    void forget() { pieces_.back().endCallback = nullptr; }
    MusicTime(const MusicTime&) = delete;
    MusicTime& operator=(const MusicTime&) = delete;
    static bool over() { return over_.load(); }

private:
    static constexpr long long piece_frames = 1LL << 30;
    static void on_end() {
        sb_mod_pause();
        over_ = true;
    }
    static inline std::atomic<bool> over_{false};
    std::vector<sb_sample> pieces_;
    signed char* zeros_ = nullptr;
    std::size_t bytes_ = 0;
};

// Without a terminal: to the end of the song, its last round or --time of
// music (`time`, when given).
void play_to_end(sb_mod_file* mod, const Options& options, MusicTime* time) {
    SongRounds rounds(options.loops);
    for (;;) {
        // Looked at 50 times a second: the player keeps what it found, so
        // nothing is missed in between, and the waking costs next to nothing.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (time && MusicTime::over()) break;
        const SongRounds::Next next = rounds.next(position_now());
        if (next == SongRounds::Next::stop) {
            sb_mod_pause();
            if (time) time->forget();
            break;
        }
        if (next == SongRounds::Next::start_again) {
            sb_mod_play(mod);
            rounds.started_again();
            if (time && MusicTime::over()) sb_mod_pause();  // the time ran out meanwhile
        }
    }
}

}  // namespace

int play(const Options& options) {
    const bool on_a_terminal = isatty(STDIN_FILENO) && isatty(STDOUT_FILENO);
    if (!on_a_terminal && options.loops == loop_forever && options.seconds <= 0)
        fail_usage("--loop inf plays for ever without a terminal: give --time too");
    // A file refused is reported, and the others play.
    std::vector<sb_mod_file*> mods;
    std::vector<std::string> paths;
    for (const std::string& path : options.modules) {
        if (sb_mod_file* mod = load_module(path, options)) {
            mods.push_back(mod);
            paths.push_back(path);
        }
    }
    const int status = mods.size() == options.modules.size() ? 0 : 1;
    if (mods.empty()) return status;
    install_driver(options.rate);
    if (!on_a_terminal && !sbsim::output_is_audible())
        std::fprintf(stderr, "modplay: no audio device: playing silently\n");
    if (on_a_terminal) play_with_display(mods, paths, options);
    std::vector<std::unique_ptr<MusicTime>> times;  // held past the driver's end
    if (!on_a_terminal) {
        for (sb_mod_file* mod : mods) {
            if (options.seconds > 0) {
                times.push_back(std::make_unique<MusicTime>(options.seconds, sb_sample_frequency));
                times.back()->play(mod);
            } else {
                sb_mod_play(mod);
            }
            if (mod == mods.front()) expect_block_interrupts();
            play_to_end(mod, options, times.empty() ? nullptr : times.back().get());
        }
        // A moment for the device to play what it holds.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
    sb_uninstall_driver();
    for (sb_mod_file* mod : mods) sb_free_mod_file(mod);
    return status;
}

}  // namespace modplay
