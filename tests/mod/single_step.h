// Runs a foreground call one instruction at a time and lets the test act as
// the block interrupt after a chosen one: the card's interrupt may come
// between any two instructions of the foreground (in real time it does, by
// signal), and this tries every place in turn.
#pragma once

#include <signal.h>

namespace modtest {

#if defined(__x86_64__) && defined(__GNUC__)
constexpr bool can_single_step = true;
#else
constexpr bool can_single_step = false;
#endif

namespace single_step_detail {
inline int stops, interrupt_at;
inline void (*interrupt)();

inline void on_trap(int)
{
    if (stops++ == interrupt_at) interrupt();
}
}  // namespace single_step_detail

// Calls `call` with the CPU's trap flag set; after its stop number `at`
// (from 0) `interrupt` runs once, as a block interrupt would.  Returns the
// number of stops, so that a caller can try every `at` below it.
inline int step_through(void (*call)(), int at, void (*interrupt)())
{
    namespace d = single_step_detail;
    if (!can_single_step) {
        call();
        return 0;
    }
    struct sigaction trap {}, previous {};
    trap.sa_handler = d::on_trap;
    sigemptyset(&trap.sa_mask);
    sigaction(SIGTRAP, &trap, &previous);
    d::stops = 0;
    d::interrupt_at = at;
    d::interrupt = interrupt;
#if defined(__x86_64__) && defined(__GNUC__)
    __asm__ __volatile__("pushfq\n\torq $0x100, (%%rsp)\n\tpopfq" ::: "memory", "cc");
    call();
    __asm__ __volatile__("pushfq\n\tandq $~0x100, (%%rsp)\n\tpopfq" ::: "memory", "cc");
#endif
    sigaction(SIGTRAP, &previous, nullptr);
    return d::stops;
}

}  // namespace modtest
