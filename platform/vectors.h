// The 256 protected-mode interrupt vectors and the pool of iret wrappers.
// A vector holds a far address; a wrapper's entry is the address of its
// slot in the pool, so delivery can tell a live wrapper, the machine's
// default handler and anything else apart.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

namespace sbsim {

class InterruptVectors {
public:
    static constexpr int count = 256;
    static constexpr int wrapper_slots = 16;
    using Handler = void (*)();

    InterruptVectors();
    void reset();

    struct FarAddress {
        uintptr_t offset = 0;
        uint16_t selector = 0;
    };
    FarAddress get(int vector) const {
        const Vector& v = vectors_[vector & 0xFF];
        return {v.offset.load(), v.selector.load()};
    }
    // Only the offset: what delivery looks at.
    uintptr_t offset(int vector) const { return vectors_[vector & 0xFF].offset.load(); }
    void set(int vector, FarAddress address);

    // The wrapper's entry, or 0 when the pool is full.
    uintptr_t allocate_wrapper(Handler handler);
    bool free_wrapper(uintptr_t entry);
    int wrappers_held() const;

    uintptr_t default_entry() const;
    bool is_default(int vector) const { return get(vector).offset == default_entry(); }
    // The function behind a live wrapper's entry, else null.
    Handler live_handler(uintptr_t entry) const {
        const int slot = slot_of(entry);
        return slot < 0 ? nullptr : wrappers_[slot].handler.load();
    }
    // The same for the vector's entry, read by delivery after offset(): the
    // wrapper is found when the vector is set, not at every delivery.  set()
    // stores the wrapper before the offset, so a delivery that read the new
    // offset finds the new wrapper.
    Handler live_handler_of(int vector) const {
        const WrapperSlot* wrapper = vectors_[vector & 0xFF].wrapper.load();
        return wrapper ? wrapper->handler.load() : nullptr;
    }

private:
    int slot_of(uintptr_t entry) const {
        const auto first = reinterpret_cast<uintptr_t>(&wrappers_[0]);
        if (entry < first) return -1;
        const uintptr_t distance = entry - first;
        if (distance % sizeof(WrapperSlot) != 0) return -1;
        const uintptr_t slot = distance / sizeof(WrapperSlot);
        return slot < wrapper_slots ? static_cast<int>(slot) : -1;
    }

    struct WrapperSlot {
        std::atomic<Handler> handler{nullptr};
    };
    struct Vector {
        std::atomic<uintptr_t> offset{0};
        std::atomic<uint16_t> selector{0};
        std::atomic<const WrapperSlot*> wrapper{nullptr};  // the slot the offset names, if any
    };
    std::array<Vector, count> vectors_;
    std::array<WrapperSlot, wrapper_slots> wrappers_;
};

}  // namespace sbsim
