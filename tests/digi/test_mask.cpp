// Foreground changes to the slots and the queue appear to the block
// interrupt as one step: with a driver installed, the card's line is masked
// at its 8259 around each change and the mask restored exactly as found.
// A real block interrupt of the simulated card is forced in the middle of
// the change; it must arrive only after the restore and see all of it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <memory>
#include <vector>

#include "digi_support.h"
#include "platform.h"

using namespace digitest;

namespace {

struct Seen {
    int deliveries = 0;
    int numInMix = -1;
    int numInQueue = -1;
    std::vector<sb_sample*> slots;
    bool line_masked = false;  // the card's mask bit at delivery
};

Seen seen;
int card_irq;

// A silent sample of 100 frames.
struct Voice {
    std::vector<int8_t> data = std::vector<int8_t>(100, 0);
    sb_sample record{};
    Voice()
    {
        record.data = data.data();
        record.length = int32_t(data.size());
        record.leftVolume = record.rightVolume = 32;
    }
};

void acknowledge()
{
    port_read_byte(sb_info.readStatusPort);
    if (card_irq >= 8) port_write_byte(0xA0, 0x20);
    port_write_byte(0x20, 0x20);
}

// The test's stand-in for the driver's block service: records what it sees.
void block_service()
{
    seen.deliveries++;
    seen.numInMix = sb_numInMix;
    seen.numInQueue = sb_numInQueue;
    seen.slots.clear();
    for (int i = 0; i < sb_numInMix; ++i) seen.slots.push_back(sb_mix[i].sample);
    int controller = card_irq < 8 ? 0 : 1;
    seen.line_masked = (sbsim::pic_mask(controller) >> (card_irq & 7)) & 1;
    acknowledge();
}

// A card at 0x220 with DSP 2.01 playing auto-initialised 8-bit output of
// 24-byte blocks, its interrupt routed to block_service and unmasked, the
// other mask bits set to a pattern that must survive.
class Mask : public ::testing::TestWithParam<int> {
protected:
    _go32_dpmi_seginfo wrapper{};
    int selector = 0;

    void SetUp() override
    {
        card_irq = GetParam();
        sbsim::CardConfig card;
        card.irq = card_irq;
        card.dsp_version = 0x201;
        fresh_machine(card);
        seen = Seen{};
        sb_info = sb_card_info{};
        sb_info.resetPort = 0x226;
        sb_info.readDataPort = 0x22A;
        sb_info.writePort = 0x22C;
        sb_info.readStatusPort = 0x22E;
        sb_info.irq = card_irq;
        sb_info.dmaChannel = 1;
        ASSERT_EQ(sb_digi_initialize(), 0);

        wrapper.pm_offset = reinterpret_cast<uintptr_t>(&block_service);
        wrapper.pm_selector = code_selector;
        ASSERT_EQ(_go32_dpmi_allocate_iret_wrapper(&wrapper), 0);
        __dpmi_paddr vector{wrapper.pm_offset, wrapper.pm_selector};
        int number = card_irq < 8 ? 8 + card_irq : 0x70 + card_irq - 8;
        ASSERT_EQ(__dpmi_set_protected_mode_interrupt_vector(number, &vector), 0);
        // Unmask the card's line (and the cascade for the second 8259),
        // with odd bits elsewhere that the masking must leave alone.
        if (card_irq < 8) {
            port_write_byte(0x21, uint8_t(0xA9 & ~(1 << card_irq)));
        } else {
            port_write_byte(0x21, 0xA9 & ~0x04);
            port_write_byte(0xA1, uint8_t(0x56 & ~(1 << (card_irq - 8))));
        }

        int segment = __dpmi_allocate_dos_memory(6, &selector);
        ASSERT_GT(segment, 0);
        ASSERT_EQ(sb_dspReset(), 1);
        sb_dspSetTimeConstant(11025);
        sb_dma8bitReadAI(uint32_t(segment) * 16, 47);
        sb_dspStartDMATransferAI(23);
        ASSERT_EQ(sbsim::step_blocks(1), 1);
        ASSERT_EQ(seen.deliveries, 1) << "the card's interrupt does not reach the stand-in service";
        seen = Seen{};
        sb_driver_installed = 1;
    }

