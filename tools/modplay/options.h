// modplay's command line: the usage text, the options it sets and the
// ways a bad one ends the program.
#pragma once

#include <string>
#include <vector>

namespace modplay {

constexpr int default_rate = 22050;
// --loop inf: the song goes round until a key or the time limit.
constexpr int loop_forever = -1;
constexpr int most_loops = 1000000;
constexpr double shortest_time = 0.001, longest_time = 86400;

struct Options {
    std::vector<std::string> modules;
    std::vector<std::string> render_paths;  // one per module, or one folder
    bool render = false;
    bool info = false;
    bool force = false;
    bool raw = false;  // --render writes the card's bytes without a header
    bool overwrite = false;  // a render may replace an existing file that is no WAV
    double seconds = 0;  // 0: no limit
    int rate = default_rate;
    int loops = 0;  // further rounds of a song that comes back, or loop_forever
};

// Reads the arguments; --help shows the usage and exits 0, a bad argument
// exits 1 with its message.  --tracker sets the player's rules here.
Options parse_options(int argc, char** argv);

// The message on standard error, then exit status 1.
[[noreturn]] void fail(const std::string& message);
// The message on standard error; the program goes on.
void report(const std::string& message);
// The same, with a pointer to --help.
[[noreturn]] void fail_usage(const std::string& message);

}  // namespace modplay
