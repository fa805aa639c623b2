// The colour text screen (80 x 25 cells of character and attribute at
// 0xB8000) presented on the real terminal.  From the program's first store
// into the screen, when SBSIM_SCREEN is `auto` and standard output is a
// terminal, a thread redraws the screen memory in the terminal's alternate
// screen at a steady rate, with the attributes' colours; the terminal is
// restored at exit and after a fatal signal.
#pragma once

#include <cstdint>
#include <string>

namespace sbsim {

// Told of every far store of the program; a store through the conventional
// memory selector into the text screen starts the presentation (once).
// Safe on the interrupt path: other stores return at once.
void note_far_store(uint16_t selector, uint32_t offset);

}  // namespace sbsim
