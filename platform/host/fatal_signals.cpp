#include "fatal_signals.h"

#include <pthread.h>

#include <cerrno>
#include <csignal>
#include <cstddef>

namespace sbsim {

namespace {

constexpr int fatal_signals[] = {SIGINT, SIGTERM, SIGQUIT, SIGHUP, SIGSEGV, SIGBUS, SIGFPE, SIGABRT, SIGILL};
constexpr std::size_t fatal_signal_count = sizeof fatal_signals / sizeof fatal_signals[0];
struct sigaction previous_actions[fatal_signal_count];

constexpr std::size_t max_restorers = 4;
void (*volatile restorers[max_restorers])();
volatile sig_atomic_t restorer_count = 0;

void run_restorers() {
    for (sig_atomic_t i = 0; i < restorer_count; ++i) restorers[i]();
}

void restore_and_reraise(int signal_number, siginfo_t* info, void* context) {
    run_restorers();
    for (std::size_t i = 0; i < fatal_signal_count; ++i) {
        if (fatal_signals[i] != signal_number) continue;
        const struct sigaction& previous = previous_actions[i];
        if (previous.sa_flags & SA_SIGINFO) {
            if (previous.sa_sigaction) previous.sa_sigaction(signal_number, info, context);
        } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
            previous.sa_handler(signal_number);
        }
    }
    run_restorers();
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

void install_handlers() {
    for (std::size_t i = 0; i < fatal_signal_count; ++i) {
        struct sigaction current {};
        sigaction(fatal_signals[i], nullptr, &current);
        if (!(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_IGN) continue;  // nohup and the like
        previous_actions[i] = current;
        struct sigaction action {};
        action.sa_sigaction = restore_and_reraise;
        action.sa_flags = SA_SIGINFO;
        sigemptyset(&action.sa_mask);
        sigaction(fatal_signals[i], &action, nullptr);
    }
}

// ---- stop and continue ----

struct StopPair {
    void (*leave)();
    void (*resume)();
};
StopPair stop_pairs[max_restorers];
volatile sig_atomic_t stop_pair_count = 0;

void install_stop_handler();

// The shell may take the terminal back before the program has left it (it
// sees a parent of the program stop first); the terminal's settings and the
// leaving sequence must get through all the same, not stop the program with
// SIGTTOU in the middle.
class TerminalWritesFromBackground {
public:
    TerminalWritesFromBackground() {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(SIGTTOU, &ignore, &previous_);
    }
    ~TerminalWritesFromBackground() { sigaction(SIGTTOU, &previous_, nullptr); }
    TerminalWritesFromBackground(const TerminalWritesFromBackground&) = delete;
    TerminalWritesFromBackground& operator=(const TerminalWritesFromBackground&) = delete;

private:
    struct sigaction previous_ {};
};

// Leaves the terminal, stops as SIGTSTP's default would, and takes the
// terminal again once continued.
void stop_and_resume(int) {
    const int saved_errno = errno;
    {
        TerminalWritesFromBackground allowed;
        for (sig_atomic_t i = stop_pair_count; i > 0; --i) stop_pairs[i - 1].leave();
    }
    std::signal(SIGTSTP, SIG_DFL);
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTSTP);
    pthread_sigmask(SIG_UNBLOCK, &stop, nullptr);
    std::raise(SIGTSTP);  // stopped here until continued
    install_stop_handler();
    // Continued in the background (bg), the first write to the terminal
    // stops the program again, until it is brought to the foreground.
    for (sig_atomic_t i = 0; i < stop_pair_count; ++i) stop_pairs[i].resume();
    errno = saved_errno;
}

void install_stop_handler() {
    struct sigaction action {};
    action.sa_handler = stop_and_resume;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTSTP, &action, nullptr);
}

}  // namespace

void give_terminal_back_on_stop(void (*leave)(), void (*resume)()) {
    for (sig_atomic_t i = 0; i < stop_pair_count; ++i)
        if (stop_pairs[i].leave == leave) return;
    if (stop_pair_count == static_cast<sig_atomic_t>(max_restorers)) return;
    // A shell without job control starts its programs with SIGTSTP ignored.
    struct sigaction current {};
    sigaction(SIGTSTP, nullptr, &current);
    if (!(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_IGN) return;
    stop_pairs[stop_pair_count] = StopPair{leave, resume};
    stop_pair_count = stop_pair_count + 1;
    if (stop_pair_count == 1) install_stop_handler();
}

void restore_on_fatal_signal(void (*restore)()) {
    for (sig_atomic_t i = 0; i < restorer_count; ++i)
        if (restorers[i] == restore) return;
    if (restorer_count == static_cast<sig_atomic_t>(max_restorers)) return;
    if (restorer_count == 0) install_handlers();
    restorers[restorer_count] = restore;
    restorer_count = restorer_count + 1;
}

}  // namespace sbsim
