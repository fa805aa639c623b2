// The program's own lines below the module information display, in the
// text screen's memory, and the screen's colours.
#pragma once

#include <string>

namespace modplay {

constexpr int keys_row = 17, status_row = 18, file_row = 19, loop_row = 20, rules_row = 21, mute_row = 22;
// The h key's list of the keys takes the rows from keys_row on.
constexpr int help_rows = 6;

void put_text(int column, int row, const std::string& text);

// Blanks the screen in the display's colours, as a program does before it
// takes the screen over.
void clear_screen();

// "Playing" or "Paused", the music's time of the song's (below 0: none
// known), the attenuation and the card's rate, a full line.
std::string status_text(bool paused, double seconds, double total_seconds);

// The line of the keys, and the h key's list of them (help_rows lines).
std::string keys_text();
std::string help_line(int line);

// "Muted: 1 3", or a blank line: the channels that sb_mod_muted mutes.
std::string mute_text();

// Blanks the program's own rows, from keys_row down.
void clear_lines();

// Where the text screen is not drawn on the terminal (SBSIM_SCREEN=off),
// the program's status as one line on it, written over in place.
class PlainStatus {
public:
    explicit PlainStatus(bool shown) : shown_(shown) {}
    void show(const std::string& text);
    void finish();

private:
    bool shown_;
    std::string last_;
};

// The rules the music plays by, and the t key's switch between them.
std::string rules_text();
void switch_rules();

// "Loop 1 of 2" (or "Loop 3" for ever): the rounds a song that comes back
// has gone, with --loop.
std::string loop_text(int rounds, int further_rounds);

}  // namespace modplay
