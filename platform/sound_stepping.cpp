// The sound unit's stepped runs: the card advanced by frames or by blocks
// at the caller's command, each interrupt delivered as it is raised.
#include "sound_unit_impl.h"

#include <algorithm>

namespace sbsim {

void SoundUnit::Impl::step_frames(long frames) {
    if (mode_.load() != ClockMode::stepped) return;
    while (frames > 0 && card_.playing()) {
        uint64_t raised_before = card_.counters().interrupts_raised;
        long ran = card_.advance(std::min(frames, step_chunk_frames), true);
        frames -= ran;
        if (card_.counters().interrupts_raised != raised_before) cpu_.deliver_pending();
        drain(nullptr);
    }
}

int SoundUnit::Impl::step_blocks(int count) {
    if (mode_.load() != ClockMode::stepped) return 0;
    const CardCounters& counters = card_.counters();
    uint64_t blocks_before = counters.blocks_completed;
    uint64_t raised_total = 0;
    long starved_run = 0;
    while (counters.blocks_completed - blocks_before < static_cast<uint64_t>(count) && card_.playing() &&
           starved_run < starvation_limit_frames) {
        uint64_t raised_before = counters.interrupts_raised;
        uint64_t bytes_before = counters.bytes_played;
        // Frames that surely play go in one step, handed on at once; the
        // others one by one, so that starvation is followed frame by frame.
        const Card::Run run = card_.advance_certain(step_chunk_frames);
        if (run.count > 0) bytes_played(run.bytes, run.count);
        starved_run = counters.bytes_played == bytes_before ? starved_run + 1 : 0;
        if (counters.interrupts_raised != raised_before) {
            raised_total += counters.interrupts_raised - raised_before;
            cpu_.deliver_pending();
        }
        if (ring_.size() > ring_capacity / 2) drain(nullptr);
    }
    // What the card played stays in the ring until something looks at
    // it: the capture, a change of capture or of clock mode, a reset; a
    // sink has it before the step returns.
    if (has_sink_.load() && (ring_.size() > 0 || format_changes_.peek())) drain(nullptr);
    return static_cast<int>(raised_total);
}

}  // namespace sbsim
