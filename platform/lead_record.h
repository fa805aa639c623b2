// The sound unit's statistics for SBSIM_STATS=1: the card's lead over its
// output.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace sbsim {

// SBSIM_STATS=1: how far the card ran ahead of its output, sampled at every
// clock tick, printed when the clock stops.  Against a device the output's
// place is what it has played; against the null output, the clock's own
// schedule (so the figure is how far the card kept up with the clock).
class LeadRecord {
public:
    void add(int64_t frames) {
        min_ = samples_ ? std::min(min_, frames) : frames;
        max_ = samples_ ? std::max(max_, frames) : frames;
        sum_ += static_cast<double>(frames);
        ++samples_;
    }
    void print(const char* against, double rate, long device_buffer, long burst) const {
        if (samples_ == 0 || rate <= 0) return;
        const double ms = 1000.0 / rate;
        std::fprintf(stderr,
                     "sbsim: lead of the card over %s, %ld clock ticks: min %lld, mean %.1f, max %lld frames "
                     "(%.2f, %.2f, %.2f ms at %.0f Hz); device buffer %ld frames (%.2f ms), taken at most %ld "
                     "at a time\n",
                     against, samples_, static_cast<long long>(min_), sum_ / static_cast<double>(samples_),
                     static_cast<long long>(max_), static_cast<double>(min_) * ms,
                     sum_ / static_cast<double>(samples_) * ms, static_cast<double>(max_) * ms, rate, device_buffer,
                     static_cast<double>(device_buffer) * ms, burst);
    }

private:
    long samples_ = 0;
    int64_t min_ = 0, max_ = 0;
    double sum_ = 0;
};

}  // namespace sbsim
