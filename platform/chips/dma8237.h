// The first 8237 DMA controller (channels 0-3, 8-bit) with its page
// registers.  Only single-transfer, address-increment, memory-to-device
// ("read") transfers move bytes; other modes are counted as unsupported.
#pragma once

#include <array>
#include <cstdint>

#include "chip_links.h"
#include "memory.h"
#include "port_bus.h"

namespace sbsim {

class Dma8237 final : public DmaDevicePort {
public:
    static constexpr int channels = 4;

    explicit Dma8237(ConventionalMemory& memory) : memory_(memory) {}
    void attach(PortSpace& ports);
    void reset();
    bool request_byte(int channel, uint8_t& byte, bool& terminal_count) override;
    std::size_t bytes_ready(int channel) const override;
    const uint8_t* take_bytes(int channel, std::size_t count) override;

    struct ChannelState {
        uint16_t base_address = 0;     // latched at programming, reloaded by auto-initialise
        uint16_t current_address = 0;  // live
        uint16_t base_count = 0;       // length - 1
        uint16_t current_count = 0;
        uint8_t page = 0;              // address bits 16-23, never carried into
        uint8_t mode = 0;
        bool masked = true;
        bool reached_terminal_count = false;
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
