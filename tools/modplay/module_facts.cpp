#include "module_facts.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "instruments_and_time.h"
#include "sim.h"

namespace modplay {

namespace {

// What a path is when it is no file to read a module from: a missing one, a
// folder, an empty or unreadable file, in the system's words.  Empty when
// it can be read.
std::string unreadable(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return std::strerror(errno);
    if (S_ISDIR(st.st_mode)) return std::strerror(EISDIR);
    if (access(path.c_str(), R_OK) != 0) return std::strerror(errno);
    if (S_ISREG(st.st_mode) && st.st_size == 0) return "empty file";
    return "";
}

}  // namespace

// The module, refused (unless forced) where the file does not look like one.
sb_mod_file* load_module(const std::string& path, const Options& options) {
    const std::string reason = unreadable(path);
    if (!reason.empty()) {
        report(path + ": " + reason);
        return nullptr;
    }
    sb_mod_file* mod = sb_load_mod_file(path.c_str());
    if (!mod) {
        report(path + ": " + sb_mod_error);
        return nullptr;
    }
    if (!options.force && !sb_mod_check(mod)) {
        sb_free_mod_file(mod);
        report(path + ": not a playable module: " + sb_mod_check_error + "; --force plays it anyway");
        return nullptr;
    }
    return mod;
}

const char* rules_name() { return sb_mod_rules == SB_MOD_TRACKER_RULES ? "tracker" : "library"; }

namespace {

// The title as stored: up to 20 bytes, ending at the first 0.
std::string title_of(const sb_mod_file* mod) { return std::string(mod->name, strnlen(mod->name, sizeof mod->name)); }

std::string signature_of(const sb_mod_file* mod) {
    std::string text;
    for (char c : mod->id) text += (c >= 0x20 && c < 0x7F) ? c : '.';
    return text;
}

void show_module_facts(sb_mod_file* mod, const Options& options, int rate) {
    std::printf("Title:       %s\n", title_of(mod).c_str());
    std::printf("Signature:   %s\n", signature_of(mod).c_str());
    std::printf("Channels:    %d\n", mod->numChannels);
    std::printf("Instruments: %d\n", mod->numInstruments);
    std::printf("Song length: %d\n", mod->songLength);
    std::printf("Patterns:    %d\n", sb_mod_pattern_count(mod));
    std::printf("Rules:       %s\n", rules_name());
    print_song_time(mod, rate, options.loops, stdout);
    std::printf("\n");
    print_instruments(mod, stdout);
}

// The rate the card plays for the one asked, which the player's tick clock
// counts in: the driver is started for it, in stepped mode so that nothing
// plays.  Without a card, the rate asked.
int played_rate(int asked) {
    sbsim::set_clock_mode(sbsim::ClockMode::stepped);
    if (sb_install_driver(asked) != 0) return asked;
    const int rate = sb_sample_frequency;
    sb_uninstall_driver();
    return rate;
}

}  // namespace

int show_facts(const Options& options) {
    const int rate = played_rate(options.rate);
    const bool several = options.modules.size() > 1;
    int status = 0, shown = 0;
    for (const std::string& path : options.modules) {
        sb_mod_file* mod = load_module(path, options);
        if (!mod) {
            status = 1;
            continue;
        }
        if (shown++ > 0) std::printf("\n");
        if (several) std::printf("File:        %s\n", path.c_str());
        show_module_facts(mod, options, rate);
        std::fflush(stdout);  // each file's facts before a later file's complaint
        sb_free_mod_file(mod);
    }
    return status;
}

}  // namespace modplay
