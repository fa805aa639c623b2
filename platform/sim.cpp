// The control functions of sim.h that concern the machine's core (the card's
// are in sim_card.cpp).
#include "sim.h"

#include "machine.h"

namespace sbsim {

void reset_machine(const CardConfig& card) { machine().reset(card); }

Counters counters() { return machine().counters(); }

void trace_ports(bool on) { machine().trace_ports(on); }
// Returns a copy, so later port accesses or a clear do not alter what the caller holds.
std::vector<PortAccess> port_trace() { return machine().port_trace(); }
void clear_port_trace() { machine().clear_port_trace(); }
void set_port_hook(std::function<void(const PortAccess&)> hook) { machine().set_port_hook(std::move(hook)); }

void fail_nth(Fault kind, int nth) { machine().faults().fail_nth(kind, nth); }
void set_dos_alloc_start(uint16_t segment) { machine().dos().set_start(segment); }
int dos_blocks_held() { return machine().selectors().blocks_held(); }
int wrappers_held() { return machine().vectors().wrappers_held(); }

bool is_locked(const void* address, std::size_t size) {
    return machine().locks().covers(reinterpret_cast<uintptr_t>(address), size);
}

// A vector outside the table gives false instead of being looked up, so false does not by itself
// mean that a handler was installed.
bool vector_is_default(int vector) {
    return vector >= 0 && vector < InterruptVectors::count && machine().vectors().is_default(vector);
}

bool vector_is_live_wrapper(int vector) {
    if (vector < 0 || vector >= InterruptVectors::count) return false;
    auto& vectors = machine().vectors();
    // Looks up the offset now in the vector, so the answer follows both a change of the vector and
    // the state of the wrapper it points to.
    return vectors.live_handler(vectors.get(vector).offset) != nullptr;
}

// Any controller number other than 0 selects the second one.
uint8_t pic_mask(int controller) { return machine().pic().mask(controller == 0 ? 0 : 1); }

// Gives direct access to the bytes, bypassing the selector limits and the count of unsupported
// accesses.
uint8_t* conventional_memory() { return machine().memory().data(); }

void push_key(int key) { machine().keyboard().push(key); }

}  // namespace sbsim
