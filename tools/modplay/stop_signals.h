// SIGINT, SIGTERM or SIGHUP during a render: the render stops at the next
// block, finishes its file and then dies of the signal.
#pragma once

#include <csignal>

namespace modplay {

// The signal that asked the render to stop, or 0.
extern volatile std::sig_atomic_t stop_signal;

// From here on those signals set stop_signal instead of ending the program.
void catch_stop_signals();

// Ends the program as the signal would have.
[[noreturn]] void die_of(int signal_number);

const char* signal_name(int signal_number);

}  // namespace modplay
