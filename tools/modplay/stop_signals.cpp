#include "stop_signals.h"

#include <cstdlib>

namespace modplay {

volatile std::sig_atomic_t stop_signal = 0;

namespace {

constexpr int stop_signals[] = {SIGINT, SIGTERM, SIGHUP};
// What each signal did before: the machine's own handlers finish its
// capture file and put the terminal back before the signal's default.
struct sigaction earlier_actions[3];

extern "C" void note_stop_signal(int signal_number) { stop_signal = signal_number; }

}  // namespace

void catch_stop_signals() {
    struct sigaction action {};
    action.sa_handler = note_stop_signal;
    sigemptyset(&action.sa_mask);
    for (int i = 0; i < 3; ++i) sigaction(stop_signals[i], &action, &earlier_actions[i]);
}

[[noreturn]] void die_of(int signal_number) {
    for (int i = 0; i < 3; ++i)
        if (stop_signals[i] == signal_number) sigaction(signal_number, &earlier_actions[i], nullptr);
    std::raise(signal_number);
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

}  // namespace modplay
