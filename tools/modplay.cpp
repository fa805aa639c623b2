// modplay: plays a MOD module through the simulated card with the module
// information display, or renders it through the card into a WAV file.
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bitset>
#include <cerrno>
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
    "usage: modplay [--rate HZ] [--time SECONDS] FILE.mod\n"
    "       modplay --render OUT.wav [--rate HZ] [--time SECONDS] FILE.mod\n"
    "       modplay --info FILE.mod\n"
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
    "                    a terminal)\n"
    "  --info            show the module's title, signature, channels, instruments,\n"
    "                    song length and patterns\n"
    "  --help            show this text\n"
    "\n"
    "Rendering, and playing without a terminal, stop at the end of the song, or\n"
    "when the song comes back to an order and row it has already played (a loop).\n"
    "The card is set by SBSIM_CARD, the audio output by SBSIM_AUDIO.\n";

constexpr int default_rate = 22050;
constexpr int max_attenuation = 16;  // the music is inaudible from here on
constexpr int escape_key = 27;

struct Options {
    std::string module;
    std::string render_path;
    bool render = false;
    bool info = false;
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

int parse_rate(const std::string& text) {
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != 0 || errno != 0 || value < 1 || value > 1000000)
        fail_usage("--rate needs a whole number of hertz from 1 to 1000000, not \"" + text + "\"");
    return static_cast<int>(value);
}

double parse_seconds(const std::string& text) {
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != 0 || !std::isfinite(value) || value <= 0)
        fail_usage("--time needs a number of seconds above 0, not \"" + text + "\"");
    return value;
}

Options parse_options(int argc, char** argv) {
    Options options;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) fail_usage(arg + " needs a value");
            return argv[++i];
        };
        if (arg == "--help" || arg == "-h") {
            std::fputs(usage_text, stdout);
            std::exit(0);
        } else if (arg == "--render") {
            options.render = true;
            options.render_path = value();
        } else if (arg == "--rate") {
            options.rate = parse_rate(value());
        } else if (arg == "--time") {
            options.seconds = parse_seconds(value());
        } else if (arg == "--info") {
            options.info = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            fail_usage("unknown option " + arg);
        } else {
            files.push_back(arg);
        }
    }
    if (files.size() != 1) fail_usage(files.empty() ? "no module given" : "give one module only");
    if (options.info && options.render) fail_usage("--info and --render do not go together");
    options.module = files[0];
    return options;
}

