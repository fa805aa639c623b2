// The card's DSP and mixer chip: port handlers, the command dispatch and the
// output engine that fetches bytes from the DMA controller at the card's rate
// and raises the block interrupt.  Time is given to it from outside
// (advance), so the same card runs stepped or in real time.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "chip_links.h"
#include "dma8237.h"
#include "dsp_commands.h"
#include "mixer_chip.h"
#include "pic8259.h"
#include "sim.h"

namespace sbsim {

// The DAC's format: frames per second as an exact fraction.
struct OutputFormat {
    int channels = 1;
    uint32_t rate_numerator = 1000000;
    uint32_t rate_denominator = 256;
    int rate() const { return static_cast<int>(rate_numerator / rate_denominator); }
    bool operator==(const OutputFormat&) const = default;
};

// Where the card's output goes.  Called on the CPU thread, possibly from the
// interrupt path: implementations allocate, lock and print nothing.
class CardListener {
public:
    virtual ~CardListener() = default;
    virtual void output_started(const OutputFormat& format) = 0;  // every start command
    // A run of bytes played one after another (advance_certain hands its run
    // to its caller instead).
    virtual void bytes_played(const uint8_t* bytes, std::size_t count) = 0;
    virtual void dsp_reset() = 0;  // ends the output
    // The program read the status port while the card's interrupt was up;
    // called only while the flag given to wants_acknowledgements is set, so
    // that a status read with nothing waiting for it makes no call.
    virtual void interrupt_acknowledged() {}
    bool acknowledgement_wanted() const { return *acknowledgement_wanted_; }

protected:
    void wants_acknowledgements(const bool* flag) { acknowledgement_wanted_ = flag; }

private:
    static constexpr bool always = true;
    const bool* acknowledgement_wanted_ = &always;
};

struct CardCounters {
    uint64_t interrupts_raised = 0;
    uint64_t blocks_completed = 0;
    uint64_t late_blocks = 0;
    uint64_t dsp_commands_ignored = 0;
    uint64_t unsupported = 0;
    uint64_t bytes_played = 0;
    uint64_t starved_frames = 0;  // frames in which the DMA channel gave no byte
};

class Card {
public:
    Card(PortSpace& ports, Dma8237& dma, PicPair& irq, CardListener& listener);
    ~Card();
    Card(const Card&) = delete;
    Card& operator=(const Card&) = delete;

    // Power-on state with the given configuration; maps the card's ports,
    // or none for a card that is not present.
    void reset(const CardConfig& config);

    // Runs the card for up to `frames` output frames.  While it is not
    // playing, time passes with nothing done.  With `stop_at_interrupt` it
    // returns right after the frame whose block end raised an interrupt, so
    // the handler can run before the next byte.  Returns the frames run.
    long advance(long frames, bool stop_at_interrupt);
    // Plays the frames from now that surely play (at most `limit`) in one
    // run, stopping at an interrupt as advance does, and gives their bytes,
    // where they lie in memory (valid until the next store there), to the
    // caller, not to the listener.  When there are none, one frame the slow
    // way, through the listener, and an empty run.  Inline, with what it
    // calls: stepping moves every block through it.
    struct Run {
        const uint8_t* bytes = nullptr;
        std::size_t count = 0;
    };
    Run advance_certain(long limit);

    bool playing() const { return transfer_ != Transfer::idle; }
    // Raised and not yet acknowledged: the next block end would be late.
    bool interrupt_unacknowledged() const { return interrupt_pending_; }
    // Frames the card can play before the one that ends its block.
    long frames_before_block_end() const;
    int frames_per_block() const;
    const OutputFormat& format() const { return format_; }
    const CardCounters& counters() const { return counters_; }
    bool inside_port_access() const { return port_depth_ > 0; }
    // The same as a counter the CPU looks at.
    const int* port_depth() const { return &port_depth_; }
    // The speaker switch is kept but does not gate the output: the capture
    // and the device get what the DAC converts, on or off (the library turns
    // it on before every output and off only after the reset that ends it).
    bool speaker_on() const { return speaker_on_; }

private:
    enum class Transfer { idle, single_cycle, auto_init };

    // Whole frames from now that will each play all their bytes, with no
    // refusal and no block end inside them (a block, or the channel's count,
    // may end with the last of them); at most `limit`.  0 when the next frame
    // is not so sure.
    long frames_certain(long limit) const;

