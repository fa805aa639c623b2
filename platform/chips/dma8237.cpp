#include "dma8237.h"

namespace sbsim {

namespace {

// Ports of the first controller.
//   0x00 + 2n   channel n address  (low byte, then high byte, by flip-flop)
//   0x01 + 2n   channel n count    (length - 1, same way)
//   0x08        read: status (bits 0-3 terminal count reached); write: command
//   0x09        request register
//   0x0A        single mask:   bit 2 = set mask, bits 1-0 = channel
//   0x0B        mode:          see below
//   0x0C        clear the byte-pointer flip-flop
//   0x0D        master clear (all masked, flip-flop cleared)
//   0x0E        clear all mask bits
//   0x0F        write all mask bits (bits 0-3)
constexpr uint16_t status_command_port = 0x08, request_port = 0x09, single_mask_port = 0x0A,
                   mode_port = 0x0B, flip_flop_port = 0x0C, master_clear_port = 0x0D,
                   clear_mask_port = 0x0E, all_mask_port = 0x0F;
constexpr std::array<uint16_t, Dma8237::channels> page_ports{0x87, 0x83, 0x81, 0x82};

constexpr uint8_t mask_set_bit = 0x04;
constexpr uint8_t channel_bits = 0x03;

// Mode register (0x0B):
//   bits 7-6  mode: 00 demand, 01 single, 10 block, 11 cascade
//   bit 5     address decrement
//   bit 4     auto-initialise
//   bits 3-2  transfer: 00 verify, 01 write (to memory), 10 read (from memory)
//   bits 1-0  channel
struct Mode {
    int select;
    bool decrement;
    bool auto_initialise;
    int transfer;
};
constexpr int single_mode = 1;
constexpr int read_transfer = 2;
Mode decode(uint8_t mode) {
    return {mode >> 6, (mode & 0x20) != 0, (mode & 0x10) != 0, (mode >> 2) & 0x03};
}
bool moves_bytes(const Mode& m) {
    return m.select == single_mode && !m.decrement && m.transfer == read_transfer;
}

}  // namespace

void Dma8237::attach(PortSpace& ports) {
    const PortDevice device = PortDevice::of<Dma8237, &Dma8237::read_port, &Dma8237::write_port>(this);
    ports.map(0x00, 0x10, device);
    for (uint16_t page : page_ports) ports.map(page, 1, device);
}

void Dma8237::reset() {
    channels_.fill({});
    high_byte_next_ = false;
    unsupported_ = 0;
}

bool Dma8237::request_byte(int channel, uint8_t& byte, bool& terminal_count) {
    terminal_count = false;
    if (channel < 0 || channel >= channels) return false;
    ChannelState& c = channels_[channel];
    if (c.masked || !c.moves_bytes) return false;
    const uint32_t linear = (uint32_t{c.page} << 16) | c.current_address;
    if (linear >= conventional_bytes) ++unsupported_;  // extended memory is not modelled
    byte = memory_.read(linear);
    ++c.current_address;  // wraps inside the 64 KB page
    if (c.current_count != 0) {
        --c.current_count;
        return true;
    }
    terminal_count = true;
    end_at_terminal_count(c);
    return true;
}

void Dma8237::end_at_terminal_count(ChannelState& c) {
    c.reached_terminal_count = true;
    if (decode(c.mode).auto_initialise) {
        c.current_address = c.base_address;
        c.current_count = c.base_count;
    } else {
        c.current_count = 0xFFFF;  // the count rolls over as the channel masks itself
        c.masked = true;
    }
}

void Dma8237::write_register_byte(uint16_t& base, uint16_t& current, uint8_t value) {
    if (high_byte_next_) base = static_cast<uint16_t>((base & 0x00FF) | (value << 8));
    else base = static_cast<uint16_t>((base & 0xFF00) | value);
    current = base;
    high_byte_next_ = !high_byte_next_;
}

uint8_t Dma8237::read_register_byte(uint16_t value) {
    const uint8_t part = high_byte_next_ ? static_cast<uint8_t>(value >> 8) : static_cast<uint8_t>(value);
    high_byte_next_ = !high_byte_next_;
    return part;
}

uint8_t Dma8237::read_status() {
    uint8_t status = 0;
    for (int n = 0; n < channels; ++n) {
        if (channels_[n].reached_terminal_count) status |= static_cast<uint8_t>(1u << n);
        channels_[n].reached_terminal_count = false;  // reading clears them
    }
    return status;
}

uint8_t Dma8237::read_port(uint16_t port) {
    for (int n = 0; n < channels; ++n)
        if (port == page_ports[n]) return channels_[n].page;
    if (port < 0x08) {
        ChannelState& c = channels_[port >> 1];
        return read_register_byte(port & 1 ? c.current_count : c.current_address);
    }
    if (port == status_command_port) return read_status();
    ++unsupported_;
    return 0xFF;
}

void Dma8237::write_port(uint16_t port, uint8_t value) {
    for (int n = 0; n < channels; ++n) {
        if (port == page_ports[n]) {
            channels_[n].page = value;
            return;
        }
    }
    if (port < 0x08) {
        ChannelState& c = channels_[port >> 1];
        if (port & 1) write_register_byte(c.base_count, c.current_count, value);
        else write_register_byte(c.base_address, c.current_address, value);
        return;
    }
    switch (port) {
    case single_mask_port: channels_[value & channel_bits].masked = (value & mask_set_bit) != 0; return;
    case mode_port: write_mode(value); return;
    case flip_flop_port: high_byte_next_ = false; return;
    case master_clear_port:
        for (ChannelState& c : channels_) c.masked = true;
        high_byte_next_ = false;
        return;
    case clear_mask_port:
        for (ChannelState& c : channels_) c.masked = false;
        return;
    case all_mask_port:
        for (int n = 0; n < channels; ++n) channels_[n].masked = (value >> n) & 1;
        return;
    case status_command_port:
        if (value != 0) ++unsupported_;  // only the default command setting is modelled
        return;
    case request_port:
    default: ++unsupported_; return;
    }
}

void Dma8237::write_mode(uint8_t value) {
    ChannelState& c = channels_[value & channel_bits];
    c.mode = value;
    c.moves_bytes = moves_bytes(decode(value));
    if (!c.moves_bytes) ++unsupported_;
}

}  // namespace sbsim
