// How the simulated chips meet the port bus.  Beyond it the chips are wired
// to each other directly, as on the board, and call each other without a
// virtual call: the card asks the DMA controller (dma8237.h) for bytes and
// raises a line on the interrupt controllers (pic8259.h); the sound unit
// asks the CPU (cpu.h) to deliver, or in real time to bring the card up to
// date first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace sbsim {

// ISA I/O space.  A port with no device reads 0xFF and ignores writes.
using PortReader = std::function<uint8_t(uint16_t port)>;
using PortWriter = std::function<void(uint16_t port, uint8_t value)>;

// A chip's port handlers as plain functions of the chip, so that an access
// costs one indirect call: `of<Chip, &Chip::read, &Chip::write>(chip)`.  The
// chip comes last, so the port and the value stay where the program's access
// put them.
struct PortDevice {
    void* chip = nullptr;
    uint8_t (*read)(uint16_t port, void* chip) = nullptr;
    void (*write)(uint16_t port, uint8_t value, void* chip) = nullptr;

    template <typename Chip, uint8_t (Chip::*Read)(uint16_t), void (Chip::*Write)(uint16_t, uint8_t)>
    static PortDevice of(Chip* chip) {
        return {chip, [](uint16_t port, void* c) { return (static_cast<Chip*>(c)->*Read)(port); },
                [](uint16_t port, uint8_t value, void* c) { (static_cast<Chip*>(c)->*Write)(port, value); }};
    }
};

class PortSpace {
public:
    virtual ~PortSpace() = default;
    virtual void map(uint16_t first, uint16_t count, PortDevice device) = 0;
    // Handlers of any kind (a test's fake device): a call more per access.
    virtual void map(uint16_t first, uint16_t count, PortReader read, PortWriter write) = 0;
    virtual void unmap(uint16_t first, uint16_t count) = 0;
};

// What the CPU calls when it services time (real-time mode: from the signal
// entry or at the end of a port access; stepped mode: never).  The card's
// clock brings the card up to the present, which may raise interrupts.
using ServiceHook = std::function<void()>;

}  // namespace sbsim
