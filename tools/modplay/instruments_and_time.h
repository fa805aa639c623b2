// The parts of modplay --info that describe a module's contents: the song's
// time and the table of its instruments.
#pragma once

#include <cstdio>

#include "sb.h"

namespace modplay {

// One line per instrument: number (from 1), name, length, loop and default
// volume; lengths and loop places in sample bytes.
void print_instruments(const sb_mod_file* mod, std::FILE* out);

// "Time: M:SS.mmm (N frames at R Hz)": how long the song plays from its
// start at `rate` frames a second, to its end or to its return, with
// `further_rounds` further rounds (below 0: for ever), from the song flow
// without rendering.  A song that ends goes its further rounds from its start.
void print_song_time(const sb_mod_file* mod, int rate, int further_rounds, std::FILE* out);

// The frames of that time; -1 for ever.
int64_t song_frames(const sb_mod_file* mod, int rate, int further_rounds);

}  // namespace modplay
