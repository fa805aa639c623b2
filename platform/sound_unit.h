// The simulated Sound Blaster card together with its clock, the audio output
// it plays into and the capture of what it played.  The machine owns one.
#pragma once

#include <memory>

#include "chip_links.h"
#include "sim.h"

namespace sbsim {

class SoundUnit {
public:
    SoundUnit(PortSpace& ports, DmaDevicePort& dma, InterruptLines& irq, ServiceRequester& cpu);
    ~SoundUnit();
    SoundUnit(const SoundUnit&) = delete;
    SoundUnit& operator=(const SoundUnit&) = delete;

    // Power-on state; maps (or, for no card, unmaps) the card's ports.
    void reset(const CardConfig& card);
    // Real time: bring the card up to the present.  Runs on the CPU thread
    // (signal entry or end of a port access); allocates, locks and prints
    // nothing.
    void service();
    // interrupts_raised, blocks_completed, late_blocks, dsp_commands_ignored,
    // unsupported, bytes_played.
    void add_counters(Counters& c) const;

    class Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace sbsim
