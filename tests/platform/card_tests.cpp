// The simulated card seen from a program: the DSP handshake and command
// vocabulary, each output mode played from a DMA buffer into the capture
// with one interrupt per block, real-time pacing, the WAV capture and the
// SBSIM_CARD setting.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sndfile.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform.h"
#include "sim.h"

namespace {

using sbsim::CardConfig;

// Plays a simulated sound card the way a DOS program would, through port writes, a DMA buffer and
// an interrupt handler, and compares the captured bytes and counters with computed ones. A typical
// test fills in a CardConfig, calls start_machine, then has a DoubleBuffer install its buffer and
// handler, start the output and name the bytes expected for a number of blocks. Time mostly moves
// by step_blocks and step_frames, so counts are exact; the real-time test checks bounds instead.
// BlockHandler holds static state shared by the tests, so start_machine must come before install,
// because it clears the handler's callback.
CardConfig card_with(uint16_t dsp_version) {
    CardConfig card;
    card.dsp_version = dsp_version;
    return card;
}

// The DSP's four ports of a card at `base`.
struct Dsp {
    uint16_t base = 0x220;
    // Pulses the reset port, 1 then 0. The DSP then queues 0xAA, which the caller has to read
    // before any other answer. This is also the way out of high speed, where commands are ignored.
    void reset() const {
        port_write_byte(base + 0x6, 1);
        port_write_byte(base + 0x6, 0);
    }
    // Sends without polling the busy bit first; the handshake test checks that bit 7 of this port
    // reads clear.
    void write(uint8_t value) const { port_write_byte(base + 0xC, value); }
    void write(std::initializer_list<uint8_t> bytes) const {
        for (uint8_t b : bytes) write(b);
    }
    // Bit 7 of base + 0xE says an answer is waiting. Reading this port is also how the card's
    // interrupt is acknowledged, so a call here while an interrupt is outstanding clears it.
    bool data_waiting() const { return (port_read_byte(base + 0xE) & 0x80) != 0; }
    uint8_t read() const { return port_read_byte(base + 0xA); }
    // The register number goes to the index port first, because the data port acts on whichever
    // register was selected last.
    void mixer_write(uint8_t reg, uint8_t value) const {
        port_write_byte(base + 0x4, reg);
        port_write_byte(base + 0x5, value);
    }
    uint8_t mixer_read(uint8_t reg) const {
        port_write_byte(base + 0x4, reg);
        return port_read_byte(base + 0x5);
    }
};

// Programs 8237 channel `channel` for a memory-to-device transfer.
void program_dma(int channel, uint32_t address, uint16_t count, bool auto_init) {
    // Page registers do not follow channel order, hence the table. It covers the 8-bit channels 0
    // to 3, so `channel` must stay in that range.
    static const uint16_t page_port[4] = {0x87, 0x83, 0x81, 0x82};
    // Bit 2 masks the channel, so no transfer can run on a half-written address or count.
    port_write_byte(0x0A, static_cast<uint8_t>(channel | 4));
    // Resets the controller's byte flip-flop, so that the next write to a 16-bit register is taken
    // as its low byte.
    port_write_byte(0x0C, 0);
    // 0x48 is single transfer mode, reading memory for the device; the extra 0x10 makes the
    // controller reload address and count when the count runs out.
    port_write_byte(0x0B, static_cast<uint8_t>((auto_init ? 0x58 : 0x48) | channel));
    // Each channel has an address port at channel * 2 and a count port right after it: channel 3
    // uses 6 and 7. The count is bytes minus one, so a 24-byte block is passed as 23.
    port_write_byte(static_cast<uint16_t>(channel * 2), address & 0xFF);
    port_write_byte(static_cast<uint16_t>(channel * 2), (address >> 8) & 0xFF);
    port_write_byte(static_cast<uint16_t>(channel * 2 + 1), count & 0xFF);
    port_write_byte(static_cast<uint16_t>(channel * 2 + 1), count >> 8);
    // The 8237 counts in 16 bits and does not carry into the page, which is why dos_buffer checks
    // that a buffer stays within one 64 KB page.
    port_write_byte(page_port[channel], (address >> 16) & 0xFF);
    // Unmasking comes last, when address, count and page are complete.
    port_write_byte(0x0A, static_cast<uint8_t>(channel));
}

// A DOS block for the output buffer, within one 64 KB page.
uint32_t dos_buffer(int bytes) {
    int selector = 0;
    // DOS memory is handed out in 16-byte paragraphs, so the size is rounded up: 48 bytes ask for
    // 3 paragraphs, 96 for 6.
    int segment = __dpmi_allocate_dos_memory((bytes + 15) / 16, &selector);
    EXPECT_NE(segment, -1);
    uint32_t address = static_cast<uint32_t>(segment) * 16;
    // Compares the pages of the first and last byte. EXPECT is used because a fatal ASSERT cannot
    // stand in a function that returns a value.
    EXPECT_EQ(address >> 16, (address + bytes - 1) >> 16);
    return address;
}

// Takes a linear address below 1 MB. The selector is loaded on each call, so a poke does not
// depend on what ran before it.
void poke(uint32_t address, uint8_t value) {
    _farsetsel(conventional_memory_selector);
    _farnspokeb(address, value);
}

// The card's block interrupt, with what the handler does between the
// acknowledge and the end of interrupt left to the test.
struct BlockHandler {
    // Static because the interrupt entry takes no arguments. DoubleBuffer::install stores a lambda
    // holding its own `this`, so no interrupt may run the callback once that buffer is gone.
    static inline std::function<void()> on_block;
    static inline bool acknowledge = true;
    static inline std::atomic<int> calls{0};
    static inline uint16_t status_port = 0x22E;
    static inline int irq = 5;

