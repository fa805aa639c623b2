// The driver at port level, in stepped mode: what install and uninstall send
// in every output mode, the rate limits, the interrupt line's vector and
// masks, the DOS buffer's placement, and the block service's own writes.
#include <gtest/gtest.h>

#include <cstring>

#include "driver_support.h"

using namespace drvtest;

namespace {

constexpr uint16_t base_port = 0x220;
constexpr uint16_t dsp_write = base_port + 0xC;
constexpr uint16_t dsp_status = base_port + 0xE;
constexpr uint16_t dsp_reset = base_port + 0x6;
constexpr uint16_t mixer_address = base_port + 0x4;
constexpr uint16_t mixer_data = base_port + 0x5;

bool is_dsp_write(uint16_t port) { return port == dsp_write; }

// Everything install sends from the time constant on: DSP bytes, mixer and
// DMA writes, in program order.
std::vector<Access> output_start_writes()
{
    std::vector<Access> all = filtered_trace([](uint16_t p) {
        return p == dsp_write || p == mixer_address || p == mixer_data || is_dma_port(p);
    });
    // Detection ends with 0xF2 (the probe interrupt); install follows.
    size_t from = 0;
    for (size_t i = 0; i < all.size(); i++)
        if (all[i] == W(dsp_write, 0xF2)) from = i + 1;
    return std::vector<Access>(all.begin() + long(from), all.end());
}

uint8_t mixer_register(uint8_t reg)
{
    port_write_byte(mixer_address, reg);
    return port_read_byte(mixer_data);
}

// The value the program read from the mixer's data port during install.
int mixer_value_read()
{
    for (const sbsim::PortAccess& a : sbsim::port_trace())
        if (!a.write && a.port == mixer_data) return a.value;
    return -1;
}

struct ModeCase {
    uint16_t dsp;
    int rate;
    int frequency;         // sb_sample_frequency after install: the rate the card plays
    uint8_t time_constant; // the byte after 0x40
    uint8_t dma_mode;      // 0x48 single-cycle, 0x58 auto-initialise
    int dma_count;
    std::vector<uint8_t> start; // DSP bytes that start output
    bool sb_pro_mixer;
    int card_rate;         // frames per second the card plays
    int channels;
};

// Time constants, counts and commands as the driver's mode table gives them.
const std::vector<ModeCase> mode_cases = {
    {0x105, 11025, 11111, 166, 0x48, 23, {0x14, 0x17, 0x00}, false, 11111, 1},
    {0x200, 11025, 11111, 166, 0x58, 47, {0x48, 0x17, 0x00, 0x1C}, false, 11111, 1},
    {0x201, 11025, 11111, 166, 0x58, 47, {0x48, 0x17, 0x00, 0x1C}, false, 11111, 1},
    {0x202, 11025, 11111, 166, 0x58, 47, {0x48, 0x17, 0x00, 0x1C}, false, 11111, 1},
    {0x203, 11025, 10989, 165, 0x58, 47, {0x48, 0x17, 0x00, 0x90}, false, 10989, 1},
    // SB Pro: the constant is the high-speed one for twice the rate (44100 -> 233).
    {0x302, 22050, 21739, 233, 0x58, 95, {0x48, 0x2F, 0x00, 0x90}, true, 21739, 2},
    {0x405, 11025, 10989, 165, 0x58, 95, {0xC4, 0x20, 0x2F, 0x00}, false, 10989, 2},
};

TEST(DriverInstall, SendsEachModesStartSequence)
{
    for (const ModeCase& c : mode_cases) {
        SCOPED_TRACE("DSP " + version_name(c.dsp));
        fresh_machine(card_with(c.dsp));
        sbsim::capture_to_memory(true);
        sbsim::trace_ports(true);
        ASSERT_EQ(sb_install_driver(c.rate), 0) << sb_driver_error;
        EXPECT_EQ(sb_sample_frequency, c.frequency);
        EXPECT_EQ(sb_currentBlock, 0);

        uint32_t base = sb_dmaBufferLinearAddress[0];
        EXPECT_EQ(sb_dmaBufferLinearAddress[1], base + 48);
        EXPECT_EQ(sb_miniDMABufferAddress[0], base);
        EXPECT_EQ(sb_miniDMABufferAddress[1], base + 24);

        std::vector<Access> expected = {W(dsp_write, 0x40), W(dsp_write, c.time_constant),
                                        W(dsp_write, 0xD1)};
        int old_mixer = mixer_value_read();
        if (c.sb_pro_mixer) {
            ASSERT_GE(old_mixer, 0) << "mixer register 0x0E was not read";
            for (Access a : {W(mixer_address, 0x0E), W(mixer_address, 0x0E),
                             W(mixer_data, uint8_t(old_mixer | 0x22))})
                expected.push_back(a);
        } else {
            EXPECT_EQ(old_mixer, -1) << "mixer touched outside SB Pro mode";
        }
        for (Access a : dma_program(1, c.dma_mode, base, c.dma_count)) expected.push_back(a);
        for (uint8_t b : c.start) expected.push_back(W(dsp_write, b));
        std::vector<Access> got = output_start_writes();
        EXPECT_EQ(got, expected) << "got     " << describe(got) << "\nexpected" << describe(expected);

        sbsim::trace_ports(false);
        if (c.sb_pro_mixer) {
            EXPECT_EQ(mixer_register(0x0E), uint8_t(old_mixer | 0x22));
        }
        // The card plays what was set up, at the rate the constant gives.
        EXPECT_EQ(sbsim::step_blocks(4), 4);
        sbsim::Counters counters = sbsim::counters();
        EXPECT_EQ(counters.dsp_commands_ignored, 0u);
        EXPECT_EQ(counters.unsupported, 0u);
        EXPECT_EQ(counters.stray_vectors, 0u);
        sbsim::Capture capture = sbsim::captured();
        EXPECT_EQ(capture.channels, c.channels);
        EXPECT_NEAR(capture.rate, c.card_rate, 1);
        EXPECT_EQ(capture.rate, sb_sample_frequency);

        sb_uninstall_driver();
        if (c.sb_pro_mixer) {
            EXPECT_EQ(mixer_register(0x0E), uint8_t(old_mixer));
        }
    }
}

struct ClampCase {
    uint16_t dsp;
    int rate;
    int frequency;
    uint8_t time_constant;
};

// 5000 Hz at least; caps 22222 (to 2.02), 45454 (high speed, DSP 4), 22727
// (SB Pro, whose constant is for twice the rate).  The frequency kept is the
// one the constant gives: 30000 asked in high speed is 1000000 / 34 = 29411.
const std::vector<ClampCase> clamp_cases = {
    {0x200, 4000, 5000, 56},   {0x200, 30000, 22222, 211}, {0x200, 50000, 22222, 211},
    {0x203, 4000, 5000, 56},   {0x203, 30000, 29411, 222}, {0x203, 50000, 45454, 234},
    {0x302, 4000, 5000, 156},  {0x302, 30000, 22727, 234}, {0x302, 50000, 22727, 234},
    {0x405, 4000, 5000, 56},   {0x405, 30000, 29411, 222}, {0x405, 50000, 45454, 234},
};

TEST(DriverInstall, ClampsTheRateToTheMode)
{
    for (const ClampCase& c : clamp_cases) {
        SCOPED_TRACE("DSP " + version_name(c.dsp) + " at " + std::to_string(c.rate));
        fresh_machine(card_with(c.dsp));
        sbsim::trace_ports(true);
        ASSERT_EQ(sb_install_driver(c.rate), 0) << sb_driver_error;
        EXPECT_EQ(sb_sample_frequency, c.frequency);
        std::vector<Access> got = output_start_writes();
        ASSERT_GE(got.size(), 2u);
        EXPECT_EQ(got[0], W(dsp_write, 0x40));
        EXPECT_EQ(got[1], W(dsp_write, c.time_constant));
        sb_uninstall_driver();
    }
}

struct StopCase {
    uint16_t dsp;
    std::vector<uint8_t> dsp_bytes; // DSP bytes of uninstall (0xE1 is the reset's version query)
    bool mixer_restore;
};

const std::vector<StopCase> stop_cases = {
    {0x105, {0xD0, 0xE1, 0xD3}, false},       {0x200, {0xDA, 0xD0, 0xE1, 0xD3}, false},
    {0x201, {0xD0, 0xE1, 0xD3}, false},       {0x202, {0xD0, 0xE1, 0xD3}, false},
    {0x203, {0xE1, 0xD3}, false},             {0x302, {0xE1, 0xD3}, true},
    {0x405, {0xE1, 0xD3}, false},
};

TEST(DriverUninstall, StopsEachModeAndGivesEverythingBack)
{
    for (const StopCase& c : stop_cases) {
        SCOPED_TRACE("DSP " + version_name(c.dsp));
        fresh_machine(card_with(c.dsp));
        uint8_t master = sbsim::pic_mask(0), slave = sbsim::pic_mask(1);
        ASSERT_EQ(sb_install_driver(11025), 0) << sb_driver_error;
        EXPECT_EQ(sbsim::step_blocks(3), 3);
        sbsim::trace_ports(true);
        sbsim::clear_port_trace();
        sb_uninstall_driver();
        sbsim::trace_ports(false);

        std::vector<Access> expected;
        for (uint8_t b : c.dsp_bytes) expected.push_back(W(dsp_write, b));
        std::vector<Access> got = filtered_trace(is_dsp_write);
        EXPECT_EQ(got, expected) << "got " << describe(got);
        std::vector<Access> resets = filtered_trace([](uint16_t p) { return p == dsp_reset; });
        EXPECT_EQ(resets, (std::vector<Access>{W(dsp_reset, 1), W(dsp_reset, 0)}));
        std::vector<Access> mixer = filtered_trace(
            [](uint16_t p) { return p == mixer_address || p == mixer_data; });
        if (c.mixer_restore) {
            ASSERT_EQ(mixer.size(), 2u);
            EXPECT_EQ(mixer[0], W(mixer_address, 0x0E));
        } else {
            EXPECT_TRUE(mixer.empty()) << describe(mixer);
        }
        EXPECT_TRUE(filtered_trace(is_dma_port).empty()) << "uninstall touched the DMA controller";

        EXPECT_EQ(sbsim::pic_mask(0), master);
        EXPECT_EQ(sbsim::pic_mask(1), slave);
        EXPECT_TRUE(sbsim::vector_is_default(0x0D));
        EXPECT_EQ(sbsim::wrappers_held(), 0);
        EXPECT_EQ(sbsim::dos_blocks_held(), 0);
        EXPECT_EQ(sb_driver_installed, 0);
        // Output has stopped: nothing more is played or raised.
        EXPECT_EQ(sbsim::step_blocks(2), 0);
    }
}

// Uninstall with no driver installed touches no port, vector, wrapper or
// DOS block: the masks found at boot stay, whatever came before.
TEST(DriverUninstall, WithoutAnInstallChangesNothing)
{
    struct Case {
        const char* name;
        void (*before)();
    } cases[] = {
        {"never installed", [] {}},
        {"after a failed detection", [] {
             sbsim::reset_machine(sbsim::CardConfig{.present = false});
             sbsim::set_clock_mode(sbsim::ClockMode::stepped);
             EXPECT_NE(sb_install_driver(11025), 0);
         }},
        {"after a failed lock", [] {
             sbsim::fail_nth(sbsim::Fault::lock, 1);
             EXPECT_NE(sb_install_driver(11025), 0);
             sbsim::fail_nth(sbsim::Fault::lock, 0);
         }},
        {"a second time", [] {
             ASSERT_EQ(sb_install_driver(11025), 0) << sb_driver_error;
             EXPECT_EQ(sbsim::step_blocks(2), 2);
             sb_uninstall_driver();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh_machine(card_with(0x405));
        c.before();
        uint8_t master = sbsim::pic_mask(0), slave = sbsim::pic_mask(1);
        int wrappers = sbsim::wrappers_held(), blocks = sbsim::dos_blocks_held();
        sbsim::trace_ports(true);
        sbsim::clear_port_trace();
        sb_uninstall_driver();
        sbsim::trace_ports(false);
        EXPECT_TRUE(filtered_trace([](uint16_t) { return true; }).empty())
            << describe(filtered_trace([](uint16_t) { return true; }));
        EXPECT_EQ(sbsim::pic_mask(0), master);
        EXPECT_EQ(sbsim::pic_mask(1), slave);
        for (int vector = 0; vector < 256; vector++)
            EXPECT_TRUE(sbsim::vector_is_default(vector)) << "vector " << vector;
        EXPECT_EQ(sbsim::wrappers_held(), wrappers);
        EXPECT_EQ(sbsim::dos_blocks_held(), blocks);
    }
}

struct LineCase {
    int irq;
    int vector;
    uint8_t master_cleared; // bits install clears at 0x21
    uint8_t slave_cleared;  // and at 0xA1
};

const std::vector<LineCase> line_cases = {
    {2, 0x0A, 0x04, 0x00}, {3, 0x0B, 0x08, 0x00}, {5, 0x0D, 0x20, 0x00},
    {7, 0x0F, 0x80, 0x00}, {10, 0x72, 0x04, 0x04},
};

TEST(DriverInstall, TakesTheCardsLineAndGivesItBack)
{
    for (const LineCase& c : line_cases) {
        SCOPED_TRACE("line " + std::to_string(c.irq));
        fresh_machine(card_with(0x201, c.irq));
        uint8_t master = sbsim::pic_mask(0), slave = sbsim::pic_mask(1);
        ASSERT_EQ(sb_install_driver(11025), 0) << sb_driver_error;
        EXPECT_TRUE(sbsim::vector_is_live_wrapper(c.vector));
        EXPECT_EQ(sbsim::pic_mask(0), uint8_t(master & ~c.master_cleared));
        EXPECT_EQ(sbsim::pic_mask(1), uint8_t(slave & ~c.slave_cleared));

        // Blocks arrive through that vector and each is served in time.
        EXPECT_EQ(sbsim::step_blocks(6), 6);
        EXPECT_EQ(sb_currentBlock, 0);
        sbsim::Counters counters = sbsim::counters();
        EXPECT_GE(counters.interrupts_delivered, 6u);
        EXPECT_EQ(counters.late_blocks, 0u);
        EXPECT_EQ(counters.stray_vectors, 0u);

        sb_uninstall_driver();
        EXPECT_TRUE(sbsim::vector_is_default(c.vector));
        EXPECT_EQ(sbsim::pic_mask(0), master);
        EXPECT_EQ(sbsim::pic_mask(1), slave);
    }
}

// A channel chosen with sb_change_dma_channel is the one programmed; one the
// first controller does not have is refused before anything is programmed.
TEST(DriverInstall, ProgramsTheChosenDmaChannel)
{
    for (int channel : {0, 3}) {
        SCOPED_TRACE("channel " + std::to_string(channel));
        fresh_machine(card_with(0x201, 5, channel));
        sb_change_dma_channel(channel);
        sbsim::trace_ports(true);
        ASSERT_EQ(sb_install_driver(11025), 0) << sb_driver_error;
        std::vector<Access> dma = filtered_trace(is_dma_port);
        EXPECT_EQ(dma, dma_program(channel, 0x58, sb_miniDMABufferAddress[0], 47)) << describe(dma);
        sbsim::trace_ports(false);
        EXPECT_EQ(sbsim::step_blocks(3), 3);
        sb_uninstall_driver();
    }

    fresh_machine(card_with(0x201));
    uint8_t master = sbsim::pic_mask(0), slave = sbsim::pic_mask(1);
    sb_change_dma_channel(5);
    sbsim::trace_ports(true);
    EXPECT_EQ(sb_install_driver(11025), 5);
    EXPECT_STREQ(sb_driver_error, "Incorrect DMA channel specified in BLASTER environment variable!");
    EXPECT_TRUE(filtered_trace(is_dma_port).empty()) << describe(filtered_trace(is_dma_port));
    EXPECT_EQ(sbsim::dos_blocks_held(), 0);
    EXPECT_EQ(sbsim::wrappers_held(), 0);
    EXPECT_EQ(sbsim::pic_mask(0), master);
    EXPECT_EQ(sbsim::pic_mask(1), slave);
    sb_change_dma_channel(1);
}

TEST(DriverInstall, SkipsADosBlockThatCrossesA64KPage)
{
    fresh_machine(card_with(0x201));
    // The first free block starts 48 bytes below 0x20000.
    sbsim::set_dos_alloc_start(uint16_t((0x20000 - 48) / 16));
    ASSERT_EQ(sb_install_driver(11025), 0) << sb_driver_error;
    uint32_t base = sb_dmaBufferLinearAddress[0];
    EXPECT_NE(base, uint32_t(0x20000 - 48));
    EXPECT_EQ(base >> 16, (base + 95) >> 16) << "buffer crosses a page at " << base;
    EXPECT_EQ(sbsim::dos_blocks_held(), 1) << "the crossing block was not given back";
    sb_uninstall_driver();
    EXPECT_EQ(sbsim::dos_blocks_held(), 0);
}

// ---- the block service ------------------------------------------------------

struct ServiceCase {
    uint16_t dsp;
    int irq;
};

TEST(BlockService, RestartsSingleCycleAndEndsTheInterrupt)
{
    const std::vector<ServiceCase> cases = {{0x105, 5}, {0x105, 10}, {0x201, 5},
                                            {0x203, 7}, {0x302, 5},  {0x405, 10}};
    for (const ServiceCase& c : cases) {
        SCOPED_TRACE("DSP " + version_name(c.dsp) + " line " + std::to_string(c.irq));
        fresh_machine(card_with(c.dsp, c.irq));
        ASSERT_EQ(sb_install_driver(11025), 0) << sb_driver_error;
        uint32_t base = sb_miniDMABufferAddress[0];
        sbsim::trace_ports(true);
        for (int block = 1; block <= 2; block++) {
            sbsim::clear_port_trace();
            ASSERT_EQ(sbsim::step_blocks(1), 1);
            std::vector<Access> expected;
            if (c.dsp < 0x200) {
                // The half filled by the previous interrupt: half 1 first.
                uint32_t half = block == 1 ? base + 24 : base;
                expected = dma_program(1, 0x48, half, 23);
                for (uint8_t b : {0x14, 0x17, 0x00}) expected.push_back(W(dsp_write, b));
            }
            expected.push_back(R(dsp_status));
            expected.push_back(W(0x20, 0x20));
            expected.push_back(W(0xA0, 0x20));
            std::vector<Access> got = filtered_trace([](uint16_t) { return true; }, dsp_status);
            EXPECT_EQ(got, expected) << "block " << block << "\ngot     " << describe(got)
                                     << "\nexpected" << describe(expected);
        }
        sbsim::trace_ports(false);
        sb_uninstall_driver();
    }
}

// Accumulator values -5, 0, 128, 255, 256 and 300 (128 plus the two samples'
// frames) come out as 0, 0, 128, 255, 255 and 255.
TEST(BlockService, ClipsTheMixIntoTheCapture)
{
    const std::vector<uint8_t> expected = {0, 0, 128, 255, 255, 255};
    for (uint16_t dsp : {uint16_t(0x201), uint16_t(0x405)}) {
        SCOPED_TRACE("DSP " + version_name(dsp));
        fresh_machine(card_with(dsp));
        sbsim::capture_to_memory(true);
        TestSample a({-128, -128, 0, 127, 127, 127});
        TestSample b({-5, 0, 0, 0, 1, 45});
        ASSERT_EQ(sb_install_driver(11025), 0) << sb_driver_error;
        sb_mix_sample(&a.record);
        sb_mix_sample(&b.record);
        ASSERT_EQ(sbsim::step_blocks(5), 5);
        sb_uninstall_driver();

        sbsim::Capture capture = sbsim::captured();
        const int channels = dsp >= 0x300 ? 2 : 1;
        ASSERT_EQ(capture.channels, channels);
        // The buffer's first two blocks, then the mixed block, then silence.
        ASSERT_GE(capture.bytes.size(), 5 * 24 * size_t(channels));
        for (size_t i = 0; i < capture.bytes.size(); i++) {
            size_t frame = i / size_t(channels);
            uint8_t want = frame >= 48 && frame < 48 + expected.size() ? expected[frame - 48] : 128;
            ASSERT_EQ(capture.bytes[i], want) << "capture byte " << i;
        }
    }
}

// Each interrupt fills the half that has just played: halves 0, 1, 0, ...;
// stereo places left bytes at even and right bytes at odd offsets.
TEST(BlockService, FillsTheHalfThatHasJustPlayed)
{
    for (uint16_t dsp : {uint16_t(0x201), uint16_t(0x405)}) {
        SCOPED_TRACE("DSP " + version_name(dsp));
        const bool stereo = dsp >= 0x300;
        const size_t half_bytes = stereo ? 48 : 24;
        fresh_machine(card_with(dsp));
        // Block k of the sample holds frames of 10 * (k + 1), left only.
        std::vector<int8_t> frames;
        for (int k = 0; k < 4; k++) frames.insert(frames.end(), 24, int8_t(10 * (k + 1)));
        TestSample tone(frames, 32, 0);
        ASSERT_EQ(sb_install_driver(11025), 0) << sb_driver_error;
        uint8_t* buffer = sbsim::conventional_memory() + sb_dmaBufferLinearAddress[0];
        std::memset(buffer, 0x55, 96);
        sb_mix_sample(&tone.record);

        int latest[2] = {-1, -1}; // the block last written into each half
        for (int block = 0; block < 3; block++) {
            SCOPED_TRACE("interrupt " + std::to_string(block + 1));
            ASSERT_EQ(sbsim::step_blocks(1), 1);
            latest[block % 2] = block;
            EXPECT_EQ(sb_currentBlock, (block + 1) % 2);
            for (size_t i = 0; i < 96; i++) {
                size_t half = i / half_bytes;
                uint8_t want = 0x55;
                if (half < 2 && latest[half] >= 0) {
                    int value = 10 * (latest[half] + 1);
                    // Mono plays the average volume, 16: half the value.
                    want = stereo ? uint8_t(i % 2 == 0 ? 128 + value : 128) : uint8_t(128 + value / 2);
                }
                ASSERT_EQ(buffer[i], want) << "buffer byte " << i;
            }
        }
        sb_uninstall_driver();
    }
}

}  // namespace
