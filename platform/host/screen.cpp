#include "screen.h"

#include <pthread.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>

#include "fatal_signals.h"
#include "memory.h"
#include "settings.h"
#include "sim.h"
#include "write_all.h"

namespace sbsim {

namespace {

constexpr uint32_t text_bytes = text_columns * text_rows * 2;
constexpr auto frame_period = std::chrono::milliseconds(40);  // 25 redraws a second

// Entering: alternate screen, cursor hidden, default colours, cleared.
// Leaving: default colours, cursor shown, back to the normal screen.
constexpr char enter_sequence[] = "\x1b[?1049h\x1b[?25l\x1b[0m\x1b[H\x1b[2J";
constexpr char leave_sequence[] = "\x1b[0m\x1b[?25h\x1b[?1049l";

// Code page 437 glyphs of the characters 0x01..0x1F and 0x7F..0xFF; 0x00
// shows as a blank.
constexpr char32_t low_glyphs[] = U"☺☻♥♦♣♠•◘○◙♂♀♪♫☼►◄↕‼¶§▬↨↑↓→←∟↔▲▼";
constexpr char32_t high_glyphs[] =
    U"⌂ÇüéâäàåçêëèïîìÄÅÉæÆôöòûùÿÖÜ¢£¥₧ƒáíóúñÑªº¿⌐¬½¼¡«»░▒▓│┤╡╢╖╕╣║╗╝╜╛┐└┴┬├─┼╞╟╚╔╩╦╠═╬╧╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀"
    U"αßΓπΣσµτΦΘΩδ∞φε∩≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00A0";
static_assert(sizeof low_glyphs / sizeof low_glyphs[0] == 31 + 1);
static_assert(sizeof high_glyphs / sizeof high_glyphs[0] == 129 + 1);

// The attribute's colour numbers (blue = 1, red = 4) in the terminal's
// order (red = 1, blue = 4).
constexpr int ansi_colour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

char32_t glyph_of(uint8_t character) {
    if (character == 0) return U' ';
    if (character < 0x20) return low_glyphs[character - 1];
    if (character < 0x7F) return character;
    return high_glyphs[character - 0x7F];
}

void append_utf8(std::string& out, char32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// Bits 0-3 foreground (8-15 bright), bits 4-6 background, bit 7 blink.
// Attribute 0, black on black, is what untouched memory holds; it shows in
// the terminal's own colours so that text written without attributes is
// seen.
void append_colours(std::string& out, uint8_t attribute) {
    if (attribute == 0) {
        out += "\x1b[0m";
        return;
    }
    const int foreground = attribute & 0x0F;
    const int background = (attribute >> 4) & 0x07;
    const int fg_code = foreground < 8 ? 30 + ansi_colour[foreground] : 90 + ansi_colour[foreground - 8];
    char text[32];
    std::snprintf(text, sizeof text, "\x1b[0;%d;%d%sm", fg_code, 40 + ansi_colour[background],
                  attribute & 0x80 ? ";5" : "");
    out += text;
}

bool locale_is_utf8() {
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(name);
        if (!value || !*value) continue;
        return std::strstr(value, "UTF-8") || std::strstr(value, "utf8") || std::strstr(value, "UTF8") ||
               std::strstr(value, "utf-8");
    }
    return false;
}

// The presentation of one process's text screen on its terminal.
class TerminalScreen {
public:
    TerminalScreen(uint8_t* memory, int output_fd, int input_fd)
        : memory_(memory), output_fd_(output_fd), input_fd_(input_fd), utf8_(locale_is_utf8()) {}

    void start() {
        if (input_fd_ >= 0 && tcgetattr(input_fd_, &saved_terminal_) == 0) {
            // Keys typed while the screen is shown must not be echoed into
            // it; Ctrl-C keeps working.
            termios quiet = saved_terminal_;
            quiet.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
            quiet.c_cc[VMIN] = 1;
            quiet.c_cc[VTIME] = 0;
            quiet_terminal_ = quiet;
            have_saved_terminal_ = tcsetattr(input_fd_, TCSANOW, &quiet) == 0;
        }
        write_all(output_fd_, enter_sequence, sizeof enter_sequence - 1);
        // The thread starts with every signal blocked: signals are for the
        // program's threads (the one that takes the card's interrupts, and
        // the one that restores the terminal).
        sigset_t all, before;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, &before);
        thread_ = std::thread([this] { run(); });
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
    }

    // Normal exit: the thread stops, then the terminal is put back.
    void stop() {
        {
            std::lock_guard lock(mutex_);
            stop_requested_.store(true);
        }
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
        restore_terminal();
    }

    // From a signal handler: only async-signal-safe calls.  The thread is
    // told to stop and its frame in flight is let finish, so that no escape
    // sequence is cut in two.
    void restore_from_signal() {
        stop_requested_.store(true);
        wait_for_frame_in_flight();
        restore_terminal();
    }

    // Stopped from the terminal (signal handler): the thread draws nothing
    // meanwhile, and the shell gets the terminal as it was.
    void leave_for_stop() {
        suspended_.store(true);
        wait_for_frame_in_flight();
        if (restored_.load()) return;
        write_all(output_fd_, leave_sequence, sizeof leave_sequence - 1);
        if (have_saved_terminal_) tcsetattr(input_fd_, TCSANOW, &saved_terminal_);
    }

