/*
 * Formats the rows of the display and writes them into text screen memory, and keeps a plain
 * one-line status on standard output. The functions that return a row pad or cut it to the full
 * screen width, so that writing it with put_text leaves nothing of a longer row behind. put_text
 * changes characters only; the colours come from clear_screen, which has to run first. Much of the
 * text is read straight from the driver's globals, so a row shows a changed volume, mute or rule
 * once it is built again.
 */
#include "screen_lines.h"

#include <cstdio>
#include <cstring>

#include "module_facts.h"
#include "options.h"
#include "platform.h"
#include "progress_bar.h"
#include "sb.h"
#include "sim.h"

namespace modplay {

void put_text(int column, int row, const std::string& text) {
    // Sets the selector that the _farnspokeb calls below write through.
    _farsetsel(conventional_memory_selector);
    // A cell is two bytes, character then colour, hence the step of 2 that skips the colour. Text
    // beyond the right edge is dropped, as it would run on into the next row. The caller gives a
    // row and column that lie on the screen.
    for (std::size_t i = 0; i < text.size() && column + static_cast<int>(i) < sbsim::text_columns; ++i)
        _farnspokeb(sbsim::text_screen + 2 * (row * sbsim::text_columns + column + i),
                    static_cast<unsigned char>(text[i]));
}

void clear_screen() {
    auto attribute_of = [](int row) -> unsigned char {
        if (row == 0) return 0x1F;                 // white on blue: the module
        if (row == 2 || row == 3) return 0x0E;     // yellow: the table header
        if (row == 13) return 0x0B;                // cyan: the position
        if (row == 15) return 0x0A;                // green: the load
        if (row == keys_row) return 0x08;          // grey: the keys
        if (row == status_row || row == rules_row) return 0x0F;  // white: the state
        return 0x07;
    };
    _farsetsel(conventional_memory_selector);
    for (int row = 0; row < sbsim::text_rows; ++row) {
        for (int column = 0; column < sbsim::text_columns; ++column) {
            const unsigned long cell = sbsim::text_screen + 2 * (row * sbsim::text_columns + column);
            _farnspokeb(cell, ' ');
            _farnspokeb(cell + 1, attribute_of(row));
        }
    }
}

std::string status_text(bool paused, double seconds, double total_seconds) {
    // Appended piece by piece: GCC 12 at -O3 warns falsely of a prefix added to a string.
    std::string time = minutes_and_seconds(seconds);
    // A total below 0 means the song has no known end, and the time stands alone. Otherwise 75 of
    // 200 seconds gives "1:15/3:20".
    if (total_seconds >= 0) {
        time += '/';
        time += minutes_and_seconds(total_seconds);
    }
    char text[128];
    std::snprintf(text, sizeof text, "%-7s %-11s Attenuation: %-2d %d Hz%s", paused ? "Paused" : "Playing",
                  time.c_str(), sb_mod_volume, static_cast<int>(sb_sample_frequency),
                  sbsim::output_is_audible() ? "" : "  no audio device: playing silently");
    std::string line = text;
    line.resize(sbsim::text_columns, ' ');
    return line;
}

std::string keys_text() {
    std::string text = "Keys: space pause  +/- louder/softer  n/p file  f/b 10 s  1-8 mute  h all keys";
    text.resize(sbsim::text_columns, ' ');
    return text;
}

std::string help_line(int line) {
    static const char* const lines[help_rows] = {
        "space   pause and resume             n, p          the next, the previous file",
        "+, -    louder, softer               right, left   the next, the previous order",
        "f, b    ten seconds on, back         t             library or tracker rules",
        "1 to 8  mute or unmute the channel   h, ?          this list, and back",
        "q, Esc  quit                         Ctrl-Z        the terminal back until fg",
        "",
    };
    // A number outside the table gives a blank row.
    std::string text = line >= 0 && line < help_rows ? lines[line] : "";
    text.resize(sbsim::text_columns, ' ');
    return text;
}

std::string mute_text() {
    std::string text;
    // Bit 0 is channel 1: a mask of 5 gives "Muted: 1 3", and 0 gives a blank row that wipes the
    // old one.
    for (int channel = 0; channel < 8; ++channel)
        if ((sb_mod_muted >> channel) & 1) {
            text += ' ';
            text += std::to_string(channel + 1);
        }
    if (!text.empty()) text = "Muted:" + text;
    text.resize(sbsim::text_columns, ' ');
    return text;
}

std::string rules_text() {
    std::string text = std::string("Rules: ") + rules_name() + "  (t switches)";
    text.resize(sbsim::text_columns, ' ');
    return text;
}
void switch_rules() { sb_mod_rules = sb_mod_rules == SB_MOD_TRACKER_RULES ? SB_MOD_LIBRARY_RULES : SB_MOD_TRACKER_RULES; }

// With neither endless nor further rounds the row is blank.
std::string loop_text(int rounds, int further_rounds) {
    std::string text;
    if (further_rounds == loop_forever) text = "Loop " + std::to_string(rounds);
    else if (further_rounds > 0) text = "Loop " + std::to_string(rounds) + " of " + std::to_string(further_rounds);
    text.resize(sbsim::text_columns, ' ');
    return text;
}

// Takes the help off the screen before the usual rows are drawn again; the row colours stay.
void clear_lines() {
    for (int row = keys_row; row < sbsim::text_rows; ++row) put_text(0, row, std::string(sbsim::text_columns, ' '));
}

void PlainStatus::show(const std::string& text) {
    // Shorter than the terminal, so that the line never wraps and the
    // carriage return goes back to its start.
    std::string line = text.substr(0, sbsim::text_columns - 1);
    while (!line.empty() && line.back() == ' ') line.pop_back();
    // Compared after cutting and trimming, so a change only in trailing blanks or past the cut
    // prints nothing.
    if (!shown_ || line == last_) return;
    last_ = line;
    std::printf("\r%s\x1b[K", line.c_str());
    // The text has no newline, so without the flush it could wait in the buffer.
    std::fflush(stdout);
}

void PlainStatus::finish() {
    // Only a line with text on it needs ending.
    if (!shown_ || last_.empty()) return;
    std::printf("\n");
    std::fflush(stdout);
}

}  // namespace modplay