    // Runs the test's callback before the acknowledge, so in single-cycle mode the next block is
    // already started when the DSP's interrupt is cleared. With `acknowledge` false the interrupt
    // controllers are still released, and what holds back further interrupts is the DSP alone.
    static void entry() {
        ++calls;
        if (on_block) on_block();
        if (acknowledge) port_read_byte(status_port);
        port_write_byte(0x20, 0x20);
        port_write_byte(0xA0, 0x20);
    }

    // Resets `calls` and `acknowledge`, so a test that wants the DSP left unacknowledged must
    // clear the flag after this call.
    static void install(const CardConfig& card) {
        calls = 0;
        acknowledge = true;
        status_port = card.port + 0xE;
        irq = card.irq;
        _go32_dpmi_seginfo info{};
        info.pm_offset = reinterpret_cast<uintptr_t>(&entry);
        info.pm_selector = code_selector;
        // Replaces info.pm_offset with the address of a wrapper that calls `entry` and returns
        // with IRET, which a plain C++ function does not do. The vector below must therefore be
        // built after this call.
        ASSERT_EQ(_go32_dpmi_allocate_iret_wrapper(&info), 0);
        __dpmi_paddr address{info.pm_offset, info.pm_selector};
        // The master's lines start at vector 8 and the slave's at 0x70: IRQ 5 gives 0x0D, IRQ 10
        // gives 0x72.
        int vector = irq < 8 ? irq + 8 : irq - 8 + 0x70;
        ASSERT_EQ(__dpmi_set_protected_mode_interrupt_vector(vector, &address), 0);
        if (irq < 8) {
            // A set bit masks a line. Reading first keeps the other lines as they were; IRQ 5
            // clears bit 5.
            port_write_byte(0x21, port_read_byte(0x21) & ~(1 << irq));
        } else {
            port_write_byte(0x21, port_read_byte(0x21) & ~(1 << 2));
            port_write_byte(0xA1, port_read_byte(0xA1) & ~(1 << (irq - 8)));
        }
    }
};

class CardTest : public ::testing::Test {
protected:
    // Gives a fresh card with a stepped clock, so output advances by the step calls, and a capture
    // kept in memory. Clearing the callback keeps a handler from an earlier loop pass from
    // reaching into a buffer that no longer exists.
    void start_machine(const CardConfig& card) {
        sbsim::reset_machine(card);
        sbsim::set_clock_mode(sbsim::ClockMode::stepped);
        sbsim::capture_to_memory(true);
        dsp.base = card.port;
        BlockHandler::on_block = nullptr;
    }
    // Drops the callback before the reset, since the test's buffer has been destroyed by the time
    // this runs.
    void TearDown() override {
        BlockHandler::on_block = nullptr;
        sbsim::reset_machine();
    }
    Dsp dsp;
};

// ---- the DSP handshake and vocabulary -------------------------------------------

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
        // Nothing may be queued before the reset; otherwise the 0xAA below could be a leftover.
        EXPECT_FALSE(dsp.data_waiting());
        dsp.reset();
        ASSERT_TRUE(dsp.data_waiting());
        EXPECT_EQ(dsp.read(), 0xAA);
        EXPECT_FALSE(dsp.data_waiting());
        EXPECT_EQ(port_read_byte(row.port + 0xC) & 0x80, 0) << "write port busy";
        dsp.write(0xE1);
        ASSERT_TRUE(dsp.data_waiting());
        // The version is packed as major in the high byte and minor in the low: 0x302 must answer
        // 3, then 2.
        EXPECT_EQ(dsp.read(), row.version >> 8);
        ASSERT_TRUE(dsp.data_waiting());
        EXPECT_EQ(dsp.read(), row.version & 0xFF);
        EXPECT_FALSE(dsp.data_waiting());
        EXPECT_EQ(sbsim::counters().dsp_commands_ignored, 0u);
    }
}

// Checks that an absent card reads as an empty bus. The whole byte is compared because
// data_waiting cannot tell the difference: 0xFF has bit 7 set and would look like a waiting
// answer.
TEST_F(CardTest, NoCardAndOtherPortsReadFF) {
    CardConfig none;
    none.present = false;
    start_machine(none);
    for (uint16_t offset : {0x4, 0x5, 0x6, 0xA, 0xC, 0xE}) EXPECT_EQ(port_read_byte(0x220 + offset), 0xFF);
    dsp.reset();
    EXPECT_EQ(port_read_byte(0x22E), 0xFF);

    // A card elsewhere leaves 0x220 empty.
    CardConfig elsewhere;
    // The reset pulse is aimed at 0x220 on purpose; the card at 0x240 must not answer there.
    elsewhere.port = 0x240;
    start_machine(elsewhere);
    Dsp{0x220}.reset();
    EXPECT_EQ(port_read_byte(0x22E), 0xFF);
    EXPECT_EQ(port_read_byte(0x22A), 0xFF);
}

