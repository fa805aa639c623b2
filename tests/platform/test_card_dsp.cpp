// The card's DSP seen from a program: the reset and version handshake, the
// ports of no card, the mixer chip, and commands outside the version.
#include <gtest/gtest.h>

#include "card_fixture.h"

namespace {

using namespace cardtest;
using sbsim::CardConfig;

// Drives the simulated card purely through its ports, as a program would. Each test picks a card
// configuration, restarts the machine with it, and usually resets the DSP before writing commands
// and reading back the answers. The read queue and the count of ignored commands carry state from
// step to step, so answers must be taken in the order they were produced, and the exact counts
// rely on each machine start beginning from zero.
TEST_F(CardTest, ResetAnswersAaAndVersionAnswersMajorThenMinor) {
    struct Row {
        uint16_t version, port;
    };
    for (Row row : {Row{0x105, 0x220}, Row{0x200, 0x240}, Row{0x203, 0x210}, Row{0x302, 0x220},
                    Row{0x405, 0x280}}) {
        CardConfig card = card_with(row.version);
        card.port = row.port;
        start_machine(card);
        SCOPED_TRACE(::testing::Message() << "DSP 0x" << std::hex << row.version << " at 0x" << row.port);
        // Nothing may wait before the reset, so the 0xAA below can only come from the reset
        // itself.
        EXPECT_FALSE(dsp.data_waiting());
        dsp.reset();
        ASSERT_TRUE(dsp.data_waiting());
        EXPECT_EQ(dsp.read(), 0xAA);
        EXPECT_FALSE(dsp.data_waiting());
        // Bit 7 of base + 0xC is the busy flag; a command may be written only while it is clear.
        EXPECT_EQ(port_read_byte(row.port + 0xC) & 0x80, 0) << "write port busy";
        dsp.write(0xE1);
        ASSERT_TRUE(dsp.data_waiting());
        // The high byte comes first: 0x302 answers 3, then 2.
        EXPECT_EQ(dsp.read(), row.version >> 8);
        ASSERT_TRUE(dsp.data_waiting());
        EXPECT_EQ(dsp.read(), row.version & 0xFF);
        EXPECT_FALSE(dsp.data_waiting());
        EXPECT_EQ(sbsim::counters().dsp_commands_ignored, 0u);
    }
}

TEST_F(CardTest, NoCardAndOtherPortsReadFF) {
    CardConfig none;
    none.present = false;
    start_machine(none);
    // An empty bus reads 0xFF, which also has bit 7 set, so the status port alone looks like
    // waiting data; the whole byte is compared instead.
    for (uint16_t offset : {0x4, 0x5, 0x6, 0xA, 0xC, 0xE}) EXPECT_EQ(port_read_byte(0x220 + offset), 0xFF);
    dsp.reset();
    EXPECT_EQ(port_read_byte(0x22E), 0xFF);

    // A card elsewhere leaves 0x220 empty.
    CardConfig elsewhere;
    elsewhere.port = 0x240;
    start_machine(elsewhere);
    // A separate Dsp is needed because the fixture's own one follows the port of the card just
    // started, here 0x240.
    Dsp{0x220}.reset();
    EXPECT_EQ(port_read_byte(0x22E), 0xFF);
    EXPECT_EQ(port_read_byte(0x22A), 0xFF);
}

TEST_F(CardTest, MixerChipFromDsp300ReadsBackWhatWasWritten) {
    start_machine(card_with(0x202));
    dsp.mixer_write(0x0E, 0x22);
    EXPECT_EQ(dsp.mixer_read(0x0E), 0xFF) << "no mixer below 3.00";
    for (uint16_t version : {0x300, 0x302, 0x405}) {
        start_machine(card_with(version));
        dsp.mixer_write(0x0E, 0x22);
        // Both registers are written before either is read, so a mixer keeping only the last value
        // would fail.
        dsp.mixer_write(0x22, 0x99);
        EXPECT_EQ(dsp.mixer_read(0x0E), 0x22) << std::hex << version;
        EXPECT_EQ(dsp.mixer_read(0x22), 0x99) << std::hex << version;
    }
}

TEST_F(CardTest, CommandsOutsideTheVersionAreCountedAndIgnored) {
    struct Row {
        const char* what;
        uint16_t version;
        std::vector<uint8_t> bytes;
        // Counts commands, not bytes: 0x48 with its two operands adds 1 on DSP 1.05, while 0x99,
        // 0x00 and 0xFF are each taken as a command and add 3.
        uint64_t ignored;
    };
    const std::vector<Row> rows = {
        {"0x1C before 2.00", 0x105, {0x1C}, 1},
        {"0x48 before 2.00 swallows its operands", 0x105, {0x48, 0x17, 0x00}, 1},
        {"0xDA before 2.00", 0x105, {0xDA}, 1},
        {"0x90 on 2.00", 0x200, {0x48, 0x17, 0x00, 0x90}, 1},
        {"0xC4 before 4.00", 0x302, {0xC4, 0x20, 0x2F, 0x00}, 1},
        {"unknown bytes", 0x405, {0x99, 0x00, 0xFF}, 3},
        {"known ones are not counted", 0x405, {0x40, 166, 0xD1, 0xD3, 0x48, 0x17, 0x00, 0xD0}, 0},
    };
    for (const Row& row : rows) {
        start_machine(card_with(row.version));
        dsp.reset();
        // Takes the 0xAA, which would otherwise be read as the major version below.
        dsp.read();
        for (uint8_t b : row.bytes) dsp.write(b);
        EXPECT_EQ(sbsim::counters().dsp_commands_ignored, row.ignored) << row.what;
        // The DSP still understands what follows.
        dsp.write(0xE1);
        // Had an ignored command swallowed too many bytes, 0xE1 would have vanished as an operand
        // and no version would come back.
        EXPECT_EQ(dsp.read(), row.version >> 8) << row.what;
        EXPECT_EQ(dsp.read(), row.version & 0xFF) << row.what;
        EXPECT_TRUE(sbsim::captured().bytes.empty()) << row.what << ": nothing plays";
    }
}

TEST_F(CardTest, HighSpeedIgnoresEveryCommandUntilReset) {
    start_machine(card_with(0x203));
    dsp.reset();
    dsp.read();
    dsp.write({0x40, 165, 0x48, 0x17, 0x00, 0x90});
    // None of these is parsed during high speed, so 200 counts on its own rather than as the
    // operand of 0x40, which makes four.
    dsp.write({0xE1, 0xD0, 0x40, 200});
    EXPECT_EQ(sbsim::counters().dsp_commands_ignored, 4u);
    EXPECT_FALSE(dsp.data_waiting()) << "0xE1 must not answer during high speed";
    // The reset is the way out of high speed here; afterwards 0xE1 answers again and the count
    // stays at 4.
    dsp.reset();
    EXPECT_EQ(dsp.read(), 0xAA);
    dsp.write(0xE1);
    EXPECT_EQ(dsp.read(), 2);
    EXPECT_EQ(dsp.read(), 3);
    EXPECT_EQ(sbsim::counters().dsp_commands_ignored, 4u);
}

}  // namespace
