// modplay: plays MOD modules one after the other through the simulated card
// with the module information display, or renders each through the card
// into a WAV file.
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "modplay_info.h"
#include "platform.h"
#include "sb.h"
#include "sim.h"

namespace {

constexpr const char* usage_text =
    "usage: modplay [--tracker] [--rate HZ] [--time SECONDS] [--loop N] [--force] FILE.mod...\n"
    "       modplay --render OUT.wav... [--tracker] [--rate HZ] [--time SECONDS] [--loop N] [--force] FILE.mod...\n"
    "       modplay --render FOLDER [--tracker] [--rate HZ] [--time SECONDS] [--loop N] [--force] FILE.mod...\n"
    "       modplay --info [--tracker] [--rate HZ] [--loop N] [--force] FILE.mod...\n"
    "       modplay --help\n"
    "\n"
    "Plays MOD modules (15 or 31 instruments, 4, 6 or 8 channels) one after the\n"
    "other on the simulated Sound Blaster card, with the module information\n"
    "display on the terminal.  Without a terminal each plays to the end of its\n"
    "song, and the program exits after the last.\n"
    "\n"
    "Keys:\n"
    "  space        pause and resume\n"
    "  + and -      louder and softer\n"
    "  n and p      the next and the previous file\n"
    "  right, left  the next and the previous order entry of the song\n"
    "  t            the library's rules or the tracker rules, from the next tick\n"
    "  q or Esc     quit\n"
    "  Ctrl-Z       give the terminal back until fg\n"
    "\n"
    "  --render OUT.wav  render the song through the card and the driver, as fast\n"
    "                    as the machine allows, into OUT.wav (the card's 8-bit\n"
    "                    bytes at its actual rate); with several files, once per\n"
    "                    file, or once with a folder that gets NAME.wav per file\n"
    "  --rate HZ         output rate asked of the driver (default 22050; the card\n"
    "                    plays the nearest rate it has, 21739 Hz for 22050 on\n"
    "                    DSP 4, shown while playing and used throughout)\n"
    "  --time SECONDS    stop each song after this much music (rendering, or\n"
    "                    playing without a terminal): a decimal number from 0.001\n"
    "                    to 86400\n"
    "  --loop N          let a song that comes back go round N more times (0, the\n"
    "                    default: stop where it comes back; inf: until a key)\n"
    "  --info            show each module's title, signature, channels, song\n"
    "                    length, patterns, the song's time and its instruments\n"
    "  --force           take the file for a module even where it does not look\n"
    "                    like one (a module without a signature, of 15 instruments,\n"
    "                    is told only by its header)\n"
    "  --tracker         play, render or show the modules in the tracker rules,\n"
    "                    as the trackers that wrote them played them (notes\n"
    "                    restart their sample, effects act in their own row, the\n"
    "                    PAL clock, exact tempo), not in the library's own\n"
    "  --help            show this text\n"
    "\n"
    "Playing and rendering stop at the end of the song, or where the song comes\n"
    "back to an order and row it has already played (a loop); a render without\n"
    "--time stops at 30 minutes in any case.\n"
    "The card is set by SBSIM_CARD, the audio output by SBSIM_AUDIO.\n";

constexpr int default_rate = 22050;
constexpr int max_attenuation = 16;  // the music is inaudible from here on
constexpr int escape_key = 27;
// The arrows, which a terminal sends as ESC [ C and ESC [ D (ESC O C and
// ESC O D in its application mode); values no single byte has.
constexpr int right_key = 0x14D, left_key = 0x14B;

// --loop inf: the song goes round until a key or the time limit.
constexpr int loop_forever = -1;
constexpr int most_loops = 1000000;

constexpr double shortest_time = 0.001, longest_time = 86400;
constexpr double render_guard_seconds = 30 * 60;  // --render without --time

struct Options {
    std::vector<std::string> modules;
    std::vector<std::string> render_paths;  // one per module, or one folder
    bool render = false;
    bool info = false;
    bool force = false;
    double seconds = 0;  // 0: no limit
    int rate = default_rate;
    int loops = 0;  // further rounds of a song that comes back, or loop_forever
};

[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "modplay: %s\n", message.c_str());
    std::exit(1);
}