// Versions on both sides of the 3.00 limit are tried. Below it, the mixer ports read as empty even
// after a write.
TEST_F(CardTest, MixerChipFromDsp300ReadsBackWhatWasWritten) {
    start_machine(card_with(0x202));
    dsp.mixer_write(0x0E, 0x22);
    EXPECT_EQ(dsp.mixer_read(0x0E), 0xFF) << "no mixer below 3.00";
    for (uint16_t version : {0x300, 0x302, 0x405}) {
        start_machine(card_with(version));
        dsp.mixer_write(0x0E, 0x22);
        // Both registers are written before either is read, so a mixer that kept one shared value
        // for every index would fail.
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
        // Counts ignored commands, not bytes. A command the version lacks still consumes its
        // operands, so 0x48 0x17 0x00 on DSP 1.05 adds one, while three unknown bytes without
        // operands add three.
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
        // Takes the 0xAA off the queue, so that the version bytes are the next answers.
        dsp.read();
        for (uint8_t b : row.bytes) dsp.write(b);
        EXPECT_EQ(sbsim::counters().dsp_commands_ignored, row.ignored) << row.what;
        // The DSP still understands what follows.
        dsp.write(0xE1);
        // Also checks the operand counts: if a row left the DSP waiting for another operand, 0xE1
        // would be swallowed as that operand and no version would come back.
        EXPECT_EQ(dsp.read(), row.version >> 8) << row.what;
        EXPECT_EQ(dsp.read(), row.version & 0xFF) << row.what;
        EXPECT_TRUE(sbsim::captured().bytes.empty()) << row.what << ": nothing plays";
    }
}

TEST_F(CardTest, HighSpeedIgnoresEveryCommandUntilReset) {
    start_machine(card_with(0x203));
    dsp.reset();
    dsp.read();
    // Sets the rate and a 24-byte block, then 0x90 enters high speed. No DMA is programmed, as the
    // test is about commands alone.
    dsp.write({0x40, 165, 0x48, 0x17, 0x00, 0x90});
    dsp.write({0xE1, 0xD0, 0x40, 200});
    // Each of the four bytes counts by itself. 0x40 is not recognised here, so its operand 200 is
    // not swallowed but ignored as a further command.
    EXPECT_EQ(sbsim::counters().dsp_commands_ignored, 4u);
    EXPECT_FALSE(dsp.data_waiting()) << "0xE1 must not answer during high speed";
    dsp.reset();
    EXPECT_EQ(dsp.read(), 0xAA);
    dsp.write(0xE1);
    EXPECT_EQ(dsp.read(), 2);
    EXPECT_EQ(dsp.read(), 3);
    // Still four: neither the reset nor the version query after it was ignored.
    EXPECT_EQ(sbsim::counters().dsp_commands_ignored, 4u);
}

// ---- each output mode plays the DMA buffer, one interrupt per block ---------------

enum class Start { single_cycle, auto_init, high_speed, sb_pro_stereo, dsp4_stereo };

// One way of playing, with the numbers the capture must show. Rates are whole-number quotients:
// constant 166 gives 1000000 / 90 = 11111, 233 gives 1000000 / 23 = 43478, or 21739 once halved
// for SB Pro stereo, and 210 gives 1000000 / 46 = 21739.
struct ModeCase {
    const char* name;
    uint16_t version;
    Start start;
    uint8_t time_constant;  // what the library sends for its rate
    int block_bytes;        // 24 frames: 24 bytes mono, 48 stereo
    int channels;
    int rate;               // frames per second: 1000000 / (256 - tc), halved for SB Pro stereo
};

// Other tests pick entries by index, so the order matters: 1 is auto-initialise, 2 high speed
// mono, 3 SB Pro stereo and 4 DSP 4 stereo. Add new cases at the end.
const ModeCase mode_cases[] = {
    {"single-cycle, DSP 1.05, 11025 Hz", 0x105, Start::single_cycle, 166, 24, 1, 11111},
    {"auto-initialise, DSP 2.00, 11025 Hz", 0x200, Start::auto_init, 166, 24, 1, 11111},
    {"high speed, DSP 2.03, 44100 Hz", 0x203, Start::high_speed, 233, 24, 1, 43478},
    {"SB Pro stereo, DSP 3.02, 22050 Hz", 0x302, Start::sb_pro_stereo, 233, 48, 2, 21739},
    {"DSP 4 stereo, DSP 4.05, 22050 Hz", 0x405, Start::dsp4_stereo, 210, 48, 2, 21739},
};

