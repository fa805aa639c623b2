// The one simulated PC: it owns every chip and wires them together.  Only
// the card unit's glue and the machine's own services include this.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "cpu.h"
#include "chips/dma8237.h"
#include "faults.h"
#include "host/keyboard.h"
#include "locks.h"
#include "memory.h"
#include "chips/pic8259.h"
#include "chips/pit8254.h"
#include "port_bus.h"
#include "sim.h"
#include "sound_unit.h"
#include "vectors.h"

namespace sbsim {

class Machine {
public:
    Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    // Power-on state, then the card's own reset.
    void reset(const CardConfig& card);

    // One I/O cycle of the program: the device, the trace, the port hook,
    // then whatever interrupt has become deliverable.  (Inside a delivery
    // that nothing observes an access goes straight to the device through
    // direct_port_bus instead.)
    [[gnu::noinline]] uint8_t read_port(uint16_t port);
    [[gnu::noinline]] void write_port(uint16_t port, uint8_t value);

    void trace_ports(bool on);
    std::vector<PortAccess> port_trace() const { return trace_; }
    void clear_port_trace() { trace_.clear(); }
    void set_port_hook(std::function<void(const PortAccess&)> hook) {
        port_hook_ = std::move(hook);
        set_observed(tracing_ || port_hook_);
    }

    Counters counters() const;

    PortBus& ports() { return ports_; }
    ConventionalMemory& memory() { return memory_; }
    Selectors& selectors() { return selectors_; }
    DosAllocator& dos() { return dos_; }
    InterruptVectors& vectors() { return vectors_; }
    LockRecord& locks() { return locks_; }
    FaultInjector& faults() { return faults_; }
    PicPair& pic() { return pic_; }
    Dma8237& dma() { return dma_; }
    Keyboard& keyboard() { return keyboard_; }
    Cpu& cpu() { return cpu_; }
    SoundUnit& sound() { return sound_; }

private:
    // The trace never grows inside an interrupt: the foreground keeps it at
    // most half full, growing it inside its own port accesses (where no
    // interrupt can start); a handler that finds it full records nothing.
    static constexpr std::size_t initial_trace_capacity = std::size_t{1} << 16;

    void attach_chips();
    void set_observed(bool on) {
        observed_ = on;
        cpu_.observe_ports(on);
    }
    [[gnu::cold, gnu::noinline]] void record(uint16_t port, uint8_t value, bool write);  // tracing and hooks only

    PortBus ports_;
    ConventionalMemory memory_{platform_conventional_memory};
    Selectors selectors_{memory_};
    DosAllocator dos_{selectors_};
    InterruptVectors vectors_;
    LockRecord locks_;
    FaultInjector faults_;
    PicPair pic_;
    Dma8237 dma_{memory_};
    Pit8254 pit_;
    Keyboard keyboard_;
    Cpu cpu_{pic_, vectors_, selectors_};
    SoundUnit sound_{ports_, dma_, pic_, cpu_};

    bool tracing_ = false;
    bool observed_ = false;  // tracing or hooked: every access is recorded
    std::vector<PortAccess> trace_;
    std::function<void(const PortAccess&)> port_hook_;
    bool in_port_hook_ = false;
};

// Created on first use and never destroyed, so that services called late
// in the process's exit still find it.  Every port access asks for it: the
// creation is kept out of that path.
[[gnu::cold, gnu::noinline]] Machine& create_machine();
extern std::atomic<Machine*> the_machine;
inline Machine& machine() {
    Machine* const instance = the_machine.load(std::memory_order_acquire);
    return __builtin_expect(instance != nullptr, 1) ? *instance : create_machine();
}

}  // namespace sbsim
