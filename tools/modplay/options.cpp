/*
 * Turns the arguments into an Options value, or ends the program with the help, the version or a
 * message. parse_options walks the arguments once: split_option reduces each option to its long
 * name and any value written with it, and a chain of tests on that name sets the matching field.
 * The parse functions check a value's text and hand back a problem as a string; the first problem
 * is kept until the walk and the checks across options are done. The tracker rules bypass Options
 * and go straight into the player's global sb_mod_rules.
 */
#include "options.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "sb.h"

namespace modplay {

namespace {

// The default rate and the limits of --time are written out here by hand, so a change to
// default_rate, shortest_time or longest_time in options.h needs the same change in this text.
constexpr const char* usage_text =
    "usage: modplay [OPTIONS] FILE.mod...\n"
    "       modplay --render OUT.wav... [--overwrite] [OPTIONS] FILE.mod...\n"
    "       modplay --render FOLDER [--overwrite] [OPTIONS] FILE.mod...\n"
    "       modplay --info [OPTIONS] FILE.mod...\n"
    "       modplay --help | --version\n"
    "\n"
    "Plays MOD modules (15 or 31 instruments, 4, 6 or 8 channels) one after the\n"
    "other on the simulated Sound Blaster card, with the module information\n"
    "display on the terminal, and exits after the last.\n"
    "\n"
    "Keys:\n"
    "  space        pause and resume\n"
    "  + and -      louder and softer\n"
    "  n and p      the next and the previous file\n"
    "  right, left  the next and the previous order entry of the song\n"
    "  f and b      ten seconds on and back through the song flow\n"
    "  1 to 8       mute and unmute that channel\n"
    "  h or ?       show these keys on the screen, and back\n"
    "  t            the library's rules or the tracker rules, from the next tick\n"
    "  q or Esc     quit\n"
    "  Ctrl-Z       give the terminal back until fg\n"
    "\n"
    "  -o, --render OUT.wav  render the song through the card and the driver, as\n"
    "                    fast as the machine allows, into OUT.wav (the card's\n"
    "                    8-bit bytes at its actual rate); with several files, once\n"
    "                    per file, or once with a folder that gets NAME.wav per\n"
    "                    file; it replaces a WAV file, never one of the modules,\n"
    "                    and another file only with --overwrite\n"
    "                    (- writes it to standard output; a name ending in .flac,\n"
    "                    .ogg or .aiff gets that format, any other a WAV file)\n"
    "      --raw         let --render write the card's bytes alone, no header\n"
    "      --overwrite   let --render replace an existing file that is no render\n"
    "  -f, --rate HZ     output rate asked of the driver (default 22050; the card\n"
    "                    plays the nearest rate it has, 21739 Hz for 22050 on\n"
    "                    DSP 4, shown while playing and used throughout)\n"
    "  -t, --time SECONDS  stop each song after this much music, on a terminal\n"
    "                    too: a decimal number from 0.001 to 86400\n"
    "      --loop N      play each song N more times: one that comes back goes\n"
    "                    round, one that ends starts again from its start (0, the\n"
    "                    default: once; inf: until a key)\n"
    "  -l                the same as --loop inf\n"
    "      --info        show each module's title, signature, channels, song\n"
    "                    length, patterns, the song's time and its instruments\n"
    "      --force       take the file for a module even where it does not look\n"
    "                    like one (a module without a signature, of 15 instruments,\n"
    "                    is told only by its header)\n"
    "      --tracker     play, render or show the modules in the tracker rules,\n"
    "                    as the trackers that wrote them played them (notes\n"
    "                    restart their sample, effects act in their own row, the\n"
    "                    PAL clock, exact tempo), not in the library's own\n"
    "  -h, --help        show this text\n"
    "  -V, --version     show modplay's version\n"
    "\n"
    "A value follows its option as the next argument or after = (--time=5); a\n"
    "short option's also right after it (-t5).  -- ends the options: every\n"
    "argument after it is a file.\n"
    "\n"
    "A file that cannot be played is reported and the others are played,\n"
    "rendered or shown; the exit status is then 1.\n"
    "Playing and rendering stop at the end of the song, or where the song comes\n"
    "back to an order and row it has already played (a loop); a render without\n"
    "--time stops at 30 minutes in any case.\n"
    "The card is set by SBSIM_CARD, the audio output by SBSIM_AUDIO.\n";

// The short options and the long ones they stand for ("-l" for "--loop inf").
struct ShortOption {
    char letter;
    const char* long_name;
};
// A letter missing here leaves split_option with an empty name, which parse_options reports as an
// unknown option.
constexpr ShortOption short_options[] = {
    {'h', "--help"}, {'V', "--version"}, {'o', "--render"}, {'f', "--rate"}, {'t', "--time"}, {'l', "--loop"},
};
// This list must agree with the branches of parse_options that call value(): an option left out of
// it would still take the next argument, but be refused when written with = or, for a short one,
// with its value attached.
constexpr const char* options_with_values[] = {"--render", "--rate", "--time", "--loop"};

bool takes_value(const std::string& name) {
    return std::find(std::begin(options_with_values), std::end(options_with_values), name) !=
           std::end(options_with_values);
}

// An option as written, split into its long name and the value written
// with it (--time=5, -t5), if any.  An unknown short option gives no name.
struct Written {
    std::string name, value;
    // Tells "--time=", whose value is empty, from "--time", whose value is the next argument.
    bool has_value = false;
};
Written split_option(const std::string& arg) {
    Written w;
    if (arg.rfind("--", 0) == 0) {
        const std::size_t equals = arg.find('=');
        // Without an = the position is npos and the whole argument is the name. The first =
        // splits, so "--render=a=b.wav" gives the value "a=b.wav".
        w.name = arg.substr(0, equals);
        if (equals != std::string::npos) {
            w.value = arg.substr(equals + 1);
            w.has_value = true;
        }
        return w;
    }
    // Reading arg[1] relies on the caller, which passes only arguments of two characters or more
    // that start with a dash.
    for (const ShortOption& o : short_options)
        if (arg[1] == o.letter) w.name = o.long_name;
    if (w.name == "--loop") {  // -l alone: for ever
        w.value = "inf";
        w.has_value = true;
        // "-l5" is refused: the empty name leads to the unknown option message, although has_value
        // stays true.
        if (arg.size() > 2) w.name.clear();
    } else if (arg.size() > 2) {
        if (takes_value(w.name)) {
            w.value = arg.substr(2);
            w.has_value = true;
        } else {
            // Short options do not combine, so "-hV" loses its name and is refused as unknown,
            // while "-t5" above becomes --time with the value "5".
            w.name.clear();
        }
    }
    return w;
}

bool all_digits(const std::string& text) {
    // Signs, spaces and empty text fail here, though strtol by itself would skip leading spaces
    // and accept a sign.
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Whole hertz in plain decimal digits.  A problem is put in `problem`.
int parse_rate(const std::string& text, std::string& problem) {
    // Seven characters are enough for the upper limit of 1000000 and keep strtol far from
    // overflow. Longer text counts as 0 and is refused, even with leading zeros: "00022050" has
    // eight characters.
    const long value = all_digits(text) && text.size() <= 7 ? std::strtol(text.c_str(), nullptr, 10) : 0;
    if (value < 1 || value > 1000000)
        problem = "--rate needs a whole number of hertz from 1 to 1000000, not \"" + text + "\"";
    return static_cast<int>(value);
}

// Seconds as plain decimal digits with an optional fraction ("90", "2.5").
double parse_seconds(const std::string& text, std::string& problem) {
    const std::size_t point = text.find('.');
    const std::string whole = text.substr(0, point);
    const std::string fraction = point == std::string::npos ? "" : text.substr(point + 1);
    // Either side of the point may be empty but not both: "2." and ".5" pass, "." does not.
    // "1.2.3" fails because its fraction is "2.3". The test also keeps out the exponents,
    // hexadecimal numbers and "inf" that strtod would accept.
    const bool decimal = (whole.empty() || all_digits(whole)) && (fraction.empty() || all_digits(fraction)) &&
                         !(whole.empty() && fraction.empty());
    const double value = decimal ? std::strtod(text.c_str(), nullptr) : 0;
    // Malformed text arrives here as 0 and shares the message for values out of range. An explicit
    // 0 is refused as well, so 0 in Options::seconds keeps its meaning of no limit.
    if (value < shortest_time || value > longest_time) {
        char range[64];
        std::snprintf(range, sizeof range, "from %g to %g", shortest_time, longest_time);
        problem = "--time needs a decimal number of seconds " + std::string(range) + ", not \"" + text + "\"";
    }
    return value;
}

// Further rounds as plain decimal digits, or "inf".
int parse_loops(const std::string& text, std::string& problem) {
    if (text == "inf") return loop_forever;
    // Malformed text gives -1, the same number as loop_forever; only the text in `problem` tells
    // the two apart, so a caller must look at that before using the result.
    const long value = all_digits(text) && text.size() <= 7 ? std::strtol(text.c_str(), nullptr, 10) : -1;
    if (value < 0 || value > most_loops)
        problem = "--loop needs a whole number of rounds from 0 to " + std::to_string(most_loops) + ", or inf, not \"" +
                  text + "\"";
    return static_cast<int>(value);
}

}  // namespace

void report(const std::string& message) { std::fprintf(stderr, "modplay: %s\n", message.c_str()); }

[[noreturn]] void fail(const std::string& message) {
    report(message);
    std::exit(1);
}

[[noreturn]] void fail_usage(const std::string& message) {
    std::fprintf(stderr, "modplay: %s\nTry 'modplay --help'.\n", message.c_str());
    std::exit(1);
}

// The first problem is the one reported, after all the arguments are read:
// --help (or else --version) anywhere shows the help instead.
Options parse_options(int argc, char** argv) {
    Options options;
    std::vector<std::string> files;
    std::string problem;
    bool help = false, version = false;
    // Later problems are dropped, so the user sees the one that comes first on the command line.
    auto note = [&](const std::string& text) {
        if (problem.empty()) problem = text;
    };
    bool options_ended = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // A lone "-" and an empty argument count as files, as does everything after "--".
        if (options_ended || arg.size() < 2 || arg[0] != '-') {
            files.push_back(arg);
            continue;
        }
        if (arg == "--") {
            options_ended = true;
            continue;
        }
        const Written written = split_option(arg);
        const std::string& name = written.name;
        // Moves `i` past an argument it takes, so it may be called only once per option. The next
        // argument is taken whatever it looks like: "--render --raw" renders to a path named
        // "--raw".
        auto value = [&]() -> std::string {
            if (written.has_value) return written.value;
            if (i + 1 >= argc) {
                note(arg + " needs a value");
                return "";
            }
            return argv[++i];
        };
        std::string found;
        // An empty name is let through to the last branch, so that "-l5" is called unknown rather
        // than an option without a value.
        if (written.has_value && !takes_value(name) && !name.empty()) {
            found = name + " takes no value";
        } else if (name == "--help") {
            help = true;
        } else if (name == "--version") {
            version = true;
        } else if (name == "--render") {
            options.render = true;
            // Repeated --render options add up in the order given, whereas a repeated --rate,
            // --time or --loop replaces the earlier value.
            options.render_paths.push_back(value());
        } else if (name == "--rate") {
            // The value is fetched even after an earlier problem, so that it is used up here and
            // not read as a file or an option; only its parsing is skipped then.
            const std::string text = value();
            if (problem.empty()) options.rate = parse_rate(text, found);
        } else if (name == "--time") {
            const std::string text = value();
            if (problem.empty()) options.seconds = parse_seconds(text, found);
        } else if (name == "--loop") {
            const std::string text = value();
            if (problem.empty()) options.loops = parse_loops(text, found);
        } else if (name == "--info") {
            options.info = true;
        } else if (name == "--force") {
            options.force = true;
        } else if (name == "--raw") {
            options.raw = true;
        } else if (name == "--overwrite") {
            options.overwrite = true;
        } else if (name == "--tracker") {
            sb_mod_rules = SB_MOD_TRACKER_RULES;
        } else {
            found = "unknown option " + arg;
        }
        if (!found.empty()) note(found);
    }
    // Leaving before the checks below lets --help and --version work without a module and despite
    // a bad argument.
    if (help) {
        std::fputs(usage_text, stdout);
        std::exit(0);
    }
    if (version) {
        std::printf("modplay %s\n", SB_VERSION);
        std::exit(0);
    }
    // These checks wait for the end of the loop because options may come in any order. A problem
    // found in a single argument has already been noted and takes precedence over them.
    if (files.empty()) note("no module given");
    if (options.info && options.render) note("--info and --render do not go together");
    if (options.raw && !options.render) note("--raw goes with --render");
    // A --time anywhere on the line lifts this refusal, since an accepted time is at least
    // shortest_time and so above 0.
    if (options.render && options.loops == loop_forever && options.seconds <= 0)
        note("--loop inf renders for ever: give --time too");
    if (!problem.empty()) fail_usage(problem);
    options.modules = files;
    return options;
}

}  // namespace modplay
