#include "pit8254.h"


namespace sbsim {

namespace {

constexpr uint16_t counter2_port = 0x42, control_port = 0x43, port_b = 0x61;
constexpr uint8_t port_b_gate = 0x01;

// Control word (0x43):
//   bits 7-6  counter select: 00, 01, 10 = counter 0, 1, 2; 11 read-back
//   bits 5-4  access: 00 latch count, 01 low only, 10 high only, 11 low then high
//   bits 3-1  mode 0..5
//   bit 0     BCD
constexpr int counter_2 = 2;
constexpr uint8_t counter_bits = 0xC0;
constexpr uint8_t access_bits = 0x30;
constexpr uint8_t latch_counter_2 = 0x80;
constexpr uint8_t mode_0_low_then_high = 0x30;  // access 11, mode 0, binary

// An initial count of 0 means 65536; in 16 bits both are 0.
constexpr uint32_t count_modulus = 0x10000;

// Input ticks per nanosecond as a fraction of 2^64, rounded up: one
// multiplication gives floor(ns * input_hz / 10^9), exactly for spans under
// 18 s (a count is timed from its writing) and within a tick beyond.
constexpr uint64_t ticks_per_ns_q64 =
    static_cast<uint64_t>((static_cast<unsigned __int128>(Pit8254::input_hz) << 64) / 1000000000u) + 1;

}  // namespace

void Pit8254::attach(PortSpace& ports) {
    ports.map(counter2_port, 1, PortDevice::of<Pit8254, &Pit8254::read_counter, &Pit8254::write_counter>(this));
    ports.map(control_port, 1, PortDevice::of<Pit8254, &Pit8254::read_control, &Pit8254::write_control_port>(this));
    ports.map(port_b, 1, PortDevice::of<Pit8254, &Pit8254::read_port_b, &Pit8254::write_port_b>(this));
}

void Pit8254::reset() { *this = Pit8254{}; }

uint16_t Pit8254::count_at(uint64_t ns) const {
    const uint64_t elapsed = ns - start_ns_;
    const auto ticks = static_cast<uint64_t>((static_cast<unsigned __int128>(elapsed) * ticks_per_ns_q64) >> 64);
    return static_cast<uint16_t>(start_count_ - ticks % count_modulus);
}

// The common case reads the scaled counter inline, with no call, so the
// port handlers that latch need no frame of their own.
uint16_t Pit8254::live_count() const {
    if (!gate_open_) return start_count_;
    uint64_t now = 0;
    if (!clock_.scaled_now_ns(now)) [[unlikely]]
        return live_count_by_monotonic_clock();
    return count_at(now);
}

uint16_t Pit8254::live_count_by_monotonic_clock() const { return count_at(clock_.now_ns()); }

void Pit8254::set_gate(bool open) {
    if (open == gate_open_) return;
    start_count_ = live_count();
    start_ns_ = clock_.now_ns();
    gate_open_ = open;
}

// Each port its own handlers: an access goes straight to its register.
uint8_t Pit8254::read_counter(uint16_t) { return read_count_byte(); }
void Pit8254::write_counter(uint16_t, uint8_t value) { write_count_byte(value); }

uint8_t Pit8254::read_control(uint16_t) {
    ++unsupported_;  // the control port is write-only
    return 0xFF;
}
void Pit8254::write_control_port(uint16_t, uint8_t value) { write_control(value); }

uint8_t Pit8254::read_port_b(uint16_t) { return port_b_; }
void Pit8254::write_port_b(uint16_t, uint8_t value) {
    port_b_ = value;
    set_gate((value & port_b_gate) != 0);
}

void Pit8254::write_control(uint8_t value) {
    if (value == latch_counter_2) {  // the common word first: a reading's latch
        latch();
        return;
    }
    if ((value >> 6) != counter_2) {
        ++unsupported_;
        return;
    }
    if ((value & access_bits) == 0) {
        latch();
        return;
    }
    // Every other word starts a count written low byte then high, as mode 0
    // in binary does.
    if ((value & ~counter_bits) != mode_0_low_then_high) ++unsupported_;
    write_high_next_ = false;
    read_high_next_ = false;
    latched_ = false;
}

void Pit8254::latch() {
    if (latched_) return;  // a second latch before the reads keeps the first value
    latch_ = live_count();
    latched_ = true;
    read_high_next_ = false;
}

void Pit8254::write_count_byte(uint8_t value) {
    if (!write_high_next_) {
        pending_low_ = value;
        write_high_next_ = true;
        return;
    }
    write_high_next_ = false;
    start_count_ = static_cast<uint16_t>(pending_low_ | (value << 8));
    if (!clock_.scaled_now_ns(start_ns_)) [[unlikely]]
        start_ns_ = clock_.now_ns();
}

// The low byte latches the count unless a latch command already did; the
// high byte comes from the same reading.
uint8_t Pit8254::read_count_byte() {
    if (read_high_next_) {
        read_high_next_ = false;
        latched_ = false;
        return static_cast<uint8_t>(latch_ >> 8);
    }
    if (!latched_) {
        latch_ = live_count();
        latched_ = true;
    }
    read_high_next_ = true;
    return static_cast<uint8_t>(latch_);
}

}  // namespace sbsim
