/*
 * Stands in for malloc, calloc and free and keeps one mutex-guarded state for the whole process.
 * An allocation passes admit, which counts it and may refuse it, then the real allocator, then
 * record; a refused one skips the real allocator but still reaches record with null, so the
 * listener hears of it. HeapAudit only resets, arms and reads this state, and without an active
 * audit the calls go straight through.
 */
#include "heap_audit.h"

#include <cstddef>
#include <mutex>
#include <set>

namespace heapaudit {

namespace {

struct HeapState {
    std::mutex lock;
    bool active = false;
    int calls = 0;
    std::size_t bytes = 0;
    int fail_at = 0;  // allocation number that fails, 0 none
    std::set<void*> live;
    Listener listener = nullptr;
};

HeapState& heap()
{
    static HeapState* state = new HeapState;  // outlives every static destructor
    return *state;
}

// Counts an allocation of `size` bytes; false when this one is to fail.
bool admit(std::size_t size)
{
    HeapState& h = heap();
    std::lock_guard<std::mutex> guard(h.lock);
    if (!h.active) return true;
    ++h.calls;
    h.bytes += size;
    // calls is at least 1 here, so a fail_at of 0 never matches. A refused call is counted too, so
    // the next one succeeds again.
    return h.calls != h.fail_at;
}

// Records the outcome of an admitted allocation, then tells the listener
// (outside the lock: it may allocate).
void record(void* block)
{
    HeapState& h = heap();
    Listener listener = nullptr;
    {
        std::lock_guard<std::mutex> guard(h.lock);
        if (!h.active) return;
        // The insert allocates its node with the lock held, so that allocation must not be
        // redirected to the wrapper, or the thread would wait for its own lock.
        if (block != nullptr) h.live.insert(block);
        listener = h.listener;
    }
    if (listener) listener(block);
}

void forget(void* block)
{
    HeapState& h = heap();
    std::lock_guard<std::mutex> guard(h.lock);
    if (h.active) h.live.erase(block);
}

}  // namespace

HeapAudit::HeapAudit(Listener listener)
{
    std::lock_guard<std::mutex> guard(heap().lock);
    heap().active = true;
    heap().calls = 0;
    heap().bytes = 0;
    heap().fail_at = 0;
    heap().live.clear();
    heap().listener = listener;
}

HeapAudit::~HeapAudit()
{
    std::lock_guard<std::mutex> guard(heap().lock);
    heap().active = false;
    heap().fail_at = 0;
    heap().live.clear();
    heap().listener = nullptr;
}

void HeapAudit::fail_allocation(int nth)
{
    std::lock_guard<std::mutex> guard(heap().lock);
    // With 7 calls so far and nth 2, call number 9 fails.
    heap().fail_at = nth == 0 ? 0 : heap().calls + nth;
}

int HeapAudit::allocations() const
{
    std::lock_guard<std::mutex> guard(heap().lock);
    return heap().calls;
}

std::size_t HeapAudit::bytes_allocated() const
{
    std::lock_guard<std::mutex> guard(heap().lock);
    return heap().bytes;
}

int HeapAudit::live_blocks() const
{
    std::lock_guard<std::mutex> guard(heap().lock);
    return int(heap().live.size());
}

}  // namespace heapaudit

extern "C" {
void* __real_malloc(std::size_t size);
void* __real_calloc(std::size_t count, std::size_t size);
void __real_free(void* block);

void* __wrap_malloc(std::size_t size)
{
    if (!heapaudit::admit(size)) {
        heapaudit::record(nullptr);
        return nullptr;
    }
    void* block = __real_malloc(size);
    heapaudit::record(block);
    return block;
}

void* __wrap_calloc(std::size_t count, std::size_t size)
{
    if (!heapaudit::admit(count * size)) {
        heapaudit::record(nullptr);
        return nullptr;
    }
    void* block = __real_calloc(count, size);
    heapaudit::record(block);
    return block;
}

void __wrap_free(void* block)
{
    // Forgotten before it is freed: afterwards another thread could be given the same address, and
    // its new record would be erased.
    heapaudit::forget(block);
    __real_free(block);
}
}
