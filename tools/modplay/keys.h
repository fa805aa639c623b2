// The keys modplay reads while it plays.
#pragma once

namespace modplay {

constexpr int escape_key = 27;
// The arrows, which a terminal sends as ESC [ C and ESC [ D (ESC O C and
// ESC O D in its application mode); values no single byte has.
constexpr int right_key = 0x14D, left_key = 0x14B;

// A key, with the terminal's arrow sequences read as one key each.  A lone
// Esc has nothing after it: the sequence's bytes come in one write.
int read_key();

}  // namespace modplay
