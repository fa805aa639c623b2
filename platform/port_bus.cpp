/*
 * Keeps the table behind port dispatch: each mapping adds a device and points its ports at it, so
 * a later mapping takes over any port it shares.
 */
#include "port_bus.h"

#include <utility>

namespace sbsim {

PortBus::PortBus() { devices_.reserve(16); }

void PortBus::map(uint16_t first, uint16_t count, PortReader read, PortWriter write) {
    devices_.push_back({std::move(read), std::move(write)});
    const auto owner = static_cast<uint16_t>(devices_.size());
    for (int i = 0; i < count && first + i < port_count; ++i) owner_[first + i] = owner;
}

// The device entry stays, because removing it would shift the indices that other ports hold.
void PortBus::unmap(uint16_t first, uint16_t count) {
    for (int i = 0; i < count && first + i < port_count; ++i) owner_[first + i] = 0;
}

void PortBus::unmap_all() {
    owner_.fill(0);
    devices_.clear();
}

}  // namespace sbsim
