// A fixed-size single-producer single-consumer queue.  Push and pop are
// wait-free and allocate nothing, so the producer may be the interrupt path.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>

namespace sbsim {

template <typename T, std::size_t Capacity>
class SpscRing {
    static_assert((Capacity & (Capacity - 1)) == 0, "capacity must be a power of two");

public:
    bool push(const T& item) {
        std::size_t tail = tail_.load(std::memory_order_relaxed);
        if (tail - head_.load(std::memory_order_acquire) == Capacity) return false;
        items_[tail & (Capacity - 1)] = item;
        tail_.store(tail + 1, std::memory_order_release);
        return true;
    }
    bool pop(T& item) {
        std::size_t head = head_.load(std::memory_order_relaxed);
        if (head == tail_.load(std::memory_order_acquire)) return false;
        item = items_[head & (Capacity - 1)];
        head_.store(head + 1, std::memory_order_release);
        return true;
    }
    // As many of `count` items as there is room for, in order; returns how many.
    std::size_t push_some(const T* items, std::size_t count) {
        std::size_t tail = tail_.load(std::memory_order_relaxed);
        std::size_t room = Capacity - (tail - head_.load(std::memory_order_acquire));
        if (count > room) count = room;
        const std::size_t at = tail & (Capacity - 1), first = std::min(count, Capacity - at);
        std::copy_n(items, first, items_.begin() + at);
        std::copy_n(items + first, count - first, items_.begin());
        tail_.store(tail + count, std::memory_order_release);
        return count;
    }
    // Up to `count` items, oldest first; returns how many.
    std::size_t pop_some(T* out, std::size_t count) {
        std::size_t head = head_.load(std::memory_order_relaxed);
        std::size_t held = tail_.load(std::memory_order_acquire) - head;
        if (count > held) count = held;
        const std::size_t at = head & (Capacity - 1), first = std::min(count, Capacity - at);
        std::copy_n(items_.begin() + at, first, out);
        std::copy_n(items_.begin(), count - first, out + first);
        head_.store(head + count, std::memory_order_release);
        return count;
    }
    // Drops up to `count` items, oldest first; returns how many.
    std::size_t skip(std::size_t count) {
        std::size_t head = head_.load(std::memory_order_relaxed);
        std::size_t held = tail_.load(std::memory_order_acquire) - head;
        if (count > held) count = held;
        head_.store(head + count, std::memory_order_release);
        return count;
    }
    const T* peek() const {
        std::size_t head = head_.load(std::memory_order_relaxed);
        if (head == tail_.load(std::memory_order_acquire)) return nullptr;
        return &items_[head & (Capacity - 1)];
    }
    std::size_t size() const {
        return tail_.load(std::memory_order_acquire) - head_.load(std::memory_order_acquire);
    }
    // Only while neither side runs.
    void clear() { head_.store(tail_.load()); }

private:
    std::array<T, Capacity> items_{};
    std::atomic<std::size_t> head_{0};
    std::atomic<std::size_t> tail_{0};
};

}  // namespace sbsim
