// Host monotonic time in nanoseconds, for the timer chip.  The music's load
// measurement reads the timer twice per block, so a reading should cost
// little: where the kernel itself keeps time by the processor's time-stamp
// counter, the counter is read directly and scaled, once it has been
// measured against the monotonic clock over the first 5 milliseconds.
// Elsewhere every reading is clock_gettime.
#pragma once

#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

namespace sbsim {

class HostClock {
public:
    HostClock();
    uint64_t now_ns() {
        if (scale_ != 0) return from_counter(read_counter());
        return calibrating();
    }
    // The scaled counter's reading, with no call: false until the counter is
    // measured (now_ns then measures on).
    bool scaled_now_ns(uint64_t& ns) const {
        if (scale_ == 0) return false;
        ns = from_counter(read_counter());
        return true;
    }

private:
    static uint64_t monotonic_ns();
    static uint64_t read_counter() {
#if defined(__x86_64__) || defined(__i386__)
        return __rdtsc();
#else
        return 0;
#endif
    }
    uint64_t from_counter(uint64_t counter) const {
        return anchor_ns_ + static_cast<uint64_t>((static_cast<unsigned __int128>(counter - anchor_counter_) * scale_) >> 32);
    }
    uint64_t calibrating();

    bool counter_usable_ = false;
    uint64_t anchor_ns_ = 0;
    uint64_t anchor_counter_ = 0;
    uint64_t scale_ = 0;  // nanoseconds per count, times 2^32; 0 until measured
};

}  // namespace sbsim
