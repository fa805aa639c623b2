// The functions of sim.h that concern the card: its setting, the clock mode,
// stepping and the capture.
#include <cctype>
#include <cstdlib>
#include <sstream>

#include "machine.h"
#include "sim.h"

namespace sbsim {

namespace {

constexpr const char* accepted =
    "it accepts \"none\" or any of \"port=0x220 irq=5 dma=1 dsp=0x405\" (port 0x100-0x3F0 in steps of 0x10, "
    "irq 2-15, dma 0-3, dsp 0x100-0x4FF; each hex with 0x or decimal)";

// Hex with a 0x prefix, else decimal; the whole text must be the number.
bool parse_number(const std::string& text, unsigned long& out) {
    bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    std::string digits = hex ? text.substr(2) : text;
    if (digits.empty() || digits.size() > 8) return false;
    for (char c : digits)
        if (!(hex ? std::isxdigit(static_cast<unsigned char>(c)) : std::isdigit(static_cast<unsigned char>(c))))
            return false;
    out = std::strtoul(digits.c_str(), nullptr, hex ? 16 : 10);
    return true;
}

struct Field {
    const char* name;
    unsigned long low, high, step;
};
constexpr Field fields[] = {
    {"port", 0x100, 0x3F0, 0x10},
    {"irq", 2, 15, 1},
    {"dma", 0, 3, 1},
    {"dsp", 0x100, 0x4FF, 1},
};

void store(CardConfig& config, const std::string& name, unsigned long value) {
    if (name == "port") config.port = static_cast<uint16_t>(value);
    if (name == "irq") config.irq = static_cast<int>(value);
    if (name == "dma") config.dma = static_cast<int>(value);
    if (name == "dsp") config.dsp_version = static_cast<uint16_t>(value);
}

}  // namespace

bool parse_card_setting(const std::string& text, CardConfig& out, std::string& error) {
    auto fail = [&](const std::string& problem) {
        error = "SBSIM_CARD=\"" + text + "\": " + problem + "; " + accepted;
        return false;
    };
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
        if (!parse_number(value_text, value) || value < field->low || value > field->high ||
            (value - field->low) % field->step != 0)
            return fail("bad " + name + " value \"" + value_text + "\"");
        store(config, name, value);
        any_field = true;
    }
    if (none && any_field) return fail("\"none\" cannot be combined with settings");
    if (none) config.present = false;
    out = config;
    return true;
}

}  // namespace sbsim

// ---- the card's clock and capture, on the machine's one card ----------------------

namespace sbsim {

void set_clock_mode(ClockMode mode) { machine().sound().set_clock_mode(mode); }
ClockMode clock_mode() { return machine().sound().clock_mode(); }
void step_frames(long frames) { machine().sound().step_frames(frames); }
int step_blocks(int count) { return machine().sound().step_blocks(count); }
bool output_is_audible() { return machine().sound().output_is_audible(); }
void capture_to_memory(bool on) { machine().sound().capture_to_memory(on); }
Capture captured() { return machine().sound().captured(); }
bool write_capture_wav(const std::string& path, std::string& error) {
    return machine().sound().write_capture_wav(path, error);
}

}  // namespace sbsim
