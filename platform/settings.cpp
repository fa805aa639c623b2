/*
 * Turns the text of the SBSIM_* environment variables into checked values. The parse functions do
 * not touch the environment: they return false with a message in `error` and leave the result as
 * it was. The *_setting functions read the variable, begin with the default and pass a failed
 * parse's message to refuse, which ends the program. Nothing is cached, so each call sees the
 * environment as it then stands.
 */
#include "settings.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace sbsim {

namespace {

// The message of a bad value, and the end of the program.
[[noreturn]] void refuse(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::exit(2);
}

constexpr const char* audio_values = "auto, sdl or null";

constexpr const char* card_values =
    "it accepts \"none\" or any of \"port=0x220 irq=5 dma=1 dsp=0x405\" (port 0x100-0x3F0 in steps of 0x10, "
    "irq 2-15, dma 0-3, dsp 0x100-0x4FF; each hex with 0x or decimal)";

// Hex with a 0x prefix, else decimal; the whole text must be the number.
bool parse_number(const std::string& text, unsigned long& out) {
    // A bare "0x" is too short to count as hex, so it is read as decimal and refused at the 'x'.
    bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    std::string digits = hex ? text.substr(2) : text;
    // Eight digits at most keep the value within 32 bits (0xFFFFFFFF or 99999999), so strtoul
    // cannot overflow.
    if (digits.empty() || digits.size() > 8) return false;
    for (char c : digits)
        if (!(hex ? std::isxdigit(static_cast<unsigned char>(c)) : std::isdigit(static_cast<unsigned char>(c))))
            return false;
    // The base is given outright, so a leading zero does not mean octal: "010" is ten.
    out = std::strtoul(digits.c_str(), nullptr, hex ? 16 : 10);
    return true;
}

struct Field {
    const char* name;
    unsigned long low, high, step;
};
// Both limits are inclusive, and steps are counted from `low`. A name added here also needs a line
// in store, or its value is accepted and dropped.
constexpr Field fields[] = {
    {"port", 0x100, 0x3F0, 0x10},
    {"irq", 2, 15, 1},
    {"dma", 0, 3, 1},
    {"dsp", 0x100, 0x4FF, 1},
};

// The narrowing casts lose nothing because the caller has already checked the value against the
// field's limits.
void store(CardConfig& config, const std::string& name, unsigned long value) {
    if (name == "port") config.port = static_cast<uint16_t>(value);
    if (name == "irq") config.irq = static_cast<int>(value);
    if (name == "dma") config.dma = static_cast<int>(value);
    if (name == "dsp") config.dsp_version = static_cast<uint16_t>(value);
}

}  // namespace

bool parse_card_setting(const std::string& text, CardConfig& out, std::string& error) {
    auto fail = [&](const std::string& problem) {
        error = "SBSIM_CARD=\"" + text + "\": " + problem + "; " + card_values;
        return false;
    };
    // Starts from the default card and not from what `out` holds, so "irq=7" alone gives port
    // 0x220, dma 1 and dsp 0x405. Empty text gives the whole default card.
    CardConfig config;
    std::istringstream words(text);
    std::string word;
    bool none = false, any_field = false;
    while (words >> word) {
        if (word == "none") {
            none = true;
            continue;
        }
        std::size_t equals = word.find('=');
        if (equals == std::string::npos) return fail("\"" + word + "\" is not name=value");
        std::string name = word.substr(0, equals);
        std::string value_text = word.substr(equals + 1);
        const Field* field = nullptr;
        for (const Field& f : fields)
            if (name == f.name) field = &f;
        if (!field) return fail("unknown setting \"" + name + "\"");
        unsigned long value = 0;
        // The test against `low` must come before the subtraction, which is unsigned and would
        // wrap. For port 0x225 the remainder of 0x125 by 0x10 is 5, so it is refused; 0x220 leaves
        // 0 and passes.
        if (!parse_number(value_text, value) || value < field->low || value > field->high ||
            (value - field->low) % field->step != 0)
            return fail("bad " + name + " value \"" + value_text + "\"");
        // A name given twice is no error; the later value replaces the earlier one.
        store(config, name, value);
        any_field = true;
    }
    // Checked after the loop, so the order of the words does not matter.
    if (none && any_field) return fail("\"none\" cannot be combined with settings");
    if (none) config.present = false;
    out = config;
    return true;
}

// For a card within the parser's limits the result can be given back to parse_card_setting and
// yields the same card.
std::string card_text(const CardConfig& card) {
    if (!card.present) return "none";
    char text[64];
    std::snprintf(text, sizeof text, "port=0x%X irq=%d dma=%d dsp=0x%X", card.port, card.irq, card.dma,
                  card.dsp_version);
    return text;
}