// What the test handler writes into block k (the k-th interrupt's half).
uint8_t handler_byte(int k, int j) { return static_cast<uint8_t>(0x40 + k * 5 + j); }
// A ramp over the whole buffer, 0 to 47 for mono and 0 to 95 for stereo, so its two halves differ.
// The handler's blocks start 5 higher each time, so a repeated or skipped block shows up: byte 3
// of block 2 is 0x40 + 10 + 3 = 0x4D.
uint8_t initial_byte(int j) { return static_cast<uint8_t>(j); }

// A double buffer of two blocks, filled and restarted the way the driver
// does it: the handler refills the half that has just played.
struct DoubleBuffer {
    // Held by reference, so the mode must outlive the buffer; the tests pass entries of the static
    // table.
    const ModeCase& mode;
    CardConfig card;
    Dsp dsp;
    uint32_t address = 0;
    // Its parity tells which half has just played, and so which one may be overwritten. It has to
    // start at 0 together with the output.
    int blocks_handled = 0;

    // Fills the buffer and hooks the interrupt but starts nothing. BlockHandler::install comes
    // first and the callback after it, both on a machine that start_machine has already set up.
    void install() {
        address = dos_buffer(2 * mode.block_bytes);
        rewind();
        BlockHandler::install(card);
        BlockHandler::on_block = [this] { refill(); };
    }
    // The buffer as at install, for a new start.
    void rewind() {
        // Touches neither the DSP nor the DMA controller, so stop the output first; otherwise the
        // count restarts while the card is in the middle of the buffer.
        for (int j = 0; j < 2 * mode.block_bytes; ++j) poke(address + j, initial_byte(j));
        blocks_handled = 0;
    }
    void refill() {
        // Interrupts 0, 2, 4 refill the first half and 1, 3, 5 the second, while the card plays
        // the other one.
        int half = blocks_handled % 2;
        for (int j = 0; j < mode.block_bytes; ++j)
            poke(address + half * mode.block_bytes + j, handler_byte(blocks_handled, j));
        ++blocks_handled;
        // Single-cycle output stops after each block and must be started again here; in the other
        // modes the DSP and the DMA controller both go on by themselves.
        if (mode.start == Start::single_cycle) {
            // The count has already been raised, so its parity now points at the half that was not
            // just refilled. On the first interrupt it is 1, and a mono transfer starts at address
            // + 24.
            program_dma(card.dma, address + (blocks_handled % 2) * mode.block_bytes,
                        static_cast<uint16_t>(mode.block_bytes - 1), false);
            dsp.write({0x14, static_cast<uint8_t>(mode.block_bytes - 1), 0x00});
        }
    }
    void start() {
        // The DSP and the DMA controller both take lengths minus one: for mono, 23 for a block and
        // 47 for the whole buffer.
        const uint8_t length = static_cast<uint8_t>(mode.block_bytes - 1);
        const uint16_t whole = static_cast<uint16_t>(2 * mode.block_bytes - 1);
        dsp.reset();
        // Discards the 0xAA that the reset queues.
        dsp.read();
        dsp.write({0x40, mode.time_constant, 0xD1});
        // In each case the DMA channel is ready before the DSP gets its start command, as the DSP
        // may ask for data from then on.
        switch (mode.start) {
        case Start::single_cycle:
            program_dma(card.dma, address, length, false);
            dsp.write({0x14, length, 0x00});
            break;
        case Start::auto_init:
            program_dma(card.dma, address, whole, true);
            // The block length given to the DSP is half of what the DMA controller cycles through.
            // That is what produces an interrupt at the end of each half while the buffer wraps
            // around as a whole.
            dsp.write({0x48, length, 0x00, 0x1C});
            break;
        case Start::high_speed:
            program_dma(card.dma, address, whole, true);
            // 0x90 must be the last command: after it the DSP takes nothing but a reset.
            dsp.write({0x48, length, 0x00, 0x90});
            break;
        case Start::sb_pro_stereo:
            // Stereo is switched in the mixer, while the DSP gets the same commands as for mono
            // high speed. The OR keeps the register's other bits.
            dsp.mixer_write(0x0E, dsp.mixer_read(0x0E) | 0x22);
            program_dma(card.dma, address, whole, true);
            dsp.write({0x48, length, 0x00, 0x90});
            break;
        case Start::dsp4_stereo:
            program_dma(card.dma, address, whole, true);
            // Here stereo is part of the command, in its mode byte 0x20. The length covers the
            // bytes of both channels, 47 for 24 frames.
            dsp.write({0xC4, 0x20, length, 0x00});
            break;
        }
    }
    // The bytes the card must have played in `blocks` blocks: the buffer as
    // it was for the first two, then what the handler wrote.
    std::vector<uint8_t> expected(int blocks) const {
        // A refill made at the end of block b is heard two blocks later, when the card comes back
        // to that half. For three mono blocks this gives 0 to 47 from the initial ramp, then 24
        // bytes starting at 0x40 from the first refill.
        std::vector<uint8_t> bytes;
        for (int b = 0; b < blocks; ++b)
            for (int j = 0; j < mode.block_bytes; ++j)
                bytes.push_back(b < 2 ? initial_byte(b * mode.block_bytes + j) : handler_byte(b - 2, j));
        return bytes;
    }
};

