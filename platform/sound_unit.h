// The simulated Sound Blaster card together with its clock, the audio output
// it plays into and the capture of what it played.  The machine owns one.
#pragma once

#include <memory>
#include <string>

#include "chip_links.h"
#include "sim.h"

namespace sbsim {

class Cpu;
class Dma8237;
class PicPair;

class SoundUnit {
public:
    SoundUnit(PortSpace& ports, Dma8237& dma, PicPair& irq, Cpu& cpu);
    ~SoundUnit();
    SoundUnit(const SoundUnit&) = delete;
    SoundUnit& operator=(const SoundUnit&) = delete;

    // Power-on state; maps (or, for no card, unmaps) the card's ports.
    // SBSIM_CAPTURE's file is finished first, the capture in memory cleared
    // and keeping it there switched off.  The clock mode is kept.
    void reset(const CardConfig& card);
    // Real time: bring the card up to the present.  Runs on the CPU thread
    // (signal entry or end of a port access); allocates, locks and prints
    // nothing.
    void service();
    // interrupts_raised, blocks_completed, late_blocks, dsp_commands_ignored,
    // unsupported, bytes_played, starved_frames.
    void add_counters(Counters& c) const;

    // The functions of sim.h that concern the card.
    void set_clock_mode(ClockMode mode);
    ClockMode clock_mode() const;
    void step_frames(long frames);
    int step_blocks(int count);
    bool output_is_audible() const;
    void capture_to_memory(bool on);
    Capture captured();
    bool write_capture_wav(const std::string& path, std::string& error);
    void set_capture_sink(CaptureSink* sink);

    // Stops the clock thread and finishes SBSIM_CAPTURE's file; also done at exit.
    void shut_down();
    // Above 0 while the CPU thread is inside one of the card's port handlers
    // (the CPU counts every interrupt handler started there: none must be).
    const int* card_port_depth() const;

    class Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace sbsim
