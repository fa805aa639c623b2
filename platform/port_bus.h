// The ISA I/O space: devices map port ranges; a port with no device reads
// 0xFF and ignores writes.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <vector>

#include "chip_links.h"

namespace sbsim {

class PortBus final : public PortSpace {
public:
    PortBus();
    void map(uint16_t first, uint16_t count, PortDevice device) override;
    void map(uint16_t first, uint16_t count, PortReader read, PortWriter write) override;
    void unmap(uint16_t first, uint16_t count) override;
    void unmap_all();

    uint8_t read(uint16_t port) const {
        const PortDevice& device = devices_[owner_[port]];
        return device.read(device.chip, port);
    }
    void write(uint16_t port, uint8_t value) const {
        const PortDevice& device = devices_[owner_[port]];
        device.write(device.chip, port, value);
    }

private:
    static constexpr int port_count = 0x10000;
    // Handlers given as std::function, called through a PortDevice.
    struct Functions {
        PortReader read;
        PortWriter write;
    };
    void own(uint16_t first, uint16_t count, uint16_t owner);

    // Entry 0 is the empty bus: reads 0xFF, ignores writes.
    std::vector<PortDevice> devices_;
    std::deque<Functions> functions_;
    // devices_ index for each port.
    std::array<uint16_t, port_count> owner_{};
};

}  // namespace sbsim
