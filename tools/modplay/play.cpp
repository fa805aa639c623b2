#include "play.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "card_start.h"
#include "keys.h"
#include "module_facts.h"
#include "play_list.h"
#include "sb.h"
#include "screen_lines.h"
#include "sim.h"
#include "song_end.h"
#include "song_watch.h"

namespace modplay {

namespace {

constexpr int max_attenuation = 16;  // the music is inaudible from here on

void play_with_display(const std::vector<sb_mod_file*>& mods, const std::vector<std::string>& paths,
                       const Options& options) {
    PlayList list(mods);
    SongWatch watch(options.loops);
    auto started = [&] {
        watch.follow();
        clear_screen();
        put_text(0, keys_row, "Keys: space pause  + louder  - softer  n/p file  left/right order  q quit");
        put_text(0, file_row, list.file_text(paths));
        put_text(0, status_row, status_text(list.paused()));
        put_text(0, loop_row, loop_text(0, options.loops));
        put_text(0, rules_row, rules_text());
    };
    list.start(0);
    expect_block_interrupts();
    started();
    bool ended = false;
    for (;;) {
        sb_mod_show_info();
        const int key = read_key();
        if (key == round_key) {
            put_text(0, loop_row, loop_text(watch.rounds(), options.loops));
        } else if (key == song_over_key) {
            if (!watch.over()) continue;  // from a song left meanwhile
            if (watch.again()) {
                list.start_again();
                watch.started_again();
            } else if (list.next()) {
                started();
            } else {
                ended = true;
                put_text(0, status_row, std::string("End of song: press a key").append(sbsim::text_columns - 24, ' '));
            }
        } else if (ended || key == 'q' || key == 'Q' || key == escape_key) {
            break;  // after the end of the last song any key leaves
        } else if ((key == 'n' && list.next()) || (key == 'p' && list.previous())) {
            started();
        } else if (key == right_key || key == left_key) {
            list.seek(key == right_key ? 1 : -1);
            watch.follow();  // the rounds count afresh from there
        } else {
            if (key == ' ') list.toggle_pause();
            else if (key == '+' || key == '=') sb_mod_volume = std::max(0, sb_mod_volume - 1);
            else if (key == '-' || key == '_') sb_mod_volume = std::min(max_attenuation, sb_mod_volume + 1);
            else if (key == 't' || key == 'T') switch_rules();
            put_text(0, status_row, status_text(list.paused()));
            put_text(0, rules_row, rules_text());
        }
    }
}

// Without a terminal: to the end of the song, its last round or the time
// limit.
void play_to_end(sb_mod_file* mod, const Options& options) {
    const auto start = std::chrono::steady_clock::now();
    SongRounds rounds(options.loops);
    for (;;) {
        // Looked at 50 times a second: the player keeps what it found, so
        // nothing is missed in between, and the waking costs next to nothing.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const SongRounds::Next next = rounds.next(position_now());
        if (next == SongRounds::Next::stop) {
            sb_mod_pause();
            break;
        }
        if (next == SongRounds::Next::start_again) {
            sb_mod_play(mod);
            rounds.started_again();
        }
        const std::chrono::duration<double> played = std::chrono::steady_clock::now() - start;
        if (options.seconds > 0 && played.count() >= options.seconds) break;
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
    if (on_a_terminal) {
        play_with_display(mods, paths, options);
    } else {
        for (sb_mod_file* mod : mods) {
            sb_mod_play(mod);
            if (mod == mods.front()) expect_block_interrupts();
            play_to_end(mod, options);
        }
        // A moment for the device to play what it holds.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
    sb_uninstall_driver();
    for (sb_mod_file* mod : mods) sb_free_mod_file(mod);
    return status;
}

}  // namespace modplay
