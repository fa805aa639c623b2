// The ISA I/O space: devices map port ranges; a port with no device reads
// 0xFF and ignores writes.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>

#include "chip_links.h"

namespace sbsim {

class PortBus final : public PortSpace {
public:
    // Handler sets mapped since the last unmap_all, the empty bus among them.
    static constexpr int device_capacity = 256;

    PortBus();
    void map(uint16_t first, uint16_t count, PortDevice device) override;
    void map(uint16_t first, uint16_t count, PortReader read, PortWriter write) override;
    void unmap(uint16_t first, uint16_t count) override;
    void unmap_all();

    // The devices' handlers lie in the bus itself, a table for each part,
    // so an access is a load of the owner, of the chip and the jump.
    uint8_t read(uint16_t port) const {
        const uint8_t owner = owner_[port];
        return reads_[owner](port, chips_[owner]);
    }
    void write(uint16_t port, uint8_t value) const {
        const uint8_t owner = owner_[port];
        writes_[owner](port, value, chips_[owner]);
    }

private:
    static constexpr int port_count = 0x10000;
    // Handlers given as std::function, called through a PortDevice.
    struct Functions {
        PortReader read;
        PortWriter write;
    };
    void own(uint16_t first, uint16_t count, uint8_t owner);

    // The device of each port; device 0 is the empty bus: reads 0xFF,
    // ignores writes.
    std::array<uint8_t, port_count> owner_{};
    std::array<void*, device_capacity> chips_{};
    std::array<decltype(PortDevice::read), device_capacity> reads_{};
    std::array<decltype(PortDevice::write), device_capacity> writes_{};
    int devices_used_ = 0;
    std::deque<Functions> functions_;
};

// The bus a port access of the program goes straight to, or null when it
// takes the machine's bracketed way: the machine's own while the CPU
// delivers an interrupt and nothing observes the accesses (the CPU keeps
// it, as a processor keeps its state), so the access tests one word.
extern std::atomic<const PortBus*> direct_port_bus;

}  // namespace sbsim
