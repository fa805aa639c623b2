// The DMA layer: the exact writes that program a channel, channels the
// first controller does not have, the locks, and the bytes a programmed
// channel really feeds the card.
#include <gtest/gtest.h>

#include "driver_support.h"

using namespace drvtest;

namespace {

// The DMA calls are checked from two sides: the port trace shows what they write, and the
// simulated card's capture shows which bytes then reach it. Neither route runs card detection. The
// fixture puts the channel straight into sb_info, so each case picks its own, including channels
// detection would refuse. Kind selects which of the two programming calls a table row exercises.
enum class Kind { single_cycle, auto_init };

// The count is passed on as the controller takes it, one less than the number of bytes: 23 moves
// 24 bytes.
void program(Kind kind, uint32_t address, int count)
{
    if (kind == Kind::auto_init)
        sb_dma8bitReadAI(address, count);
    else
        sb_dma8bitReadSC(address, count);
}

class DmaTest : public ::testing::Test {
protected:
    void start(const sbsim::CardConfig& config, int channel)
    {
        fresh_machine(config);
        point_at(config.port);
        // Set after the machine is fresh and before any DMA call, because the calls take their
        // channel from this field and not from an argument.
        sb_info.dmaChannel = channel;
        sbsim::trace_ports(true);
        // Cleared last, so that the trace holds only what the test itself causes and none of the
        // setup.
        sbsim::clear_port_trace();
    }
};

TEST_F(DmaTest, ProgrammingSequences)
{
    struct Row {
        const char* name;
        int channel;
        Kind kind;
        uint32_t address;
        int count;
        std::vector<Access> writes;
    };
    // For channel 1 at 0x12345 the mask write is 4 + 1 = 0x05, the mode 0x48 + 1 = 0x49, the
    // address goes out as 0x45 then 0x23, and the page 0x01 goes to its own port. Clearing the
    // byte flip-flop at 0x0C must precede these pairs, or low and high bytes could swap. The
    // channel 0 row ends exactly at 0x9FFFF, the last byte of its 64K page.
    const std::vector<Row> rows = {
        {"channel 1, single-cycle", 1, Kind::single_cycle, 0x12345, 23,
         {W(0x0A, 0x05), W(0x0C, 0x00), W(0x0B, 0x49), W(0x02, 0x45), W(0x02, 0x23), W(0x03, 0x17), W(0x03, 0x00),
          W(0x83, 0x01), W(0x0A, 0x01)}},
        {"channel 1, auto-initialise", 1, Kind::auto_init, 0x12345, 23,
         {W(0x0A, 0x05), W(0x0C, 0x00), W(0x0B, 0x59), W(0x02, 0x45), W(0x02, 0x23), W(0x03, 0x17), W(0x03, 0x00),
          W(0x83, 0x01), W(0x0A, 0x01)}},
        {"channel 3, auto-initialise, 96 bytes", 3, Kind::auto_init, 0x2ABCD, 95,
         {W(0x0A, 0x07), W(0x0C, 0x00), W(0x0B, 0x5B), W(0x06, 0xCD), W(0x06, 0xAB), W(0x07, 0x5F), W(0x07, 0x00),
          W(0x82, 0x02), W(0x0A, 0x03)}},
        {"channel 0, single-cycle, 48 bytes", 0, Kind::single_cycle, 0x9FFD0, 47,
         {W(0x0A, 0x04), W(0x0C, 0x00), W(0x0B, 0x48), W(0x00, 0xD0), W(0x00, 0xFF), W(0x01, 0x2F), W(0x01, 0x00),
          W(0x87, 0x09), W(0x0A, 0x00)}},
        {"channel 2, count above 255", 2, Kind::auto_init, 0x10000, 0x1FF,
         {W(0x0A, 0x06), W(0x0C, 0x00), W(0x0B, 0x5A), W(0x04, 0x00), W(0x04, 0x00), W(0x05, 0xFF), W(0x05, 0x01),
          W(0x81, 0x01), W(0x0A, 0x02)}},
    };
    for (const Row& row : rows) {
        start(card(), row.channel);
        program(row.kind, row.address, row.count);
        // The filter accepts every port, so a stray extra write fails the comparison just as a
        // missing or reordered one does.
        auto seen = trace_of([](uint16_t) { return true; });
        EXPECT_EQ(seen, row.writes) << row.name << "\n got:" << describe(seen) << "\nwant:" << describe(row.writes);
    }
}

// Channels 4-7 belong to the second controller, whose ports these are not.
TEST_F(DmaTest, ChannelsOutsideTheFirstControllerProgramNothing)
{
    // Values on both sides of the valid range 0 to 3, so a check of the upper bound alone would
    // not pass.
    for (int channel : {-1, 4, 5, 7, 8, 1000}) {
        for (Kind kind : {Kind::single_cycle, Kind::auto_init}) {
            start(card(), channel);
            program(kind, 0x12345, 23);
            EXPECT_TRUE(sbsim::port_trace().empty()) << "channel " << channel << ":" << describe(trace_of([](uint16_t) {
                                                             return true;
                                                         }));
        }
    }
}

TEST_F(DmaTest, LockCoversBothOperations)
{
    start(card(), 1);
    EXPECT_EQ(sb_dma_module_lock_your_memory(), 1);
    EXPECT_TRUE(sbsim::is_locked(reinterpret_cast<const void*>(&sb_dma8bitReadAI), 1));
    EXPECT_TRUE(sbsim::is_locked(reinterpret_cast<const void*>(&sb_dma8bitReadSC), 1));

    // Each lock fails in turn on a fresh machine, since success of one must not hide failure of
    // the other.
    for (int nth : {1, 2}) {  // the code, then the page-port table
        start(card(), 1);
        sbsim::fail_nth(sbsim::Fault::lock, nth);
        EXPECT_EQ(sb_dma_module_lock_your_memory(), 0) << "lock " << nth << " failing";
    }
}

// The card plays what the programmed channel hands it: the buffer's bytes
// in order, once (single-cycle) or over and over (auto-initialise).
TEST_F(DmaTest, TheCardPlaysTheProgrammedBuffer)
{
    struct Row {
        const char* name;
        int channel;
        Kind kind;
        uint32_t address;
        // One frame is one byte here, as the output is 8-bit mono.
        long frames;    // stepped
        size_t played;  // bytes the capture must hold
    };
    // Single-cycle rows step 100 frames but expect 24 bytes, which shows that output stops by
    // itself. Auto-initialise rows expect 96, two passes over the 48-byte buffer, which shows the
    // wrap.
    const std::vector<Row> rows = {
        {"channel 1, single-cycle", 1, Kind::single_cycle, 0x12340, 100, 24},
        {"channel 3, single-cycle", 3, Kind::single_cycle, 0x4FFE0, 100, 24},
        {"channel 0, auto-initialise", 0, Kind::auto_init, 0x23450, 96, 96},
        {"channel 1, auto-initialise", 1, Kind::auto_init, 0x12340, 96, 96},
        {"channel 3, auto-initialise", 3, Kind::auto_init, 0x4FFD0, 96, 96},
    };
    for (const Row& row : rows) {
        start(card(0x220, 5, row.channel, 0x201), row.channel);
        std::vector<uint8_t> buffer(48);
        // Values run from 7 to 242 without overflow or repeats, so a skipped or misplaced byte
        // shows up.
        for (size_t i = 0; i < buffer.size(); ++i) buffer[i] = uint8_t(7 + 5 * i);
        std::copy(buffer.begin(), buffer.end(), sbsim::conventional_memory() + row.address);

        ASSERT_EQ(sb_dspReset(), 1) << row.name;
        sb_dspSetTimeConstant(11025);
        sb_dspWrite(0xD1);
        sbsim::capture_to_memory(true);
        if (row.kind == Kind::auto_init) {
            // The channel is programmed before the DSP command, which starts the card asking for
            // data. The controller wraps after 48 bytes while the DSP block is 24, so one pass
            // over the buffer spans two blocks.
            sb_dma8bitReadAI(row.address, 47);
            sb_dspStartDMATransferAI(23);
        } else {
            sb_dma8bitReadSC(row.address, 23);
            sb_dspStartDMATransferSC(23);
        }
        sbsim::step_frames(row.frames);

        std::vector<uint8_t> expected;
        // The last pass is cut to what is still wanted: 24 played bytes take half the buffer, 96
        // take it twice.
        while (expected.size() < row.played)
            expected.insert(expected.end(), buffer.begin(),
                            buffer.begin() + std::min<size_t>(buffer.size(), row.played - expected.size()));
        if (row.kind == Kind::single_cycle) expected.resize(24);
        EXPECT_EQ(sbsim::captured().bytes, expected) << row.name;
        // The time constant is a whole number, so 11025 becomes 256 - 90 = 166, and the card plays
        // 1000000 / 90 = 11111.
        EXPECT_EQ(sbsim::captured().rate, 11111) << row.name;
    }
}

}  // namespace