    // Continued: the screen is taken again and drawn whole.
    void resume_after_stop() {
        if (restored_.load()) return;
        if (have_saved_terminal_) tcsetattr(input_fd_, TCSANOW, &quiet_terminal_);
        write_all(output_fd_, enter_sequence, sizeof enter_sequence - 1);
        redraw_whole_.store(true);
        suspended_.store(false);
    }

private:
    void wait_for_frame_in_flight() {
        for (int waited = 0; drawing_.load() && waited < 100; ++waited) {
            timespec pause{0, 1000000};
            nanosleep(&pause, nullptr);
        }
    }

    // The screen is left once; the settings are put back at every call, in
    // case a handler in between changed them.
    void restore_terminal() {
        if (!restored_.exchange(true)) write_all(output_fd_, leave_sequence, sizeof leave_sequence - 1);
        if (have_saved_terminal_) tcsetattr(input_fd_, TCSANOW, &saved_terminal_);
    }

    void run() {
        std::unique_lock lock(mutex_);
        while (!stop_requested_.load()) {
            lock.unlock();
            draw_frame();
            lock.lock();
            wake_.wait_for(lock, frame_period, [this] { return stop_requested_.load(); });
        }
    }

    void draw_frame() {
        std::array<uint8_t, text_bytes> now;
        for (uint32_t i = 0; i < text_bytes; ++i)
            now[i] = std::atomic_ref<uint8_t>(memory_[text_screen + i]).load(std::memory_order_relaxed);

        winsize size{};
        int rows = text_rows, columns = text_columns;
        if (ioctl(output_fd_, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
            rows = std::min<int>(rows, size.ws_row);
            columns = std::min<int>(columns, size.ws_col);
        }
        std::string out;
        const bool full = !drawn_once_ || rows != drawn_rows_ || columns != drawn_columns_ || redraw_whole_.exchange(false);
        if (full) out += "\x1b[0m\x1b[2J";
        int colours = -1;  // unknown
        int cursor_row = -1, cursor_column = -1;
        for (int row = 0; row < rows; ++row) {
            for (int column = 0; column < columns; ++column) {
                const uint32_t cell = 2 * static_cast<uint32_t>(row * text_columns + column);
                if (!full && now[cell] == drawn_[cell] && now[cell + 1] == drawn_[cell + 1]) continue;
                if (row != cursor_row || column != cursor_column) {
                    char move[32];
                    std::snprintf(move, sizeof move, "\x1b[%d;%dH", row + 1, column + 1);
                    out += move;
                }
                if (now[cell + 1] != colours) {
                    append_colours(out, now[cell + 1]);
                    colours = now[cell + 1];
                }
                const char32_t glyph = glyph_of(now[cell]);
                if (utf8_ || glyph < 0x80) append_utf8(out, glyph);
                else out += '?';
                cursor_row = row;
                cursor_column = column + 1 < columns ? column + 1 : -1;  // at the edge: unknown
            }
        }
        drawn_ = now;
        drawn_once_ = true;
        drawn_rows_ = rows;
        drawn_columns_ = columns;
        if (out.empty()) return;
        out += "\x1b[0m";
        drawing_.store(true);
        if (suspended_.load()) {
            redraw_whole_.store(true);  // what was not drawn is drawn after the stop
        } else if (!stop_requested_.load()) {
            write_all(output_fd_, out.data(), out.size());
        }
        drawing_.store(false);
    }

    uint8_t* memory_;
    int output_fd_, input_fd_;
    bool utf8_;
    termios saved_terminal_{};
    termios quiet_terminal_{};
    bool have_saved_terminal_ = false;
    std::atomic<bool> restored_{false};

    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::atomic<bool> stop_requested_{false};
    std::atomic<bool> drawing_{false};
    std::atomic<bool> suspended_{false};
    std::atomic<bool> redraw_whole_{false};

    std::array<uint8_t, text_bytes> drawn_{};
    bool drawn_once_ = false;
    int drawn_rows_ = 0, drawn_columns_ = 0;
};

// ---- process state: one terminal, one presentation ----

std::atomic<TerminalScreen*> active_screen{nullptr};
std::atomic<bool> presentation_considered{false};

void restore_at_exit() {
    if (TerminalScreen* screen = active_screen.exchange(nullptr)) {
        screen->stop();
        delete screen;
    }
}

void restore_screen_from_signal() {
    if (TerminalScreen* screen = active_screen.load()) screen->restore_from_signal();
}

void leave_screen_for_stop() {
    if (TerminalScreen* screen = active_screen.load()) screen->leave_for_stop();
}

void resume_screen_after_stop() {
    if (TerminalScreen* screen = active_screen.load()) screen->resume_after_stop();
}

// A bad setting is reported when the program starts, not when it first
// draws, halfway through its work.
[[maybe_unused]] const ScreenSetting setting_at_start = screen_setting();

void start_presentation() {
    if (!screen_is_drawn()) return;
    auto* screen = new TerminalScreen(conventional_memory(), STDOUT_FILENO, isatty(STDIN_FILENO) ? STDIN_FILENO : -1);
    restore_on_fatal_signal(restore_screen_from_signal);
    give_terminal_back_on_stop(leave_screen_for_stop, resume_screen_after_stop);
    active_screen.store(screen);
    std::atexit(restore_at_exit);
    screen->start();
}

}  // namespace


bool screen_is_drawn() { return screen_setting() != ScreenSetting::off && isatty(STDOUT_FILENO); }

void note_far_store(uint16_t selector, uint32_t offset) {
    if (selector != conventional_selector_value || offset < text_screen || offset >= text_screen + text_bytes) return;
    if (presentation_considered.load(std::memory_order_relaxed) || presentation_considered.exchange(true)) return;
    start_presentation();
}

}  // namespace sbsim