[[noreturn]] void fail_usage(const std::string& message) {
    std::fprintf(stderr, "modplay: %s\nTry 'modplay --help'.\n", message.c_str());
    std::exit(1);
}

bool all_digits(const std::string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Whole hertz in plain decimal digits.  A problem is put in `problem`.
int parse_rate(const std::string& text, std::string& problem) {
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
    const bool decimal = (whole.empty() || all_digits(whole)) && (fraction.empty() || all_digits(fraction)) &&
                         !(whole.empty() && fraction.empty());
    const double value = decimal ? std::strtod(text.c_str(), nullptr) : 0;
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
    const long value = all_digits(text) && text.size() <= 7 ? std::strtol(text.c_str(), nullptr, 10) : -1;
    if (value < 0 || value > most_loops)
        problem = "--loop needs a whole number of rounds from 0 to " + std::to_string(most_loops) + ", or inf, not \"" +
                  text + "\"";
    return static_cast<int>(value);
}

// The first problem is the one reported, after all the arguments are read:
// --help anywhere shows the help instead.
Options parse_options(int argc, char** argv) {
    Options options;
    std::vector<std::string> files;
    std::string problem;
    bool help = false;
    auto note = [&](const std::string& text) {
        if (problem.empty()) problem = text;
    };
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                note(arg + " needs a value");
                return "";
            }
            return argv[++i];
        };
        std::string found;
        if (arg == "--help" || arg == "-h") {
            help = true;
        } else if (arg == "--render") {
            options.render = true;
            options.render_paths.push_back(value());
        } else if (arg == "--rate") {
            const std::string text = value();
            if (problem.empty()) options.rate = parse_rate(text, found);
        } else if (arg == "--time") {
            const std::string text = value();
            if (problem.empty()) options.seconds = parse_seconds(text, found);
        } else if (arg == "--loop") {
            const std::string text = value();
            if (problem.empty()) options.loops = parse_loops(text, found);
        } else if (arg == "--info") {
            options.info = true;
        } else if (arg == "--force") {
            options.force = true;
        } else if (arg == "--tracker") {
            sb_mod_rules = SB_MOD_TRACKER_RULES;
        } else if (arg.size() > 1 && arg[0] == '-') {
            found = "unknown option " + arg;
        } else {
            files.push_back(arg);
        }
        if (!found.empty()) note(found);
    }
    if (help) {
        std::fputs(usage_text, stdout);
        std::exit(0);
    }
    if (files.empty()) note("no module given");
    if (options.info && options.render) note("--info and --render do not go together");
    if (options.render && options.loops == loop_forever && options.seconds <= 0)
        note("--loop inf renders for ever: give --time too");
    if (!problem.empty()) fail_usage(problem);
    options.modules = files;
    return options;
}

// The module, refused (unless forced) where the file does not look like one.
sb_mod_file* load_module(const std::string& path, const Options& options) {
    sb_mod_file* mod = sb_load_mod_file(path.c_str());
    if (!mod) fail(path + ": " + sb_mod_error);
    if (!options.force && !sb_mod_check(mod)) {
        sb_free_mod_file(mod);
        fail(path + ": not a playable module: " + sb_mod_check_error + "; --force plays it anyway");
    }
    return mod;
}

// The title as stored: up to 20 bytes, ending at the first 0.
std::string title_of(const sb_mod_file* mod) { return std::string(mod->name, strnlen(mod->name, sizeof mod->name)); }

std::string signature_of(const sb_mod_file* mod) {
    std::string text;
    for (char c : mod->id) text += (c >= 0x20 && c < 0x7F) ? c : '.';
    return text;
}

int patterns_of(const sb_mod_file* mod) {
    return *std::max_element(std::begin(mod->order), std::end(mod->order)) + 1;
}

const char* rules_name() { return sb_mod_rules == SB_MOD_TRACKER_RULES ? "tracker" : "library"; }

void show_module_facts(const std::string& path, const Options& options, int rate) {
    sb_mod_file* mod = load_module(path, options);
    std::printf("Title:       %s\n", title_of(mod).c_str());
    std::printf("Signature:   %s\n", signature_of(mod).c_str());
    std::printf("Channels:    %d\n", mod->numChannels);
    std::printf("Instruments: %d\n", mod->numInstruments);
    std::printf("Song length: %d\n", mod->songLength);
    std::printf("Patterns:    %d\n", patterns_of(mod));
    std::printf("Rules:       %s\n", rules_name());
    print_song_time(mod, rate, options.loops, stdout);
    std::printf("\n");
    print_instruments(mod, stdout);
    sb_free_mod_file(mod);
}

