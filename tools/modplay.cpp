// modplay: plays a MOD module through the simulated card with the module
// information display, or renders it through the card into a WAV file.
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
#include <string>
#include <thread>
#include <vector>

#include "platform.h"
#include "sb.h"
#include "sim.h"

namespace {

constexpr const char* usage_text =
    "usage: modplay [--rate HZ] [--time SECONDS] [--force] FILE.mod\n"
    "       modplay --render OUT.wav [--rate HZ] [--time SECONDS] [--force] FILE.mod\n"
    "       modplay --info [--force] FILE.mod\n"
    "       modplay --help\n"
    "\n"
    "Plays a MOD module (15 or 31 instruments, 4, 6 or 8 channels) on the simulated\n"
    "Sound Blaster card, with the module information display on the terminal.\n"
    "Keys: space pauses and resumes, + and - make the music louder and softer,\n"
    "q or Esc quits.  Without a terminal it plays to the end of the song and exits.\n"
    "\n"
    "  --render OUT.wav  render the song through the card and the driver, as fast\n"
    "                    as the machine allows, into OUT.wav (the card's 8-bit\n"
    "                    bytes at its actual rate)\n"
    "  --rate HZ         output rate asked of the driver (default 22050; the card\n"
    "                    plays the nearest rate it has, 21739 Hz for 22050 on\n"
    "                    DSP 4, shown while playing and used throughout)\n"
    "  --time SECONDS    stop after this much music (rendering, or playing without\n"
    "                    a terminal): a decimal number from 0.001 to 86400\n"
    "  --info            show the module's title, signature, channels, instruments,\n"
    "                    song length and patterns\n"
    "  --force           take the file for a module even where it does not look\n"
    "                    like one (a module without a signature, of 15 instruments,\n"
    "                    is told only by its header)\n"
    "  --help            show this text\n"
    "\n"
    "Playing and rendering stop at the end of the song, or where the song comes\n"
    "back to an order and row it has already played (a loop); a render without\n"
    "--time stops at 30 minutes in any case.\n"
    "The card is set by SBSIM_CARD, the audio output by SBSIM_AUDIO.\n";

constexpr int default_rate = 22050;
constexpr int max_attenuation = 16;  // the music is inaudible from here on
constexpr int escape_key = 27;

constexpr double shortest_time = 0.001, longest_time = 86400;
constexpr double render_guard_seconds = 30 * 60;  // --render without --time

struct Options {
    std::string module;
    std::string render_path;
    bool render = false;
    bool info = false;
    bool force = false;
    double seconds = 0;  // 0: no limit
    int rate = default_rate;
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
            options.render_path = value();
        } else if (arg == "--rate") {
            const std::string text = value();
            if (problem.empty()) options.rate = parse_rate(text, found);
        } else if (arg == "--time") {
            const std::string text = value();
            if (problem.empty()) options.seconds = parse_seconds(text, found);
        } else if (arg == "--info") {
            options.info = true;
        } else if (arg == "--force") {
            options.force = true;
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
    if (problem.empty() && files.size() != 1) note(files.empty() ? "no module given" : "give one module only");
    if (options.info && options.render) note("--info and --render do not go together");
    if (!problem.empty()) fail_usage(problem);
    options.module = files[0];
    return options;
}

// The module, refused (unless forced) where the file does not look like one.
sb_mod_file* load_module(const Options& options) {
    const std::string& path = options.module;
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

void show_module_facts(const Options& options) {
    sb_mod_file* mod = load_module(options);
    std::printf("Title:       %s\n", title_of(mod).c_str());
    std::printf("Signature:   %s\n", signature_of(mod).c_str());
    std::printf("Channels:    %d\n", mod->numChannels);
    std::printf("Instruments: %d\n", mod->numInstruments);
    std::printf("Song length: %d\n", mod->songLength);
    std::printf("Patterns:    %d\n", patterns_of(mod));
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

// The song is over: it has ended, or come back to a row it had played (the
// player tells that row by row, a pattern loop's own repeats aside).
bool song_is_over(const sb_mod_position& p) { return p.ended || p.looped > 0; }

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
int render(const Options& options) {
    sb_mod_file* mod = load_module(options);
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

    WavWriter wav(options.render_path, rate, channels);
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
        else if (now.looped > 0) stopped_by = "loop";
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
    const std::string holds = options.render_path + " holds the first " + seconds_of(wav.frames(), rate) + " of music";
    if (!written) {
        bar.break_line();
        fail("cannot write " + options.render_path + ": " + wav.error() + "; " + holds);
    }
    if (stop_signal) {
        bar.break_line();
        std::fprintf(stderr, "modplay: stopped by %s: %s\n", signal_name(stop_signal), holds.c_str());
        die_of(stop_signal);
    }
    bar.finish(minutes_and_seconds(static_cast<double>(frames) / rate) + " at " + std::to_string(rate) + " Hz  " +
               stopped_by + ": " + options.render_path);
    if (guarded && frames >= frame_limit)
        std::fprintf(stderr, "modplay: the song neither ends nor comes back: %s holds its first 30 minutes "
                             "(--time renders more or less)\n", options.render_path.c_str());
    return 0;
}

// ---- playing ---------------------------------------------------------------------

// The program's own lines below the display, and the screen's colours.
constexpr int keys_row = 17, status_row = 18;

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
        if (row == status_row) return 0x0F;        // white: the state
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

// Writes the end of the song into the status line when the player stops by
// itself or the song comes back to a row it had played (the music is
// paused there), while the display loop holds the foreground.  It writes
// the screen memory directly: far stores belong to the foreground.
class EndOfSongNote {
public:
    EndOfSongNote()
        : thread_([this] {
              while (!stop_.load()) {
                  if (song_is_over(position_now())) {
                      sb_mod_pause();  // one 32-bit store, which the player takes from any thread
                      ended_.store(true);
                      show();
                      return;
                  }
                  std::this_thread::sleep_for(std::chrono::milliseconds(20));
              }
          }) {}
    ~EndOfSongNote() {
        stop_.store(true);
        thread_.join();
    }
    bool ended() const { return ended_.load() || song_is_over(position_now()); }
    static void show() {
        const std::string note = "End of song: press a key";
        uint8_t* screen = sbsim::conventional_memory() + sbsim::text_screen;
        const std::string line = note + std::string(sbsim::text_columns - note.size(), ' ');
        for (int i = 0; i < sbsim::text_columns; ++i)
            std::atomic_ref<uint8_t>(screen[2 * (status_row * sbsim::text_columns + i)])
                .store(static_cast<uint8_t>(line[i]), std::memory_order_relaxed);
    }

private:
    std::atomic<bool> stop_{false};
    std::atomic<bool> ended_{false};
    std::thread thread_;
};

void play_with_display() {
    clear_screen();
    put_text(0, keys_row, "Keys: space pause/resume   + louder   - softer   q or Esc quit");
    bool paused = false;
    put_text(0, status_row, status_text(paused));
    EndOfSongNote note;
    for (;;) {
        sb_mod_show_info();
        const int key = getch();
        if (note.ended()) break;  // the end was shown; any key leaves
        if (key == 'q' || key == 'Q' || key == escape_key) break;
        if (key == ' ') {
            paused = !paused;
            if (paused) sb_mod_pause();
            else sb_mod_resume();
        } else if (key == '+' || key == '=') {
            sb_mod_volume = std::max(0, sb_mod_volume - 1);
        } else if (key == '-' || key == '_') {
            sb_mod_volume = std::min(max_attenuation, sb_mod_volume + 1);
        }
        put_text(0, status_row, status_text(paused));
        if (note.ended()) note.show();  // the song may have ended meanwhile
    }
}

// Without a terminal: to the end of the song, its loop point or the time
// limit, then a moment for the device to play what it holds.
void play_to_end(double seconds) {
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        // Looked at 50 times a second: the player keeps what it found, so
        // nothing is missed in between, and the waking costs next to nothing.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (song_is_over(position_now())) {
            sb_mod_pause();
            break;
        }
        const std::chrono::duration<double> played = std::chrono::steady_clock::now() - start;
        if (seconds > 0 && played.count() >= seconds) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
}

int play(const Options& options) {
    sb_mod_file* mod = load_module(options);
    install_driver(options.rate);
    sb_mod_play(mod);
    expect_block_interrupts();
    if (isatty(STDIN_FILENO) && isatty(STDOUT_FILENO)) play_with_display();
    else play_to_end(options.seconds);
    sb_uninstall_driver();
    sb_free_mod_file(mod);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = parse_options(argc, argv);
    if (options.info) {
        show_module_facts(options);
        return 0;
    }
    return options.render ? render(options) : play(options);
}
