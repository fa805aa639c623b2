// The narrow interfaces through which the simulated chips meet.  Each chip
// knows only these: the card asks the DMA controller for bytes and raises a
// line on the interrupt controllers; the CPU asks the clock to bring the card
// up to date before it delivers interrupts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace sbsim {

// ISA I/O space.  A port with no device reads 0xFF and ignores writes.
using PortReader = std::function<uint8_t(uint16_t port)>;
using PortWriter = std::function<void(uint16_t port, uint8_t value)>;

// A chip's port handlers as plain functions of the chip, so that an access
// costs one indirect call: `of<Chip, &Chip::read, &Chip::write>(chip)`.
struct PortDevice {
    void* chip = nullptr;
    uint8_t (*read)(void* chip, uint16_t port) = nullptr;
    void (*write)(void* chip, uint16_t port, uint8_t value) = nullptr;

    template <typename Chip, uint8_t (Chip::*Read)(uint16_t), void (Chip::*Write)(uint16_t, uint8_t)>
    static PortDevice of(Chip* chip) {
        return {chip, [](void* c, uint16_t port) { return (static_cast<Chip*>(c)->*Read)(port); },
                [](void* c, uint16_t port, uint8_t value) { (static_cast<Chip*>(c)->*Write)(port, value); }};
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

// The device side of one 8237 channel: a memory-to-device ("read") transfer
// hands over one byte per request.  False when the channel is masked, at
// terminal count without auto-initialise, or not programmed for a read.
// `terminal_count` is set when this byte was the last of the programmed count.
class DmaDevicePort {
public:
    virtual ~DmaDevicePort() = default;
    virtual bool request_byte(int channel, uint8_t& byte, bool& terminal_count) = 0;
    // Bytes the channel would now give one by one without a wrap or a
    // refusal, the byte at terminal count the last of them; take_bytes then
    // moves that many (or fewer) at once, as that many request_byte calls
    // would, and says where they lie in memory (valid until the next store
    // there).  A device without the fast path offers none.
    virtual std::size_t bytes_ready(int /*channel*/) const { return 0; }
    virtual const uint8_t* take_bytes(int /*channel*/, std::size_t /*count*/) { return nullptr; }
};

// Interrupt request lines 0-15 of the 8259 pair (line 2 is the cascade; a
// device on "line 2" of the ISA bus drives master line 2).  Edge-triggered:
// raising a line sets its request bit.
class InterruptLines {
public:
    virtual ~InterruptLines() = default;
    virtual void raise(int line) = 0;
};

// What the CPU calls when it services time (real-time mode: from the signal
// entry or at the end of a port access; stepped mode: never).  The card's
// clock brings the card up to the present, which may raise interrupts.
using ServiceHook = std::function<void()>;

// How a device gets the CPU thread to bring it up to date.  request_service
// is async-signal-safe and may be called from any thread; deliver_pending
// delivers what the interrupt controllers hold, on the calling thread.
// raise_while_serviced: real time with a device, the thread that asks for
// service raises the CPU thread to real-time priority first, and the CPU
// thread drops back once it has brought the device up to date and run the
// handlers, so that the foreground never runs raised.
class ServiceRequester {
public:
    virtual ~ServiceRequester() = default;
    virtual void request_service() = 0;
    virtual void deliver_pending() = 0;
    virtual void raise_while_serviced(bool /*on*/) {}
    // Services the CPU thread ran raised.
    virtual uint64_t raised_services() const { return 0; }
};

}  // namespace sbsim