void install_driver(int rate) {
    if (sb_install_driver(rate) != 0) fail(std::string("cannot start the sound card: ") + sb_driver_error);
}

// The driver installs on a card that answers at its port and interrupt
// line; a card on another DMA channel than the driver's never gets a byte,
// so it never ends a block, and nothing plays.
[[noreturn]] void fail_without_interrupts(const char* when) {
    const int channel = sb_info.dmaChannel;
    const char* blaster = std::getenv("BLASTER");
    sb_uninstall_driver();
    const std::string source = blaster ? "BLASTER=\"" + std::string(blaster) + "\" names it"
                                       : "the default without BLASTER";
    fail(std::string("the card raised no block interrupt ") + when + ", so nothing plays: it is likely " +
         "on another DMA channel than the driver's, channel " + std::to_string(channel) + " (" + source +
         "); set BLASTER's D to the card's channel");
}

// Real time: the first block interrupt comes within a few milliseconds of
// the start of output, or not at all.
void expect_block_interrupts() {
    constexpr auto patience = std::chrono::milliseconds(500);
    const uint64_t before = sbsim::counters().interrupts_delivered;
    const auto until = std::chrono::steady_clock::now() + patience;
    while (sbsim::counters().interrupts_delivered == before) {
        if (std::chrono::steady_clock::now() >= until) fail_without_interrupts("within half a second of starting output");
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// ---- where the song is ---------------------------------------------------------

sb_mod_position position_now() {
    sb_mod_position p{};
    sb_mod_get_position(&p);
    return p;
}

// Whether a song that comes back on itself has gone all its rounds: the
// player counts the times it comes back (row by row, a pattern loop's own
// repeats aside), and each time it goes round once more while further
// rounds are allowed.
bool rounds_over(const sb_mod_position& p, int further_rounds) {
    return further_rounds != loop_forever && p.looped > further_rounds;
}

// The song is over: it has ended, or gone its last round.
bool song_is_over(const sb_mod_position& p, int further_rounds) { return p.ended || rounds_over(p, further_rounds); }

// ---- rendering -----------------------------------------------------------------

// Streams 8-bit unsigned frames into a WAV file in chunks.  The header is
// brought up to date with every chunk, so that the file is whole at any
// moment: when the program is killed, or the disk fills up.
class WavWriter {
public:
    WavWriter(const std::string& path, int rate, int channels) : channels_(channels) {
        SF_INFO info{};
        info.samplerate = rate;
        info.channels = channels;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_U8;
        file_ = sf_open(path.c_str(), SFM_WRITE, &info);
        if (!file_) fail("cannot write " + path + ": " + sf_strerror(nullptr));
        sf_command(file_, SFC_SET_UPDATE_HEADER_AUTO, nullptr, SF_TRUE);
        buffer_.reserve(chunk_bytes);
    }
    ~WavWriter() { close(); }
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;

    // False once a write has failed (error() says why); nothing more is written then.
    bool add(const uint8_t* bytes, std::size_t count) {
        if (!error_.empty()) return false;
        buffer_.insert(buffer_.end(), bytes, bytes + count);
        return buffer_.size() < chunk_bytes || flush();
    }
    bool close() {
        if (!file_) return error_.empty();
        flush();
        if (sf_close(file_) != 0 && error_.empty()) error_ = "cannot finish the file";
        file_ = nullptr;
        return error_.empty();
    }
    const std::string& error() const { return error_; }
    // Whole frames in the file.
    long long frames() const { return bytes_written_ / channels_; }

private:
    static constexpr std::size_t chunk_bytes = 1 << 20;
    bool flush() {
        if (buffer_.empty() || !error_.empty()) return error_.empty();
        const auto count = static_cast<sf_count_t>(buffer_.size());
        errno = 0;
        const sf_count_t written = sf_write_raw(file_, buffer_.data(), count);
        if (written > 0) bytes_written_ += written;
        if (written != count) error_ = errno ? std::strerror(errno) : sf_strerror(file_);
        buffer_.clear();
        return error_.empty();
    }

    int channels_;
    SNDFILE* file_ = nullptr;
    std::vector<uint8_t> buffer_;
    long long bytes_written_ = 0;
    std::string error_;
};

// SIGINT, SIGTERM or SIGHUP during a render: the render stops at the next
// block, finishes its file and then dies of the signal.
volatile std::sig_atomic_t stop_signal = 0;

extern "C" void note_stop_signal(int signal_number) { stop_signal = signal_number; }

void catch_stop_signals() {
    struct sigaction action {};
    action.sa_handler = note_stop_signal;
    sigemptyset(&action.sa_mask);
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal_number, &action, nullptr);
}

[[noreturn]] void die_of(int signal_number) {
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
    std::_Exit(128 + signal_number);
}

const char* signal_name(int signal_number) {
    switch (signal_number) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "a signal";
    }
}

