/*
 * Runs the card as a state machine driven by port accesses and by advance. Bytes written to the
 * command port gather into a command with its operands, which then sets a parameter, queues an
 * answer or starts a transfer. While a transfer runs, advance pulls bytes from the DMA channel,
 * hands them to the listener and ends blocks, each of which tries to raise the interrupt. The
 * pending flag ties the two halves together: a block end sets it and a status read clears it.
 * Nothing is mapped until reset is called.
 */
#include "card.h"

#include <algorithm>

namespace sbsim {

namespace {

// Ports, as offsets from the card's base port.
constexpr uint16_t offset_mixer_address = 0x4;
constexpr uint16_t offset_mixer_data = 0x5;
constexpr uint16_t offset_reset = 0x6;
constexpr uint16_t offset_read_data = 0xA;
constexpr uint16_t offset_write = 0xC;       // write: command/data; read: bit 7 = busy
constexpr uint16_t offset_read_status = 0xE; // bit 7 = data waiting; a read acknowledges

constexpr uint8_t reset_answer = 0xAA;
constexpr uint8_t status_flag = 0x80;
constexpr uint8_t status_other_bits = 0x7F;  // undefined on the card; they read as ones
// Below this DSP version the two mixer ports are left unmapped.
constexpr uint16_t first_mixer_version = 0x300;

// 0xC4 mode byte:
//   bit 4  signed samples
//   bit 5  stereo
constexpr uint8_t dsp4_signed_bit = 0x10;
constexpr uint8_t dsp4_stereo_bit = 0x20;

// The DAC's byte rate for a time constant: 1000000 / (256 - tc) per second.
constexpr uint32_t time_constant_clock = 1000000;

// Low byte first: operands 0xFF, 0x07 give 0x7FF, which the callers turn into 2048 bytes by adding
// one.
uint16_t operand_word(const uint8_t* operands) {
    return static_cast<uint16_t>(operands[0] | (operands[1] << 8));
}

}  // namespace

Card::Card(PortSpace& ports, Dma8237& dma, PicPair& irq, CardListener& listener)
    : ports_(ports), dma_(dma), irq_(irq), listener_(listener) {}

// The mapped handlers hold a raw pointer to this card, so they must be gone before it is.
Card::~Card() { unmap_ports(); }

// The listener is not told of this reset, unlike one made through the reset port. port_depth_ is
// left alone, so that the counted handlers' increments and decrements stay paired.
void Card::reset(const CardConfig& config) {
    unmap_ports();
    config_ = config;
    in_reset_ = false;
    high_speed_ = false;
    operands_wanted_ = operands_held_ = 0;
    skipping_ = false;
    time_constant_ = 0;
    block_size_ = 0x7FF;
    speaker_on_ = false;
    interrupt_pending_ = false;
    answer_head_ = answer_count_ = 0;
    last_answer_ = 0xFF;
    transfer_ = Transfer::idle;
    exit_after_block_ = false;
    block_bytes_ = bytes_in_block_ = 0;
    bytes_per_frame_ = 1;
    format_ = OutputFormat{};
    mixer_.reset();
    counters_ = CardCounters{};
    if (config_.present) map_ports();
}

void Card::map_ports() {
    // Kept apart from config_, so that unmap_ports frees the ports really taken even after config_
    // has changed.
    mapped_base_ = config_.port;
    const PortDevice device = PortDevice::of<Card, &Card::read_port_counted, &Card::write_port_counted>(this);
    for (uint16_t offset : {offset_reset, offset_read_data, offset_write})
        ports_.map(static_cast<uint16_t>(mapped_base_ + offset), 1, device);
    // The handler's acknowledge, at every block, goes straight to it.
    ports_.map(static_cast<uint16_t>(mapped_base_ + offset_read_status), 1,
               PortDevice::of<Card, &Card::read_status_counted, &Card::write_read_only>(this));
    mixer_mapped_ = config_.dsp_version >= first_mixer_version;
    if (mixer_mapped_) ports_.map(static_cast<uint16_t>(mapped_base_ + offset_mixer_address), 2, device);
    mapped_ = true;
}

void Card::unmap_ports() {
    if (!mapped_) return;
    for (uint16_t offset : {offset_reset, offset_read_data, offset_write, offset_read_status})
        ports_.unmap(static_cast<uint16_t>(mapped_base_ + offset), 1);
    if (mixer_mapped_) ports_.unmap(static_cast<uint16_t>(mapped_base_ + offset_mixer_address), 2);
    mapped_ = mixer_mapped_ = false;
}

// The depth tells the CPU that an interrupt would arrive inside the card's
// own port handler.
uint8_t Card::read_port_counted(uint16_t port) {
    ++port_depth_;
    const uint8_t value = read_port(port);
    --port_depth_;
    return value;
}

void Card::write_port_counted(uint16_t port, uint8_t value) {
    ++port_depth_;
    write_port(port, value);
    --port_depth_;
}

uint8_t Card::read_status_counted(uint16_t) {
    ++port_depth_;
    const uint8_t value = read_status();
    --port_depth_;
    return value;
}

// PortDevice::of needs both handlers, so the status port gets a write that does nothing.
void Card::write_read_only(uint16_t, uint8_t) {}

uint8_t Card::read_port(uint16_t port) {
    switch (static_cast<uint16_t>(port - mapped_base_)) {
    case offset_mixer_data: return mixer_.read_data();
    case offset_read_data: return read_data();
    case offset_write: return status_other_bits;  // never busy
    case offset_read_status: return read_status();
    default: return 0xFF;                       // write-only ports
    }
}

void Card::write_port(uint16_t port, uint8_t value) {
    switch (static_cast<uint16_t>(port - mapped_base_)) {
    case offset_mixer_address: mixer_.write_address(value); break;
    case offset_mixer_data: mixer_.write_data(value); break;
    case offset_reset: write_reset(value); break;
    case offset_write: write_command_byte(value); break;
    default: break;  // read-only ports
    }
}

// Writing 1 then 0 resets the DSP: any transfer stops, high speed ends, and
// the read buffer then holds 0xAA.  The pending interrupt is dropped too.
void Card::write_reset(uint8_t value) {
    // Only bit 0 counts. The transfer stops at the 1, but the answer is queued at the 0; a 0 with
    // no 1 before it does nothing. This port bypasses write_command_byte, so it still works in
    // high speed.
    if (value & 1) {
        in_reset_ = true;
        stop_everything();
        return;
    }
    if (!in_reset_) return;
    in_reset_ = false;
    push_answer(reset_answer);
}

// The time constant, block size, speaker switch and mixer registers survive this, unlike
// Card::reset.
void Card::stop_everything() {
    transfer_ = Transfer::idle;
    exit_after_block_ = false;
    bytes_in_block_ = 0;
    high_speed_ = false;
    operands_wanted_ = operands_held_ = 0;
    skipping_ = false;
    interrupt_pending_ = false;
    answer_head_ = answer_count_ = 0;
    listener_.dsp_reset();
}

// Reading an empty buffer repeats the last byte taken from it, or gives 0xFF if there has been
// none since power-on.
uint8_t Card::read_data() {
    if (answer_count_ > 0) {
        last_answer_ = answers_[answer_head_];
        answer_head_ = (answer_head_ + 1) % answer_capacity;
        --answer_count_;
    }
    return last_answer_;
}

uint8_t Card::read_status() {
    // Until this flag is cleared raise_interrupt makes no new edge, and block ends count as late.
    if (interrupt_pending_) {  // any read acknowledges the 8-bit interrupt
        interrupt_pending_ = false;
        if (listener_.acknowledgement_wanted()) listener_.interrupt_acknowledged();
    }
    return answer_count_ > 0 ? (status_flag | status_other_bits) : status_other_bits;
}

void Card::push_answer(uint8_t value) {
    if (answer_count_ == answer_capacity) return;  // the card's buffer holds no more
    answers_[(answer_head_ + answer_count_) % answer_capacity] = value;
    ++answer_count_;
}

// A byte is an operand while the current command still lacks some, otherwise a new command. A
// two-operand command thus runs inside the write of its third byte, and one without operands
// inside its own.
void Card::write_command_byte(uint8_t value) {
    if (in_reset_) return;
    if (high_speed_) {
        ++counters_.dsp_commands_ignored;
        return;
    }
    if (operands_wanted_ > operands_held_) {
        operands_[operands_held_++] = value;
        if (operands_held_ < operands_wanted_) return;
        // Cleared first, so that the next byte is taken as a command whether this one is executed
        // or skipped.
        operands_wanted_ = operands_held_ = 0;
        if (skipping_) {
            skipping_ = false;
            return;
        }
        execute(dsp_command_table()[command_]);
        return;
    }
    const DspCommandInfo& info = dsp_command_table()[value];
    command_ = value;
    if (info.command == DspCommand::unknown) {
        ++counters_.dsp_commands_ignored;
        return;
    }
    // A command newer than this DSP: ignored, its operands swallowed with it.
    skipping_ = info.first_version > config_.dsp_version;
    if (skipping_) ++counters_.dsp_commands_ignored;
    if (info.operands > 0) {
        operands_wanted_ = info.operands;
        return;
    }
    if (skipping_) {
        skipping_ = false;
        return;
    }
    execute(info);
}

void Card::execute(const DspCommandInfo& info) {
    // On these versions the mixer, not the command, selects stereo. The time constant then paces
    // bytes, so two bytes a frame halve the frame rate: hence the divisor of 2.
    bool sb_pro_stereo = config_.dsp_version >= 0x300 && config_.dsp_version < 0x400 && mixer_.stereo();
    switch (info.command) {
    case DspCommand::output_single_cycle:
        // The length is sent less one; adding 1u in 32 bits lets 0xFFFF mean 65536 instead of
        // wrapping to 0.
        start_output(Transfer::single_cycle, operand_word(operands_) + 1u, sb_pro_stereo, sb_pro_stereo ? 2 : 1);
        break;
    case DspCommand::output_auto_init:
        start_output(Transfer::auto_init, block_size_ + 1u, sb_pro_stereo, sb_pro_stereo ? 2 : 1);
        break;
    case DspCommand::output_high_speed:
        start_output(Transfer::auto_init, block_size_ + 1u, sb_pro_stereo, sb_pro_stereo ? 2 : 1);
        high_speed_ = true;
        break;
    case DspCommand::output_dsp4: {
        uint8_t mode = operands_[0];
        if (mode & ~(dsp4_signed_bit | dsp4_stereo_bit)) ++counters_.unsupported;
        if (mode & dsp4_signed_bit) ++counters_.unsupported;  // played as unsigned bytes
        // Operand 0 is the mode, operands 1 and 2 the length. The divisor stays 1 in stereo too,
        // as the time constant here gives frames.
        start_output(Transfer::auto_init, operand_word(operands_ + 1) + 1u, (mode & dsp4_stereo_bit) != 0, 1);
        break;
    }
    case DspCommand::set_time_constant: time_constant_ = operands_[0]; break;
    case DspCommand::set_block_size: block_size_ = operand_word(operands_); break;
    // Stops at once, in mid-block and with no interrupt; exit_auto_init instead lets the current
    // block finish.
    case DspCommand::halt: transfer_ = Transfer::idle; break;
    case DspCommand::speaker_on: speaker_on_ = true; break;
    case DspCommand::speaker_off: speaker_on_ = false; break;
    case DspCommand::exit_auto_init:
        if (transfer_ == Transfer::auto_init) exit_after_block_ = true;
        break;
    case DspCommand::version:
        // High byte first: version 0x0302 is read as 3, then 2.
        push_answer(static_cast<uint8_t>(config_.dsp_version >> 8));
        push_answer(static_cast<uint8_t>(config_.dsp_version & 0xFF));
        break;
    case DspCommand::raise_interrupt: raise_interrupt(); break;
    case DspCommand::unknown: ++counters_.dsp_commands_ignored; break;
    }
}

// Also restarts a running transfer: the block count begins again and a requested exit is
// forgotten. The time constant is read here, so a later change waits for the next start.
void Card::start_output(Transfer transfer, uint32_t block_bytes, bool stereo_frames, uint32_t rate_divisor) {
    transfer_ = transfer;
    exit_after_block_ = false;
    block_bytes_ = block_bytes;
    bytes_in_block_ = 0;
    bytes_per_frame_ = stereo_frames ? 2 : 1;
    format_.channels = bytes_per_frame_;
    format_.rate_numerator = time_constant_clock;
    // Ranges from 1 to 512, so never zero. Time constant 211 in stereo with divisor 2 gives 45 * 2
    // = 90, or 11111 frames per second.
    format_.rate_denominator = (256u - time_constant_) * rate_divisor;
    listener_.output_started(format_);
}

int Card::frames_per_block() const {
    int frames = static_cast<int>(block_bytes_) / bytes_per_frame_;
    return frames > 0 ? frames : 1;
}

long Card::frames_before_block_end() const {
    const long bytes_left = static_cast<long>(block_bytes_ - bytes_in_block_);
    // Rounds up, since a frame holding the last odd byte still ends the block: 5 bytes left at 2 a
    // frame are 3 frames, so 2 come before the ending one.
    return (bytes_left + bytes_per_frame_ - 1) / bytes_per_frame_ - 1;
}

// Tries a whole run first and falls back to single bytes when the next frame may be refused or is
// cut by a block end.
long Card::advance(long frames, bool stop_at_interrupt) {
    for (long frame = 0; frame < frames; ++frame) {
        if (transfer_ == Transfer::idle) return frames;  // time passes, nothing plays
        // Frames whose every byte the channel gives at once go in one run.
        if (const long run = frames_certain(frames - frame); run > 0) {
            const auto count = static_cast<std::size_t>(run * bytes_per_frame_);
            listener_.bytes_played(take_run(count), count);
            // The loop's own increment adds the last frame of the run.
            frame += run - 1;
            // The listener already has the block's bytes when the interrupt is raised. end_block
            // stands before stop_at_interrupt because it must run in either case.
            if (bytes_in_block_ == block_bytes_ && end_block() && stop_at_interrupt) return frame + 1;
            continue;
        }
        bool raised = false;
        // A single-cycle block may end on the first byte of a stereo frame; the transfer is then
        // idle and the second byte is not fetched.
        for (int slot = 0; slot < bytes_per_frame_ && transfer_ != Transfer::idle; ++slot) {
            uint8_t byte = 0;
            bool terminal_count = false;
            // A channel that gives nothing stalls the DSP: the byte is
            // fetched again in the next frame and the block waits for it.
            if (!dma_.request_byte(config_.dma, byte, terminal_count)) {
                // The frame still counts as time passed, so a starved channel cannot hold up the
                // caller.
                ++counters_.starved_frames;
                break;
            }
            listener_.bytes_played(&byte, 1);
            ++counters_.bytes_played;
            // end_block zeroes the count, so the rest of the frame belongs to the next block. The
            // |= keeps an edge raised by the first byte if the second ends a block as well.
            if (++bytes_in_block_ == block_bytes_) raised |= end_block();
        }
        if (raised && stop_at_interrupt) return frame + 1;
    }
    return frames;
}

}  // namespace sbsim
