/*
 * Builds the simulated PC, returns it to power-on state and carries the program's port accesses.
 * The constructor wires the processor, chips and sound unit together, and reset repeats the parts
 * that a cleared port bus loses. read_port and write_port go to the device through the bus,
 * bracketed by the processor's enter and leave calls, and pass through record only while observed_
 * is set. That flag must follow tracing_ and port_hook_, so changes to either go through
 * set_observed, which tells the processor as well.
 */
#include "machine.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "settings.h"

namespace sbsim {

namespace {

// The counters are copied after the shutdown, so that they include what the clock did up to its
// end.
void print_stats_at_exit() {
    Machine& m = machine();
    m.sound().shut_down();  // the clock stops first (and reports its lead)
    const Counters c = m.counters();
    std::fprintf(stderr,
                 "sbsim: counters: interrupts raised %llu, delivered %llu; blocks completed %llu, late %llu, "
                 "held %llu; hold-offs asleep %llu; device ran dry %llu; bytes played %llu; starved frames %llu; "
                 "DSP commands ignored %llu; unsupported %llu; stray vectors %llu\n",
                 static_cast<unsigned long long>(c.interrupts_raised),
                 static_cast<unsigned long long>(c.interrupts_delivered),
                 static_cast<unsigned long long>(c.blocks_completed), static_cast<unsigned long long>(c.late_blocks),
                 static_cast<unsigned long long>(c.held_blocks), static_cast<unsigned long long>(c.hold_offs_asleep),
                 static_cast<unsigned long long>(c.device_ran_dry),
                 static_cast<unsigned long long>(c.bytes_played), static_cast<unsigned long long>(c.starved_frames),
                 static_cast<unsigned long long>(c.dsp_commands_ignored),
                 static_cast<unsigned long long>(c.unsupported), static_cast<unsigned long long>(c.stray_vectors));
}

}  // namespace

std::atomic<Machine*> the_machine{nullptr};

Machine& create_machine() {
    // The static's initialisation runs once even when threads race here; each of them then stores
    // the same pointer. The release store pairs with the acquire load in machine(), so a thread
    // that sees the pointer sees a fully built machine.
    static Machine& instance = *new Machine();
    the_machine.store(&instance, std::memory_order_release);
    return instance;
}

Machine::Machine() {
    if (stats_setting()) std::atexit(print_stats_at_exit);
    selectors_.mirror_far_segment(&platform_far);
    cpu_.set_service_hook([this] { sound_.service(); });
    cpu_.set_device_port_depth(sound_.card_port_depth());
    cpu_.route_deliveries_to(&ports_);
    attach_chips();
    pic_.reset();
    const CardConfig card = card_setting();
    const std::string note = card_probe_note(card);
    // The note is only printed; the card is reset with the same settings whatever it says.
    if (!note.empty()) std::fprintf(stderr, "sbsim: SBSIM_CARD: a card at %s; %s\n", card_text(card).c_str(), note.c_str());
    sound_.reset(card);
}

void Machine::attach_chips() {
    pic_.attach(ports_);
    dma_.attach(ports_);
    pit_.attach(ports_);
}

void Machine::reset(const CardConfig& card) {
    sound_.set_clock_mode(ClockMode::stepped);  // no clock thread while the chips reset
    // This takes the chips off the bus too, so attach_chips has to follow before anything uses a
    // port.
    ports_.unmap_all();
    attach_chips();
    memory_.clear();
    selectors_.reset();
    dos_.reset();
    vectors_.reset();
    locks_.clear();
    faults_.clear();
    pic_.reset();
    dma_.reset();
    pit_.reset();
    keyboard_.reset();
    cpu_.reset();
    tracing_ = false;
    trace_.clear();
    port_hook_ = nullptr;
    // tracing_ and port_hook_ were cleared directly above, so the flag here and the processor's
    // copy are brought in line with them.
    set_observed(false);
    sound_.reset(card);
}

uint8_t Machine::read_port(uint16_t port) {
    // Decided once and kept, so that enter and leave stay paired. An access made from within a
    // delivery on this thread is not bracketed.
    const bool bracket = !cpu_.delivering_here();
    if (bracket) cpu_.enter_port_access();
    const uint8_t value = ports_.read(port);
    if (observed_) record(port, value, false);
    if (bracket) cpu_.leave_port_access();
    return value;
}

void Machine::write_port(uint16_t port, uint8_t value) {
    const bool bracket = !cpu_.delivering_here();
    if (bracket) cpu_.enter_port_access();
    ports_.write(port, value);
    // Records the value the program wrote, after the device has acted on it and before the bracket
    // closes.
    if (observed_) record(port, value, true);
    if (bracket) cpu_.leave_port_access();
}

void Machine::record(uint16_t port, uint8_t value, bool write) {
    if (tracing_) {
        // With room for 65536 entries, the foreground doubles it once 32768 are used, which leaves
        // a handler at least half the space without allocating.
        if (!cpu_.delivering() && trace_.size() * 2 >= trace_.capacity()) trace_.reserve(trace_.capacity() * 2);
        if (trace_.size() < trace_.capacity()) trace_.push_back({port, value, write});
    }
    // A hook's own port accesses are not hooked again.
    if (port_hook_ && !in_port_hook_) {
        // Only the hook is held back: an access it makes itself still enters the trace.
        in_port_hook_ = true;
        port_hook_(PortAccess{port, value, write});
        in_port_hook_ = false;
    }
}

void Machine::trace_ports(bool on) {
    tracing_ = on;
    // Turning the trace off leaves accesses observed while a hook is set, and keeps the entries
    // recorded so far.
    set_observed(tracing_ || port_hook_);
    if (on) trace_.reserve(std::max(trace_.capacity(), initial_trace_capacity));
}

Counters Machine::counters() const {
    Counters c;
    const Cpu::Audit audit = cpu_.audit();
    c.interrupts_delivered = audit.delivered;
    c.stray_vectors = audit.stray;
    c.deliveries_inside_port_access = audit.inside_port_access;
    c.deliveries_off_cpu_thread = audit.off_cpu_thread;
    // One sum over the selectors and the three kinds of chip; the sound unit then adds its own
    // figures to the same record.
    c.unsupported = selectors_.unsupported() + pic_.unsupported() + dma_.unsupported() + pit_.unsupported();
    sound_.add_counters(c);
    return c;
}

}  // namespace sbsim
