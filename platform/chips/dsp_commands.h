// The DSP's command vocabulary: for each command byte, how many operand
// bytes follow it and the first DSP version that understands it.
#pragma once

#include <array>
#include <cstdint>

namespace sbsim {

enum class DspCommand : uint8_t {
    unknown,
    output_single_cycle,    // 0x14 length-1 lo, hi
    output_auto_init,       // 0x1C, block size from 0x48
    set_time_constant,      // 0x40 tc
    set_block_size,         // 0x48 length-1 lo, hi
    output_high_speed,      // 0x90, block size from 0x48
    output_dsp4,            // 0xC4 mode, length-1 lo, hi
    halt,                   // 0xD0
    speaker_on,             // 0xD1
    speaker_off,            // 0xD3
    exit_auto_init,         // 0xDA
    version,                // 0xE1
    raise_interrupt,        // 0xF2
};

struct DspCommandInfo {
    DspCommand command = DspCommand::unknown;
    uint8_t operands = 0;
    uint16_t first_version = 0;  // major * 256 + minor
};

// Indexed by command byte; bytes the DSP does not know hold `unknown`.
const std::array<DspCommandInfo, 256>& dsp_command_table();

}  // namespace sbsim
