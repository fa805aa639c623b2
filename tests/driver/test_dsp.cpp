// The DSP command layer and the timer waits, port by port in stepped mode.
#include <gtest/gtest.h>

#include "driver_support.h"

using namespace drvtest;

namespace {

constexpr uint16_t base = 0x220;
constexpr uint16_t reset_port = base + 0x6;
constexpr uint16_t data_port = base + 0xA;
constexpr uint16_t write_port = base + 0xC;
constexpr uint16_t status_port = base + 0xE;

class DspTest : public ::testing::Test {
protected:
    void start(const sbsim::CardConfig& config)
    {
        fresh_machine(config);
        point_at(base);
        sb_waitInit();  // as detection does first: the timer runs
        sbsim::trace_ports(true);
        sbsim::clear_port_trace();
    }
    void TearDown() override { sbsim::set_port_hook({}); }
};

TEST_F(DspTest, TimeConstantBytes)
{
    struct Row {
        int rate;
        bool high_speed;
        uint8_t byte;
    };
    const std::vector<Row> rows = {
        {5000, false, 56},   {5000, true, 56},    {11025, false, 166}, {11025, true, 165},
        {22222, false, 211}, {45454, true, 234},  {44100, true, 233},
    };
    for (const Row& row : rows) {
        start(card(base, 5, 1, 0x202));
        if (row.high_speed)
            sb_dspSetHighSpeedTimeConstant(row.rate);
        else
            sb_dspSetTimeConstant(row.rate);
        EXPECT_EQ(bytes_written_to(write_port), (std::vector<uint8_t>{0x40, row.byte}))
            << row.rate << " Hz, " << (row.high_speed ? "high speed" : "normal");
    }
}

TEST_F(DspTest, StartCommandsSendLengthLowByteFirst)
{
    struct Row {
        const char* name;
        void (*start)(int);
        int length;
        std::vector<uint8_t> bytes;
    };
    const std::vector<Row> rows = {
        {"single-cycle 24 bytes", sb_dspStartDMATransferSC, 23, {0x14, 0x17, 0x00}},
        {"single-cycle 0x1235 bytes", sb_dspStartDMATransferSC, 0x1234, {0x14, 0x34, 0x12}},
        {"auto-initialise 24 bytes", sb_dspStartDMATransferAI, 23, {0x48, 0x17, 0x00, 0x1C}},
        {"auto-initialise 48 bytes", sb_dspStartDMATransferAI, 47, {0x48, 0x2F, 0x00, 0x1C}},
        {"high speed 48 bytes", sb_dspStartHighSpeedDMATransferAI, 47, {0x48, 0x2F, 0x00, 0x90}},
    };
    for (const Row& row : rows) {
        start(card(base, 5, 1, 0x405));
        row.start(row.length);
        EXPECT_EQ(bytes_written_to(write_port), row.bytes) << row.name;
        // Each byte after its own ready test: a read of the write port
        // comes before every write to it.
        auto seen = trace_at(write_port);
        for (size_t i = 0; i < seen.size(); ++i) {
            if (seen[i].write) {
                EXPECT_TRUE(i > 0 && !seen[i - 1].write) << row.name << ", byte " << i;
            }
        }
    }
}

TEST_F(DspTest, ResetReadsTheVersion)
{
    for (uint16_t version : {0x105, 0x200, 0x201, 0x202, 0x203, 0x302, 0x405}) {
        start(card(base, 5, 1, version));
        sb_info.dspVersion = 0;
        EXPECT_EQ(sb_dspReset(), 1) << std::hex << version;
        EXPECT_EQ(sb_info.dspVersion, version) << std::hex << version;
        EXPECT_EQ(bytes_written_to(reset_port), (std::vector<uint8_t>{1, 0})) << std::hex << version;
        EXPECT_EQ(bytes_written_to(write_port), (std::vector<uint8_t>{0xE1})) << std::hex << version;
    }
}

TEST_F(DspTest, ResetWaitsAboutThreeMicrosecondsOnTheTimer)
{
    start(card());
    sb_dspReset();
    // Between the two reset writes: counter 2 programmed for a full count.
    auto seen = trace_of([](uint16_t p) { return p == reset_port || p == 0x42 || p == 0x43; });
    ASSERT_GE(seen.size(), 6u);
    EXPECT_EQ(seen[0], W(reset_port, 1));
    EXPECT_EQ(seen[1], W(0x43, 0xB0));
    EXPECT_EQ(seen[2], W(0x42, 0xFF));
    EXPECT_EQ(seen[3], W(0x42, 0xFF));
    EXPECT_EQ(seen.back(), W(reset_port, 0));
    long latches = 0;
    for (const Access& a : seen)
        if (a == W(0x43, 0x80)) ++latches;
    EXPECT_GE(latches, 1);
    EXPECT_LT(latches, 40001) << "ended by the running timer, not by the poll allowance";
}

// sb_info pointed at ports where the handshake breaks at a chosen step.
TEST_F(DspTest, ResetFailuresLeaveTheVersion)
{
    struct Row {
        const char* name;
        bool card_present;
        uint16_t reset, status, data;  // the three ports reset uses
        long status_reads, data_reads;
    };
    constexpr uint16_t nothing = 0x2F0;  // no device: reads 0xFF, ignores writes
    const std::vector<Row> rows = {
        // The bus reads 0xFF, so "data waiting" at once, but never 0xAA.
        {"no card", false, reset_port, status_port, data_port, 1, 1000},
        // The DSP is never reset, so it never reports data.
        {"reset goes nowhere", true, nothing, status_port, data_port, 1000, 0},
        // Data waiting, but the bytes read are never 0xAA.
        {"data from elsewhere", true, reset_port, status_port, nothing, 1, 1000},
    };
    for (const Row& row : rows) {
        start(row.card_present ? card() : no_card());
        sb_info.resetPort = row.reset;
        sb_info.readStatusPort = row.status;
        sb_info.readDataPort = row.data;
        sb_info.dspVersion = 0x0BAD;
        EXPECT_EQ(sb_dspReset(), 0) << row.name;
        EXPECT_EQ(sb_info.dspVersion, 0x0BAD) << row.name;
        EXPECT_EQ(reads_of(row.status), row.status_reads) << row.name;
        EXPECT_EQ(reads_of(row.data), row.data_reads) << row.name;
        EXPECT_TRUE(bytes_written_to(write_port).empty()) << row.name << ": no version asked";
    }
}

// A DSP that takes 0xE1 and then never answers (held in reset from then on):
// the version reads give up, reset fails and the version stays.
TEST_F(DspTest, ResetGivesUpOnAVersionThatNeverComes)
{
    start(card(base, 5, 1, 0x302));
    bool held = false;
    sbsim::set_port_hook([&held](const sbsim::PortAccess& a) {
        if (!held && a.write && a.port == write_port && a.value == 0xE1) {
            held = true;
            port_write_byte(reset_port, 1);
        }
    });
    sb_info.dspVersion = 0x0BAD;
    int result = -1;
    double ms = milliseconds_of([&] { result = sb_dspReset(); });
    sbsim::set_port_hook({});
    std::printf("reset with a silent version: %.1f ms\n", ms);
    EXPECT_TRUE(held);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(sb_info.dspVersion, 0x0BAD);
    EXPECT_LT(ms, 2000.0);
}

TEST_F(DspTest, WritesAndReadsToASilentDspGiveUp)
{
    start(no_card());
    double ms = milliseconds_of([] { sb_dspWrite(0xD1); });
    std::printf("write to no card: %.1f ms\n", ms);
    EXPECT_TRUE(bytes_written_to(write_port).empty()) << "a write that never became ready is dropped";
    EXPECT_GT(reads_of(write_port), 0);
    EXPECT_LT(ms, 2000.0);

    // A card with nothing to say: no byte ever waits.
    start(card());
    int value = 0;
    ms = milliseconds_of([&] { value = sb_dspRead(); });
    std::printf("read with nothing waiting: %.1f ms\n", ms);
    EXPECT_EQ(value, -1);
    EXPECT_EQ(reads_of(data_port), 0);
    EXPECT_LT(ms, 2000.0);
}

TEST_F(DspTest, ReadTakesTheDspsAnswers)
{
    start(card(base, 5, 1, 0x405));
    ASSERT_EQ(sb_dspReset(), 1);
    sb_dspWrite(0xE1);
    EXPECT_EQ(sb_dspRead(), 4);
    EXPECT_EQ(sb_dspRead(), 5);
}

TEST_F(DspTest, WaitInitOpensTheGateWithTheSpeakerOff)
{
    start(card());
    port_write_byte(0x61, 0x02);  // speaker data on, gate closed
    sbsim::clear_port_trace();
    sb_waitInit();
    auto seen = trace_at(0x61);
    ASSERT_EQ(seen.size(), 2u) << describe(seen);
    EXPECT_FALSE(seen[0].write);
    uint8_t before = sbsim::port_trace()[0].value;
    EXPECT_EQ(seen[1], W(0x61, uint8_t((before & ~0x02) | 0x01)));
    EXPECT_EQ(port_read_byte(0x61) & 0x03, 0x01);
}

TEST_F(DspTest, MicroWaitZeroIsOnePoll)
{
    start(card());
    sb_waitInit();
    sbsim::clear_port_trace();
    sb_microWait(0);
    EXPECT_EQ(sbsim::port_trace().size(), 6u);
    auto seen = trace_of([](uint16_t p) { return p == 0x42 || p == 0x43; });
    EXPECT_EQ(seen, (std::vector<Access>{W(0x43, 0xB0), W(0x42, 0xFF), W(0x42, 0xFF), W(0x43, 0x80), R(0x42),
                                         R(0x42)}))
        << describe(seen);
}

// With the gate closed the counter stands still: the wait is exactly its
// poll allowance of ticks * 10000 + 1.
TEST_F(DspTest, MicroWaitWithTheGateClosedUsesItsAllowance)
{
    start(card());
    port_write_byte(0x61, uint8_t(port_read_byte(0x61) & ~0x01));
    sbsim::clear_port_trace();
    sb_microWait(2);
    long latches = 0;
    for (const sbsim::PortAccess& a : sbsim::port_trace())
        if (a.write && a.port == 0x43 && a.value == 0x80) ++latches;
    EXPECT_EQ(latches, 20001);
}

TEST_F(DspTest, LockCoversTheSingleCycleStart)
{
    start(card());
    EXPECT_EQ(sb_dsp_module_lock_your_memory(), 1);
    EXPECT_TRUE(sbsim::is_locked(reinterpret_cast<const void*>(&sb_dspStartDMATransferSC), 1));

    start(card());
    sbsim::fail_nth(sbsim::Fault::lock, 1);
    EXPECT_EQ(sb_dsp_module_lock_your_memory(), 0);
}

}  // namespace
