#include "dsp_commands.h"

namespace sbsim {

namespace {

constexpr std::array<DspCommandInfo, 256> build_table() {
    std::array<DspCommandInfo, 256> table{};
    auto add = [&](uint8_t byte, DspCommand command, uint8_t operands, uint16_t first_version) {
        table[byte] = {command, operands, first_version};
    };
    add(0x14, DspCommand::output_single_cycle, 2, 0x100);
    add(0x1C, DspCommand::output_auto_init, 0, 0x200);
    add(0x40, DspCommand::set_time_constant, 1, 0x100);
    add(0x48, DspCommand::set_block_size, 2, 0x200);
    // The library starts high speed only from 2.03, but 2.01 already has it.
    add(0x90, DspCommand::output_high_speed, 0, 0x201);
    add(0xC4, DspCommand::output_dsp4, 3, 0x400);
    add(0xD0, DspCommand::halt, 0, 0x100);
    add(0xD1, DspCommand::speaker_on, 0, 0x100);
    add(0xD3, DspCommand::speaker_off, 0, 0x100);
    add(0xDA, DspCommand::exit_auto_init, 0, 0x200);
    add(0xE1, DspCommand::version, 0, 0x100);
    add(0xF2, DspCommand::raise_interrupt, 0, 0x100);
    return table;
}

// Built at compile time: the table is read from the interrupt path, where a
// guarded first-use initialisation would not be safe.
constexpr std::array<DspCommandInfo, 256> command_table = build_table();

}  // namespace

const std::array<DspCommandInfo, 256>& dsp_command_table() { return command_table; }

}  // namespace sbsim
