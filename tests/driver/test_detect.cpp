// Card detection: BLASTER cases against placed cards, the port probe, the
// DMA channel given beforehand, and cards that never answer or resources
// that fail.  After every detection the 8259 masks and the probed vectors
// are as they were, and no wrapper is left behind.
#include <gtest/gtest.h>

#include <cstring>

#include "driver_support.h"

using namespace drvtest;

namespace {

constexpr int probed_vectors[] = {0x0A, 0x0B, 0x0D, 0x0F, 0x72};

class DetectTest : public ::testing::Test {
protected:
    void start(const sbsim::CardConfig& config, const char* blaster = nullptr)
    {
        fresh_machine(config);
        if (blaster) setenv("BLASTER", blaster, 1);
        masks_before_[0] = sbsim::pic_mask(0);
        masks_before_[1] = sbsim::pic_mask(1);
        sbsim::trace_ports(true);
        sbsim::clear_port_trace();
    }
    void TearDown() override { unsetenv("BLASTER"); }

    // Masks, vectors and wrappers as before detection.
    void expect_machine_restored(const std::string& what)
    {
        EXPECT_EQ(sbsim::pic_mask(0), masks_before_[0]) << what << ": master mask";
        EXPECT_EQ(sbsim::pic_mask(1), masks_before_[1]) << what << ": slave mask";
        for (int vector : probed_vectors)
            EXPECT_TRUE(sbsim::vector_is_default(vector)) << what << ": vector 0x" << std::hex << vector;
        EXPECT_EQ(sbsim::wrappers_held(), 0) << what;
        EXPECT_EQ(sbsim::counters().stray_vectors, 0u) << what;
    }

    // The base ports reset, in order (a reset is the write of 1 to base + 6).
    static std::vector<uint16_t> bases_reset()
    {
        std::vector<uint16_t> out;
        for (const sbsim::PortAccess& a : sbsim::port_trace())
            if (a.write && a.value == 1 && (a.port & 0xF) == 0x6 && a.port >= 0x210 && a.port <= 0x290)
                out.push_back(uint16_t(a.port - 6));
        return out;
    }

