// How the latency of SBSIM_LATENCY is spent: the card's two blocks (the one
// being mixed and the one playing), the device's buffer (what it takes at a
// time), the sound server's buffer (its target length) and the card's lead
// over what the device has taken.  The server's buffer carries the sound
// through a moment the host keeps the server off the processor; after one,
// the device takes at once what the server played meanwhile, so the card's
// lead must hold as much: the two get about the same share.
#pragma once

#include <algorithm>
#include <cstdint>

namespace sbsim {

// The pacing clock's tick.  Each wakes the clock thread and signals the CPU
// thread: their cost, not the blocks', is most of what real-time playback
// spends, so without a device the tick is as long as the plan allows,
// within these bounds.
// The card is brought up to date once a tick, so a program that reads its
// position sees it move a tick at a time: 10 ms at most.
inline constexpr int64_t least_tick_ns = 2000000;
inline constexpr int64_t longest_tick_ns = 10000000;

struct LatencyPlan {
    long device_frames = 0;  // asked of the device as its buffer
    long lead_frames = 0;    // the card ahead of what the device has taken
    // The least the lead keeps over what the device takes at once: SDL
    // fills a buffer whenever the server has room for an eighth of one, so
    // it takes two at once as a rule.
    long margin_frames = 0;
    long server_frames = 0;  // the server's target length
    // The clock's tick against the monotonic clock (the null output): the
    // card only falls behind the clock, by up to a tick, and nothing takes
    // its frames early: half the margin.  Against a device the clock looks
    // every least tick: what the device takes between two looks is what it
    // takes at once, which a longer look would overstate, and the lead would
    // grow with it.
    int64_t clock_tick_ns = least_tick_ns;
};

// The server's target length in milliseconds (PULSE_LATENCY_MSEC), which
// depends on the latency alone (it is set before the card's rate is known):
// two fifths, about what is left for the card's lead.
inline int server_ms(int milliseconds) { return std::max(milliseconds * 2 / 5, 1); }

// The least margin: two of the clock's least ticks (4 ms), so that the
// device never finds less than it takes between two looks of the clock.
inline long least_margin_frames(long rate) { return rate / 250; }

// `frames` at `rate` as a tick, within the tick's bounds.
inline int64_t tick_of(long frames, long rate) {
    const int64_t ns = rate > 0 ? static_cast<int64_t>(frames) * 1000000000 / rate : 0;
    return std::clamp(ns, least_tick_ns, longest_tick_ns);
}

// A device buffer is a power of two of frames, as SDL wants, 64 at least.
inline long power_of_two_at_most(long frames) {
    long p = 64;
    while (p * 2 <= frames) p *= 2;
    return p;
}

// Below what the least margin needs, the plan is larger than asked
// (planned_frames says by how much).
inline LatencyPlan plan_latency(int milliseconds, long rate, long frames_per_block) {
    LatencyPlan plan;
    plan.server_frames = server_ms(milliseconds) * rate / 1000;
    const long total = milliseconds * rate / 1000;
    const long budget = std::max(total - 2 * frames_per_block - plan.server_frames, 0L);
    plan.device_frames = power_of_two_at_most(budget / 4);
    const long taken_at_once = 2 * plan.device_frames;
    plan.lead_frames = std::max(budget - plan.device_frames, taken_at_once + least_margin_frames(rate));
    plan.margin_frames = plan.lead_frames - taken_at_once;
    plan.clock_tick_ns = tick_of(plan.margin_frames / 2, rate);
    return plan;
}

// The lead for a device seen to take `burst` frames at a time: the plan's,
// or more when the device asks more at once than its buffer.
inline long lead_for(const LatencyPlan& plan, long burst) {
    return std::max(plan.lead_frames, burst + plan.margin_frames);
}

// The latency of a plan whose card leads by `lead`, in frames.
inline long planned_frames(const LatencyPlan& plan, long lead, long frames_per_block) {
    return 2 * frames_per_block + lead + plan.device_frames + plan.server_frames;
}

}  // namespace sbsim
