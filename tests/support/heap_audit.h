// The heap calls of the library (and of the test's own objects) counted,
// failed on demand and audited for leaks.  A test binary that has this
// links with --wrap for malloc, calloc and free (sb_wrap_heap in CMake):
// calls made inside shared libraries are not redirected.
#pragma once

#include <cstddef>

namespace heapaudit {

// Called after each allocation made while an audit runs: the new block, or
// null when the allocation was made to fail.
using Listener = void (*)(void* block);

// Counts and records every allocation from its construction until its
// destruction.  At most one audit at a time.
class HeapAudit {
public:
    explicit HeapAudit(Listener listener = nullptr);
    ~HeapAudit();
    HeapAudit(const HeapAudit&) = delete;
    HeapAudit& operator=(const HeapAudit&) = delete;

    // The nth allocation from now on (1 = the next) returns null; 0 none.
    void fail_allocation(int nth);
    int allocations() const;
    // The sum of the sizes those allocations asked for.
    std::size_t bytes_allocated() const;
    // Blocks allocated during the audit and not yet freed.
    int live_blocks() const;
};

}  // namespace heapaudit
