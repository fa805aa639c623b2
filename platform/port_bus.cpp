/*
 * Fills the tables through which the bus dispatches a port access: each port holds a one-byte slot
 * number, and the slot gives the chip, reader and writer. Mapping takes a fresh slot and then
 * points the ports at it, so a later mapping wins where ranges overlap.
 */
#include "port_bus.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace sbsim {

std::atomic<const PortBus*> direct_port_bus{nullptr};

namespace {

constexpr uint8_t floating_bus = 0xFF;

uint8_t read_floating(uint16_t, void*) { return floating_bus; }
void write_nowhere(uint16_t, uint8_t, void*) {}

const PortDevice empty_bus{nullptr, read_floating, write_nowhere};

}  // namespace

// Takes slot 0 without claiming ports; the zeroed owner table already points each port there.
PortBus::PortBus() { map(0, 0, empty_bus); }

void PortBus::own(uint16_t first, uint16_t count, uint8_t owner) {
    for (int i = 0; i < count && first + i < port_count; ++i) owner_[first + i] = owner;
}

void PortBus::map(uint16_t first, uint16_t count, PortDevice device) {
    // Accesses call through the slot without a null test, so a missing handler must be replaced
    // here.
    if (!device.read) device.read = read_floating;
    if (!device.write) device.write = write_nowhere;
    // A machine maps a few dozen; running out is a fault of the machine.
    if (devices_used_ == device_capacity) {
        std::fprintf(stderr, "sbsim: the port bus holds no more than %d devices\n", device_capacity);
        std::abort();
    }
    chips_[devices_used_] = device.chip;
    reads_[devices_used_] = device.read;
    writes_[devices_used_] = device.write;
    own(first, count, static_cast<uint8_t>(devices_used_++));
}

void PortBus::map(uint16_t first, uint16_t count, PortReader read, PortWriter write) {
    // The slot keeps this address; a deque's emplace_back leaves earlier elements where they are.
    Functions& functions = functions_.emplace_back(Functions{std::move(read), std::move(write)});
    PortDevice device{&functions, nullptr, nullptr};
    if (functions.read)
        device.read = [](uint16_t port, void* f) { return static_cast<Functions*>(f)->read(port); };
    if (functions.write)
        device.write = [](uint16_t port, uint8_t value, void* f) { static_cast<Functions*>(f)->write(port, value); };
    map(first, count, device);
}

// Frees no slot; only unmap_all makes slots available again.
void PortBus::unmap(uint16_t first, uint16_t count) { own(first, count, 0); }

void PortBus::unmap_all() {
    owner_.fill(0);
    devices_used_ = 1;
    functions_.clear();
}

}  // namespace sbsim