TEST_F(CardTest, EachModePlaysTheBufferWithOneInterruptPerBlock) {
    for (const ModeCase& mode : mode_cases) {
        SCOPED_TRACE(mode.name);
        CardConfig card = card_with(mode.version);
        // Port, IRQ and DMA channel all differ from the defaults, so a fixed 0x220, 5 or 1
        // somewhere in the path would show.
        card.port = 0x240;
        card.irq = 7;
        card.dma = 3;
        start_machine(card);
        DoubleBuffer buffer{mode, card, Dsp{card.port}};
        buffer.install();
        buffer.start();
        // Both ways of advancing are used in one run: by completed blocks, then by frames. The
        // total is 4 + 6 = 10 blocks.
        EXPECT_EQ(sbsim::step_blocks(4), 4);
        sbsim::step_frames(6 * 24);  // six more blocks of 24 frames
        EXPECT_EQ(BlockHandler::calls, 10);

        sbsim::Capture capture = sbsim::captured();
        EXPECT_EQ(capture.channels, mode.channels);
        EXPECT_EQ(capture.rate, mode.rate);
        // Ten blocks take in eight refills, so each half is reused several times and a handler
        // working on the wrong half would be caught.
        EXPECT_EQ(capture.bytes, buffer.expected(10));
        sbsim::Counters c = sbsim::counters();
        EXPECT_EQ(c.interrupts_raised, 10u);
        EXPECT_EQ(c.blocks_completed, 10u);
        EXPECT_EQ(c.late_blocks, 0u);
        // 240 bytes for the mono modes and 480 for the stereo ones.
        EXPECT_EQ(c.bytes_played, 10u * mode.block_bytes);
        EXPECT_EQ(c.dsp_commands_ignored, 0u);
        EXPECT_EQ(c.unsupported, 0u);
    }
}

// Covers the upper half of the interrupt path: vector 0x72, both masks opened and an end of
// interrupt to each controller. DMA channel 0 is used along the way.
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
    // Has to follow install, which sets the flag back to true.
    BlockHandler::acknowledge = false;
    buffer.start();
    sbsim::step_frames(5 * 24);
    EXPECT_EQ(BlockHandler::calls, 1);
    EXPECT_EQ(sbsim::counters().interrupts_raised, 1u);
    // Five blocks end: the first raises the interrupt that stays pending, the other four find it
    // unacknowledged.
    EXPECT_EQ(sbsim::counters().late_blocks, 4u);
    // Compares the length only, since the single refill leaves old data in the buffer to be played
    // again.
    EXPECT_EQ(sbsim::captured().bytes.size(), 5u * 24) << "the card plays on regardless";

    port_read_byte(card.port + 0xE);  // acknowledge from the foreground
    // Missed interrupts are not made up after the acknowledge; the next block to end raises one
    // new interrupt, and the late count stays at 4.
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
    // Reading the interrupt mask changes nothing in the DSP. A read of the status port at this
    // point would acknowledge it and spoil the next check.
    port_read_byte(0x21);
    EXPECT_EQ(BlockHandler::calls, 1);
    dsp.write(0xF2);
    port_read_byte(0x21);
    EXPECT_EQ(BlockHandler::calls, 1) << "the DSP was not acknowledged";
    port_read_byte(card.port + 0xE);
    // Works again after the acknowledge. The second 0xF2 was dropped, not kept for later, so the
    // final count is 2 and not 3.
    dsp.write(0xF2);
    port_read_byte(0x21);
    EXPECT_EQ(BlockHandler::calls, 2);
    EXPECT_EQ(sbsim::counters().interrupts_raised, 2u);
}

TEST_F(CardTest, TransfersEndWhereTheyShould) {
    struct Row {
        const char* what;
        uint16_t version;
        // Called at frame 29, with one refill done and the second block partly played. An orderly
        // end therefore gives 48 frames and an immediate one 29.
        std::function<void(DoubleBuffer&)> act;  // 5 frames into the second block
        int frames_played;                       // in all
        // Separates a card that has stopped from one that still wants data: with the channel
        // masked the DSP keeps running and its unfed frames are counted.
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
        // Picks the start method that fits the version: 0x105 single-cycle, 0x200 auto-initialise,
        // 0x405 DSP 4 stereo.
        const ModeCase& mode = row.version < 0x200   ? mode_cases[0]
                               : row.version < 0x400 ? mode_cases[1]
                                                     : mode_cases[4];
        DoubleBuffer buffer{mode, card, Dsp{card.port}};
        buffer.install();
        buffer.start();
        sbsim::step_frames(24 + 5);
        row.act(buffer);
        // Gives the card ample time to play on if it wrongly could. The result is not checked,
        // because a stopped card does not complete 20 blocks.
        sbsim::step_blocks(20);
        sbsim::step_frames(20 * 24);

        // Three blocks are 72 frames, more than any row plays, so the resize always shortens. The
        // DSP 4 row keeps 29 * 2 = 58 bytes.
        std::vector<uint8_t> expected = buffer.expected(3);
        expected.resize(static_cast<std::size_t>(row.frames_played * mode.channels));
        EXPECT_EQ(sbsim::captured().bytes, expected);
        EXPECT_EQ(sbsim::counters().unsupported, 0u);
        EXPECT_EQ(sbsim::counters().starved_frames > 0, row.starves);
    }
}

