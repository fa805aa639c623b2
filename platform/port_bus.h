// The ISA I/O space: devices map port ranges; a port with no device reads
// 0xFF and ignores writes.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "chip_links.h"

namespace sbsim {

class PortBus final : public PortSpace {
public:
    PortBus();
    void map(uint16_t first, uint16_t count, PortReader read, PortWriter write) override;
    void unmap(uint16_t first, uint16_t count) override;
    void unmap_all();

    uint8_t read(uint16_t port) const {
        const uint16_t owner = owner_[port];
        if (owner == 0 || !devices_[owner - 1].read) return floating_bus;
        return devices_[owner - 1].read(port);
    }
    void write(uint16_t port, uint8_t value) const {
        const uint16_t owner = owner_[port];
        if (owner == 0 || !devices_[owner - 1].write) return;
        devices_[owner - 1].write(port, value);
    }

private:
    static constexpr uint8_t floating_bus = 0xFF;
    static constexpr int port_count = 0x10000;
    struct Device {
        PortReader read;
        PortWriter write;
    };
    std::vector<Device> devices_;
    // devices_ index + 1 for each port; 0 = nothing mapped.
    std::array<uint16_t, port_count> owner_{};
};

}  // namespace sbsim
