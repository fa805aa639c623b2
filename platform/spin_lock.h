// A lock for a short section taken far more often than it is contended:
// taking and giving it back is one atomic exchange and one store.  One who
// finds it held yields the processor until it is free.
#pragma once

#include <sched.h>

#include <atomic>

namespace sbsim {

class SpinLock {
public:
    void lock() {
        while (held_.exchange(true, std::memory_order_acquire))
            while (held_.load(std::memory_order_relaxed)) sched_yield();
    }
    void unlock() { held_.store(false, std::memory_order_release); }

private:
    std::atomic<bool> held_{false};
};

}  // namespace sbsim