// ---- the capture as a WAV file -------------------------------------------------------

struct WavContents {
    SF_INFO info{};
    std::vector<uint8_t> bytes;
};

// Returns an empty result if the file cannot be opened, after recording the failure, so the
// caller's comparisons fail instead of crashing.
WavContents read_wav(const std::string& path) {
    WavContents wav;
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &wav.info);
    EXPECT_NE(file, nullptr) << path;
    if (!file) return wav;
    // One byte per sample holds for the 8-bit files written here; a wider format would need a
    // larger buffer.
    wav.bytes.resize(static_cast<std::size_t>(wav.info.frames * wav.info.channels));
    // The raw read returns the stored bytes without converting samples, so they can be compared
    // directly with what was poked.
    EXPECT_EQ(sf_read_raw(file, wav.bytes.data(), static_cast<sf_count_t>(wav.bytes.size())),
              static_cast<sf_count_t>(wav.bytes.size()));
    sf_close(file);
    return wav;
}

TEST_F(CardTest, CaptureIsWrittenAsU8WavOneFilePerFormat) {
    char folder[] = "/tmp/card_tests_XXXXXX";
    // mkdtemp writes the chosen name into the array, which is why it is not a pointer to a
    // literal.
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string path = std::string(folder) + "/played.wav";

    CardConfig card = card_with(0x302);
    start_machine(card);
    DoubleBuffer mono{mode_cases[2], card, Dsp{card.port}};  // high speed mono on 3.02
    mono.install();
    mono.start();
    sbsim::step_blocks(3);
    // High speed accepts nothing but a reset, and the output has to stand still before rewind
    // refills the buffer.
    mono.dsp.reset();
    mono.rewind();
    mono.start();  // same format again: appended to the same run
    sbsim::step_blocks(2);
    mono.dsp.reset();
    BlockHandler::on_block = nullptr;

    DoubleBuffer stereo{mode_cases[3], card, Dsp{card.port}};
    stereo.install();
    stereo.start();
    sbsim::step_blocks(4);
    stereo.dsp.reset();

    std::string error;
    // The first run of one format goes to the given path, the next format to the same name with
    // "-2" added.
    ASSERT_TRUE(sbsim::write_capture_wav(path, error)) << error;
    WavContents first = read_wav(path);
    EXPECT_EQ(first.info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_U8);
    EXPECT_EQ(first.info.channels, 1);
    EXPECT_EQ(first.info.samplerate, 43478);
    std::vector<uint8_t> mono_bytes = mono.expected(3);
    std::vector<uint8_t> again = mono.expected(2);
    // Both mono runs end up in one file: 3 * 24 + 2 * 24 = 120 bytes, with the second run starting
    // again from the initial ramp.
    mono_bytes.insert(mono_bytes.end(), again.begin(), again.end());
    EXPECT_EQ(first.bytes, mono_bytes);

    WavContents second = read_wav(std::string(folder) + "/played-2.wav");
    EXPECT_EQ(second.info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_U8);
    EXPECT_EQ(second.info.channels, 2);
    EXPECT_EQ(second.info.samplerate, 21739);
    EXPECT_EQ(second.bytes, stereo.expected(4));
    EXPECT_EQ(sbsim::captured().channels, 2) << "the capture in memory is the latest run";

    std::remove(path.c_str());
    std::remove((std::string(folder) + "/played-2.wav").c_str());
    rmdir(folder);
}

// ---- real time -----------------------------------------------------------------------------

// About a second of DSP 4 stereo output paced by the audio output: a handler
// that numbers each block it fills gives a capture in which every block
// follows the one before, whole.  The handler runs only on the thread that
// installed it, never inside one of the foreground's port accesses.
struct RealTimeCase {
    const char* audio;         // SBSIM_AUDIO
    const char* sdl_driver;    // SDL_AUDIODRIVER, for the sdl output
};

class RealTimeTest : public CardTest, public ::testing::WithParamInterface<RealTimeCase> {
protected:
    // The base reset comes first, while the case's audio settings are still in place. Afterwards
    // SBSIM_AUDIO is set to null, not removed, so later tests open no sound device.
    void TearDown() override {
        CardTest::TearDown();
        setenv("SBSIM_AUDIO", "null", 1);
        unsetenv("SDL_AUDIODRIVER");
    }
};

