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

// Each port its own handlers: an end of interrupt goes straight to its
// controller.
void PicPair::attach(PortSpace& ports) {
    ports.map(master_command, 1, PortDevice::of<PicPair, &PicPair::read_master_requests, &PicPair::write_master_command>(this));
    ports.map(master_data, 1, PortDevice::of<PicPair, &PicPair::read_master_mask, &PicPair::write_master_mask>(this));
    ports.map(slave_command, 1, PortDevice::of<PicPair, &PicPair::read_slave_requests, &PicPair::write_slave_command>(this));
    ports.map(slave_data, 1, PortDevice::of<PicPair, &PicPair::read_slave_mask, &PicPair::write_slave_mask>(this));
}

uint8_t PicPair::read_master_requests(uint16_t) { return requests(master); }
uint8_t PicPair::read_master_mask(uint16_t) { return mask(master); }
uint8_t PicPair::read_slave_requests(uint16_t) { return requests(slave); }
uint8_t PicPair::read_slave_mask(uint16_t) { return mask(slave); }
void PicPair::write_master_command(uint16_t, uint8_t value) { write_command(master, value); }
void PicPair::write_master_mask(uint16_t, uint8_t value) { set_byte(imr_, master, value); }
void PicPair::write_slave_command(uint16_t, uint8_t value) { write_command(slave, value); }
void PicPair::write_slave_mask(uint16_t, uint8_t value) { set_byte(imr_, slave, value); }

void PicPair::reset() {
    imr_ = static_cast<uint16_t>(boot_master_mask | (boot_slave_mask << 8));
    irr_ = isr_ = 0;
    unsupported_ = 0;
}

void PicPair::end_of_interrupt(bool slave_too) {
    if (slave_too) write_command(slave, ocw2_non_specific_eoi);
    write_command(master, ocw2_non_specific_eoi);
}

void PicPair::write_command(int controller, uint8_t value) {
    const uint8_t isr = in_service(controller);
    if (value == ocw2_non_specific_eoi) {  // the common command first
        set_byte(isr_, controller, isr & static_cast<uint8_t>(isr - 1));  // the highest-priority bit in service
        return;
    }
    if (value & icw1_flag || value & ocw3_flag) {
        ++unsupported_;
        return;
    }
    const uint8_t command = value & ocw2_command_mask;
    if (command == ocw2_non_specific_eoi) {
        set_byte(isr_, controller, isr & static_cast<uint8_t>(isr - 1));
    } else if (command == ocw2_specific_eoi) {
        set_byte(isr_, controller, isr & static_cast<uint8_t>(~(1u << (value & ocw2_level_mask))));
    } else {
        ++unsupported_;
    }
}

}  // namespace sbsim
