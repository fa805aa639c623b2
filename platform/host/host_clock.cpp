#include "host_clock.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#define SBSIM_HAVE_TSC 1
#endif

namespace sbsim {

namespace {

constexpr uint64_t calibration_ns = 5000000;  // 5 ms

// The counter is trusted only when the kernel keeps its own time by it: it is
// then constant-rate and in step across processors.
bool kernel_keeps_time_by_counter() {
#ifdef SBSIM_HAVE_TSC
    FILE* file = std::fopen("/sys/devices/system/clocksource/clocksource0/current_clocksource", "r");
    if (!file) return false;
    char name[32] = {};
    const bool read = std::fgets(name, sizeof name, file) != nullptr;
    std::fclose(file);
    return read && std::strncmp(name, "tsc", 3) == 0 && (name[3] == '\n' || name[3] == '\0');
#else
    return false;
#endif
}

}  // namespace

HostClock::HostClock() : counter_usable_(kernel_keeps_time_by_counter()) {
    anchor_ns_ = monotonic_ns();
    anchor_counter_ = read_counter();
}

uint64_t HostClock::monotonic_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

// Monotonic readings until the counter has run long enough to be scaled;
// the scaled counter then carries on from the last such reading.
uint64_t HostClock::calibrating() {
    const uint64_t ns = monotonic_ns();
    if (!counter_usable_ || ns - anchor_ns_ < calibration_ns) return ns;
    const uint64_t counter = read_counter();
    const uint64_t counts = counter - anchor_counter_;
    if (counts == 0) {
        counter_usable_ = false;
        return ns;
    }
    scale_ = static_cast<uint64_t>((static_cast<unsigned __int128>(ns - anchor_ns_) << 32) / counts);
    anchor_ns_ = ns;
    anchor_counter_ = counter;
    if (scale_ == 0) counter_usable_ = false;
    return ns;
}

}  // namespace sbsim
