// Real time's hold-off of a block end while the card's interrupt waits for
// its handler, and the clock readings it is timed by.
#pragma once

#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <ctime>

#include "chips/card.h"

namespace sbsim {

inline int64_t nanoseconds_now(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);  // async-signal-safe
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

inline timespec monotonic_timespec(int64_t nanoseconds) {
    return timespec{static_cast<time_t>(nanoseconds / 1000000000), static_cast<long>(nanoseconds % 1000000000)};
}

// Real time runs the card in bursts: at each clock tick it catches up with
// the clock, block end after block end, each interrupt handled before the
// next block starts.  A foreground that masks the card's line for a few port
// accesses may be caught in the middle of such a burst.  A PC's card would
// go on playing the other half while its interrupt waits, and the handler,
// once unmasked, would be in time for the next block end.  So while the
// interrupt is unacknowledged the card plays on up to the frame before each
// block end, and the block end itself waits until its time, counted from the
// raise, has passed on the CPU's own clock: the CPU thread's running time
// (time the host gives to other processes does not pass for the simulated
// PC), or the wall clock once the thread has blocked, asleep or waiting for
// input, with the interrupt held off.  Then the block is late, as on a PC.
class HoldOff {
public:
    // Of the `due` frames from `card_frames` on, how many the card may play
    // now; 0 while it waits for the handler.
    long allowed(const Card& card, uint64_t card_frames, long due) {
        if (!card.playing() || !card.interrupt_unacknowledged()) {
            clear();
            return due;
        }
        const uint64_t raised = card.counters().interrupts_raised;
        if (!timing_ || raised != raise_) start(card, raised, card_frames);
        const long before_end = card.frames_before_block_end();
        if (before_end >= due) return due;
        if (before_end > 0) return before_end;
        waiting_ = !block_end_due(card, card_frames + 1 - raise_frame_);
        return waiting_ ? 0 : 1;
    }
    // The handler acknowledged: true when the card was waiting for it.
    bool acknowledged() {
        const bool was_waiting = waiting_;
        clear();
        return was_waiting;
    }
    void clear() { timing_ = waiting_ = false; }
    // Set while an interrupt is timed; an acknowledgement without it
    // changes nothing.
    const bool* timing() const { return &timing_; }
    // While waiting: when (monotonic clock, ns) to look again.
    int64_t deadline() const { return deadline_; }
    uint64_t waits_run_out_asleep() const { return asleep_waits_; }

private:
    static int64_t nanoseconds_of(const Card& card, uint64_t frames) {
        const OutputFormat& format = card.format();
        return static_cast<int64_t>(frames * 1000000000 * format.rate_denominator /
                                    std::max<uint32_t>(format.rate_numerator, 1));
    }
    void start(const Card& card, uint64_t raised, uint64_t card_frames) {
        raise_ = raised;
        raise_frame_ = card_frames;
        timing_ = true;
        waiting_ = asleep_ = false;
        cpu_since_ = nanoseconds_now(CLOCK_THREAD_CPUTIME_ID);
        wall_since_ = nanoseconds_now(CLOCK_MONOTONIC);
        blocked_since_ = times_blocked();
        block_ = nanoseconds_of(card, static_cast<uint64_t>(card.frames_per_block()));
    }
    // The CPU thread's voluntary context switches: it slept or waited.
    static long times_blocked() {
        rusage usage{};
        getrusage(RUSAGE_THREAD, &usage);  // a plain system call
        return usage.ru_nvcsw;
    }
    // Whether the block end `frames` after the raise is due; if not, sets
    // the deadline.
    bool block_end_due(const Card& card, uint64_t frames) {
        const int64_t end = nanoseconds_of(card, frames);
        const int64_t cpu = nanoseconds_now(CLOCK_THREAD_CPUTIME_ID) - cpu_since_;
        if (cpu >= end) return true;
        const int64_t now = nanoseconds_now(CLOCK_MONOTONIC);
        const bool blocked = times_blocked() != blocked_since_;
        if (blocked && now - wall_since_ >= end) {
            if (!asleep_) ++asleep_waits_;
            asleep_ = true;
            return true;
        }
        // Looked at again once the CPU thread could have run the rest, but
        // no sooner than a block from now: a thread the host keeps off the
        // processor must not spend its time on these looks.
        deadline_ = now + std::max(end - cpu, block_);
        if (blocked) deadline_ = std::min(deadline_, wall_since_ + end);
        return false;
    }

    uint64_t raise_ = 0;        // the raise count of the interrupt being timed
    uint64_t raise_frame_ = 0;  // the card's frame count at that raise
    bool timing_ = false;
    bool waiting_ = false;
    bool asleep_ = false;
    int64_t cpu_since_ = 0, wall_since_ = 0, deadline_ = 0, block_ = 0;
    long blocked_since_ = 0;
    uint64_t asleep_waits_ = 0;
};

}  // namespace sbsim
