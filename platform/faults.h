// Fault injection for tests: the nth next call of a kind fails.
#pragma once

#include <array>

#include "sim.h"

namespace sbsim {

class FaultInjector {
public:
    // nth = 1 fails the very next call; 0 clears.
    void fail_nth(Fault kind, int nth) { countdown_[index(kind)] = nth > 0 ? nth : 0; }
    void clear() { countdown_.fill(0); }
    // Counts one call of that kind; true when it is the one chosen to fail.
    bool should_fail(Fault kind) {
        int& left = countdown_[index(kind)];
        if (left == 0) return false;
        return --left == 0;
    }

private:
    static constexpr int index(Fault kind) { return static_cast<int>(kind); }
    std::array<int, 3> countdown_{};
};

}  // namespace sbsim
