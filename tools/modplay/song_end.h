// Where the song is, and whether it is over: ended, or gone its rounds.
#pragma once

#include "sb.h"

namespace modplay {

sb_mod_position position_now();

// Whether a song that comes back on itself has gone all its rounds: the
// player counts the times it comes back (row by row, a pattern loop's own
// repeats aside), and each time it goes round once more while further
// rounds are allowed.
bool rounds_over(const sb_mod_position& p, int further_rounds);

// The song is over: it has ended, or gone its last round.
bool song_is_over(const sb_mod_position& p, int further_rounds);

}  // namespace modplay
