// Counter 2 of the 8254 interval timer (ports 0x42, 0x43) and system
// control port B (0x61), whose bit 0 gates the counter.  The counter runs
// at 1,193,182 Hz of host monotonic time while the gate is open.
#pragma once

#include <cstdint>

#include "host/host_clock.h"
#include "port_bus.h"

namespace sbsim {

class Pit8254 {
public:
    static constexpr uint64_t input_hz = 1193182;

    void attach(PortSpace& ports);
    void reset();
    uint64_t unsupported() const { return unsupported_; }

private:
    uint8_t read_counter(uint16_t port);
    void write_counter(uint16_t port, uint8_t value);
    uint8_t read_control(uint16_t port);
    void write_control_port(uint16_t port, uint8_t value);
    uint8_t read_port_b(uint16_t port);
    void write_port_b(uint16_t port, uint8_t value);
    void write_control(uint8_t value);
    // Out of line, so that the other control words need no frame.
    [[gnu::noinline]] void latch();
    void write_count_byte(uint8_t value);
    uint8_t read_count_byte();
    void set_gate(bool open);
    uint16_t live_count() const;
    [[gnu::noinline]] uint16_t live_count_by_monotonic_clock() const;
    uint16_t count_at(uint64_t ns) const;

    // Counting: while the gate is open the count is start_count_ minus the
    // ticks since start_ns_; while closed it stands at start_count_.
    uint16_t start_count_ = 0;
    mutable HostClock clock_;
    uint64_t start_ns_ = 0;
    bool gate_open_ = false;
    uint8_t port_b_ = 0;

    uint16_t pending_low_ = 0;     // the low byte of a count being written
    bool write_high_next_ = false;
    bool read_high_next_ = false;
    bool latched_ = false;
    uint16_t latch_ = 0;
    uint64_t unsupported_ = 0;
};

}  // namespace sbsim
