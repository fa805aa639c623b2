// Each output mode of the card played from a DMA buffer, one interrupt per
// block: the slave line, unacknowledged blocks, F2 and the transfers' ends.
#include <gtest/gtest.h>

#include "card_fixture.h"

namespace {

using namespace cardtest;
using sbsim::CardConfig;

// Plays double-buffered sound through the simulated card and checks what was captured, how often
// the block handler ran and what the counters say. A test starts the machine, builds a
// DoubleBuffer for one mode and card, installs the handler, and only then starts the transfer and
// steps the clock by blocks or frames. BlockHandler is shared static state: tests change its
// behaviour after installing it and read its call count afterwards.
TEST_F(CardTest, EachModePlaysTheBufferWithOneInterruptPerBlock) {
    for (const ModeCase& mode : mode_cases) {
        SCOPED_TRACE(mode.name);
        CardConfig card = card_with(mode.version);
        card.port = 0x240;
        card.irq = 7;
        card.dma = 3;
        start_machine(card);
        DoubleBuffer buffer{mode, card, Dsp{card.port}};
        buffer.install();
        buffer.start();
        EXPECT_EQ(sbsim::step_blocks(4), 4);
        // Stepping by frames must continue exactly where stepping by blocks stopped: 4 + 6 gives
        // the 10 blocks checked below.
        sbsim::step_frames(6 * 24);  // six more blocks of 24 frames
        EXPECT_EQ(BlockHandler::calls, 10);

        sbsim::Capture capture = sbsim::captured();
        EXPECT_EQ(capture.channels, mode.channels);
        EXPECT_EQ(capture.rate, mode.rate);
        EXPECT_EQ(capture.bytes, buffer.expected(10));
        sbsim::Counters c = sbsim::counters();
        EXPECT_EQ(c.interrupts_raised, 10u);
        EXPECT_EQ(c.blocks_completed, 10u);
        EXPECT_EQ(c.late_blocks, 0u);
        EXPECT_EQ(c.bytes_played, 10u * mode.block_bytes);
        EXPECT_EQ(c.dsp_commands_ignored, 0u);
        EXPECT_EQ(c.unsupported, 0u);
    }
}

TEST_F(CardTest, OnIrq10TheHandlerRunsThroughTheSlave) {
    CardConfig card = card_with(0x200);
    card.irq = 10;
    card.dma = 0;
    start_machine(card);
    DoubleBuffer buffer{mode_cases[1], card, Dsp{card.port}};
    buffer.install();
    buffer.start();
    EXPECT_EQ(sbsim::step_blocks(3), 3);
    EXPECT_EQ(BlockHandler::calls, 3);
    EXPECT_EQ(sbsim::captured().bytes, buffer.expected(3));
}

// An unacknowledged DSP raises no further interrupt; its blocks are late.
TEST_F(CardTest, UnacknowledgedBlocksAreLateAndRaiseNothing) {
    CardConfig card = card_with(0x200);
    start_machine(card);
    DoubleBuffer buffer{mode_cases[1], card, Dsp{card.port}};
    buffer.install();
    // The handler still runs and counts, but leaves the DSP's request pending.
    BlockHandler::acknowledge = false;
    buffer.start();
    sbsim::step_frames(5 * 24);
    EXPECT_EQ(BlockHandler::calls, 1);
    EXPECT_EQ(sbsim::counters().interrupts_raised, 1u);
    // Of five blocks the first raises the interrupt and the other four find it still pending.
    EXPECT_EQ(sbsim::counters().late_blocks, 4u);
    EXPECT_EQ(sbsim::captured().bytes.size(), 5u * 24) << "the card plays on regardless";

    // Acknowledging does not replay the missed blocks; the next block end brings the second call.
    port_read_byte(card.port + 0xE);  // acknowledge from the foreground
    sbsim::step_frames(24);
    EXPECT_EQ(BlockHandler::calls, 2);
    EXPECT_EQ(sbsim::counters().late_blocks, 4u);
}

TEST_F(CardTest, F2RaisesTheInterruptAtOnceAndOnlyWhenAcknowledged) {
    CardConfig card = card_with(0x405);
    start_machine(card);
    BlockHandler::install(card);
    BlockHandler::acknowledge = false;
    dsp.write(0xF2);
    // One more port access, giving a pending interrupt another point at which to be delivered; the
    // value read does not matter.
    port_read_byte(0x21);
    EXPECT_EQ(BlockHandler::calls, 1);
    dsp.write(0xF2);
    port_read_byte(0x21);
    EXPECT_EQ(BlockHandler::calls, 1) << "the DSP was not acknowledged";
    port_read_byte(card.port + 0xE);
    // The F2 sent while the request was pending was dropped, not queued, so three commands give
    // two interrupts in all.
    dsp.write(0xF2);
    port_read_byte(0x21);
    EXPECT_EQ(BlockHandler::calls, 2);
    EXPECT_EQ(sbsim::counters().interrupts_raised, 2u);
}

TEST_F(CardTest, TransfersEndWhereTheyShould) {
    struct Row {
        const char* what;
        uint16_t version;
        std::function<void(DoubleBuffer&)> act;  // 5 frames into the second block
        // Counts from the start: 24 + 5 = 29 when output stops at once, 48 when the second block
        // is allowed to finish.
        int frames_played;                       // in all
        bool starves;
    };
    const std::vector<Row> rows = {
        {"single-cycle not restarted stops after its block", 0x105,
         [](DoubleBuffer&) { BlockHandler::on_block = nullptr; }, 48, false},
        {"0xDA ends auto-initialise at the end of the block", 0x200,
         [](DoubleBuffer& b) { b.dsp.write(0xDA); }, 48, false},
        {"0xD0 halts at once", 0x200, [](DoubleBuffer& b) { b.dsp.write(0xD0); }, 29, false},
        {"reset ends the output", 0x405, [](DoubleBuffer& b) { b.dsp.reset(); }, 29, false},
        {"a masked channel starves the card", 0x200,
         [](DoubleBuffer& b) { port_write_byte(0x0A, static_cast<uint8_t>(b.card.dma | 4)); }, 29, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        CardConfig card = card_with(row.version);
        start_machine(card);
        // Picks a mode the version can play: 0x105 takes case 0, 0x200 case 1 and 0x405 case 4.
        const ModeCase& mode = row.version < 0x200   ? mode_cases[0]
                               : row.version < 0x400 ? mode_cases[1]
                                                     : mode_cases[4];
        DoubleBuffer buffer{mode, card, Dsp{card.port}};
        buffer.install();
        buffer.start();
        sbsim::step_frames(24 + 5);
        row.act(buffer);
        // Time goes on well past the stop, so output that wrongly continued would lengthen the
        // capture.
        sbsim::step_blocks(20);
        sbsim::step_frames(20 * 24);

        std::vector<uint8_t> expected = buffer.expected(3);
        // Three blocks are 72 frames, enough to cut down to 29 or 48; a larger frames_played would
        // be padded with zeros. One byte per sample is assumed, so 29 stereo frames are 58 bytes.
        expected.resize(static_cast<std::size_t>(row.frames_played * mode.channels));
        EXPECT_EQ(sbsim::captured().bytes, expected);
        EXPECT_EQ(sbsim::counters().unsupported, 0u);
        // Starving means the DSP still wants bytes and the DMA gives none; a halted, ended or
        // reset DSP asks for nothing and must not count.
        EXPECT_EQ(sbsim::counters().starved_frames > 0, row.starves);
    }
}

}  // namespace
