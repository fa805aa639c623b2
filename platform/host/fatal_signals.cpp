#include "fatal_signals.h"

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

}  // namespace

void restore_on_fatal_signal(void (*restore)()) {
    for (sig_atomic_t i = 0; i < restorer_count; ++i)
        if (restorers[i] == restore) return;
    if (restorer_count == static_cast<sig_atomic_t>(max_restorers)) return;
    if (restorer_count == 0) install_handlers();
    restorers[restorer_count] = restore;
    restorer_count = restorer_count + 1;
}

}  // namespace sbsim
