// The program's own lines below the module information display, in the
// text screen's memory, and the screen's colours.
#pragma once

#include <string>

namespace modplay {

constexpr int keys_row = 17, status_row = 18, file_row = 19, loop_row = 20, rules_row = 21;

void put_text(int column, int row, const std::string& text);

// Blanks the screen in the display's colours, as a program does before it
// takes the screen over.
void clear_screen();

// "Playing" or "Paused", the attenuation and the card's rate, a full line.
std::string status_text(bool paused);

// The rules the music plays by, and the t key's switch between them.
std::string rules_text();
void switch_rules();

// "Loop 1 of 2" (or "Loop 3" for ever): the rounds a song that comes back
// has gone, with --loop.
std::string loop_text(int rounds, int further_rounds);

}  // namespace modplay
