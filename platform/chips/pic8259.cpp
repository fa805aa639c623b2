#include "pic8259.h"

namespace sbsim {

namespace {

constexpr uint16_t master_command = 0x20, master_data = 0x21;
constexpr uint16_t slave_command = 0xA0, slave_data = 0xA1;

// Command port writes (0x20 / 0xA0):
//   bit 4 = 1              ICW1, start of initialisation   (not modelled)
//   bits 4-3 = 00          OCW2: bits 7-5 = R SL EOI, bits 2-0 = level
//        001               non-specific EOI
//        011               specific EOI of the given level
//        others            rotation and priority commands    (not modelled)
//   bits 4-3 = 01          OCW3: register read select, poll  (not modelled)
constexpr uint8_t icw1_flag = 0x10;
constexpr uint8_t ocw3_flag = 0x08;
constexpr uint8_t ocw2_command_mask = 0xE0;
constexpr uint8_t ocw2_non_specific_eoi = 0x20;
constexpr uint8_t ocw2_specific_eoi = 0x60;
constexpr uint8_t ocw2_level_mask = 0x07;

}  // namespace

void PicPair::attach(PortSpace& ports) {
    ports.map(master_command, 2, PortDevice::of<PicPair, &PicPair::read_master, &PicPair::write_master>(this));
    ports.map(slave_command, 2, PortDevice::of<PicPair, &PicPair::read_slave, &PicPair::write_slave>(this));
}

uint8_t PicPair::read_master(uint16_t port) { return port == master_data ? master_.imr : master_.irr; }
uint8_t PicPair::read_slave(uint16_t port) { return port == slave_data ? slave_.imr : slave_.irr; }

void PicPair::write_master(uint16_t port, uint8_t value) {
    if (port == master_data) master_.imr = value;
    else write_command(master_, value);
}

void PicPair::write_slave(uint16_t port, uint8_t value) {
    if (port == slave_data) slave_.imr = value;
    else write_command(slave_, value);
}

void PicPair::reset() {
    master_ = {boot_master_mask, 0, 0};
    slave_ = {boot_slave_mask, 0, 0};
    unsupported_ = 0;
}

void PicPair::raise(int line) {
    if (line < 0 || line > 15) {
        ++unsupported_;
        return;
    }
    if (line < 8) master_.irr |= static_cast<uint8_t>(1u << line);
    else slave_.irr |= static_cast<uint8_t>(1u << (line - 8));
}

// Line 0 has the highest priority; the slave's lines rank at master line 2,
// after a request on master line 2 itself.  An in-service line blocks itself
// and every lower one.
PicPair::Found PicPair::find() const {
    const unsigned master_open = lines_above_in_service(master_.isr);
    const unsigned master_requests = master_.irr & ~master_.imr & master_open;
    const unsigned cascade_bit = 1u << cascade_line;
    int slave_line = -1;
    if ((master_open & cascade_bit) && !(master_.imr & cascade_bit)) {
        const unsigned slave_requests = slave_.irr & ~slave_.imr & lines_above_in_service(slave_.isr);
        if (slave_requests) slave_line = __builtin_ctz(slave_requests);
    }
    const unsigned lines = master_requests | (slave_line >= 0 ? cascade_bit : 0u);
    if (lines == 0) return {};
    const int line = __builtin_ctz(lines);
    if (line == cascade_line && !(master_requests & cascade_bit))
        return {slave_vector_base + slave_line, line, slave_line};
    return {master_vector_base + line, line, -1};
}

// The lines of higher priority than the first one in service (all 8 when
// none is).
unsigned PicPair::lines_above_in_service(uint8_t isr) {
    return isr ? (isr & (0u - isr)) - 1u : 0xFFu;
}

PicPair::Delivery PicPair::acknowledge() {
    if (!has_request()) return {};
    const Found found = find();
    if (found.vector < 0) return {};
    const uint8_t bit = static_cast<uint8_t>(1u << found.master_line);
    master_.isr |= bit;
    if (found.slave_line < 0) {
        master_.irr &= static_cast<uint8_t>(~bit);
        return {found.vector, false};
    }
    const uint8_t sbit = static_cast<uint8_t>(1u << found.slave_line);
    slave_.isr |= sbit;
    slave_.irr &= static_cast<uint8_t>(~sbit);
    return {found.vector, true};
}

void PicPair::end_of_interrupt(bool slave_too) {
    if (slave_too) write_command(slave_, ocw2_non_specific_eoi);
    write_command(master_, ocw2_non_specific_eoi);
}

void PicPair::write_command(Chip& chip, uint8_t value) {
    if (value & icw1_flag || value & ocw3_flag) {
        ++unsupported_;
        return;
    }
    const uint8_t command = value & ocw2_command_mask;
    if (command == ocw2_non_specific_eoi) {
        chip.isr &= static_cast<uint8_t>(chip.isr - 1);  // the highest-priority bit in service
    } else if (command == ocw2_specific_eoi) {
        chip.isr &= static_cast<uint8_t>(~(1u << (value & ocw2_level_mask)));
    } else {
        ++unsupported_;
    }
}

}  // namespace sbsim
