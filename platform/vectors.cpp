/*
 * Keeps each vector's address in separate atomics and hands out wrapper slots whose own addresses
 * serve as entry points. set() looks the offset up in the pool once, and delivery then reads the
 * stored slot pointer. A slot is taken while its handler is non-null, so allocating, freeing and
 * counting all go by that one field.
 */
#include "vectors.h"

#include "memory.h"

namespace sbsim {

namespace {

// The entry every vector holds at boot.  It is never called: delivery
// recognises its address and ends the interrupt itself.
void default_handler_entry() {}

}  // namespace

InterruptVectors::InterruptVectors() { reset(); }

void InterruptVectors::reset() {
    for (Vector& v : vectors_) {
        v.wrapper.store(nullptr);
        v.offset.store(default_entry());
        v.selector.store(code_selector_value);
    }
    for (WrapperSlot& w : wrappers_) w.handler.store(nullptr);
}

uintptr_t InterruptVectors::default_entry() const {
    return reinterpret_cast<uintptr_t>(&default_handler_entry);
}

void InterruptVectors::set(int vector, FarAddress address) {
    Vector& v = vectors_[vector & 0xFF];
    const int slot = slot_of(address.offset);
    v.selector.store(address.selector);
    v.wrapper.store(slot < 0 ? nullptr : &wrappers_[slot]);
    v.offset.store(address.offset);
}

uintptr_t InterruptVectors::allocate_wrapper(Handler handler) {
    for (WrapperSlot& w : wrappers_) {
        if (w.handler.load() != nullptr) continue;
        w.handler.store(handler);
        return reinterpret_cast<uintptr_t>(&w);
    }
    return 0;
}

bool InterruptVectors::free_wrapper(uintptr_t entry) {
    const int slot = slot_of(entry);
    if (slot < 0 || wrappers_[slot].handler.load() == nullptr) return false;
    // A vector may still name this slot; live_handler_of() then returns null until the slot is
    // given out again.
    wrappers_[slot].handler.store(nullptr);
    return true;
}

int InterruptVectors::wrappers_held() const {
    int held = 0;
    for (const WrapperSlot& w : wrappers_) held += w.handler.load() != nullptr;
    return held;
}

}  // namespace sbsim
