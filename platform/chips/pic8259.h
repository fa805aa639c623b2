// The two 8259 interrupt controllers: master (ports 0x20/0x21, vectors
// 0x08..0x0F) and slave (0xA0/0xA1, vectors 0x70..0x77) cascaded on master
// line 2.  Fully nested mode with fixed priority, non-specific or specific
// end of interrupt; initialisation sequences are not modelled.
#pragma once

#include <cstdint>

#include "chip_links.h"
#include "port_bus.h"

namespace sbsim {

class PicPair {
public:
    // At boot every line is masked except 0 (timer), 1 (keyboard) and 2
    // (the cascade); the slave is fully masked.
    static constexpr uint8_t boot_master_mask = 0xF8;
    static constexpr uint8_t boot_slave_mask = 0xFF;
    static constexpr int master_vector_base = 0x08;
    static constexpr int slave_vector_base = 0x70;
    static constexpr int cascade_line = 2;

    void attach(PortSpace& ports);
    void reset();
    // Interrupt request lines 0-15 (line 2 is the cascade; a device on "line
    // 2" of the ISA bus drives master line 2).  Edge-triggered: raising a
    // line sets its request bit.
    void raise(int line) {
        if (static_cast<unsigned>(line) > 15) [[unlikely]] {
            ++unsupported_;
            return;
        }
        irr_ |= static_cast<uint16_t>(1u << line);
    }

    bool has_deliverable() const { return has_request() && find().vector >= 0; }
    // Acknowledges the highest-priority deliverable request (request bit to
    // in-service bit) and gives its vector, -1 when there is none; a vector
    // of the slave's (from slave_vector_base on) came through the cascade.
    // Inline: it runs twice at every delivery, the second time to find
    // nothing.
    int acknowledge() {
        if (!has_request()) return -1;
        const Found found = find();
        if (found.vector < 0) return -1;
        isr_ |= static_cast<uint16_t>(1u << found.master_line);
        if (found.slave_line < 0) {
            irr_ &= static_cast<uint16_t>(~(1u << found.master_line));
            return found.vector;
        }
        const uint16_t slave_bit = static_cast<uint16_t>(1u << (8 + found.slave_line));
        isr_ |= slave_bit;
        irr_ &= static_cast<uint16_t>(~slave_bit);
        return found.vector;
    }
    void end_of_interrupt(bool slave_too);

    uint8_t mask(int controller) const { return byte_of(imr_, controller); }
    uint8_t in_service(int controller) const { return byte_of(isr_, controller); }
    uint8_t requests(int controller) const { return byte_of(irr_, controller); }
    // A line requested and masked, on either controller.
    bool holds_masked_request() const { return (irr_ & imr_) != 0; }
    uint64_t unsupported() const { return unsupported_; }

private:
    struct Found {
        int vector = -1;
        int master_line = -1;
        int slave_line = -1;
    };
    static constexpr int master = 0, slave = 1;

    // Something requested and unmasked; false is the common case, at every
    // port access and after every delivery.
    bool has_request() const { return (irr_ & ~imr_) != 0; }
    // Line 0 has the highest priority; the slave's lines rank at master line
    // 2, after a request on master line 2 itself.  An in-service line blocks
    // itself and every lower one.
    Found find() const {
        const unsigned pending = irr_ & ~imr_;  // requested and unmasked, both controllers
        const unsigned master_open = lines_above_in_service(in_service(master));
        const unsigned master_requests = pending & master_open & 0xFFu;
        const unsigned cascade_bit = 1u << cascade_line;
        int slave_line = -1;
        if ((pending >> 8) != 0 && (master_open & cascade_bit) && !(imr_ & cascade_bit)) {
            const unsigned slave_requests = (pending >> 8) & lines_above_in_service(in_service(slave));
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
    static unsigned lines_above_in_service(uint8_t isr) { return isr ? (isr & (0u - isr)) - 1u : 0xFFu; }

    static uint8_t byte_of(uint16_t lines, int controller) {
        return static_cast<uint8_t>(controller == master ? lines : lines >> 8);
    }
    static void set_byte(uint16_t& lines, int controller, uint8_t value) {
        lines = controller == master ? static_cast<uint16_t>((lines & 0xFF00) | value)
                                     : static_cast<uint16_t>((lines & 0x00FF) | (value << 8));
    }
    void write_command(int controller, uint8_t value);
    uint8_t read_master_requests(uint16_t port);
    uint8_t read_master_mask(uint16_t port);
    uint8_t read_slave_requests(uint16_t port);
    uint8_t read_slave_mask(uint16_t port);
    void write_master_command(uint16_t port, uint8_t value);
    void write_master_mask(uint16_t port, uint8_t value);
    void write_slave_command(uint16_t port, uint8_t value);
    void write_slave_mask(uint16_t port, uint8_t value);

    // The registers of both controllers as words of the 16 lines: the
    // master's in the low byte, the slave's in the high byte.
    uint16_t imr_ = 0xFFFF;  // interrupt mask registers
    uint16_t irr_ = 0;       // interrupt request registers
    uint16_t isr_ = 0;       // in-service registers
    uint64_t unsupported_ = 0;
};

}  // namespace sbsim
