// The 8237 driven through its ports exactly as a program programs it, with
// the device side asking for bytes.
#include <gtest/gtest.h>

#include <vector>

#include "chips/dma8237.h"

namespace {

using sbsim::ConventionalMemory;
using sbsim::Dma8237;
using sbsim::PortBus;

// Programs the DMA controller through its port bus and then plays the device, asking for one byte
// at a time until the channel refuses. Rig holds the memory, bus and controller and fills memory
// with a known pattern, so fetched bytes can be compared with the addresses they should come from.
// The tests also check where the terminal count falls, the mask and registers left behind, and the
// count of unsupported uses.
constexpr uint8_t single_cycle_read = 0x48;
// The single-cycle mode plus bit 4, which reloads address and count at the terminal count instead
// of masking the channel.
constexpr uint8_t auto_init_read = 0x58;
// Indexed by channel; the page ports do not follow channel order.
constexpr uint16_t page_port[4] = {0x87, 0x83, 0x81, 0x82};

struct Rig {
    ConventionalMemory memory;
    PortBus bus;
    // Holds on to memory, so it must be declared after it.
    Dma8237 dma{memory};

    Rig() {
        dma.attach(bus);
        // The second term keeps neighbouring 256-byte stretches apart: address 0 holds 0 and
        // address 256 holds 1, where i * 7 alone would give 0 for both.
        for (uint32_t i = 0; i < sbsim::conventional_bytes; ++i)
            memory.write(i, static_cast<uint8_t>(i * 7 + (i >> 8)));
    }

    struct Program {
        int channel = 1;
        uint32_t linear = 0;
        uint16_t count = 0;  // length - 1
        uint8_t mode = single_cycle_read;
        bool unmask = true;
    };
    // The program's sequence: mask, clear flip-flop, mode, address, count, page, unmask.
    void program(const Program& p) {
        const auto n = static_cast<uint8_t>(p.channel);
        // Bit 2 set masks the channel, so it cannot run on half-written registers; the same port
        // with the bit clear unmasks it at the end.
        bus.write(0x0A, n | 4);
        bus.write(0x0C, 0);
        bus.write(0x0B, p.mode | n);
        // The flip-flop sends the first write to the low byte and the second to the high one. For
        // 0x12345 on channel 1, port 2 takes 0x45 then 0x23, and the page port takes 0x01.
        bus.write(static_cast<uint16_t>(n * 2), p.linear & 0xFF);
        bus.write(static_cast<uint16_t>(n * 2), (p.linear >> 8) & 0xFF);
        bus.write(static_cast<uint16_t>(n * 2 + 1), p.count & 0xFF);
        bus.write(static_cast<uint16_t>(n * 2 + 1), p.count >> 8);
        bus.write(page_port[n], (p.linear >> 16) & 0xFF);
        if (p.unmask) bus.write(0x0A, n);
    }

