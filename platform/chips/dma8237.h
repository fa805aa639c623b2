// The first 8237 DMA controller (channels 0-3, 8-bit) with its page
// registers.  Only single-transfer, address-increment, memory-to-device
// ("read") transfers move bytes; other modes are counted as unsupported.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "chip_links.h"
#include "memory.h"
#include "port_bus.h"

namespace sbsim {

class Dma8237 {
public:
    static constexpr int channels = 4;

    explicit Dma8237(ConventionalMemory& memory) : memory_(memory) {}
    void attach(PortSpace& ports);
    void reset();

    // The device side of one channel: a memory-to-device ("read") transfer
    // hands over one byte per request.  False when the channel is masked, at
    // terminal count without auto-initialise, or not programmed for a read.
    // `terminal_count` is set when this byte was the last of the programmed
    // count.
    bool request_byte(int channel, uint8_t& byte, bool& terminal_count);
    // Bytes the channel would now give one by one without a wrap or a
    // refusal, the byte at terminal count the last of them; take_bytes then
    // moves that many (or fewer) at once, as that many request_byte calls
    // would, and says where they lie in memory (valid until the next store
    // there).  Both are inline: the card moves every block through them.
    std::size_t bytes_ready(int channel) const {
        if (static_cast<unsigned>(channel) >= channels) return 0;
        const ChannelState& c = channels_[channel];
        if (c.masked || !c.moves_bytes) return 0;
        // Up to the byte at terminal count, and not across the page.
        return std::min<std::size_t>(std::size_t{c.current_count} + 1, std::size_t{0x10000} - c.current_address);
    }
    const uint8_t* take_bytes(int channel, std::size_t count) {
        ChannelState& c = channels_[channel];
        const uint32_t linear = (uint32_t{c.page} << 16) | c.current_address;
        if (linear >= conventional_bytes) [[unlikely]]
            unsupported_ += count;  // extended memory; the whole run lies in one page
        const uint8_t* run = memory_.data() + linear % conventional_bytes;  // no page straddles the wrap
        const bool reaches_terminal_count = count == std::size_t{c.current_count} + 1;
        c.current_address = static_cast<uint16_t>(c.current_address + count);
        c.current_count = static_cast<uint16_t>(c.current_count - count);
        if (reaches_terminal_count) end_at_terminal_count(c);
        return run;
    }

    struct alignas(16) ChannelState {  // a power of two: indexed with a shift
        uint16_t base_address = 0;     // latched at programming, reloaded by auto-initialise
        uint16_t current_address = 0;  // live
        uint16_t base_count = 0;       // length - 1
        uint16_t current_count = 0;
        uint8_t page = 0;              // address bits 16-23, never carried into
        uint8_t mode = 0;
        bool masked = true;
        bool reached_terminal_count = false;
        // From the mode: single transfers, address increment, from memory.
        bool moves_bytes = false;
    };
    const ChannelState& channel(int n) const { return channels_[n]; }
    uint64_t unsupported() const { return unsupported_; }

private:
    uint8_t read_port(uint16_t port);
    void write_port(uint16_t port, uint8_t value);
    void write_mode(uint8_t value);
    void end_at_terminal_count(ChannelState& c);
    uint8_t read_status();
    void write_register_byte(uint16_t& base, uint16_t& current, uint8_t value);
    uint8_t read_register_byte(uint16_t value);

    ConventionalMemory& memory_;
    std::array<ChannelState, channels> channels_{};
    bool high_byte_next_ = false;  // the byte-pointer flip-flop
    uint64_t unsupported_ = 0;
};

}  // namespace sbsim
