// The one simulated PC: it owns every chip and wires them together.  Only
// the card unit's glue and the machine's own services include this.
#pragma once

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
    // then whatever interrupt has become deliverable.  Inside a delivery no
    // interrupt can start, so the access needs no bracket there.
    uint8_t read_port(uint16_t port) {
        const bool bracket = !cpu_.delivering_here();
        if (bracket) cpu_.enter_port_access();
        const uint8_t value = ports_.read(port);
        if (observed_) record(port, value, false);
        if (bracket) cpu_.leave_port_access();
        return value;
    }
    void write_port(uint16_t port, uint8_t value) {
        const bool bracket = !cpu_.delivering_here();
        if (bracket) cpu_.enter_port_access();
        ports_.write(port, value);
        if (observed_) record(port, value, true);
        if (bracket) cpu_.leave_port_access();
    }

    void trace_ports(bool on);
    std::vector<PortAccess> port_trace() const { return trace_; }
    void clear_port_trace() { trace_.clear(); }
    void set_port_hook(std::function<void(const PortAccess&)> hook) {
        port_hook_ = std::move(hook);
        observed_ = tracing_ || port_hook_;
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
// in the process's exit still find it.
inline Machine& machine() {
    static Machine& instance = *new Machine();
    return instance;
}

}  // namespace sbsim