sb_mod_file* load_module(const std::string& path) {
    sb_mod_file* mod = sb_load_mod_file(path.c_str());
    if (!mod) fail(path + ": " + sb_mod_error);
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

void show_module_facts(const std::string& path) {
    sb_mod_file* mod = load_module(path);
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

// ---- where the song has been -------------------------------------------------

// Watches the player's position block by block and tells when the row just
// decoded had already been played: the song has come back on itself.  Rows
// that a pattern loop (E6x) repeats do not count.
class LoopWatch {
public:
    explicit LoopWatch(const sb_mod_file* mod) : mod_(mod) {}

    bool came_back(const sb_mod_position& now) {
        if (now.orderIndex == last_.orderIndex && now.row == last_.row) return false;  // no row decoded
        last_ = now;
        // The decoder leaves the next row's place: the row after the one it
        // decoded, or row 0 of the next order after a pattern's last row.
        Row decoded = now.row > 0 ? Row{now.orderIndex, now.row - 1} : Row{now.orderIndex - 1, rows - 1};
        if (decoded.order < 0 || decoded.order >= orders) return false;
        if (played_[index(decoded)]) {
            if (!pattern_loop_back(decoded)) return true;
            for (int row = decoded.row; row <= previous_.row; ++row) played_[index({decoded.order, row})] = false;
        }
        played_[index(decoded)] = true;
        previous_ = decoded;
        return false;
    }

private:
    static constexpr int orders = 128, rows = 64;
    struct Row {
        int order, row;
    };
    static int index(Row r) { return r.order * rows + r.row; }

    // Back within the same order from a row that holds E6x with x > 0.
    bool pattern_loop_back(Row decoded) const {
        if (decoded.order != previous_.order || decoded.row > previous_.row) return false;
        const int pattern = mod_->order[previous_.order];
        const uint8_t* cell = mod_->patternBuffer + (pattern * rows + previous_.row) * mod_->numChannels * 4;
        for (int ch = 0; ch < mod_->numChannels; ++ch, cell += 4)
            if ((cell[1] >> 4) == 0xE && (cell[3] >> 4) == 0x6 && (cell[3] & 0x0F) != 0) return true;
        return false;
    }

    const sb_mod_file* mod_;
    sb_mod_position last_{0, 0, 0, 0, 0, 0, 0, 0};  // sb_mod_play's place: order 0, row 0
    Row previous_{-1, -1};
    std::bitset<orders * rows> played_;
};

sb_mod_position position_now() {
    sb_mod_position p{};
    sb_mod_get_position(&p);
    return p;
}

// ---- rendering -----------------------------------------------------------------

// Streams 8-bit unsigned frames into a WAV file in chunks.
class WavWriter {
public:
    WavWriter(const std::string& path, int rate, int channels) : path_(path), channels_(channels) {
        SF_INFO info{};
        info.samplerate = rate;
        info.channels = channels;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_U8;
        file_ = sf_open(path.c_str(), SFM_WRITE, &info);
        if (!file_) fail("cannot write " + path + ": " + sf_strerror(nullptr));
        buffer_.reserve(chunk_bytes);
    }
    ~WavWriter() { close(); }
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;

    void add(const uint8_t* bytes, std::size_t count) {
        buffer_.insert(buffer_.end(), bytes, bytes + count);
        if (buffer_.size() >= chunk_bytes) flush();
    }
    void close() {
        if (!file_) return;
        flush();
        const bool ok = sf_close(file_) == 0;
        file_ = nullptr;
        if (!ok) fail("cannot write " + path_);
    }

private:
    static constexpr std::size_t chunk_bytes = 1 << 16;
    void flush() {
        if (buffer_.empty()) return;
        const auto count = static_cast<sf_count_t>(buffer_.size());
        if (sf_write_raw(file_, buffer_.data(), count) != count) fail("cannot write " + path_ + ": " + sf_strerror(file_));
        buffer_.clear();
    }

    std::string path_;
    int channels_;
    SNDFILE* file_ = nullptr;
    std::vector<uint8_t> buffer_;
};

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

// Renders in stepped mode through the whole simulated card and driver.  The
// machine keeps its capture in memory only, so the WAV file is written from
// the driver's side instead, in chunks: after each block interrupt, the
// half buffer the interrupt has just filled, which the card plays next.
int render(const Options& options) {
    sb_mod_file* mod = load_module(options.module);
    sbsim::set_clock_mode(sbsim::ClockMode::stepped);
    // One block of capture tells the card's channel count.
    sbsim::capture_to_memory(true);
    install_driver(options.rate);
    sb_mod_play(mod);
    if (sbsim::step_blocks(1) < 1) fail("the card does not play");
    const sbsim::Capture format = sbsim::captured();
    sbsim::capture_to_memory(false);
    const int channels = format.channels;
    const int rate = sb_sample_frequency;  // the rate the card plays

    WavWriter wav(options.render_path, rate, channels);
    ProgressBar bar(isatty(STDERR_FILENO) != 0);
    LoopWatch watch(mod);
    const long long frame_limit = options.seconds > 0 ? std::llround(options.seconds * rate) : -1;
    long long frames = 0;
    const uint8_t* memory = sbsim::conventional_memory();
    const char* stopped_by = "end of song";
    for (;;) {
        const sb_mod_position now = position_now();
        if (now.ended) break;
        if (watch.came_back(now)) {
            stopped_by = "loop";
            break;
        }
        const int half = 1 - sb_currentBlock;
        const uint32_t address = channels == 2 ? sb_dmaBufferLinearAddress[half] : sb_miniDMABufferAddress[half];
        long long count = SB_BLOCK_FRAMES;
        if (frame_limit >= 0) count = std::min(count, frame_limit - frames);
        wav.add(memory + address, static_cast<std::size_t>(count * channels));
        frames += count;
        if (frame_limit >= 0 && frames >= frame_limit) {
            stopped_by = "time limit";
            break;
        }
        if (bar.shown()) {  // the bar's text costs more than a block of music
            double fraction = mod->songLength ? static_cast<double>(now.orderIndex) / mod->songLength : 1.0;
            if (frame_limit > 0) fraction = std::max(fraction, static_cast<double>(frames) / frame_limit);
            bar.show(fraction, "order " + std::to_string(now.orderIndex + 1) + "/" + std::to_string(mod->songLength) +
                                   "  " + minutes_and_seconds(static_cast<double>(frames) / rate));
        }
        if (sbsim::step_blocks(1) < 1) fail("the card stopped playing");
    }
    wav.close();
    // The card plays what the last interrupts filled before output stops.
    sbsim::step_blocks(2);
    bar.finish(minutes_and_seconds(static_cast<double>(frames) / rate) + " at " + std::to_string(rate) + " Hz  " +
               stopped_by + ": " + options.render_path);
    sb_uninstall_driver();
    sb_free_mod_file(mod);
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
    std::snprintf(text, sizeof text, "%-10s Attenuation: %-5d Rate: %d Hz", paused ? "Paused" : "Playing", sb_mod_volume,
                  static_cast<int>(sb_sample_frequency));
    return std::string(text) + std::string(sbsim::text_columns - std::strlen(text), ' ');
}

// Writes the end of the song into the status line when the player stops by
// itself, while the display loop holds the foreground.  It writes the screen
// memory directly: far stores belong to the foreground.
class EndOfSongNote {
public:
    EndOfSongNote()
        : thread_([this] {
              while (!stop_.load()) {
                  if (position_now().ended) {
                      ended_.store(true);
                      show();
                      return;
                  }
                  std::this_thread::sleep_for(std::chrono::milliseconds(50));
              }
          }) {}
    ~EndOfSongNote() {
        stop_.store(true);
        thread_.join();
    }
    bool ended() const { return ended_.load() || position_now().ended; }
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
void play_to_end(sb_mod_file* mod, double seconds) {
    LoopWatch watch(mod);
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        // Looked at 50 times a second: the end is noticed within 20 ms, and
        // the waking costs next to nothing.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const sb_mod_position now = position_now();
        if (now.ended || watch.came_back(now)) break;
        const std::chrono::duration<double> played = std::chrono::steady_clock::now() - start;
        if (seconds > 0 && played.count() >= seconds) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
}

int play(const Options& options) {
    sb_mod_file* mod = load_module(options.module);
    install_driver(options.rate);
    sb_mod_play(mod);
    if (isatty(STDIN_FILENO) && isatty(STDOUT_FILENO)) play_with_display();
    else play_to_end(mod, options.seconds);
    sb_uninstall_driver();
    sb_free_mod_file(mod);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = parse_options(argc, argv);
    if (options.info) {
        show_module_facts(options.module);
        return 0;
    }
    return options.render ? render(options) : play(options);
}
