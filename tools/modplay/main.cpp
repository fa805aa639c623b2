// modplay: plays MOD modules one after the other through the simulated card
// with the module information display, or renders each through the card
// into a WAV file.  Its jobs, one file each: the command line (options),
// the module and --info's facts (module_facts, instruments_and_time),
// starting the card (card_start), the song's end (song_end), the render
// (render, wav_writer, stop_signals, progress_bar) and playing (play,
// play_list, song_watch, keys, screen_lines).
#include "module_facts.h"
#include "options.h"
#include "play.h"
#include "render.h"

int main(int argc, char** argv) {
    const modplay::Options options = modplay::parse_options(argc, argv);
    if (options.info) return modplay::show_facts(options);
    return options.render ? modplay::render(options) : modplay::play(options);
}