    struct Fetched {
        std::vector<uint8_t> bytes;
        std::vector<size_t> terminal_counts;  // indexes of bytes that ended the count
    };
    // Stops at the first refusal, so fewer than up_to bytes means the channel went quiet by
    // itself.
    Fetched fetch(int channel, size_t up_to) {
        Fetched f;
        for (size_t i = 0; i < up_to; ++i) {
            uint8_t byte = 0;
            bool tc = false;
            if (!dma.request_byte(channel, byte, tc)) break;
            if (tc) f.terminal_counts.push_back(i);
            f.bytes.push_back(byte);
        }
        return f;
    }
    // Reads straight on across 64 KB boundaries, unlike the controller, so a wrapping transfer
    // needs its expectation built from two pieces.
    std::vector<uint8_t> memory_at(uint32_t linear, size_t n) const {
        std::vector<uint8_t> out;
        for (size_t i = 0; i < n; ++i) out.push_back(const_cast<ConventionalMemory&>(memory).read(linear + i));
        return out;
    }
};

TEST(Dma8237, SingleCycleGivesExactlyTheProgrammedBytesThenMasks) {
    Rig rig;
    rig.program({.channel = 1, .linear = 0x12345, .count = 23});
    const auto got = rig.fetch(1, 100);
    EXPECT_EQ(got.bytes, rig.memory_at(0x12345, 24));
    // A count of 23 means 24 bytes, and the terminal count comes with the last of them, index 23.
    EXPECT_EQ(got.terminal_counts, std::vector<size_t>{23});
    EXPECT_TRUE(rig.dma.channel(1).masked);
    EXPECT_EQ(rig.dma.unsupported(), 0u);
}

TEST(Dma8237, AutoInitialiseReloadsAddressAndCount) {
    Rig rig;
    rig.program({.channel = 1, .linear = 0x23450, .count = 23, .mode = auto_init_read});
    const auto got = rig.fetch(1, 72);
    ASSERT_EQ(got.bytes.size(), 72u);
    const auto block = rig.memory_at(0x23450, 24);
    for (int round = 0; round < 3; ++round)
        EXPECT_EQ(std::vector<uint8_t>(got.bytes.begin() + round * 24, got.bytes.begin() + round * 24 + 24), block)
            << "round " << round;
    // Each round of 24 ends the count once, at 23, 23 + 24 and 23 + 48.
    EXPECT_EQ(got.terminal_counts, (std::vector<size_t>{23, 47, 71}));
    EXPECT_FALSE(rig.dma.channel(1).masked);
}

TEST(Dma8237, AddressWrapsInsideItsPage) {
    Rig rig;
    rig.program({.channel = 3, .linear = 0x2FFF0, .count = 31});
    const auto got = rig.fetch(3, 100);
    auto expected = rig.memory_at(0x2FFF0, 16);
    const auto wrapped = rig.memory_at(0x20000, 16);  // same page, not 0x30000
    expected.insert(expected.end(), wrapped.begin(), wrapped.end());
    EXPECT_EQ(got.bytes, expected);
    // The address counter is 16 bits wide and does not carry into the page register.
    EXPECT_EQ(rig.dma.channel(3).page, 0x02);
}

TEST(Dma8237, MaskedOrOtherChannelGivesNothing) {
    Rig rig;
    rig.program({.channel = 1, .linear = 0x1000, .count = 23, .unmask = false});
    EXPECT_TRUE(rig.fetch(1, 10).bytes.empty());
    EXPECT_TRUE(rig.fetch(0, 10).bytes.empty());  // never programmed: masked since reset
    rig.bus.write(0x0A, 1);
    // The refused requests used nothing up: all 24 bytes are still there after unmasking.
    EXPECT_EQ(rig.fetch(1, 100).bytes.size(), 24u);
}

TEST(Dma8237, RegistersReadBackThroughTheFlipFlop) {
    Rig rig;
    rig.program({.channel = 0, .linear = 0x5FF00, .count = 0x0123});
    rig.fetch(0, 3);
    // Without this, the first read below might return a high byte.
    rig.bus.write(0x0C, 0);
    // Three bytes have moved the current address from 0xFF00 to 0xFF03, read low byte first.
    EXPECT_EQ(rig.bus.read(0x00), 0x03);
    EXPECT_EQ(rig.bus.read(0x00), 0xFF);
    EXPECT_EQ(rig.bus.read(0x01), 0x20);  // 0x123 - 3
    EXPECT_EQ(rig.bus.read(0x01), 0x01);
    EXPECT_EQ(rig.bus.read(0x87), 0x05);
    // The base registers keep the programmed values while the current ones move; auto-initialise
    // reloads from them.
    EXPECT_EQ(rig.dma.channel(0).base_address, 0xFF00);
    EXPECT_EQ(rig.dma.channel(0).base_count, 0x0123);
}

TEST(Dma8237, ModesThatAreNotModelledAreCountedAndMoveNothing) {
    struct Row {
        const char* name;
        uint8_t mode;
    };
    const Row rows[] = {
        {"write to memory", 0x44},
        {"verify", 0x40},
        {"demand mode read", 0x08},
        {"block mode read", 0x88},
        {"decrement", 0x68},
    };
    for (const Row& row : rows) {
        // A fresh rig for each row, so the count starts at zero and one mode cannot hide behind
        // another.
        Rig rig;
        rig.program({.channel = 1, .linear = 0x1000, .count = 23, .mode = row.mode});
        // Already 1 before any byte is asked for: programming the mode is enough to be counted.
        EXPECT_EQ(rig.dma.unsupported(), 1u) << row.name;
        EXPECT_TRUE(rig.fetch(1, 10).bytes.empty()) << row.name;
    }
}

TEST(Dma8237, APageAboveTheFirstMegabyteIsCounted) {
    Rig rig;
    rig.program({.channel = 1, .linear = 0x123450, .count = 1});
    // The page byte is 0x12, beyond the first megabyte, yet the transfer is not refused: a count
    // of 1 still yields its two bytes.
    EXPECT_EQ(rig.fetch(1, 10).bytes.size(), 2u);
    EXPECT_EQ(rig.dma.unsupported(), 2u);
}

}  // namespace
