#include "cpu.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "host/thread_priority.h"

namespace sbsim {

namespace {

// The signal entry has no argument to carry the CPU; the one machine's CPU
// registers itself here.
std::atomic<Cpu*> signal_target{nullptr};

void service_signal_entry(int) {
    const int saved_errno = errno;
    if (Cpu* cpu = signal_target.load()) cpu->on_signal();
    errno = saved_errno;
}

int service_signal() { return SIGRTMIN; }

constexpr int max_service_rounds = 64;

void count(std::atomic<uint64_t>& counter) {
    counter.store(counter.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

}  // namespace

Cpu::Cpu(PicPair& pic, InterruptVectors& vectors, Selectors& selectors)
    : pic_(pic), vectors_(vectors), selectors_(selectors) {
    static_assert(std::atomic<pid_t>::is_always_lock_free);
    previous_signal_target_ = signal_target.exchange(this);
    struct sigaction action {};
    action.sa_handler = service_signal_entry;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(service_signal(), &action, nullptr);
}

Cpu::~Cpu() {
    Cpu* self = this;
    signal_target.compare_exchange_strong(self, previous_signal_target_);
}

void Cpu::claim_current_thread() {
    cpu_pthread_.store(pthread_self());
    cpu_process_.store(getpid());
    cpu_thread_.store(gettid());
    starts_real_time_.store(scheduling_of(0).real_time());
}

void Cpu::reset() {
    cpu_thread_.store(0);
    service_pending_.store(false);
    delivered_.store(0);
    stray_.store(0);
    inside_port_access_.store(0);
    off_cpu_thread_.store(0);
}

bool Cpu::on_cpu_thread() const {
    const pid_t cpu = cpu_thread_.load();
    return cpu == 0 || pthread_equal(cpu_pthread_.load(), pthread_self()) != 0;
}

void Cpu::request_service() {
    service_pending_.store(true);
    // Asked from inside a delivery on the CPU thread (the card stopped at an
    // interrupt): the delivery's own loop takes the request, no signal needed.
    if (busy_.load() && on_cpu_thread()) return;
    const pid_t cpu = cpu_thread_.load();
    if (cpu == 0) return;
    if (raise_while_serviced_.load(std::memory_order_relaxed) && !on_cpu_thread()) raise_for_service(cpu);
    syscall(SYS_tgkill, cpu_process_.load(), cpu, service_signal());
}

// The foreground may spin without blocking; under a bounded real-time budget
// its raised services would add up to the limit, so it is not raised then.
void Cpu::raise_for_service(pid_t cpu) {
    if (!real_time_unbounded()) return;
    if (raised_.exchange(true)) return;
    if (raise_to_real_time(cpu, feeding_priority)) {
        raised_services_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    raised_.store(false);
    raise_while_serviced_.store(false);  // refused: not asked again
}

// The end of a delivery: the foreground goes on at its own priority, but
// not while it holds a request masked: dropped inside such a section, the
// host could keep it off the processor with the line masked, and the card's
// blocks would come late.  It drops at the delivery that follows the unmask.
void Cpu::drop_after_service() {
    if (!raised_.load(std::memory_order_relaxed)) return;
    if (pic_.holds_masked_request()) return;
    if (raised_.exchange(false)) drop_to_normal(0);
}

void Cpu::on_signal() {
    if (port_depth_.load() > 0 || busy_.load()) return;  // the end of the access runs it
    deliver(false);
}

// Stepped mode, after the card raised its line: deliver(true), its first
// part inline.
void Cpu::deliver_pending() {
    if (port_depth_.load() > 0 || busy_.load()) return;  // delivered at the end of the access
    set_busy(true);
    deliver_loop();
    set_busy(false);
    if (service_pending_.load()) deliver(false);
    else drop_after_service();
}

// Delivers what the controllers hold (when `pic_first`), then, while a
// service request is pending, brings the card up to date and delivers
// again.  A request that arrives while busy is picked up by the loop.
void Cpu::deliver(bool pic_first) {
    if (pic_first) {
        set_busy(true);
        deliver_loop();
        set_busy(false);
    }
    // Bounded, so a device that keeps asking cannot hold the foreground; what
    // is left stays pending for the next delivery point or signal.
    // A plain read before the exchange: this runs after every port access.
    for (int round = 0; round < max_service_rounds && service_pending_.load() && service_pending_.exchange(false);
         ++round) {
        set_busy(true);
        if (service_hook_) service_hook_();
        deliver_loop();
        set_busy(false);
    }
    drop_after_service();
}

inline void Cpu::deliver_loop() {
    for (;;) {
        const int vector = pic_.acknowledge();
        if (vector < 0) return;
        run_vector(vector);
    }
}

inline void Cpu::run_vector(int vector) {
    // The audit counts are written on the CPU thread only.
    if (port_depth_.load(std::memory_order_relaxed) > 0 || *device_port_depth_ > 0) count(inside_port_access_);
    if (!on_cpu_thread()) count(off_cpu_thread_);
    count(delivered_);
    const uintptr_t entry = vectors_.offset(vector);
    if (InterruptVectors::Handler handler = vectors_.live_handler_of(vector)) {
        // The handler's _farsetsel choice must not leak into the interrupted code.
        const uint16_t interrupted_far = selectors_.far();
        handler();
        if (selectors_.far() != interrupted_far) selectors_.set_far(interrupted_far);
        return;
    }
    if (entry != vectors_.default_entry()) count(stray_);
    pic_.end_of_interrupt(vector >= PicPair::slave_vector_base);
}

Cpu::Audit Cpu::audit() const {
    return {delivered_.load(), stray_.load(), inside_port_access_.load(), off_cpu_thread_.load()};
}

}  // namespace sbsim
