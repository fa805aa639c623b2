#include "port_bus.h"

#include <utility>

namespace sbsim {

namespace {

constexpr uint8_t floating_bus = 0xFF;

uint8_t read_floating(void*, uint16_t) { return floating_bus; }
void write_nowhere(void*, uint16_t, uint8_t) {}

const PortDevice empty_bus{nullptr, read_floating, write_nowhere};

}  // namespace

PortBus::PortBus() {
    devices_.reserve(16);
    devices_.push_back(empty_bus);
}

void PortBus::own(uint16_t first, uint16_t count, uint16_t owner) {
    for (int i = 0; i < count && first + i < port_count; ++i) owner_[first + i] = owner;
}

void PortBus::map(uint16_t first, uint16_t count, PortDevice device) {
    if (!device.read) device.read = read_floating;
    if (!device.write) device.write = write_nowhere;
    devices_.push_back(device);
    own(first, count, static_cast<uint16_t>(devices_.size() - 1));
}

void PortBus::map(uint16_t first, uint16_t count, PortReader read, PortWriter write) {
    Functions& functions = functions_.emplace_back(Functions{std::move(read), std::move(write)});
    PortDevice device{&functions, nullptr, nullptr};
    if (functions.read)
        device.read = [](void* f, uint16_t port) { return static_cast<Functions*>(f)->read(port); };
    if (functions.write)
        device.write = [](void* f, uint16_t port, uint8_t value) { static_cast<Functions*>(f)->write(port, value); };
    map(first, count, device);
}

void PortBus::unmap(uint16_t first, uint16_t count) { own(first, count, 0); }

void PortBus::unmap_all() {
    owner_.fill(0);
    devices_.resize(1);
    functions_.clear();
}

}  // namespace sbsim
