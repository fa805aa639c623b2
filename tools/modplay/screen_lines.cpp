#include "screen_lines.h"

#include <cstdio>
#include <cstring>

#include "module_facts.h"
#include "options.h"
#include "platform.h"
#include "sb.h"
#include "sim.h"

namespace modplay {

void put_text(int column, int row, const std::string& text) {
    _farsetsel(conventional_memory_selector);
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

std::string status_text(bool paused) {
    char text[81];
    std::snprintf(text, sizeof text, "%-10s Attenuation: %-5d Rate: %d Hz%s", paused ? "Paused" : "Playing",
                  sb_mod_volume, static_cast<int>(sb_sample_frequency),
                  sbsim::output_is_audible() ? "" : "  no audio device: playing silently");
    return std::string(text) + std::string(sbsim::text_columns - std::strlen(text), ' ');
}

std::string rules_text() {
    std::string text = std::string("Rules: ") + rules_name() + "  (t switches)";
    text.resize(sbsim::text_columns, ' ');
    return text;
}
void switch_rules() { sb_mod_rules = sb_mod_rules == SB_MOD_TRACKER_RULES ? SB_MOD_LIBRARY_RULES : SB_MOD_TRACKER_RULES; }

std::string loop_text(int rounds, int further_rounds) {
    std::string text;
    if (further_rounds == loop_forever) text = "Loop " + std::to_string(rounds);
    else if (further_rounds > 0) text = "Loop " + std::to_string(rounds) + " of " + std::to_string(further_rounds);
    text.resize(sbsim::text_columns, ' ');
    return text;
}

}  // namespace modplay