TEST_P(RealTimeTest, LosesRepeatsAndTearsNoBlock) {
    const RealTimeCase& row = GetParam();
    // Set before the machine is reset and its clock switched to real time, so that the output
    // under test is the one used.
    setenv("SBSIM_AUDIO", row.audio, 1);
    if (row.sdl_driver) setenv("SDL_AUDIODRIVER", row.sdl_driver, 1);
    CardConfig card = card_with(0x405);
    // Repeats the steps of start_machine by hand because that would select the stepped clock.
    sbsim::reset_machine(card);
    sbsim::set_clock_mode(sbsim::ClockMode::real_time);
    sbsim::capture_to_memory(true);
    dsp.base = card.port;
    const ModeCase& mode = mode_cases[4];
    const int block_bytes = mode.block_bytes;

    static std::atomic<int> wrong_thread{0};
    static pthread_t installer;
    wrong_thread = 0;
    installer = pthread_self();
    DoubleBuffer buffer{mode, card, Dsp{card.port}};
    buffer.install();
    int numbered = 0;
    // Replaces the refill that install hooked up. Each block is filled with one value, its number,
    // so a torn block shows as mixed bytes and a lost or repeated one as a jump in the sequence.
    BlockHandler::on_block = [&] {
        if (!pthread_equal(pthread_self(), installer)) ++wrong_thread;
        int half = numbered % 2;
        for (int j = 0; j < block_bytes; ++j)
            poke(buffer.address + half * block_bytes + j, static_cast<uint8_t>(numbered));
        ++numbered;
    };
    buffer.start();
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1000);
    long accesses = 0;
    while (std::chrono::steady_clock::now() < until) {
        // Port 0xC is the write status, so this polling does not acknowledge the card's interrupt
        // as a read of 0xE would.
        port_read_byte(card.port + 0xC);  // the foreground keeps the bus busy
        dsp.mixer_read(0x0E);
        ++accesses;
    }
    // Stops the output before the clock, so the capture and counters read below no longer change.
    dsp.reset();
    sbsim::set_clock_mode(sbsim::ClockMode::stepped);  // stops the clock; the rest is drained

    std::vector<uint8_t> played = sbsim::captured().bytes;
    sbsim::Counters c = sbsim::counters();
    EXPECT_EQ(wrong_thread, 0);
    EXPECT_EQ(c.deliveries_off_cpu_thread, 0u);
    EXPECT_EQ(c.deliveries_inside_port_access, 0u);
    // Nothing raised may be left undelivered after the clock has stopped.
    EXPECT_EQ(c.interrupts_delivered, c.interrupts_raised);
    EXPECT_EQ(c.late_blocks, 0u);
    // Paced at 21739 frames per second: well over a quarter of a second's
    // worth and not more than the second and a half the test could take.
    EXPECT_GT(played.size(), 21739u / 4 * 2);
    // The last factor is the two bytes of a stereo frame: the limits come to 10868 and 65216
    // bytes, wide enough for an uneven host.
    EXPECT_LT(played.size(), 21739u * 3 / 2 * 2);
    std::size_t blocks = played.size() / block_bytes;  // a reset may cut the last one
    ASSERT_GT(blocks, 3u);
    EXPECT_EQ(c.blocks_completed, blocks);
    // The first two blocks hold the initial ramp, so numbering starts at block 2.
    for (std::size_t b = 2; b < blocks; ++b) {
        const uint8_t* block = &played[b * block_bytes];
        // Numbers wrap at 256, as the handler's do: a second holds roughly 900 blocks, and block
        // 258 is expected to contain 0 again.
        uint8_t number = static_cast<uint8_t>(b - 2);
        // The fatal check ends the test at the first wrong byte, since one slipped block would
        // make all that follow fail too.
        for (int j = 0; j < block_bytes; ++j)
            ASSERT_EQ(block[j], number) << "block " << b << " byte " << j << " of " << blocks;
    }
    EXPECT_GT(accesses, 0);
}

// SDL's dummy driver stands in for a host device: it takes the queued sound
// at about the device rate.
INSTANTIATE_TEST_SUITE_P(Outputs, RealTimeTest,
                         ::testing::Values(RealTimeCase{"null", nullptr}, RealTimeCase{"sdl", "dummy"}),
                         [](const auto& info) { return std::string(info.param.audio); });

