// The mixer chip of DSP 3.00 and later: an address port selects one of 256
// registers, the data port reads and writes it.  Only register 0x0E has an
// effect on output here.
#pragma once

#include <array>
#include <cstdint>

namespace sbsim {

class MixerChip {
public:
    // Register 0x0E (output control):
    //   bit 1  stereo output (SB Pro: the byte stream alternates left/right)
    //   bit 5  output filter off
    static constexpr uint8_t output_control = 0x0E;
    static constexpr uint8_t stereo_bit = 0x02;
    static constexpr uint8_t filter_off_bit = 0x20;

    void reset() { registers_.fill(0); address_ = 0; }
    void write_address(uint8_t value) { address_ = value; }
    void write_data(uint8_t value) { registers_[address_] = value; }
    uint8_t read_data() const { return registers_[address_]; }
    bool stereo() const { return (registers_[output_control] & stereo_bit) != 0; }

private:
    std::array<uint8_t, 256> registers_{};
    uint8_t address_ = 0;
};

}  // namespace sbsim
