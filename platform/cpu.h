// The CPU as far as interrupts go: an interrupt preempts the foreground and
// runs to completion before it continues, never beside it, and is taken
// between port accesses, never inside one.
//
// Delivery points: the end of every port access; deliver_pending() from a
// device (stepped mode); and in real time a SIGRTMIN sent to the CPU thread
// by request_service(), whose entry brings the card up to date and then
// delivers.  Inside a port access, or while already servicing, the signal
// only marks the work pending for the end of that access.  Nothing on the
// delivery path allocates, locks or prints.
#pragma once

#include <pthread.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>

#include "chip_links.h"
#include "memory.h"
#include "chips/pic8259.h"
#include "port_bus.h"
#include "vectors.h"

namespace sbsim {

class Cpu {
public:
    Cpu(PicPair& pic, InterruptVectors& vectors, Selectors& selectors);
    ~Cpu();
    Cpu(const Cpu&) = delete;
    Cpu& operator=(const Cpu&) = delete;

    // The card's clock, run before delivering in real time; and the depth of
    // the card's own port handlers, above 0 while the card is inside one
    // (asked at every delivery).
    void set_service_hook(ServiceHook hook) { service_hook_ = std::move(hook); }
    void set_device_port_depth(const int* depth) { device_port_depth_ = depth ? depth : &no_port_depth_; }

    // The calling thread becomes the CPU thread (it set a vector).
    void claim_current_thread();
    void reset();

    // How a device gets the CPU thread to bring it up to date.  Async-signal-
    // safe, from any thread.
    void request_service();
    // Delivers what the interrupt controllers hold, on the calling thread
    // (stepped mode, after the card raised its line).
    void deliver_pending();
    // Real time with a device, the thread that asks for service raises the
    // CPU thread to real-time priority first, and the CPU thread drops back
    // once it has brought the device up to date and run the handlers, so
    // that the foreground never runs raised.  A CPU thread that runs at
    // real-time priority of its own is left as it is.
    void raise_while_serviced(bool on) { raise_while_serviced_.store(on && !starts_real_time_.load()); }
    // Services the CPU thread ran raised.
    uint64_t raised_services() const { return raised_services_.load(); }

    // Bracket every port access of the program.  Only the CPU thread and its
    // own signal entry touch the depth, so a plain load and store do; the
    // signal fences keep the chip's work inside the bracket.
    void enter_port_access() {
        port_depth_.store(port_depth_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        std::atomic_signal_fence(std::memory_order_seq_cst);
    }
    void leave_port_access() {
        std::atomic_signal_fence(std::memory_order_seq_cst);
        const int depth = port_depth_.load(std::memory_order_relaxed) - 1;
        port_depth_.store(depth, std::memory_order_relaxed);
        std::atomic_signal_fence(std::memory_order_seq_cst);
        if (depth != 0 || busy_.load(std::memory_order_relaxed)) return;
        const bool deliverable = pic_.has_deliverable();
        if (deliverable || service_pending_.load(std::memory_order_relaxed)) deliver(deliverable);
    }

    struct Audit {
        uint64_t delivered = 0;
        uint64_t stray = 0;
        uint64_t inside_port_access = 0;  // must stay 0
        uint64_t off_cpu_thread = 0;      // must stay 0
    };
    Audit audit() const;
    // True while a handler runs or the card is being brought up to date.
    bool delivering() const { return busy_.load(); }
    // The same, asked on the CPU thread, where only this thread changes it.
    bool delivering_here() const { return busy_.load(std::memory_order_relaxed); }
    // While it delivers, the program's port accesses go straight to `bus`
    // (direct_port_bus), unless the machine observes them (a trace, a hook):
    // no interrupt can start inside a delivery, so they need no bracket.
    void route_deliveries_to(const PortBus* bus) {
        delivery_bus_ = bus;
        delivery_route_.store(observed_.load() ? nullptr : bus, std::memory_order_relaxed);
    }
    // The machine observes port accesses from now on, or no longer.  From
    // now on: the accesses of a delivery under way too; no longer: from the
    // next delivery on.
    void observe_ports(bool on) {
        observed_.store(on);
        delivery_route_.store(on ? nullptr : delivery_bus_, std::memory_order_relaxed);
        if (on && delivery_bus_) direct_port_bus.store(nullptr, std::memory_order_relaxed);
    }

    void on_signal();  // the SIGRTMIN entry

private:
    [[gnu::noinline]] void deliver(bool pic_first);  // kept out of the inline port-access path
    // Only the CPU thread and its own signal entry look at the mark (another
    // thread that asks for service finds itself off the CPU thread first),
    // so a plain store does; the signal fences keep the delivery inside it.
    void set_busy(bool on) {
        std::atomic_signal_fence(std::memory_order_seq_cst);
        busy_.store(on, std::memory_order_relaxed);
        if (delivery_bus_)
            direct_port_bus.store(on ? delivery_route_.load(std::memory_order_relaxed) : nullptr,
                                  std::memory_order_relaxed);
        std::atomic_signal_fence(std::memory_order_seq_cst);
    }
    [[gnu::always_inline]] void deliver_loop();
    void raise_for_service(pid_t cpu);
    void drop_after_service();
    [[gnu::always_inline]] void run_vector(int vector);
    bool on_cpu_thread() const;

    PicPair& pic_;
    InterruptVectors& vectors_;
    Selectors& selectors_;
    ServiceHook service_hook_;
    static constexpr int no_port_depth_ = 0;
    const int* device_port_depth_ = &no_port_depth_;
    Cpu* previous_signal_target_ = nullptr;  // a test's second CPU hands the signal back

    // Kernel thread id: signalling a thread that has ended fails cleanly.
    std::atomic<pid_t> cpu_thread_{0};
    // The same thread as the library sees it: compared at every delivery
    // without a system call.
    std::atomic<pthread_t> cpu_pthread_{};
    std::atomic<pid_t> cpu_process_{0};  // asked once, not at every signal
    std::atomic<int> port_depth_{0};
    std::atomic<bool> busy_{false};  // servicing or delivering
    std::atomic<bool> observed_{false};
    const PortBus* delivery_bus_ = nullptr;
    std::atomic<const PortBus*> delivery_route_{nullptr};  // delivery_bus_, or none while observed
    std::atomic<bool> service_pending_{false};
    std::atomic<bool> raise_while_serviced_{false};
    std::atomic<bool> starts_real_time_{false};
    std::atomic<bool> raised_{false};  // the CPU thread runs at real-time priority
    std::atomic<uint64_t> raised_services_{0};

    std::atomic<uint64_t> delivered_{0};
    std::atomic<uint64_t> stray_{0};
    std::atomic<uint64_t> inside_port_access_{0};
    std::atomic<uint64_t> off_cpu_thread_{0};
};

}  // namespace sbsim