// A bar on standard error, redrawn when the shown figure changes.
class ProgressBar {
public:
    explicit ProgressBar(bool shown) : shown_(shown) {}
    bool shown() const { return shown_; }
    void show(double fraction, const std::string& note) {
        if (!shown_) return;
        const int percent = static_cast<int>(std::clamp(fraction, 0.0, 1.0) * 100);
        if (percent == last_percent_ && note == last_note_) return;
        last_percent_ = percent;
        last_note_ = note;
        constexpr int width = 30;
        const int filled = percent * width / 100;
        std::fprintf(stderr, "\r[%s%s] %3d%%  %s\x1b[K", std::string(filled, '#').c_str(),
                     std::string(width - filled, '-').c_str(), percent, note.c_str());
    }
    // Ends the bar's line early, before a message.
    void break_line() {
        if (shown_ && last_percent_ >= 0) std::fputc('\n', stderr);
    }
    void finish(const std::string& note) {
        if (!shown_) return;
        last_percent_ = -1;
        show(1.0, note);
        std::fputc('\n', stderr);
    }

private:
    bool shown_;
    int last_percent_ = -1;
    std::string last_note_;
};

std::string minutes_and_seconds(double seconds) {
    char text[32];
    const int whole = static_cast<int>(seconds);
    std::snprintf(text, sizeof text, "%d:%02d", whole / 60, whole % 60);
    return text;
}

std::string seconds_of(long long frames, int rate) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(frames) / rate);
    return text;
}

