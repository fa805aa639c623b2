// The two 8259 interrupt controllers: master (ports 0x20/0x21, vectors
// 0x08..0x0F) and slave (0xA0/0xA1, vectors 0x70..0x77) cascaded on master
// line 2.  Fully nested mode with fixed priority, non-specific or specific
// end of interrupt; initialisation sequences are not modelled.
#pragma once

#include <cstdint>

#include "chip_links.h"
#include "port_bus.h"

namespace sbsim {

class PicPair final : public InterruptLines {
public:
    // At boot every line is masked except 0 (timer), 1 (keyboard) and 2
    // (the cascade); the slave is fully masked.
    static constexpr uint8_t boot_master_mask = 0xF8;
    static constexpr uint8_t boot_slave_mask = 0xFF;
    static constexpr int master_vector_base = 0x08;
    static constexpr int slave_vector_base = 0x70;
    static constexpr int cascade_line = 2;

    struct Delivery {
        int vector = -1;
        bool slave = false;  // the interrupt came through the cascade
    };

    void attach(PortSpace& ports);
    void reset();
    void raise(int line) override;

    bool has_deliverable() const { return has_request() && find().vector >= 0; }
    // Acknowledges the highest-priority deliverable request (request bit to
    // in-service bit); vector -1 when there is none.
    Delivery acknowledge();
    void end_of_interrupt(bool slave_too);

    uint8_t mask(int controller) const { return chip(controller).imr; }
    uint8_t in_service(int controller) const { return chip(controller).isr; }
    uint8_t requests(int controller) const { return chip(controller).irr; }
    uint64_t unsupported() const { return unsupported_; }

private:
    struct Chip {
        uint8_t imr = 0xFF;  // interrupt mask register
        uint8_t irr = 0;     // interrupt request register
        uint8_t isr = 0;     // in-service register
    };
    struct Found {
        int vector = -1;
        int master_line = -1;
        int slave_line = -1;
    };
    // Something requested and unmasked; false is the common case, at every
    // port access and after every delivery.
    bool has_request() const { return ((master_.irr & ~master_.imr) | (slave_.irr & ~slave_.imr)) != 0; }
    Found find() const;
    static unsigned lines_above_in_service(uint8_t isr);
    const Chip& chip(int controller) const { return controller == 0 ? master_ : slave_; }
    void write_command(Chip& chip, uint8_t value);
    uint8_t read_master(uint16_t port);
    uint8_t read_slave(uint16_t port);
    void write_master(uint16_t port, uint8_t value);
    void write_slave(uint16_t port, uint8_t value);

    Chip master_;
    Chip slave_;
    uint64_t unsupported_ = 0;
};

}  // namespace sbsim