    uint8_t read_port_counted(uint16_t port);
    void write_port_counted(uint16_t port, uint8_t value);
    uint8_t read_status_counted(uint16_t port);
    void write_read_only(uint16_t port, uint8_t value);
    uint8_t read_port(uint16_t port);
    void write_port(uint16_t port, uint8_t value);
    void write_reset(uint8_t value);
    uint8_t read_data();
    uint8_t read_status();
    void write_command_byte(uint8_t value);
    void execute(const DspCommandInfo& info);
    void start_output(Transfer transfer, uint32_t block_bytes, bool stereo_frames, uint32_t rate_divisor);
    bool end_block();
    const uint8_t* take_run(std::size_t count);
    bool raise_interrupt();
    void push_answer(uint8_t value);
    void stop_everything();
    void map_ports();
    void unmap_ports();

    PortSpace& ports_;
    Dma8237& dma_;
    PicPair& irq_;
    CardListener& listener_;

    CardConfig config_{};
    bool mapped_ = false;
    uint16_t mapped_base_ = 0;
    bool mixer_mapped_ = false;
    int port_depth_ = 0;

    // DSP command state.
    bool in_reset_ = false;
    bool high_speed_ = false;  // ignores every command until reset
    uint8_t command_ = 0;
    uint8_t operands_[3] = {};
    int operands_wanted_ = 0;
    int operands_held_ = 0;
    bool skipping_ = false;    // swallowing the operands of a command this DSP lacks
    uint8_t time_constant_ = 0;
    uint16_t block_size_ = 0x7FF;  // length - 1, as 0x48 sets it
    bool speaker_on_ = false;
    bool interrupt_pending_ = false;  // raised and not yet acknowledged

    // Answers waiting at the read-data port.
    static constexpr int answer_capacity = 16;
    uint8_t answers_[answer_capacity] = {};
    int answer_head_ = 0;
    int answer_count_ = 0;
    uint8_t last_answer_ = 0xFF;

    // Output.
    Transfer transfer_ = Transfer::idle;
    bool exit_after_block_ = false;
    uint32_t block_bytes_ = 0;
    uint32_t bytes_in_block_ = 0;
    int bytes_per_frame_ = 1;
    OutputFormat format_{};

    MixerChip mixer_;
    CardCounters counters_;
};

// ---- the block path, inline ----------------------------------------------------

// One block of the programmed length has played.  Returns whether it raised
// the interrupt.
inline bool Card::end_block() {
    ++counters_.blocks_completed;
    bytes_in_block_ = 0;
    bool raised = raise_interrupt();
    if (!raised) ++counters_.late_blocks;
    if (transfer_ == Transfer::single_cycle || exit_after_block_) {
        transfer_ = Transfer::idle;
        exit_after_block_ = false;
    }
    return raised;
}

// A DSP whose last interrupt is unacknowledged keeps its line up: no new edge.
inline bool Card::raise_interrupt() {
    if (interrupt_pending_) return false;
    interrupt_pending_ = true;
    ++counters_.interrupts_raised;
    irq_.raise(config_.irq);
    return true;
}

inline long Card::frames_certain(long limit) const {
    if (transfer_ == Transfer::idle || limit <= 0) return 0;
    const int frame_shift = bytes_per_frame_ - 1;  // 1 or 2 bytes a frame: no division
    const long to_block_end = static_cast<long>(block_bytes_ - bytes_in_block_) >> frame_shift;
    const long from_channel = static_cast<long>(dma_.bytes_ready(config_.dma)) >> frame_shift;
    return std::min({limit, to_block_end, from_channel});
}

// Takes the bytes of frames that frames_certain promised, where they lie;
// the block's end, when it falls on the last byte, is left to the caller.
inline const uint8_t* Card::take_run(std::size_t count) {
    counters_.bytes_played += count;
    bytes_in_block_ += static_cast<uint32_t>(count);
    return dma_.take_bytes(config_.dma, count);
}

inline Card::Run Card::advance_certain(long limit) {
    const long frames = frames_certain(limit);
    if (frames <= 0) [[unlikely]] {
        advance(1, true);
        return {};
    }
    const auto count = static_cast<std::size_t>(frames * bytes_per_frame_);
    const uint8_t* bytes = take_run(count);
    if (bytes_in_block_ == block_bytes_) end_block();
    return {bytes, count};
}

}  // namespace sbsim