std::string card_probe_note(const CardConfig& card) {
    if (!card.present) return "";
    // Relies on the parser's steps of 0x10: within this range 0x270 is then the one port to leave
    // out.
    const bool port_found = card.port >= 0x210 && card.port <= 0x280 && card.port != 0x270;
    const int irq = card.irq;
    const bool line_found = irq == 2 || irq == 3 || irq == 5 || irq == 7 || irq == 10;
    std::string where;
    if (!port_found) where = "only at ports 0x210-0x260 and 0x280";
    // Both reasons can apply: port 0x300 with irq 11 gives the two phrases joined by "and", while
    // irq 11 on port 0x220 gives the second alone.
    if (!line_found) where += std::string(where.empty() ? "" : " and ") + "only on lines 2, 3, 5, 7 and 10";
    if (where.empty()) return "";
    return "the library's probe will not find it: it looks " + where + " (BLASTER accepts no others)";
}

bool parse_audio_setting(const std::string& text, AudioSetting& out, std::string& error) {
    if (text == "auto" || text.empty()) {
        out = AudioSetting::automatic;
    } else if (text == "sdl") {
        out = AudioSetting::sdl;
    } else if (text == "null") {
        out = AudioSetting::null;
    } else {
        error = "SBSIM_AUDIO=\"" + text + "\" is not understood; it accepts " + audio_values;
        return false;
    }
    return true;
}

bool parse_screen_setting(const std::string& text, ScreenSetting& out, std::string& error) {
    if (text == "auto" || text.empty()) {
        out = ScreenSetting::automatic;
        return true;
    }
    if (text == "off") {
        out = ScreenSetting::off;
        return true;
    }
    error = "SBSIM_SCREEN=\"" + text +
            "\": it accepts \"auto\" (draw the text screen on the terminal once the program writes to it, "
            "when standard output is a terminal) or \"off\"";
    return false;
}

bool parse_latency_setting(const std::string& text, int& milliseconds, std::string& error) {
    if (text.empty()) {
        milliseconds = default_latency_ms;
        return true;
    }
    unsigned long value = 0;
    // parse_number would take "0x64" as 100, but this setting accepts decimal only, so an x in
    // second place is refused beforehand.
    const bool hex = text.size() > 1 && (text[1] == 'x' || text[1] == 'X');
    if (hex || !parse_number(text, value) || value < least_latency_ms || value > most_latency_ms) {
        error = "SBSIM_LATENCY=\"" + text + "\" is not understood; it accepts whole milliseconds from " +
                std::to_string(least_latency_ms) + " to " + std::to_string(most_latency_ms) + " (default " +
                std::to_string(default_latency_ms) + ")";
        return false;
    }
    milliseconds = static_cast<int>(value);
    return true;
}

CardConfig card_setting() {
    CardConfig card;
    const char* text = std::getenv("SBSIM_CARD");
    std::string error;
    // On failure refuse does not return, so the card handed back is either the default or a fully
    // checked one.
    if (text && !parse_card_setting(text, card, error)) refuse("sbsim: " + error);
    return card;
}

AudioSetting audio_setting() {
    const char* text = std::getenv("SBSIM_AUDIO");
    AudioSetting setting = AudioSetting::automatic;
    std::string error;
    if (text && !parse_audio_setting(text, setting, error)) refuse("sbsim: " + error);
    return setting;
}

ScreenSetting screen_setting() {
    const char* text = std::getenv("SBSIM_SCREEN");
    ScreenSetting setting = ScreenSetting::automatic;
    std::string error;
    if (text && !parse_screen_setting(text, setting, error)) refuse("sbsim: " + error);
    return setting;
}

bool stats_setting() {
    const char* text = std::getenv("SBSIM_STATS");
    // Unset, empty and "0" all mean off; anything else but "1" ends the program.
    if (!text || std::strcmp(text, "0") == 0 || !*text) return false;
    if (std::strcmp(text, "1") == 0) return true;
    refuse("sbsim: SBSIM_STATS=\"" + std::string(text) + "\" is not understood; it accepts 1 or 0");
}

int latency_setting() {
    const char* text = std::getenv("SBSIM_LATENCY");
    int milliseconds = default_latency_ms;
    std::string error;
    if (text && !parse_latency_setting(text, milliseconds, error)) refuse("sbsim: " + error);
    return milliseconds;
}

// An empty value does not count as asked, in line with parse_latency_setting, which gives it the
// default. The text is not checked here.
bool latency_was_asked() {
    const char* text = std::getenv("SBSIM_LATENCY");
    return text && *text;
}

std::string capture_setting() {
    const char* path = std::getenv("SBSIM_CAPTURE");
    if (!path || !*path) return "";
    // Must be looked up before the fopen, which creates a missing file and would make every path
    // seem to have existed.
    const bool existed = access(path, F_OK) == 0;
    // Append mode tests for write access without emptying a file that is already there.
    FILE* file = std::fopen(path, "ab");
    if (!file)
        refuse("sbsim: SBSIM_CAPTURE=\"" + std::string(path) + "\" cannot be written: " + std::strerror(errno));
    std::fclose(file);
    // Removes only the empty file that the test itself created.
    if (!existed) std::remove(path);
    return path;
}

}  // namespace sbsim