// Renders in stepped mode through the whole simulated card and driver.  The
// machine keeps its capture in memory only, so the WAV file is written from
// the driver's side instead, in chunks: after each block interrupt, the
// half buffer the interrupt has just filled, which the card plays next.
void render_song(const std::string& module, const std::string& output, const Options& options) {
    sb_mod_file* mod = load_module(module, options);
    sbsim::set_clock_mode(sbsim::ClockMode::stepped);
    // One block of capture tells the card's channel count.
    sbsim::capture_to_memory(true);
    install_driver(options.rate);
    sb_mod_play(mod);
    if (sbsim::step_blocks(1) < 1) fail_without_interrupts("after output started");
    const sbsim::Capture format = sbsim::captured();
    sbsim::capture_to_memory(false);
    const int channels = format.channels;
    const int rate = sb_sample_frequency;  // the rate the card plays

    WavWriter wav(output, rate, channels);
    catch_stop_signals();
    ProgressBar bar(isatty(STDERR_FILENO) != 0);
    // Without --time, a song that neither ends nor comes back (one that
    // keeps changing its tempo, for instance) stops at the guard.
    const bool guarded = options.seconds <= 0;
    const long long frame_limit = std::llround((guarded ? render_guard_seconds : options.seconds) * rate);
    long long frames = 0;
    const uint8_t* memory = sbsim::conventional_memory();
    const char* stopped_by = nullptr;
    while (!stopped_by && !stop_signal) {
        // The block in which the song ends or comes back is written whole.
        const sb_mod_position now = position_now();
        if (now.ended) stopped_by = "end of song";
        else if (rounds_over(now, options.loops)) stopped_by = "loop";
        const int half = 1 - sb_currentBlock;
        const uint32_t address = channels == 2 ? sb_dmaBufferLinearAddress[half] : sb_miniDMABufferAddress[half];
        const long long count = std::min<long long>(SB_BLOCK_FRAMES, frame_limit - frames);
        if (!wav.add(memory + address, static_cast<std::size_t>(count * channels))) break;
        frames += count;
        if (frames >= frame_limit) stopped_by = guarded ? "30 minutes, the song goes on" : "time limit";
        if (bar.shown()) {  // the bar's text costs more than a block of music
            double fraction = mod->songLength ? static_cast<double>(now.orderIndex) / mod->songLength : 1.0;
            if (!guarded) fraction = std::max(fraction, static_cast<double>(frames) / frame_limit);
            bar.show(fraction, "order " + std::to_string(now.orderIndex + 1) + "/" + std::to_string(mod->songLength) +
                                   "  " + minutes_and_seconds(static_cast<double>(frames) / rate));
        }
        if (!stopped_by && sbsim::step_blocks(1) < 1) fail("the card stopped playing");
    }
    const bool written = wav.close();
    // The card plays what the last interrupts filled before output stops.
    sbsim::step_blocks(2);
    sb_uninstall_driver();
    sb_free_mod_file(mod);
    const std::string holds = output + " holds the first " + seconds_of(wav.frames(), rate) + " of music";
    if (!written) {
        bar.break_line();
        fail("cannot write " + output + ": " + wav.error() + "; " + holds);
    }
    if (stop_signal) {
        bar.break_line();
        std::fprintf(stderr, "modplay: stopped by %s: %s\n", signal_name(stop_signal), holds.c_str());
        die_of(stop_signal);
    }
    bar.finish(minutes_and_seconds(static_cast<double>(frames) / rate) + " at " + std::to_string(rate) + " Hz  " +
               stopped_by + ": " + output);
    if (guarded && frames >= frame_limit)
        std::fprintf(stderr, "modplay: the song neither ends nor comes back: %s holds its first 30 minutes "
                             "(--time renders more or less)\n", output.c_str());
}

// Where each module renders to: the outputs given, one per module, or one
// folder (one that exists, or a name ending in /) with NAME.wav for each.
std::vector<std::string> render_outputs(const Options& options) {
    namespace fs = std::filesystem;
    const std::vector<std::string>& given = options.render_paths;
    std::vector<std::string> outputs;
    std::error_code error;
    if (given.size() == 1 && !given[0].empty() && (given[0].back() == '/' || fs::is_directory(given[0], error))) {
        fs::create_directories(given[0], error);
        if (error) fail("cannot make the folder " + given[0] + ": " + error.message());
        for (const std::string& module : options.modules)
            outputs.push_back((fs::path(given[0]) / fs::path(module).stem()).string() + ".wav");
    } else if (given.size() == options.modules.size()) {
        outputs = given;
    } else {
        fail_usage("--render needs one output per file (" + std::to_string(options.modules.size()) +
                   "), or one folder; it was given " + std::to_string(given.size()));
    }
    for (std::size_t i = 0; i < outputs.size(); ++i)
        for (std::size_t j = 0; j < i; ++j)
            if (fs::path(outputs[i]).lexically_normal() == fs::path(outputs[j]).lexically_normal())
                fail_usage("two files would render to " + outputs[i]);
    return outputs;
}

int render(const Options& options) {
    const std::vector<std::string> outputs = render_outputs(options);
    for (std::size_t i = 0; i < outputs.size(); ++i) render_song(options.modules[i], outputs[i], options);
    return 0;
}

// ---- playing ---------------------------------------------------------------------

// The program's own lines below the display, and the screen's colours.
constexpr int keys_row = 17, status_row = 18, file_row = 19, loop_row = 20, rules_row = 21;

void put_text(int column, int row, const std::string& text) {
    _farsetsel(conventional_memory_selector);
    for (std::size_t i = 0; i < text.size() && column + static_cast<int>(i) < sbsim::text_columns; ++i)
        _farnspokeb(sbsim::text_screen + 2 * (row * sbsim::text_columns + column + i),
                    static_cast<unsigned char>(text[i]));
}

// Blanks the screen in the display's colours, as a program does before it
// takes the screen over.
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

