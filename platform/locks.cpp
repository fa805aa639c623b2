/*
 * Keeps the locked regions as half-open address ranges and answers whether their union contains a
 * queried range.
 */
#include "locks.h"

#include <algorithm>
#include <limits>

namespace sbsim {

void LockRecord::lock(uintptr_t address, std::size_t size, Kind kind) {
    if (size == 0) return;
    // Clamps the end at the top of the address space: 32 bytes at max - 15 are recorded as 15, not
    // wrapped to a small end.
    const uintptr_t room = std::numeric_limits<uintptr_t>::max() - address;
    const uintptr_t end = address + std::min<uintptr_t>(size, room);
    regions_.push_back({address, end, kind});
}

bool LockRecord::covers(uintptr_t address, std::size_t size) const {
    if (size == 0) return true;
    const uintptr_t end = address + size;
    if (end < address) return false;
    // Walk the regions in order of start, extending the covered prefix.
    std::vector<Region> sorted = regions_;
    std::sort(sorted.begin(), sorted.end(),
              [](const Region& a, const Region& b) { return a.first < b.first; });
    uintptr_t covered_to = address;
    for (const Region& r : sorted) {
        // With [0,4) and [6,9), a query for 0 to 8 stops here, since 6 > 4.
        if (r.first > covered_to) break;
        covered_to = std::max(covered_to, r.end);
        if (covered_to >= end) return true;
    }
    return false;
}

}  // namespace sbsim
