#include "keyboard.h"

#include "fatal_signals.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>

namespace sbsim {

namespace {

// The terminal's settings while the program does not wait for a key.  One
// process has one terminal, so this is process state, restored at exit and
// on fatal signals.
struct TerminalState {
    int fd = -1;
    termios saved{};
    termios raw_settings{};
    volatile sig_atomic_t raw = 0;
    volatile sig_atomic_t raw_when_stopped = 0;
};
TerminalState terminal;

void restore_terminal() {
    if (terminal.raw) {
        tcsetattr(terminal.fd, TCSANOW, &terminal.saved);
        terminal.raw = 0;
    }
}

// Stopped in the middle of a wait: the shell gets the terminal as it was,
// and the wait gets raw input again when the program goes on.
void leave_for_stop() {
    terminal.raw_when_stopped = terminal.raw;
    restore_terminal();
}

void resume_after_stop() {
    if (!terminal.raw_when_stopped) return;
    terminal.raw_when_stopped = 0;
    if (tcsetattr(terminal.fd, TCSANOW, &terminal.raw_settings) == 0) terminal.raw = 1;
}

void install_restorers() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    std::atexit(restore_terminal);
    restore_on_fatal_signal(restore_terminal);
    give_terminal_back_on_stop(leave_for_stop, resume_after_stop);
}

// Raw, unechoed input for the lifetime of a wait.
class RawWhileWaiting {
public:
    explicit RawWhileWaiting(int fd) {
        if (!isatty(fd) || tcgetattr(fd, &terminal.saved) != 0) return;
        install_restorers();
        termios raw = terminal.saved;
        raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        terminal.fd = fd;
        terminal.raw_settings = raw;
        if (tcsetattr(fd, TCSANOW, &raw) == 0) terminal.raw = 1;
    }
    ~RawWhileWaiting() { restore_terminal(); }
    RawWhileWaiting(const RawWhileWaiting&) = delete;
    RawWhileWaiting& operator=(const RawWhileWaiting&) = delete;
};

long now_ms() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000L + now.tv_nsec / 1000000L;
}

}  // namespace

void Keyboard::push(int key) {
    std::lock_guard lock(pushed_mutex_);
    if (pushed_count_ == pushed_capacity) return;
    pushed_[(pushed_first_ + pushed_count_) % pushed_capacity] = key;
    ++pushed_count_;
}

bool Keyboard::take_pushed(int& key) {
    std::lock_guard lock(pushed_mutex_);
    if (pushed_count_ == 0) return false;
    key = pushed_[pushed_first_];
    pushed_first_ = (pushed_first_ + 1) % pushed_capacity;
    --pushed_count_;
    return true;
}

void Keyboard::reset() {
    std::lock_guard lock(pushed_mutex_);
    pushed_first_ = pushed_count_ = 0;
}

bool Keyboard::any_pushed() {
    std::lock_guard lock(pushed_mutex_);
    return pushed_count_ > 0;
}

bool Keyboard::fetch(int timeout_ms) {
    if (have_byte_ || at_end_) return true;
    RawWhileWaiting raw(fd_);
    const long deadline = now_ms() + timeout_ms;
    for (;;) {
        int wait = -1;
        if (timeout_ms >= 0) {
            const long left = deadline - now_ms();
            wait = left > 0 ? static_cast<int>(left) : 0;
        }
        pollfd p{fd_, POLLIN, 0};
        const int ready = poll(&p, 1, wait);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) {
            at_end_ = true;  // an unusable input counts as ended
            return true;
        }
        if (ready == 0) return false;
        const ssize_t got = read(fd_, &byte_, 1);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (got == 1) have_byte_ = true;
        else at_end_ = true;
        return true;
    }
}

bool Keyboard::key_waiting() { return any_pushed() || fetch(kbhit_wait_ms); }

int Keyboard::read_key() {
    int key = 0;
    if (take_pushed(key)) return key;
    fetch(-1);
    if (have_byte_) {
        have_byte_ = false;
        return byte_;
    }
    return end_of_input_key;
}

}  // namespace sbsim