// The rules the music plays by, and the t key's switch between them.
std::string rules_text() {
    std::string text = std::string("Rules: ") + rules_name() + "  (t switches)";
    text.resize(sbsim::text_columns, ' ');
    return text;
}
void switch_rules() { sb_mod_rules = sb_mod_rules == SB_MOD_TRACKER_RULES ? SB_MOD_LIBRARY_RULES : SB_MOD_TRACKER_RULES; }

// Keys of the program's own, which the song watch pushes to wake the display
// loop: values no key of the keyboard has.
constexpr int song_over_key = 0x300, round_key = 0x301;

// Watches the playing song from a thread of its own, 50 times a second: it
// counts the rounds of a song that comes back on itself, stops the music
// where the song is over (its own end, or its last round), and tells the
// display loop of each new round and of the end by pushing a key, so that
// the foreground starts the next song and writes the screen.
class SongWatch {
public:
    explicit SongWatch(int further_rounds)
        : further_(further_rounds), thread_([this] {
              while (!stop_.load()) {
                  std::this_thread::sleep_for(std::chrono::milliseconds(20));
                  look();
              }
          }) {}
    ~SongWatch() {
        stop_.store(true);
        thread_.join();
    }
    SongWatch(const SongWatch&) = delete;
    SongWatch& operator=(const SongWatch&) = delete;

    // A song has been started: it is not over yet, whatever the last was.
    void follow() {
        std::lock_guard lock(mutex_);
        following_ = true;
        shown_rounds_ = 0;
        over_ = false;
    }
    bool over() {
        std::lock_guard lock(mutex_);
        return over_;
    }
    int rounds() {
        std::lock_guard lock(mutex_);
        return shown_rounds_;
    }

private:
    void look() {
        std::lock_guard lock(mutex_);
        if (!following_ || over_) return;
        const sb_mod_position now = position_now();
        if (song_is_over(now, further_)) {
            sb_mod_pause();  // one 32-bit store, which the player takes from any thread
            over_ = true;
            sbsim::push_key(song_over_key);
        } else if (now.looped != shown_rounds_) {
            shown_rounds_ = now.looped;
            sbsim::push_key(round_key);
        }
    }

    const int further_;
    std::mutex mutex_;
    bool following_ = false;
    int shown_rounds_ = 0;
    bool over_ = false;
    std::atomic<bool> stop_{false};
    std::thread thread_;  // last: it starts once the rest is made
};

// A key, with the terminal's arrow sequences read as one key each.  A lone
// Esc has nothing after it: the sequence's bytes come in one write.
int read_key() {
    const int key = getch();
    if (key != escape_key || !kbhit()) return key;
    const int introducer = getch();
    if (introducer != '[' && introducer != 'O') return introducer;
    int final = getch();
    while (final >= 0x30 && final <= 0x3F) final = getch();  // parameters, as of modified arrows
    if (final == 'C') return right_key;
    if (final == 'D') return left_key;
    return 0;  // another key's sequence: ignored
}

// One module of the list after the other, the display on the terminal.
class PlayList {
public:
    explicit PlayList(const std::vector<sb_mod_file*>& mods) : mods_(mods) {}

    void start(std::size_t index) {
        index_ = index;
        sb_mod_play(mods_[index_]);
        paused_ = false;
    }
    bool go_to(std::size_t index) {
        if (index >= mods_.size()) return false;
        start(index);
        return true;
    }
    bool next() { return go_to(index_ + 1); }
    bool previous() { return index_ > 0 && go_to(index_ - 1); }
    // To the next or previous order entry of the song (`step` +1 or -1);
    // the first entry's previous is its own start, the last has no next.
    void seek(int step) {
        const int order = std::max(0, position_now().orderIndex + step);
        if (order < mods_[index_]->songLength) sb_mod_set_order(order);
    }
    void toggle_pause() {
        paused_ = !paused_;
        if (paused_) sb_mod_pause();
        else sb_mod_resume();
    }
    bool paused() const { return paused_; }
    std::string file_text(const std::vector<std::string>& paths) const {
        return "File " + std::to_string(index_ + 1) + " of " + std::to_string(mods_.size()) + ": " + paths[index_];
    }

private:
    const std::vector<sb_mod_file*>& mods_;
    std::size_t index_ = 0;
    bool paused_ = false;
};