    void TearDown() override
    {
        sbsim::set_port_hook({});
        sb_driver_installed = 0;
        sb_dspReset();
        std::free(sb_mixing_buffer);
        sb_mixing_buffer = sb_left_buffer = sb_right_buffer = nullptr;
    }

    uint16_t mask_port() const { return card_irq < 8 ? 0x21 : 0xA1; }
    uint8_t card_bit() const { return uint8_t(1 << (card_irq & 7)); }

    // Runs `change` with a block interrupt forced right after the write that
    // masks the card's line; returns the mask byte as it was before.
    uint8_t run_with_forced_interrupt(const std::function<void()>& change)
    {
        uint8_t before = sbsim::pic_mask(card_irq < 8 ? 0 : 1);
        seen = Seen{};
        bool forced = false;
        sbsim::set_port_hook([&](const sbsim::PortAccess& access) {
            if (!forced && access.write && access.port == mask_port() && (access.value & card_bit())) {
                forced = true;
                EXPECT_EQ(sbsim::step_blocks(1), 1);
                EXPECT_EQ(seen.deliveries, 0) << "delivered while the line was masked";
            }
        });
        change();
        sbsim::set_port_hook({});
        EXPECT_TRUE(forced) << "the change never masked the card's line";
        EXPECT_EQ(seen.deliveries, 1) << "the forced interrupt was not delivered after the change";
        EXPECT_FALSE(seen.line_masked);
        EXPECT_EQ(sbsim::pic_mask(card_irq < 8 ? 0 : 1), before) << "mask not restored as found";
        return before;
    }
};

TEST_P(Mask, MixSampleAtAFullTableIsSeenWhole)
{
    std::vector<std::unique_ptr<Voice>> voices;
    std::vector<sb_sample*> records;
    for (int i = 0; i < 17; ++i) {
        voices.push_back(std::make_unique<Voice>());
        records.push_back(&voices.back()->record);
    }
    sb_driver_installed = 0;
    for (int i = 0; i < 16; ++i) sb_mix_sample(records[size_t(i)]);
    sb_driver_installed = 1;
    run_with_forced_interrupt([&] { sb_mix_sample(records[16]); });
    EXPECT_EQ(seen.numInMix, 16);
    EXPECT_EQ(seen.slots, std::vector<sb_sample*>(records.begin() + 1, records.end()));
}

TEST_P(Mask, QueueSampleIsSeenWhole)
{
    Voice a, b;
    run_with_forced_interrupt([&] { EXPECT_EQ(sb_queue_sample(&a.record), 0); });
    EXPECT_EQ(seen.numInQueue, 1);
    EXPECT_EQ(seen.slots, std::vector<sb_sample*>{&a.record});
    run_with_forced_interrupt([&] { EXPECT_EQ(sb_queue_sample(&b.record), 0); });
    EXPECT_EQ(seen.numInQueue, 2);
    EXPECT_EQ(seen.numInMix, 1);
}

TEST_P(Mask, NothingIsMaskedWithoutADriver)
{
    Voice a;
    sb_driver_installed = 0;
    sbsim::trace_ports(true);
    sbsim::clear_port_trace();
    sb_mix_sample(&a.record);
    sb_queue_sample(&a.record);
    EXPECT_TRUE(sbsim::port_trace().empty());
    sbsim::trace_ports(false);
}

INSTANTIATE_TEST_SUITE_P(Lines, Mask, ::testing::Values(5, 7, 10));

// The times a queued sample ended with nothing queued behind it.
std::atomic<int> queue_ran_dry{0};
void count_dry_queue()
{
    if (sb_numInQueue == 1) ++queue_ran_dry;
}

// Real time: the usual top-up loop masks the card's line around every call,
// so the card's clock often finds the line masked when a block ends.  As on
// a PC, where a mask held for a few port accesses never spans a block, no
// block may come late: a ramp queued back to back plays unbroken while the
// queue holds one.  A host that keeps the loop off the processor for as long
// as the queue's 16 ramps play lets the queue run dry, which the ramp's end
// callback sees; each time leaves one stretch of silence between whole ramps.
TEST(MaskInRealTime, TopUpLoopPlaysEveryBlockInTime)
{
    struct Row {
        const char* name;
        uint16_t dsp;
        int rate;
        int seconds;
    };
    const Row rows[] = {
        {"DSP 4.05 stereo at 44100 Hz", 0x405, 44100, 3},
        {"DSP 2.01 mono at 22050 Hz", 0x201, 22050, 2},
    };
    // 256 frames whose output bytes count 0, 1, ... 255 at unity volume.
    std::vector<int8_t> data;
    for (int i = 0; i < 256; ++i) data.push_back(int8_t(i - 128));
    sb_sample ramp{data.data(), int32_t(data.size()), 0, 0, 32, 32, count_dry_queue};

    for (const Row& row : rows) {
        sbsim::CardConfig card;
        card.dsp_version = row.dsp;
        fresh_machine(card);
        sbsim::capture_to_memory(true);
        sbsim::set_clock_mode(sbsim::ClockMode::real_time);
        queue_ran_dry = 0;
        ASSERT_EQ(sb_install_driver(row.rate), 0) << row.name << ": " << sb_driver_error;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(row.seconds);
        while (std::chrono::steady_clock::now() < until) {
            while (sb_queue_sample(&ramp) == SB_QUEUE_FULL) {
            }
        }
        sb_uninstall_driver();
        sbsim::set_clock_mode(sbsim::ClockMode::stepped);

        const sbsim::Counters c = sbsim::counters();
        const sbsim::Capture capture = sbsim::captured();
        EXPECT_EQ(c.late_blocks, 0u) << row.name;
        EXPECT_GT(c.held_blocks, 0u) << row.name << ": the clock never found the line masked at a block end";
        EXPECT_EQ(c.interrupts_delivered, c.interrupts_raised) << row.name;
        EXPECT_EQ(c.deliveries_inside_port_access, 0u) << row.name;
        EXPECT_EQ(c.unsupported, 0u) << row.name;

        // From the ramp's first frame on (the first two blocks are what the
        // DMA buffer held), every frame is the one before plus one.
        const size_t channels = size_t(capture.channels);
        Bytes left;
        for (size_t i = 0; i + channels <= capture.bytes.size(); i += channels) {
            if (channels == 2) {
                ASSERT_EQ(capture.bytes[i], capture.bytes[i + 1]) << row.name << ", frame " << i / 2;
            }
            left.push_back(capture.bytes[i]);
        }
        size_t start = 0;
        while (start + 1 < left.size() && !(left[start] == 0 && left[start + 1] == 1)) ++start;
        ASSERT_GT(left.size() - start, size_t(row.rate) * size_t(row.seconds) / 2) << row.name << ": the ramp hardly played";
        size_t breaks = 0, silences = 0;
        std::ostringstream first;
        for (size_t i = start + 1; i < left.size(); ++i) {
            if (left[i] == uint8_t(left[i - 1] + 1)) continue;
            if (left[i - 1] == 255 && left[i] == 128) {  // after a whole ramp, silence up to the next
                size_t end = i;
                while (end < left.size() && left[end] == 128) ++end;
                if (end == left.size() || left[end] == 0) {
                    ++silences;
                    i = end;
                    continue;
                }
            }
            if (breaks++ == 0) first << "frame " << i << ": " << int(left[i - 1]) << " then " << int(left[i]);
        }
        EXPECT_EQ(breaks, 0u) << row.name << ", first break at " << first.str();
        EXPECT_LE(silences, size_t(queue_ran_dry.load())) << row.name << ": silence while the queue held a ramp";
    }
}

}  // namespace