// SBSIM_CAPTURE: the capture so far is written at reset_machine and at exit.
TEST_F(CardTest, SbsimCaptureIsWrittenAtResetAndAtExit) {
    char folder[] = "/tmp/card_tests_XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string at_reset = std::string(folder) + "/at_reset.wav";
    const std::string at_exit = std::string(folder) + "/at_exit.wav";
    CardConfig card = card_with(0x200);
    // Three blocks of auto-initialise output, captured to `path`.
    auto play_three_blocks = [&](const std::string& path, DoubleBuffer& buffer) {
        // The variable is present just while the machine is set up and gone before anything plays,
        // so the path must be taken at that point. It also keeps the later reset from giving the
        // same path to the next machine.
        setenv("SBSIM_CAPTURE", path.c_str(), 1);
        start_machine(card);
        unsetenv("SBSIM_CAPTURE");
        buffer.install();
        buffer.start();
        sbsim::step_blocks(3);
    };

    DoubleBuffer first{mode_cases[1], card, Dsp{card.port}};
    play_three_blocks(at_reset, first);
    // This reset is the step that writes the first file.
    sbsim::reset_machine();
    EXPECT_EQ(read_wav(at_reset).bytes, first.expected(3));

    // Played in the child process that EXPECT_EXIT starts, so the parent's copy never runs;
    // expected() still works because it depends on the mode alone.
    DoubleBuffer second{mode_cases[1], card, Dsp{card.port}};
    EXPECT_EXIT(
        {
            play_three_blocks(at_exit, second);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    // Read by the parent once the child has ended. std::exit runs the normal exit handlers, which
    // gives the capture its chance to be written.
    WavContents written = read_wav(at_exit);
    EXPECT_EQ(written.info.samplerate, 11111);
    EXPECT_EQ(written.info.channels, 1);
    EXPECT_EQ(written.bytes, second.expected(3));

    std::remove(at_reset.c_str());
    std::remove(at_exit.c_str());
    rmdir(folder);
}

// ---- SBSIM_CARD ------------------------------------------------------------------------

TEST(CardSetting, GoodAndBadValues) {
    struct Row {
        const char* text;
        bool ok;
        CardConfig expected;  // when ok
    };
    // Fills in every field, so a row that names one setting also checks that the others keep their
    // defaults.
    auto config = [](bool present, uint16_t port, int irq, int dma, uint16_t dsp) {
        CardConfig c;
        c.present = present;
        c.port = port;
        c.irq = irq;
        c.dma = dma;
        c.dsp_version = dsp;
        return c;
    };
    // Good rows cover free order, extra spaces, and decimal as well as hexadecimal: 770 is 0x302
    // and 544 is 0x220. Bad ones cover values out of range, trailing characters, unknown or bare
    // names, and "none" combined with a setting.
    const std::vector<Row> rows = {
        {"", true, config(true, 0x220, 5, 1, 0x405)},
        {"none", true, config(false, 0x220, 5, 1, 0x405)},
        {"port=0x240", true, config(true, 0x240, 5, 1, 0x405)},
        {"port=0x220 irq=5 dma=1 dsp=0x405", true, config(true, 0x220, 5, 1, 0x405)},
        {"  dsp=0x105   irq=7 ", true, config(true, 0x220, 7, 1, 0x105)},
        {"irq=10 dma=3 dsp=770", true, config(true, 0x220, 10, 3, 0x302)},
        {"port=544 dsp=0X200", true, config(true, 0x220, 5, 1, 0x200)},
        {"port=0x225", false, {}},
        {"port=0x2000", false, {}},
        {"irq=1", false, {}},
        {"irq=16", false, {}},
        {"dma=4", false, {}},
        {"dsp=0x500", false, {}},
        {"dsp=0x99", false, {}},
        {"irq=five", false, {}},
        {"irq=", false, {}},
        {"irq=5x", false, {}},
        {"volume=3", false, {}},
        {"port", false, {}},
        {"none port=0x220", false, {}},
    };
    for (const Row& row : rows) {
        CardConfig out;
        std::string error;
        bool ok = sbsim::parse_card_setting(row.text, out, error);
        // Fatal, because the checks below depend on which way the parse went.
        ASSERT_EQ(ok, row.ok) << '"' << row.text << "\" " << error;
        if (ok) {
            EXPECT_EQ(out.present, row.expected.present) << row.text;
            EXPECT_EQ(out.port, row.expected.port) << row.text;
            EXPECT_EQ(out.irq, row.expected.irq) << row.text;
            EXPECT_EQ(out.dma, row.expected.dma) << row.text;
            EXPECT_EQ(out.dsp_version, row.expected.dsp_version) << row.text;
        } else {
            // A refusal must name the variable and show a complete valid setting.
            EXPECT_NE(error.find("SBSIM_CARD"), std::string::npos) << error;
            EXPECT_NE(error.find("port=0x220 irq=5 dma=1 dsp=0x405"), std::string::npos) << error;
        }
    }
}

// A bad machine setting stops the program with a message naming the
// variable and what it accepts, exit status 2.  Each case runs in a fresh
// process that makes the machine under the setting.
TEST(MachineSettingsDeathTest, BadValuesExitWithStatus2) {
    // In this style the child runs the test program afresh instead of going on from a fork, so no
    // machine made by an earlier test is carried over.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Row {
        const char* variable;
        const char* value;
        const char* message;  // a regular expression
    };
    const Row rows[] = {
        {"SBSIM_AUDIO", "loud", "SBSIM_AUDIO=\"loud\".*auto, sdl or null"},
        {"SBSIM_CARD", "irq=11 dma=9", "SBSIM_CARD=\"irq=11 dma=9\".*dma.*port=0x220 irq=5 dma=1 dsp=0x405"},
    };
    for (const Row& row : rows) {
        // The variable is set inside the child's statement, so the bad value does not reach this
        // process or the next row.
        EXPECT_EXIT(
            {
                setenv(row.variable, row.value, 1);
                sbsim::set_clock_mode(sbsim::ClockMode::real_time);
            },
            ::testing::ExitedWithCode(2), row.message)
            << row.variable;
    }
}

}  // namespace