    uint8_t masks_before_[2] = {};
};

void expect_card_record(uint16_t port, int irq, int dma, int dsp, const std::string& what)
{
    EXPECT_EQ(sb_info.resetPort, port + 0x6) << what;
    EXPECT_EQ(sb_info.readDataPort, port + 0xA) << what;
    EXPECT_EQ(sb_info.writePort, port + 0xC) << what;
    EXPECT_EQ(sb_info.readStatusPort, port + 0xE) << what;
    EXPECT_EQ(sb_info.irq, irq) << what;
    EXPECT_EQ(sb_info.dmaChannel, dma) << what;
    EXPECT_EQ(sb_info.dspVersion, dsp) << what;
}

TEST_F(DetectTest, BlasterCases)
{
    struct Row {
        const char* blaster;
        sbsim::CardConfig card;
        int result;
        uint16_t port = 0;  // for result 0: the record expected
        int irq = 0, dma = 0;
    };
    const std::string too_long = "A220 I5 D1" + std::string(300, ' ');
    const std::string long_but_fits = std::string(240, ' ') + "A220 I5 D1";
    const std::vector<Row> rows = {
        {"A220 I5 D1", card(), 0, 0x220, 5, 1},
        {"a220 i5 d1", card(), 0, 0x220, 5, 1},
        {"A220 I5", card(), 2},
        {"", card(), 2},
        {"I5 D1", card(), 2},
        {"A220 D1", card(), 2},
        {"A270 I5 D1", card(), 3},
        {"Axyz I5 D1", card(), 3},
        {"A10220 I5 D1", card(), 3},
        {"A220 I9 D1", card(), 4},
        {"A220 I5 D2", card(), 5},
        {"A220 I7 D1", card(0x220, 5), 4},
        {"A220 I7 D1", no_card(), 3},
        {"A220 I5 D1", card(0x240), 3},
        {"A220 I5 D1 H5 P330 T6", card(), 0, 0x220, 5, 1},
        {"A220 I5 D1 A240", card(0x240), 0, 0x240, 5, 1},
        {"A240 I10 D3", card(0x240, 10, 3, 0x302), 0, 0x240, 10, 3},
        {"A280 I2 D0 T1", card(0x280, 2, 0, 0x200), 0, 0x280, 2, 0},
        {"A 220 I 7 D 3", card(0x220, 7, 3), 0, 0x220, 7, 3},
        {long_but_fits.c_str(), card(), 0, 0x220, 5, 1},
        {too_long.c_str(), card(), 2},
    };
    for (const Row& row : rows) {
        std::string what = std::string("BLASTER=\"") + row.blaster + "\"";
        start(row.card, row.blaster);
        EXPECT_EQ(sb_is_present(), row.result) << what;
        if (row.result == 0) expect_card_record(row.port, row.irq, row.dma, row.card.dsp_version, what);
        EXPECT_STREQ(getenv("BLASTER"), row.blaster) << what << ": the environment's own text is untouched";
        expect_machine_restored(what);
    }
}

TEST_F(DetectTest, ProbeFindsTheCardAt240OnLine5)
{
    start(card(0x240, 5, 1, 0x302));
    EXPECT_EQ(sb_is_present(), 0);
    expect_card_record(0x240, 5, 1, 0x302, "probe");
    EXPECT_EQ(bases_reset(), (std::vector<uint16_t>{0x220, 0x240})) << "0x220 tried without answer, then 0x240";
    EXPECT_TRUE(sbsim::is_locked(&sb_info, sizeof sb_info));
    expect_machine_restored("probe");
}

// Programs run the machine in real time, where the card's interrupt comes
// through the CPU's delivery path rather than a step.
TEST_F(DetectTest, ProbeInRealTime)
{
    start(card(0x220, 7, 1, 0x302));
    sbsim::set_clock_mode(sbsim::ClockMode::real_time);
    EXPECT_EQ(sb_is_present(), 0);
    expect_card_record(0x220, 7, 1, 0x302, "real time");
    expect_machine_restored("real time");
    sbsim::set_clock_mode(sbsim::ClockMode::stepped);
}

TEST_F(DetectTest, ProbeFindsEveryLine)
{
    struct Row {
        uint16_t port;
        int irq;
        uint16_t dsp;
    };
    const std::vector<Row> rows = {
        {0x220, 2, 0x105}, {0x230, 3, 0x200}, {0x210, 7, 0x203}, {0x280, 10, 0x405}, {0x260, 5, 0x201},
    };
    for (const Row& row : rows) {
        std::string what = "card at 0x" + std::to_string(row.port) + " line " + std::to_string(row.irq);
        start(card(row.port, row.irq, 1, row.dsp));
        EXPECT_EQ(sb_is_present(), 0) << what;
        expect_card_record(row.port, row.irq, 1, row.dsp, what);
        expect_machine_restored(what);
    }
}

TEST_F(DetectTest, NoCardAnywhere)
{
    start(no_card());
    int result = -1;
    double ms = milliseconds_of([&] { result = sb_is_present(); });
    std::printf("probe with no card: %.1f ms\n", ms);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(bases_reset(), (std::vector<uint16_t>{0x220, 0x240, 0x210, 0x230, 0x250, 0x260, 0x280}));
    EXPECT_EQ(sb_info.resetPort, 0x286) << "the ports of the last one tried";
    expect_machine_restored("no card");
    EXPECT_LT(ms, 2000.0);
}

// A card that answers its reset but whose interrupt never arrives (its line
// is none of the five probed, so it stays masked): detection gives up with
// its result code, quickly, and leaves the machine as it found it.
TEST_F(DetectTest, ACardThatNeverInterrupts)
{
    struct Row {
        const char* blaster;
        int result;
    };
    for (const Row& row : std::vector<Row>{{nullptr, 1}, {"A220 I5 D1", 4}}) {
        std::string what = row.blaster ? row.blaster : "probe";
        start(card(0x220, 11, 1, 0x405), row.blaster);
        int result = -1;
        double ms = milliseconds_of([&] { result = sb_is_present(); });
        std::printf("%s, card never interrupts: %.1f ms\n", what.c_str(), ms);
        EXPECT_EQ(result, row.result) << what;
        expect_machine_restored(what);
        EXPECT_LT(ms, 2000.0) << what;
    }
}

// A wrapper that cannot be made: no vector is ever pointed anywhere, the
// wrappers made before it are given back, detection fails.
TEST_F(DetectTest, AFailedWrapperLeavesNoVectorChanged)
{
    for (int nth = 1; nth <= 5; ++nth) {
        for (const char* blaster : {static_cast<const char*>(nullptr), "A220 I5 D1"}) {
            std::string what = std::string(blaster ? blaster : "probe") + ", wrapper " + std::to_string(nth) + " failing";
            start(card(), blaster);
            sbsim::fail_nth(sbsim::Fault::wrapper_alloc, nth);
            EXPECT_EQ(sb_is_present(), blaster ? 4 : 1) << what;
            expect_machine_restored(what);
            for (const sbsim::PortAccess& a : sbsim::port_trace())
                EXPECT_FALSE(a.write && (a.port == 0x21 || a.port == 0xA1)) << what << ": masks touched";
        }
    }
}

TEST_F(DetectTest, FailedLocks)
{
    struct Row {
        const char* blaster;
        int nth;  // 1: sb_info, 2: the probe handlers' code, 3: their line variable
        int result;
    };
    const std::vector<Row> rows = {
        {nullptr, 1, 1}, {nullptr, 2, 1}, {nullptr, 3, 1}, {"A220 I5 D1", 1, 1}, {"A220 I5 D1", 2, 4},
        {"A220 I5 D1", 3, 4},
    };
    for (const Row& row : rows) {
        std::string what = std::string(row.blaster ? row.blaster : "probe") + ", lock " + std::to_string(row.nth);
        start(card(), row.blaster);
        sbsim::fail_nth(sbsim::Fault::lock, row.nth);
        EXPECT_EQ(sb_is_present(), row.result) << what;
        expect_machine_restored(what);
    }
}

// sb_change_dma_channel sets state that lasts for the process, so each case
// runs in a child process of its own.
class ChangedChannelTest : public DetectTest {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// In the child: a failed expectation is printed and ends it with status 1.
#define CHILD_CHECK(cond)                                                       \
    do {                                                                        \
        if (!(cond)) {                                                          \
            std::fprintf(stderr, "failed: %s (line %d)\n", #cond, __LINE__);   \
            std::_Exit(1);                                                      \
        }                                                                       \
    } while (0)

TEST_F(ChangedChannelTest, ProbeKeepsChannel3)
{
    EXPECT_EXIT(
        {
            start(card(0x240, 5, 3, 0x405));
            sb_change_dma_channel(3);
            CHILD_CHECK(sb_is_present() == 0);
            CHILD_CHECK(sb_info.dmaChannel == 3);
            CHILD_CHECK(sb_info.irq == 5 && sb_info.resetPort == 0x246);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(ChangedChannelTest, BlasterStillOverrides)
{
    EXPECT_EXIT(
        {
            start(card(), "A220 I5 D1");
            sb_change_dma_channel(3);
            CHILD_CHECK(sb_is_present() == 0);
            CHILD_CHECK(sb_info.dmaChannel == 1);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// A channel the first DMA controller does not have: detection reports it,
// and the DMA layer never touches a port for it.
TEST_F(ChangedChannelTest, AChannelBeyond3IsRefused)
{
    EXPECT_EXIT(
        {
            start(card());
            sb_change_dma_channel(5);
            CHILD_CHECK(sb_is_present() == 5);
            CHILD_CHECK(sb_info.dmaChannel == 5);
            sbsim::clear_port_trace();
            sb_dma8bitReadAI(0x12340, 47);
            sb_dma8bitReadSC(0x12340, 23);
            CHILD_CHECK(sbsim::port_trace().empty());
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