// "Loop 1 of 2" (or "Loop 3" for ever): the rounds a song that comes back
// has gone, with --loop.
std::string loop_text(int rounds, int further_rounds) {
    std::string text;
    if (further_rounds == loop_forever) text = "Loop " + std::to_string(rounds);
    else if (further_rounds > 0) text = "Loop " + std::to_string(rounds) + " of " + std::to_string(further_rounds);
    text.resize(sbsim::text_columns, ' ');
    return text;
}

void play_with_display(const std::vector<sb_mod_file*>& mods, const Options& options) {
    PlayList list(mods);
    SongWatch watch(options.loops);
    auto started = [&] {
        watch.follow();
        clear_screen();
        put_text(0, keys_row, "Keys: space pause  + louder  - softer  n/p file  left/right order  q quit");
        put_text(0, file_row, list.file_text(options.modules));
        put_text(0, status_row, status_text(list.paused()));
        put_text(0, loop_row, loop_text(0, options.loops));
        put_text(0, rules_row, rules_text());
    };
    list.start(0);
    expect_block_interrupts();
    started();
    bool ended = false;
    for (;;) {
        sb_mod_show_info();
        const int key = read_key();
        if (key == round_key) {
            put_text(0, loop_row, loop_text(watch.rounds(), options.loops));
        } else if (key == song_over_key) {
            if (!watch.over()) continue;  // from a song left meanwhile
            if (list.next()) {
                started();
            } else {
                ended = true;
                put_text(0, status_row, std::string("End of song: press a key").append(sbsim::text_columns - 24, ' '));
            }
        } else if (ended || key == 'q' || key == 'Q' || key == escape_key) {
            break;  // after the end of the last song any key leaves
        } else if ((key == 'n' && list.next()) || (key == 'p' && list.previous())) {
            started();
        } else if (key == right_key || key == left_key) {
            list.seek(key == right_key ? 1 : -1);
        } else {
            if (key == ' ') list.toggle_pause();
            else if (key == '+' || key == '=') sb_mod_volume = std::max(0, sb_mod_volume - 1);
            else if (key == '-' || key == '_') sb_mod_volume = std::min(max_attenuation, sb_mod_volume + 1);
            else if (key == 't' || key == 'T') switch_rules();
            put_text(0, status_row, status_text(list.paused()));
            put_text(0, rules_row, rules_text());
        }
    }
}

// Without a terminal: to the end of the song, its last round or the time
// limit.
void play_to_end(const Options& options) {
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        // Looked at 50 times a second: the player keeps what it found, so
        // nothing is missed in between, and the waking costs next to nothing.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (song_is_over(position_now(), options.loops)) {
            sb_mod_pause();
            break;
        }
        const std::chrono::duration<double> played = std::chrono::steady_clock::now() - start;
        if (options.seconds > 0 && played.count() >= options.seconds) break;
    }
}

int play(const Options& options) {
    const bool on_a_terminal = isatty(STDIN_FILENO) && isatty(STDOUT_FILENO);
    if (!on_a_terminal && options.loops == loop_forever && options.seconds <= 0)
        fail_usage("--loop inf plays for ever without a terminal: give --time too");
    std::vector<sb_mod_file*> mods;
    for (const std::string& path : options.modules) mods.push_back(load_module(path, options));
    install_driver(options.rate);
    if (on_a_terminal) {
        play_with_display(mods, options);
    } else {
        for (sb_mod_file* mod : mods) {
            sb_mod_play(mod);
            if (mod == mods.front()) expect_block_interrupts();
            play_to_end(options);
        }
        // A moment for the device to play what it holds.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
    sb_uninstall_driver();
    for (sb_mod_file* mod : mods) sb_free_mod_file(mod);
    return 0;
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

void show_facts(const Options& options) {
    const int rate = played_rate(options.rate);
    const bool several = options.modules.size() > 1;
    for (std::size_t i = 0; i < options.modules.size(); ++i) {
        if (i > 0) std::printf("\n");
        if (several) std::printf("File:        %s\n", options.modules[i].c_str());
        show_module_facts(options.modules[i], options, rate);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = parse_options(argc, argv);
    if (options.info) {
        show_facts(options);
        return 0;
    }
    return options.render ? render(options) : play(options);
}
