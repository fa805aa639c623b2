// The player: row effects and tick effects tick by tick, the renderer's
// accumulator values and channel placement, the tick clock, player control
// and the lock operation.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "mod_fixture.h"
#include "mod_internal.h"
#include "sim.h"

using namespace modtest;

namespace {

// At 1200 Hz and 50 ticks per second a tick lasts exactly one block, so
// each renderer call runs one tick at frame 0 and then renders the block.
constexpr int one_tick_per_block = 1200;

class Player : public ::testing::Test {
protected:
    void SetUp() override
    {
        sbsim::reset_machine();
        sb_digi_initialize();
        rate(one_tick_per_block);
    }
    void TearDown() override
    {
        sb_mod_pause();
        for (sb_mod_file* m : loaded) sb_free_mod_file(m);
        release_accumulators();
    }
    void rate(int hz)
    {
        sb_sample_frequency = hz;
        sb_mod_initialize_player();
    }
    sb_mod_file* start(const Module& m)
    {
        sb_mod_file* mod = load(dir, m, "m" + std::to_string(loaded.size()) + ".mod");
        EXPECT_NE(mod, nullptr) << sb_mod_error;
        if (!mod) return nullptr;
        loaded.push_back(mod);
        sb_mod_play(mod);
        return mod;
    }
    // One block as the block service makes it: silence, then the music.
    void block(bool stereo = false) { render_block(stereo); }
    static sb_mod_channel chan(int c) { return channel_copy(c); }
    static sb_mod_position where() { return player_position(); }
    std::vector<int> mono() const { return std::vector<int>(sb_mixing_buffer, sb_mixing_buffer + 24); }
    std::vector<int> left() const { return std::vector<int>(sb_left_buffer, sb_left_buffer + 24); }
    std::vector<int> right() const { return std::vector<int>(sb_right_buffer, sb_right_buffer + 24); }

    ScratchDir dir;
    std::vector<sb_mod_file*> loaded;
};

// A module whose instrument 1 is a long constant sample.
Module one_instrument(int volume = 64, int words = 2000, int8_t value = 64)
{
    Module m;
    m.ins(1) = constant_instrument(words, value, volume);
    return m;
}

// ---- tick effects, tick by tick ------------------------------------------------

struct TickCase {
    const char* what;
    Cell cell;      // row 0, channel 0
    int volume;     // of instrument 1
    int fine_tune;  // of instrument 1 (raw byte)
    int (*field)(const sb_mod_channel&);
    std::vector<int> per_tick; // after the row tick (0), then ticks 1, 2, ...
};

int period(const sb_mod_channel& c) { return c.period; }
int volume(const sb_mod_channel& c) { return c.volume; }

TEST_F(Player, TickEffectsTickByTick)
{
    const TickCase cases[] = {
        {"arpeggio 037 on C-2", {1, 428, 0x0, 0x37}, 64, 0, period, {428, 360, 285, 428, 360, 285}},
        {"arpeggio 037 with fine-tune -1", {1, 428, 0x0, 0x37}, 64, 15, period, {431, 363, 288, 431, 363, 288}},
        {"vibrato 44F", {1, 428, 0x4, 0x4F}, 64, 0, period, {428, 428, 417, 396, 369, 340}},
        {"tremolo 71F at 60", {1, 428, 0x7, 0x1F}, 60, 0, volume, {60, 60, 64, 64, 64, 64}},
        {"volume slide A42", {1, 428, 0xA, 0x42}, 32, 0, volume, {32, 32, 32, 32, 32, 32}},
        {"volume slide A40", {1, 428, 0xA, 0x40}, 32, 0, volume, {32, 36, 40, 44, 48, 52}},
        {"volume slide A02", {1, 428, 0xA, 0x02}, 32, 0, volume, {32, 30, 28, 26, 24, 22}},
        {"volume slide A0F stops at 0", {1, 428, 0xA, 0x0F}, 32, 0, volume, {32, 17, 2, 0, 0, 0}},
        {"portamento up 1FF on B-3", {1, 113, 0x1, 0xFF}, 64, 0, period, {113, 54, 54, 54, 54, 54}},
        {"portamento down 2FF", {1, 428, 0x2, 0xFF}, 64, 0, period, {428, 683, 938, 1193, 1448, 1703}},
        {"note cut EC0", {1, 428, 0xE, 0xC0}, 64, 0, volume, {64, 0, 0, 0, 0, 0}},
        {"note cut EC3", {1, 428, 0xE, 0xC3}, 64, 0, volume, {64, 64, 64, 64, 0, 0}},
        {"set volume C41", {1, 428, 0xC, 0x41}, 10, 0, volume, {64, 64, 64, 64, 64, 64}},
        {"set volume C20", {1, 428, 0xC, 0x20}, 10, 0, volume, {32, 32, 32, 32, 32, 32}},
        {"fine volume up EA5", {1, 428, 0xE, 0xA5}, 62, 0, volume, {64, 64, 64, 64, 64, 64}},
        {"fine volume down EB5", {1, 428, 0xE, 0xB5}, 3, 0, volume, {0, 0, 0, 0, 0, 0}},
        {"fine portamento up E13", {1, 428, 0xE, 0x13}, 64, 0, period, {425, 425, 425, 425, 425, 425}},
        {"fine portamento down E23", {1, 428, 0xE, 0x23}, 64, 0, period, {431, 431, 431, 431, 431, 431}},
        // arpeggio indices outside the period table are held at its ends
        {"arpeggio 0F0 on B-3", {1, 113, 0x0, 0xF0}, 64, 0, period, {113, 108, 113, 113, 108, 113}},
        {"arpeggio with no note yet, fine-tune -8", {1, 0, 0x0, 0x01}, 64, 8, period, {4095, 907, 907, 907, 907, 907}},
    };
    for (const TickCase& c : cases) {
        Module m = one_instrument(c.volume);
        m.ins(1).fine_tune = c.fine_tune;
        m.cell(0, 0, 0) = c.cell;
        start(m);
        for (size_t t = 0; t < c.per_tick.size(); t++) {
            block();
            EXPECT_EQ(c.field(chan(0)), c.per_tick[t]) << c.what << ", tick " << t;
        }
        sb_mod_pause();
    }
}

// 3xx slides towards the note's period; with speed 0 it never moves, and
// with a sample and a note it triggers neither.
TEST_F(Player, PortamentoToNote)
{
    Module m = one_instrument(40);
    m.ins(2) = constant_instrument(100, 10, 20);
    m.cell(0, 0, 0) = Cell{1, 428, 0, 0};
    m.cell(0, 1, 0) = Cell{2, 404, 0x3, 0x0A}; // target C#2, 10 per tick
    m.cell(0, 2, 0) = Cell{0, 428, 0x5, 0x00}; // 5xy: slides on to the old target
    m.cell(0, 3, 0) = Cell{0, 428, 0x3, 0x00}; // new target 428, speed kept
    start(m);
    block(); // row 0
    ASSERT_EQ(chan(0).period, 428);
    const std::vector<int> want = {428, 418, 408, 404, 404, 404, // row 1
                                   404, 404, 404, 404, 404, 404, // row 2: target still 404
                                   404, 414, 424, 428, 428, 428}; // row 3
    for (int t = 1; t < 6; t++) block();
    for (size_t i = 0; i < want.size(); i++) {
        block();
        sb_mod_channel c = chan(0);
        EXPECT_EQ(c.period, want[i]) << "tick " << i;
        EXPECT_EQ(c.instrumentIndex, 0) << "tick " << i << ": 3xx and 5xy trigger no sample";
        EXPECT_EQ(c.volume, 40) << "tick " << i;
    }

    // channel 2 has never had a portamento speed
    Module still = one_instrument();
    still.cell(0, 0, 2) = Cell{1, 428, 0, 0};
    still.cell(0, 1, 2) = Cell{0, 214, 0x3, 0x00};
    start(still);
    for (int t = 0; t < 12; t++) block();
    EXPECT_EQ(chan(2).period, 428);
}

TEST_F(Player, RetriggerTicks)
{
    struct Case {
        const char* what;
        int param;
        std::vector<int> restarts; // ticks 1..5 at which the sample starts again
    } cases[] = {
        {"E93", 0x93, {3}},
        {"E91", 0x91, {1, 2, 3, 4, 5}},
        {"E92", 0x92, {2, 4}},
        {"E96 never fires at speed 6", 0x96, {}},
        {"E90 never fires", 0x90, {}},
    };
    for (const Case& c : cases) {
        Module m = one_instrument(64, 30000);
        m.cell(0, 0, 0) = Cell{1, 428, 0xE, c.param};
        start(m);
        block(); // row tick: the sample starts, then one block
        const uint32_t block_span = chan(0).position;
        ASSERT_GT(block_span, 0u);
        uint32_t last = block_span;
        for (int t = 1; t < 6; t++) {
            block();
            bool restarted = std::find(c.restarts.begin(), c.restarts.end(), t) != c.restarts.end();
            EXPECT_EQ(chan(0).position, restarted ? block_span : last + block_span) << c.what << ", tick " << t;
            last = chan(0).position;
        }
        sb_mod_pause();
    }
}

// ED2 at speed 6: silent at ticks 0 and 1, sounding from tick 2 on, and the
// position stands still while it waits.
TEST_F(Player, NoteDelay)
{
    Module m = one_instrument(64, 2000, 100);
    m.cell(0, 0, 0) = Cell{1, 428, 0xE, 0xD2};
    start(m);
    for (int t = 0; t < 4; t++) {
        block();
        bool sounding = t >= 2;
        EXPECT_EQ(mono(), std::vector<int>(24, sounding ? 128 + 50 : 128)) << "tick " << t;
        EXPECT_EQ(chan(0).position != 0, sounding) << "tick " << t;
    }
}

// Fine slides can take the period to 0 and below: the channel then stands
// still (step 0) instead of dividing by it.
TEST_F(Player, PeriodAtOrBelowZeroStandsStill)
{
    Module m = one_instrument();
    m.cell(0, 0, 0) = Cell{1, 113, 0xF, 0x01};
    for (int r = 1; r < 12; r++) m.cell(0, r, 0) = Cell{0, 0, 0xE, 0x1F};
    start(m);
    block();
    for (int r = 1; r < 12; r++) {
        uint32_t before = chan(0).position;
        block();
        sb_mod_channel c = chan(0);
        ASSERT_EQ(c.period, 113 - 15 * r) << "row " << r;
        if (c.period <= 0) {
            EXPECT_EQ(c.step, 0u) << "row " << r;
            EXPECT_EQ(c.position, before) << "row " << r;
        } else {
            EXPECT_GT(c.step, 0u) << "row " << r;
        }
    }
}

// ---- row effects ------------------------------------------------------------------

// Rows decoded, as (order index, row) pairs, over `ticks` ticks.
std::vector<std::pair<int, int>> decoded_rows(const std::function<void()>& block, int ticks)
{
    std::vector<std::pair<int, int>> rows;
    for (int t = 0; t < ticks && sb_mod_active; t++) {
        sb_mod_position before{};
        sb_mod_get_position(&before);
        block();
        sb_mod_position after{};
        sb_mod_get_position(&after);
        if (after.tick == 1 && (after.row != before.row || after.orderIndex != before.orderIndex ||
                                before.tick >= before.speed))
            rows.push_back(std::pair{after.orderIndex, after.row - 1}); // the row playing
    }
    return rows;
}

TEST_F(Player, PatternBreakAndJumps)
{
    struct Case {
        const char* what;
        int song_length;
        std::vector<std::tuple<int, int, int, int>> cells; // pattern, row, effect, param
        std::vector<std::pair<int, int>> first_rows;       // (order, row) decoded, in order
    } cases[] = {
        {"D64 starts the next order at row 0", 3, {{0, 1, 0xD, 0x64}}, {{0, 0}, {0, 1}, {1, 0}, {1, 1}}},
        {"D12 starts the next order at row 12", 3, {{0, 0, 0xD, 0x12}}, {{0, 0}, {1, 12}, {1, 13}}},
        {"D1F counts the digit as 15: row 25", 3, {{0, 0, 0xD, 0x1F}}, {{0, 0}, {1, 25}}},
        {"B02 jumps to order 2", 3, {{0, 1, 0xB, 0x02}}, {{0, 0}, {0, 1}, {2, 0}, {2, 1}}},
        {"B09 past the song goes to the last order", 3, {{0, 0, 0xB, 0x09}}, {{0, 0}, {2, 0}, {2, 1}}},
        {"E60 at 2, E62 at 4: rows 2 to 4 three times", 2,
         {{0, 2, 0xE, 0x60}, {0, 4, 0xE, 0x62}},
         {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 4}, {0, 2}, {0, 3}, {0, 4}, {0, 2}, {0, 3}, {0, 4}, {0, 5}}},
    };
    for (const Case& c : cases) {
        Module m;
        m.song_length = c.song_length;
        m.order[0] = 0;
        m.order[1] = 1;
        m.order[2] = 2;
        m.cell(2, 0, 0) = Cell{};
        for (auto [p, r, e, param] : c.cells) m.cell(p, r, 0) = Cell{0, 0, e, param};
        m.cell(0, 0, 3) = Cell{0, 0, 0xF, 0x01}; // one tick per row
        start(m);
        auto rows = decoded_rows([&] { block(); }, static_cast<int>(c.first_rows.size()));
        EXPECT_EQ(rows, c.first_rows) << c.what;
        sb_mod_pause();
    }
}

// E60 at row 8 and E62 at row 15 play rows 8 to 15 three times, then row 16.
TEST_F(Player, PatternLoopExample)
{
    Module m;
    m.cell(0, 0, 1) = Cell{0, 0, 0xF, 0x01};
    m.cell(0, 8, 0) = Cell{0, 0, 0xE, 0x60};
    m.cell(0, 15, 0) = Cell{0, 0, 0xE, 0x62};
    start(m);
    std::vector<std::pair<int, int>> want;
    for (int r = 0; r < 16; r++) want.push_back({0, r});
    for (int pass = 0; pass < 2; pass++)
        for (int r = 8; r < 16; r++) want.push_back({0, r});
    want.push_back({0, 16});
    EXPECT_EQ(decoded_rows([&] { block(); }, static_cast<int>(want.size())), want);
}

// EE2 holds a row for two more rows' worth of ticks, whose ticks still run
// the effects.
TEST_F(Player, PatternDelay)
{
    Module m = one_instrument(10);
    m.cell(0, 0, 0) = Cell{1, 428, 0xA, 0x10};
    m.cell(0, 0, 1) = Cell{0, 0, 0xE, 0xE2};
    m.cell(0, 0, 2) = Cell{0, 0, 0xF, 0x03}; // 3 ticks per row
    start(m);
    for (int t = 0; t < 9; t++) {
        block();
        EXPECT_EQ(where().row, 1) << "tick " << t;
    }
    // the volume slide ran on ticks 1, 2 of each of the three row slots
    EXPECT_EQ(chan(0).volume, 16);
    block();
    EXPECT_EQ(where().row, 2);
}

TEST_F(Player, SpeedAndTempo)
{
    struct Case {
        int param, speed, tick_hz;
    } cases[] = {{0x00, 0, 50}, {0x01, 1, 50}, {0x1F, 31, 50}, {0x20, 6, 12}, {0x7D, 6, 50}, {0xFF, 6, 102}};
    for (const Case& c : cases) {
        Module m;
        m.cell(0, 0, 0) = Cell{0, 0, 0xF, c.param};
        start(m);
        block();
        EXPECT_EQ(where().speed, c.speed) << "F" << std::hex << c.param;
        EXPECT_EQ(where().tickHz, c.tick_hz) << "F" << std::hex << c.param;
        sb_mod_pause();
        rate(one_tick_per_block); // back to 50 ticks per second
    }
}

// F00: every tick is a row tick, like F01.
TEST_F(Player, SpeedZeroDecodesEveryTick)
{
    Module m;
    m.cell(0, 0, 0) = Cell{0, 0, 0xF, 0x00};
    start(m);
    auto rows = decoded_rows([&] { block(); }, 4);
    EXPECT_EQ(rows, (std::vector<std::pair<int, int>>{{0, 0}, {0, 1}, {0, 2}, {0, 3}}));
}

// 9xx: from param * 256, or from 0 when that is at or past the end.  An
// instrument of volume 0 keeps the channel's position still for reading.
TEST_F(Player, SampleOffset)
{
    struct Case {
        int param;
        uint32_t position;
    } cases[] = {{0x01, 256u << 16}, {0x03, 768u << 16}, {0x04, 0}, {0x05, 0}, {0x00, 0}};
    for (const Case& c : cases) {
        Module m = one_instrument(0, 512); // 1024 bytes
        m.cell(0, 0, 0) = Cell{1, 428, 0x9, c.param};
        start(m);
        block();
        EXPECT_EQ(chan(0).position, c.position) << "9" << std::hex << c.param;
        sb_mod_pause();
    }
}

// A sample number alone restarts at the old period with the instrument's
// volume; a note alone on an ended sample stays silent.
TEST_F(Player, TriggersWithAndWithoutNotes)
{
    Module m = one_instrument(50, 8, 100); // 16 bytes: ends within the first block
    m.cell(0, 0, 0) = Cell{1, 404, 0xC, 0x20};
    m.cell(0, 1, 0) = Cell{0, 428, 0, 0};     // note only: the sample has ended
    m.cell(0, 2, 0) = Cell{1, 0, 0, 0};       // sample only: restarts at 428
    m.cell(0, 0, 1) = Cell{0, 0, 0xF, 0x01};
    start(m);
    block();
    EXPECT_EQ(chan(0).volume, 32);
    EXPECT_NE(mono()[0], 128);
    block();
    EXPECT_EQ(chan(0).period, 428);
    EXPECT_EQ(mono(), std::vector<int>(24, 128)) << "a note alone does not restart an ended sample";
    block();
    EXPECT_EQ(chan(0).period, 428);
    EXPECT_EQ(chan(0).volume, 50);
    EXPECT_EQ(mono()[0], 128 + (50 * 100 >> 7));
}

// E5y sets the instrument's fine-tune for every later lookup, not for the
// note of its own cell.
TEST_F(Player, SetFineTune)
{
    Module m = one_instrument();
    m.cell(0, 0, 0) = Cell{1, 428, 0xE, 0x5F};
    m.cell(0, 0, 1) = Cell{0, 0, 0xF, 0x01};
    m.cell(0, 1, 0) = Cell{0, 428, 0, 0};
    m.cell(0, 1, 2) = Cell{1, 404, 0, 0}; // another channel, same instrument
    m.cell(0, 2, 0) = Cell{0, 428, 0xE, 0x57};
    m.cell(0, 3, 0) = Cell{0, 428, 0, 0};
    sb_mod_file* mod = start(m);
    block();
    EXPECT_EQ(chan(0).period, 428);
    EXPECT_EQ(mod->instrument[0].fineTune, -1);
    block();
    EXPECT_EQ(chan(0).period, 431);
    EXPECT_EQ(chan(2).period, 407);
    block();
    block();
    EXPECT_EQ(mod->instrument[0].fineTune, 7);
    EXPECT_EQ(chan(0).period, 407);
}

// A sample number above the instruments is no instrument, and an
// instrument index always names one of the playing module's instruments.
TEST_F(Player, InstrumentIndexStaysInsideTheModule)
{
    Module big = one_instrument();
    big.ins(31) = constant_instrument(100, 3);
    big.cell(0, 0, 0) = Cell{31, 428, 0, 0};
    start(big);
    block();
    EXPECT_EQ(chan(0).instrumentIndex, 30);

    Module small = one_instrument();
    small.instruments = 15;
    small.cell(0, 0, 0) = Cell{20, 0, 0, 0}; // above 15: ignored
    small.cell(0, 0, 1) = Cell{0, 428, 0, 0}; // note without sample on the old index
    start(small);
    for (int ch = 0; ch < 8; ch++) EXPECT_EQ(chan(ch).instrumentIndex, 0) << "channel " << ch;
    block();
    EXPECT_EQ(chan(0).instrumentIndex, 0);
    EXPECT_EQ(chan(1).period, 428);
}

// A pattern break in the last order ends the song after the row that holds
// it, and so does the end of the last pattern: at the tick that would
// decode the next row.  Resume then leaves it stopped.
TEST_F(Player, SongEnds)
{
    struct Case {
        const char* what;
        int break_row; // -1: none
        int blocks;    // renderer calls until the end, the ending tick's included
    } cases[] = {{"break at row 3", 3, 5}, {"end of the last pattern", -1, 65}};
    for (const Case& c : cases) {
        Module m;
        m.cell(0, 0, 1) = Cell{0, 0, 0xF, 0x01};
        if (c.break_row >= 0) m.cell(0, c.break_row, 0) = Cell{0, 0, 0xD, 0x00};
        start(m);
        int calls = 0;
        while (sb_mod_active && calls < 1000) {
            block();
            calls++;
        }
        EXPECT_EQ(calls, c.blocks) << c.what;
        EXPECT_EQ(where().ended, 1) << c.what;
        sb_mod_resume();
        EXPECT_EQ(sb_mod_active, 0) << c.what << ": resume after the end";
    }
}

// A song's last row plays all its ticks, its pattern delay included, and
// the song ends at the tick that would decode the row after it: a note on
// that row sounds for the whole row, to the frame.
TEST_F(Player, LastRowPlaysAllItsTicks)
{
    constexpr int tick = 11025 / 50;
    struct Case {
        const char* what;
        int row;                 // the last row played, which holds the note
        std::vector<Cell> more;  // on channels 1 to 3 of that row
        int ticks;               // how long the note sounds
    } cases[] = {
        {"row 63 of the last pattern", 63, {}, 6},
        {"row 63 held by EE2", 63, {{0, 0, 0xE, 0xE2}}, 18},
        {"row 63 at speed 31", 63, {{0, 0, 0xF, 0x1F}}, 31},
        {"a break past the last order", 10, {{0, 0, 0xD, 0x00}}, 6},
        {"a break held by EE1 at speed 3", 10, {{0, 0, 0xD, 0x00}, {0, 0, 0xE, 0xE1}, {0, 0, 0xF, 0x03}}, 6},
    };
    rate(11025);
    for (const Case& c : cases) {
        Module m;
        m.ins(1) = constant_instrument(1000, 100);
        m.ins(1).loop_length_words = 1000;
        m.cell(0, c.row, 0) = Cell{1, 428, 0, 0};
        for (size_t ch = 0; ch < c.more.size(); ch++) m.cell(0, c.row, 1 + static_cast<int>(ch)) = c.more[ch];
        const sb_mod_file* mod = start(m);
        EXPECT_EQ(sb_mod_song_frames(mod, 11025, 0), (c.row * 6 + c.ticks) * tick) << c.what << ": from the rows";
        long sounding = 0, calls = 0;
        while (sb_mod_active && calls++ < 100000) {
            block();
            sounding += std::count_if(sb_mixing_buffer, sb_mixing_buffer + 24, [](int32_t v) { return v != 128; });
        }
        EXPECT_EQ(sounding, c.ticks * tick) << c.what;
        EXPECT_EQ(where().ended, 1) << c.what;
    }
}

// While a pattern's last row plays, the position names its order entry and
// row 64; the next row tick moves on to the next entry.  A step to "the
// next entry" from there takes the one after the row playing.
TEST_F(Player, PositionNamesTheEntryOfTheRowPlaying)
{
    Module m;
    m.song_length = 3;
    for (int o = 0; o < 3; o++) m.order[o] = static_cast<uint8_t>(o);
    m.cell(0, 0, 0) = Cell{0, 0, 0xF, 0x01};
    start(m);
    for (int b = 0; b < 64; b++) block(); // rows 0 to 63 of order 0
    EXPECT_EQ(where().orderIndex, 0);
    EXPECT_EQ(where().pattern, 0);
    EXPECT_EQ(where().row, 64);
    ASSERT_EQ(sb_mod_set_order(where().orderIndex + 1), 1);
    block();
    EXPECT_EQ(where().orderIndex, 1);
    EXPECT_EQ(where().row, 1);
    for (int b = 0; b < 63; b++) block();
    EXPECT_EQ(where().orderIndex, 1) << "order 1's last row";
    EXPECT_EQ(where().row, 64);
    block();
    EXPECT_EQ(where().orderIndex, 2);
    EXPECT_EQ(where().pattern, 2);
    EXPECT_EQ(where().row, 1);
}

// The change count moves whenever the position may move (at every tick, at a
// start, at a move to another order entry), so that a caller may keep the
// position it read while the count stands: blocks between ticks leave both
// as they were, through to the song's end.
TEST_F(Player, PositionChangeCountMovesWithThePosition)
{
    auto fields = [](const sb_mod_position& p) {
        return std::vector<int>{p.orderIndex, p.pattern, p.row, p.tick, p.speed, p.tickHz, p.ended, p.looped};
    };
    rate(22050); // a tick every 441 frames: most blocks run none
    Module m;
    m.song_length = 2;
    m.order[1] = 1;
    m.cell(0, 0, 0) = Cell{0, 0, 0xF, 0x01};
    m.cell(1, 2, 0) = Cell{0, 0, 0xD, 0x00}; // the song ends in order 1
    sb_mod_file* mod = start(m);
    ASSERT_NE(mod, nullptr);
    int still = 0, moved = 0;
    for (int b = 0; b < 5000 && sb_mod_active; b++) {
        const uint32_t count = sb_mod_position_changes();
        const sb_mod_position before = where();
        block();
        if (sb_mod_position_changes() == count) {
            still++;
            EXPECT_EQ(fields(where()), fields(before)) << "block " << b;
        } else {
            moved++;
        }
    }
    EXPECT_EQ(where().ended, 1);
    EXPECT_GT(still, moved) << "the count stands between ticks";
    EXPECT_GT(moved, 60) << "a tick per row at speed 1";
    uint32_t count = sb_mod_position_changes();
    sb_mod_play(mod);
    EXPECT_NE(sb_mod_position_changes(), count) << "a start";
    count = sb_mod_position_changes();
    ASSERT_EQ(sb_mod_set_order(1), 1);
    EXPECT_NE(sb_mod_position_changes(), count) << "a move to another entry";
}

// A song's length at any rate (the tracker rules' ticks of rate * 5 /
// (2 * tempo) frames need more than 32 bits on the way), and for any number
// of rounds of a song that comes back: at tempo 33 a round of 384 ticks (or
// of one) is no whole number of frames, so the rounds differ by a frame as
// the fraction is carried, and over n ticks the song lasts floor(n * rate *
// 5 / 66) frames.
TEST_F(Player, SongFramesAtAnyRateForAnyRounds)
{
    struct Case {
        const char* what;
        int32_t rules, rate, extra;
        int tempo;        // 0: 125, the start's
        int64_t expected; // frames
        int round_rows = 64; // rows from the start to the jump back (1: at speed 1)
    };
    // F21 on row 0 in the tracker rules: the first tick at 125 (55125 / 250
    // = 220, 125 left over), every later one at 33, the fraction carried
    const auto tempo33 = [](int64_t ticks) { return 220 + (125 + (ticks - 1) * 55125) / 66; };
    const Case cases[] = {
        {"tracker rules at 500 MHz", SB_MOD_TRACKER_RULES, 500000000, 0, 0, 384LL * 10000000},
        {"library rules at 2^31 - 1 Hz", SB_MOD_LIBRARY_RULES, INT32_MAX, 0, 0, 384LL * (INT32_MAX / 50)},
        {"tracker rules at 2^31 - 1 Hz", SB_MOD_TRACKER_RULES, INT32_MAX, 0, 0, 384LL * INT32_MAX * 5 / 250},
        {"tempo 33, one round", SB_MOD_TRACKER_RULES, 11025, 0, 33, tempo33(384)},
        {"tempo 33, 12 rounds", SB_MOD_TRACKER_RULES, 11025, 11, 33, tempo33(12 * 384)},
        {"tempo 33, 1000001 rounds", SB_MOD_TRACKER_RULES, 11025, 1000000, 33, tempo33(1000001LL * 384)},
        {"tempo 33, 2^31 rounds", SB_MOD_TRACKER_RULES, 11025, INT32_MAX, 33, tempo33((INT32_MAX + 1LL) * 384)},
        {"library rules, 2^31 rounds", SB_MOD_LIBRARY_RULES, 11025, INT32_MAX, 0, (INT32_MAX + 1LL) * 384 * 220},
        // a round of one tick: the fraction comes back after 22 rounds
        {"tempo 33, one tick a round, 1000001 rounds", SB_MOD_TRACKER_RULES, 11025, 1000000, 33, tempo33(1000001), 1},
        {"tempo 33, one tick a round, 2^31 rounds", SB_MOD_TRACKER_RULES, 11025, INT32_MAX, 33, tempo33(INT32_MAX + 1LL),
         1},
    };
    for (const Case& c : cases) {
        Module m;
        if (c.tempo) m.cell(0, 0, 0) = Cell{0, 0, 0xF, c.tempo};
        if (c.round_rows == 1) m.cell(0, 0, 2) = Cell{0, 0, 0xF, 0x01}; // speed 1
        if (c.extra) m.cell(0, c.round_rows - 1, 1) = Cell{0, 0, 0xB, 0x00}; // back to the start
        sb_mod_file* mod = load(dir, m);
        ASSERT_NE(mod, nullptr);
        sb_mod_rules = c.rules;
        EXPECT_EQ(sb_mod_song_frames(mod, c.rate, c.extra), c.expected) << c.what;
        sb_mod_rules = SB_MOD_LIBRARY_RULES;
        sb_free_mod_file(mod);
    }
}

// A period at or below 0 (a deep vibrato on a high note, fine slides) has
// no pitch: the channel is silent then, rather than holding one sample
// byte as a constant offset, and sounds again from its place once the
// period is back above 0.
TEST_F(Player, ChannelWithoutPitchIsSilent)
{
    struct Case {
        const char* what;
        std::vector<Cell> rows; // channel 0 from row 0; later rows empty
        bool comes_back;        // the period returns above 0
    } cases[] = {
        {"vibrato 41F on B-3", {{1, 113, 0x4, 0x1F}}, true},
        {"fine slides E1F from B-3", {{1, 113, 0, 0}, {0, 0, 0xE, 0x1F}, {0, 0, 0xE, 0x1F}, {0, 0, 0xE, 0x1F},
                                      {0, 0, 0xE, 0x1F}, {0, 0, 0xE, 0x1F}, {0, 0, 0xE, 0x1F}, {0, 0, 0xE, 0x1F},
                                      {0, 0, 0xE, 0x1F}},
         false},
    };
    for (const Case& c : cases) {
        Module m = one_instrument(64, 2000, 100);
        m.ins(1).loop_length_words = 2000;
        for (size_t r = 0; r < c.rows.size(); r++) m.cell(0, static_cast<int>(r), 0) = c.rows[r];
        start(m);
        int silent_ticks = 0, sounding_after = 0;
        for (int t = 0; t < 150; t++) {
            block();
            const sb_mod_channel ch = chan(0);
            if (ch.period <= 0) {
                silent_ticks++;
                EXPECT_EQ(mono(), std::vector<int>(24, 128)) << c.what << ", tick " << t << ", period " << ch.period;
            } else {
                EXPECT_EQ(mono()[0], 128 + 50) << c.what << ", tick " << t << ", period " << ch.period;
                if (silent_ticks > 0) sounding_after++;
            }
        }
        EXPECT_GT(silent_ticks, 0) << c.what << ": the period never reached 0";
        EXPECT_EQ(sounding_after > 0, c.comes_back) << c.what;
        sb_mod_pause();
    }
}

// Below the rates the driver sets, a tick can be shorter than a block or
// than a frame (kept at one frame): several ticks then fall into a block,
// each at its frame, and nothing is written outside the accumulators
// (elements 24 to 47 lie between the mono and the stereo sums).
TEST_F(Player, TicksShorterThanABlock)
{
    struct Case {
        int rate, tempo, tick_frames;
    } cases[] = {{2000, 0xFF, 19}, {1000, 0xFF, 9}, {600, 0x7D, 12}, {100, 0xFF, 1}, {60, 0x7D, 1}};
    for (const Case& c : cases) {
        rate(c.rate);
        Module m = one_instrument(64, 2000, 100);
        m.ins(1).loop_length_words = 2000;
        m.song_length = 16;
        m.cell(0, 0, 0) = Cell{1, 428, 0xF, 0x01};
        m.cell(0, 0, 1) = Cell{0, 0, 0xF, c.tempo};
        start(m);
        for (int b = 1; b <= 30; b++) {
            for (int i = 0; i < 4 * SB_BLOCK_FRAMES; i++) sb_mixing_buffer[i] = 128;
            sb_mod_parse_file();
            for (int i = 24; i < 48; i++)
                ASSERT_EQ(sb_mixing_buffer[i], 128) << c.rate << " Hz, block " << b << ", element " << i;
            ASSERT_EQ(left()[23], 128 + 50) << c.rate << " Hz, block " << b;
            // one row per tick, a tick at every frame k * tick_frames
            const sb_mod_position p = where();
            const int ticks = (24 * b + c.tick_frames - 1) / c.tick_frames;
            ASSERT_EQ(p.orderIndex * 64 + p.row, ticks) << c.rate << " Hz, block " << b;
        }
        sb_mod_pause();
    }
}

// The player marks each row it decodes and counts the times the song comes
// back to a row it has played, a pattern loop's own repeats aside.  At one
// row per block, a row decoded in block b is the b-th row of the song.
TEST_F(Player, LoopDetection)
{
    struct Case {
        const char* what;
        std::function<void(Module&)> build;
        int first, second; // blocks in which `looped` becomes 1 and 2; 0: never
    } cases[] = {
        {"B00 on row 0 of order 0", [](Module& m) { m.cell(0, 0, 0) = {0, 0, 0xB, 0x00}; }, 2, 3},
        {"B7F past the song goes to the last order, which holds it",
         [](Module& m) {
             m.song_length = 2;
             m.order[1] = 1;
             m.cell(1, 0, 0) = {0, 0, 0xB, 0x7F};
         },
         66, 67},
        {"B00 at the end of the song",
         [](Module& m) {
             m.song_length = 2;
             m.order[1] = 1;
             m.cell(1, 63, 0) = {0, 0, 0xB, 0x00};
         },
         129, 257},
        {"E61 on two channels of one row",
         [](Module& m) {
             m.cell(0, 2, 0) = {0, 0, 0xE, 0x61};
             m.cell(0, 2, 1) = {0, 0, 0xE, 0x61};
         },
         4, 7},
        {"two pattern loops from row 0, E62 at rows 4 and 8",
         [](Module& m) {
             m.cell(0, 0, 0) = {0, 0, 0xE, 0x60};
             m.cell(0, 4, 0) = {0, 0, 0xE, 0x62};
             m.cell(0, 8, 0) = {0, 0, 0xE, 0x62};
         },
         30, 44},
        {"a break out of a pattern loop, and back",
         [](Module& m) {
             m.song_length = 2;
             m.order[1] = 1;
             m.cell(0, 1, 0) = {0, 0, 0xE, 0x62};
             m.cell(0, 1, 1) = {0, 0, 0xD, 0x00};
             m.cell(1, 0, 0) = {0, 0, 0xB, 0x00};
         },
         4, 7},
        {"a pattern loop's repeats, then the song's end",
         [](Module& m) {
             m.cell(0, 8, 0) = {0, 0, 0xE, 0x60};
             m.cell(0, 15, 0) = {0, 0, 0xE, 0x63};
         },
         0, 0},
    };
    for (const Case& c : cases) {
        Module m;
        m.cell(0, 0, 3) = Cell{0, 0, 0xF, 0x01};
        c.build(m);
        // sb_mod_play starts the record afresh: a second play finds the same
        for (int play = 0; play < 2; play++) {
            const sb_mod_file* mod = start(m);
            int first = 0, second = 0, end = 0;
            for (int b = 1; b <= 400 && sb_mod_active; b++) {
                block();
                const int looped = where().looped;
                if (looped >= 1 && !first) first = b;
                if (looped >= 2 && !second) second = b;
                if (!sb_mod_active) end = b;
            }
            EXPECT_EQ(first, c.first) << c.what << ", play " << play;
            EXPECT_EQ(second, c.second) << c.what << ", play " << play;
            EXPECT_EQ(where().ended, c.first == 0) << c.what << ", play " << play;
            // the length from the rows alone ends in the same block, at its tick (frame 0)
            EXPECT_EQ(sb_mod_song_frames(mod, one_tick_per_block, 0), 24L * ((first ? first : end) - 1)) << c.what;
            EXPECT_EQ(sb_mod_song_frames(mod, one_tick_per_block, 1), 24L * ((second ? second : end) - 1)) << c.what;
            sb_mod_pause();
        }
    }
}

// Pattern loops that re-arm each other (two on one row, or two channels'
// loops through the library's one counter) can hold a song for ever: the
// player finds such a song's return all the same, and the length from the
// rows agrees with what the player plays, to the frame, in both rules (the
// tracker rules' loops per channel end these songs by themselves).
TEST_F(Player, TangledPatternLoopsEndAndAgreeWithTheLength)
{
    struct Case {
        const char* what;
        std::function<void(Module&)> build;
    } cases[] = {
        {"E62 and E61 on row 0",
         [](Module& m) {
             m.cell(0, 0, 0) = {0, 0, 0xE, 0x62};
             m.cell(0, 0, 1) = {0, 0, 0xE, 0x61};
         }},
        {"E60 on row 0, E62 on row 3, channels 0 and 1",
         [](Module& m) {
             for (int ch = 0; ch < 2; ch++) {
                 m.cell(0, 0, ch) = {0, 0, 0xE, 0x60};
                 m.cell(0, 3, ch) = {0, 0, 0xE, 0x62};
             }
         }},
        {"E63 and E6F on row 5",
         [](Module& m) {
             m.cell(0, 5, 0) = {0, 0, 0xE, 0x63};
             m.cell(0, 5, 2) = {0, 0, 0xE, 0x6F};
         }},
    };
    const int32_t all_rules[] = {SB_MOD_LIBRARY_RULES, SB_MOD_TRACKER_RULES};
    for (int32_t r : all_rules) {
        for (const Case& c : cases) {
            sb_mod_rules = r;
            Module m;
            m.cell(0, 0, 3) = Cell{0, 0, 0xF, 0x01};
            c.build(m);
            const sb_mod_file* mod = start(m);
            long frames = -1;
            for (long b = 0; b < 100000 && sb_mod_active && frames < 0; b++) {
                block();
                if (where().looped > 0 || !sb_mod_active) frames = 24 * b; // the tick at the block's start
            }
            ASSERT_GE(frames, 0) << c.what << " in rules " << r << ": the player goes on";
            EXPECT_EQ(sb_mod_song_frames(mod, one_tick_per_block, 0), frames) << c.what << " in rules " << r;
            sb_mod_pause();
            sb_mod_rules = SB_MOD_LIBRARY_RULES;
        }
    }
}

// sb_mod_set_order from the foreground, step by step: where the song stands
// after each call and after the next block, whether it plays, and how the
// loop detection starts afresh from the new entry.
TEST_F(Player, SetOrderMovesToAnOrderEntry)
{
    enum Action { play_block, set_order, pause, resume, play_to_end, play_to_loop };
    struct Step {
        const char* what;
        Action action;
        int order;         // for set_order
        int result;        // of set_order
        int at_order, at_row; // the position afterwards
        int active;        // sb_mod_active afterwards
    } steps[] = {
        {"a block decodes order 0 row 0", play_block, 0, 0, 0, 1, 1},
        {"to order 2", set_order, 2, 1, 2, 0, 1},
        {"a block decodes order 2 row 0", play_block, 0, 0, 2, 1, 1},
        {"order 4 lies past the song", set_order, 4, 0, 2, 1, 1},
        {"order -1 neither", set_order, -1, 0, 2, 1, 1},
        {"back to order 0", set_order, 0, 1, 0, 0, 1},
        {"a block decodes order 0 row 0", play_block, 0, 0, 0, 1, 1},
        {"pause", pause, 0, 0, 0, 1, 0},
        {"a paused song moves and stays paused", set_order, 3, 1, 3, 0, 0},
        {"resume", resume, 0, 0, 3, 0, 1},
        {"a block decodes order 3 row 0", play_block, 0, 0, 3, 1, 1},
        {"the song comes back to order 3 row 0, as if started there", play_to_loop, 0, 0, 3, 1, 1},
        {"to order 1, on", set_order, 1, 1, 1, 0, 1},
        {"the song ends after order 3, its last row the last played", play_to_end, 0, 0, 3, 64, 0},
        {"an ended song moves and stays stopped", set_order, 1, 1, 1, 0, 0},
        {"resume plays it from there", resume, 0, 0, 1, 0, 1},
        {"a block decodes order 1 row 0", play_block, 0, 0, 1, 1, 1},
    };
    Module m;
    m.song_length = 4;
    for (int o = 0; o < 4; o++) m.order[o] = static_cast<uint8_t>(o);
    m.cell(0, 0, 0) = Cell{0, 0, 0xF, 0x01};
    m.cell(3, 63, 0) = Cell{0, 0, 0xB, 0x00}; // the song goes back to its start, until the ending step
    sb_mod_file* mod = start(m);
    ASSERT_NE(mod, nullptr);
    uint8_t* jump_back = mod->patternBuffer + (3 * 64 + 63) * 4 * 4 + 1;
    for (const Step& s : steps) {
        switch (s.action) {
        case play_block: block(); break;
        case set_order: EXPECT_EQ(sb_mod_set_order(s.order), s.result) << s.what; break;
        case pause: sb_mod_pause(); break;
        case resume: sb_mod_resume(); break;
        case play_to_end:
            *jump_back = 0x0F; // effect 0, no note: the song now ends after order 3
            for (int b = 0; b < 1000 && sb_mod_active; b++) block();
            EXPECT_EQ(where().ended, 1) << s.what;
            break;
        case play_to_loop: {
            int blocks = 0;
            while (where().looped == 0 && blocks < 1000) {
                block();
                blocks++;
            }
            EXPECT_EQ(blocks, 4 * 64) << s.what << ": blocks until the song comes back";
            break;
        }
        }
        const sb_mod_position p = where();
        EXPECT_EQ(p.orderIndex, s.at_order) << s.what;
        EXPECT_EQ(p.row, s.at_row) << s.what;
        EXPECT_EQ(sb_mod_active, s.active) << s.what;
        if (s.action == set_order && s.result == 1) {
            EXPECT_EQ(p.looped, 0) << s.what;
            EXPECT_EQ(p.ended, 0) << s.what;
        }
    }
}

// ---- renderer ----------------------------------------------------------------------

// A sample of `bytes` (loop from loop_start for loop_length bytes, 0 none).
Instrument bytes_instrument(std::vector<int8_t> bytes, int loop_start = 0, int loop_length = 0, int volume = 64)
{
    Instrument in;
    in.name = "bytes";
    in.length_words = static_cast<int>(bytes.size()) / 2;
    in.data = std::move(bytes);
    in.volume = volume;
    in.loop_start_words = loop_start / 2;
    in.loop_length_words = loop_length ? loop_length / 2 : 1;
    return in;
}

// At 8363 Hz period 428 steps almost exactly one byte per frame.
constexpr int byte_per_frame = 8363;

// At 5576 Hz period 428 steps floor(floor(3579545.25 * 65536 / 5576) / 428)
// = 98297, just under 1.5 bytes a frame.  The loop (bytes 4 to 7) wraps in
// mid-block, and each wrap drops the fraction: from 4.0 the indices run 4,
// 5, 6 and then wrap again.
TEST_F(Player, LoopWrapsInMidBlock)
{
    rate(5576);
    Module m;
    m.ins(1) = bytes_instrument({10, 20, 30, 40, 50, 60, 70, 80}, 4, 4);
    m.cell(0, 0, 0) = Cell{1, 428, 0, 0};
    start(m);
    block();
    const int index[24] = {0, 1, 2, 4, 5, 7, 4, 5, 6, 4, 5, 6, 4, 5, 6, 4, 5, 6, 4, 5, 6, 4, 5, 6};
    // volume 64, attenuation 7: each byte adds half its value
    for (int j = 0; j < 24; j++) EXPECT_EQ(mono()[j], 128 + 10 * (index[j] + 1) / 2) << "frame " << j;
}

// The integer index is read through the channel's 16-bit view of its own
// position at every frame; an optimised build must not read a stale one.
TEST_F(Player, IndexReadsTheCurrentPositionEveryFrame)
{
    rate(byte_per_frame);
    Module m;
    std::vector<int8_t> ramp;
    for (int i = 0; i < 64; i++) ramp.push_back(static_cast<int8_t>(2 * i));
    m.ins(1) = bytes_instrument(ramp);
    m.cell(0, 0, 0) = Cell{1, 428, 0, 0};
    start(m);
    for (int b = 0; b < 2; b++) {
        block();
        for (int j = 0; j < 24; j++) EXPECT_EQ(mono()[j], 128 + (24 * b + j)) << "block " << b << ", frame " << j;
        EXPECT_EQ(*chan(0).index, 24 * (b + 1));
    }
}

TEST_F(Player, SampleWithoutLoopEndsInMidBlock)
{
    rate(byte_per_frame);
    Module m;
    m.ins(1) = bytes_instrument({10, 20, 30, 40, 50, 60, 70, 80});
    m.ins(2).length_words = 0;
    m.cell(0, 0, 0) = Cell{1, 428, 0, 0};
    m.cell(0, 0, 1) = Cell{2, 428, 0, 0}; // length 0 never sounds
    start(m);
    block();
    for (int j = 0; j < 24; j++) EXPECT_EQ(mono()[j], j < 8 ? 128 + 5 * (j + 1) : 128) << "frame " << j;
    block();
    EXPECT_EQ(mono(), std::vector<int>(24, 128));
}

// Samples that reach the top of the 16-bit index (byte counts are kept
// modulo 65536): the renderer's stretches up to a sample's end must give,
// frame for frame, what stepping one frame at a time gives.  At 2000 Hz period 113 steps about 15.8 bytes a frame,
// so the 32-bit position passes 2^32 after some 4100 frames.
struct LongSampleCase {
    const char* what;
    int bytes;
    int loop_start, loop_length;  // bytes; 0 length: no loop
};

class LongSamples : public Player, public ::testing::WithParamInterface<LongSampleCase> {};

TEST_P(LongSamples, PlayAsFrameByFrameStepping)
{
    const LongSampleCase& row = GetParam();
    rate(2000);
    std::vector<int8_t> bytes(row.bytes);
    for (int i = 0; i < row.bytes; i++) bytes[i] = static_cast<int8_t>(i * 7 + (i >> 9));
    Module m;
    m.ins(1) = bytes_instrument(bytes, row.loop_start, row.loop_length);
    m.cell(0, 0, 0) = Cell{1, 113, 0, 0};
    start(m);
    block();
    const uint32_t step = chan(0).step;
    ASSERT_GT(step, 0x20000u);

    // a position that never wraps: the sample's end is reached however far
    // the last step carries it
    uint64_t position = 0;
    int32_t end = row.bytes & 0xFFFF;
    bool sounding = true;
    for (int b = 0; b < 240; b++) {
        if (b > 0) block();
        for (int j = 0; j < 24; j++) {
            int expected = 128;
            if (sounding) {
                expected += (64 * bytes[position >> 16]) >> 7;
                position += step;
                if (static_cast<int64_t>(position >> 16) >= end) {
                    if (row.loop_length <= 1) {
                        sounding = false;
                    } else {
                        position = static_cast<uint32_t>(row.loop_start) << 16;
                        end = row.loop_start + (row.loop_length & 0xFFFF);
                    }
                }
            }
            ASSERT_EQ(mono()[j], expected) << "block " << b << ", frame " << j;
        }
    }
    if (sounding)
        EXPECT_EQ(chan(0).position, position);
    else
        EXPECT_GE(chan(0).position >> 16, uint32_t(end)) << "silent past its end until a trigger";
}

INSTANTIATE_TEST_SUITE_P(
    Player, LongSamples,
    ::testing::Values(LongSampleCase{"131070 bytes, kept as 65534: the last step carries the position past 2^32", 131070, 0, 0},
                      LongSampleCase{"65534 bytes: the end comes within a step of the top", 65534, 0, 0},
                      LongSampleCase{"a loop that ends within a step of the top", 65534, 64000, 1534},
                      LongSampleCase{"a loop that ends above the index's reach", 131070, 1000, 130070},
                      LongSampleCase{"a short sample, for comparison", 30000, 0, 0}),
    [](const ::testing::TestParamInfo<LongSampleCase>& info) { return "Case" + std::to_string(info.index); });

// A one-shot sample near the longest length at a step of about 4 bytes a
// frame (B-3 at 7996 Hz): the last step carries the 32-bit position past
// 2^32, at the library's clock and at the PAL clock alike.  The sample
// sounds once, 65534 bytes' worth of frames, and then is silent for the
// rest of the song; a looped one sounds to the song's end, every frame of
// its length.
TEST_F(Player, OneShotEndsWhereverTheLastStepCarries)
{
    struct Case {
        const char* what;
        int32_t rules;
        bool looped;
    } cases[] = {
        {"library rules, one-shot", SB_MOD_LIBRARY_RULES, false},
        {"tracker rules, one-shot", SB_MOD_TRACKER_RULES, false},
        {"library rules, looped", SB_MOD_LIBRARY_RULES, true},
        {"tracker rules, looped", SB_MOD_TRACKER_RULES, true},
    };
    rate(7996);
    for (const Case& c : cases) {
        sb_mod_rules = c.rules;
        Module m;
        m.ins(1) = constant_instrument(32767, 64);
        if (c.looped) m.ins(1).loop_length_words = 32767;
        m.cell(0, 0, 0) = Cell{1, 113, 0, 0};
        const sb_mod_file* mod = start(m);
        const long song = static_cast<long>(sb_mod_song_frames(mod, 7996, 0));
        block();
        const uint64_t step = chan(0).step;
        ASSERT_GT(step, 0x30000u) << c.what;
        long sounding = 1, frames = 1;
        for (int j = 1; j < 24; j++) sounding += mono()[j] != 128;
        for (frames = 24; sb_mod_active && frames < 100000; frames += 24) {
            block();
            for (int j = 0; j < 24; j++) sounding += mono()[j] != 128;
        }
        const long once = static_cast<long>(((65534ULL << 16) + step - 1) / step);
        EXPECT_EQ(sounding, c.looped ? song : once) << c.what << ", " << frames << " frames played";
        sb_mod_rules = SB_MOD_LIBRARY_RULES;
    }
}

// A tick inside a block takes effect at its exact frame: at 1500 Hz a tick
// is 30 frames, so the second block changes at frame 6.
TEST_F(Player, TickAtItsExactFrame)
{
    rate(1500);
    Module m = one_instrument(64, 2000, 100);
    m.cell(0, 0, 0) = Cell{1, 428, 0xF, 0x01};
    m.cell(0, 1, 0) = Cell{0, 0, 0xC, 0x00};
    start(m);
    block();
    EXPECT_EQ(mono(), std::vector<int>(24, 128 + 50));
    block();
    for (int j = 0; j < 24; j++) EXPECT_EQ(mono()[j], j < 6 ? 128 + 50 : 128) << "frame " << j;
}

// 24 frames to the next tick at the start of a call: 24 frames of the old state, the tick,
// and the next block wholly in the new state.  At 2400 Hz a tick is 48 frames.
TEST_F(Player, TickAtTheEndOfABlock)
{
    rate(2400);
    Module m = one_instrument(64, 2000, 100);
    m.cell(0, 0, 0) = Cell{1, 428, 0xF, 0x01};
    m.cell(0, 1, 0) = Cell{0, 0, 0xC, 0x00};
    start(m);
    block();
    block();
    EXPECT_EQ(mono(), std::vector<int>(24, 128 + 50)) << "before the tick";
    EXPECT_EQ(where().row, 2) << "the tick ran at the end of the second block";
    block();
    EXPECT_EQ(mono(), std::vector<int>(24, 128)) << "after the tick";
}

// Volume 64, bytes -128 and 127, attenuation 7: -64 and 63 per channel, so
// two channels on one side take it to 0 and to 254.
TEST_F(Player, FullScaleBytes)
{
    struct Case {
        int8_t value;
        int one_side;
    } cases[] = {{-128, 0}, {127, 254}};
    for (const Case& c : cases) {
        Module m = one_instrument(64, 2000, c.value);
        m.cell(0, 0, 0) = Cell{1, 428, 0, 0};
        m.cell(0, 0, 3) = Cell{1, 428, 0, 0};
        start(m);
        block(true);
        EXPECT_EQ(left(), std::vector<int>(24, c.one_side)) << int(c.value);
        EXPECT_EQ(right(), std::vector<int>(24, 128)) << int(c.value);
        sb_mod_pause();
    }
}

TEST_F(Player, MasterAttenuation)
{
    struct Case {
        int shift, added;
    } cases[] = {{7, 50}, {8, 25}, {6, 100}, {0, 6400}, {-3, 6400}, {31, -1}, {40, -1}};
    for (const Case& c : cases) {
        Module m = one_instrument(64, 2000, c.shift >= 31 ? -100 : 100);
        m.cell(0, 0, 0) = Cell{1, 428, 0, 0};
        start(m);
        sb_mod_volume = c.shift;
        block();
        EXPECT_EQ(mono()[0], 128 + c.added) << "sb_mod_volume " << c.shift;
        sb_mod_pause();
    }
}

// The music volume and sb_multTable are looked at in every block, ticks or
// none: a change between two blocks that pass whole (at 22050 Hz a tick
// lasts 18 blocks) is heard in the second; so is sb_multTable built after
// the renderer made its table from it, at any attenuation.
TEST_F(Player, MasterAttenuationChangedBetweenBlocks)
{
    rate(22050);
    Module m = one_instrument(64, 2000, 100);
    m.cell(0, 0, 0) = Cell{1, 428, 0, 0};
    start(m);
    block(); // the first tick
    struct Case {
        int shift, added;
    } cases[] = {{7, 50}, {6, 100}, {8, 25}, {8, 25}, {40, 0}, {-3, 6400}, {0, 6400}};
    for (const Case& c : cases) {
        sb_mod_volume = c.shift;
        block();
        EXPECT_EQ(mono()[0], 128 + c.added) << "sb_mod_volume " << c.shift;
    }
    std::vector<int32_t> table(&sb_multTable[0][0], &sb_multTable[0][0] + 64 * 256);
    // at attenuation 7 and more the table's top entry shifted is 0 built or not
    for (const Case& c : {Case{0, 6400}, Case{7, 50}, Case{8, 25}}) {
        sb_mod_volume = c.shift;
        std::fill_n(&sb_multTable[0][0], 64 * 256, 0);
        block();
        EXPECT_EQ(mono(), std::vector<int>(24, 128)) << "before sb_multTable is built, sb_mod_volume " << c.shift;
        std::copy(table.begin(), table.end(), &sb_multTable[0][0]);
        block();
        EXPECT_EQ(mono()[0], 128 + c.added) << "once sb_multTable is built, sb_mod_volume " << c.shift;
    }
}

TEST_F(Player, StereoChannelPlacement)
{
    struct Case {
        int channels;
        const char* sides; // per channel: L or R
    } cases[] = {{4, "LRRL"}, {6, "LLLRRR"}, {8, "LLLLRRRR"}};
    const char* signature[9] = {nullptr, nullptr, nullptr, nullptr, "M.K.", nullptr, "6CHN", nullptr, "8CHN"};
    for (const Case& c : cases)
        for (int ch = 0; ch < c.channels; ch++) {
            Module m = one_instrument(64, 2000, 100);
            m.signature = signature[c.channels];
            m.channels = c.channels;
            m.cell(0, 0, ch) = Cell{1, 428, 0, 0};
            start(m);
            block(true);
            bool is_left = c.sides[ch] == 'L';
            EXPECT_EQ(left()[0], is_left ? 178 : 128) << c.channels << " channels, channel " << ch;
            EXPECT_EQ(right()[0], is_left ? 128 : 178) << c.channels << " channels, channel " << ch;
            block(false);
            EXPECT_EQ(mono()[0], 178) << c.channels << " channels, channel " << ch << ", mono";
            sb_mod_pause();
        }
}

// Each call times itself on counter 2: mode 0 from a count of 0, latched
// and read low byte first at the end; the result is the ticks counted down.
TEST_F(Player, RendererTimesItselfOnCounterTwo)
{
    start(one_instrument());
    sbsim::trace_ports(true);
    sbsim::clear_port_trace();
    for (int i = 0; i < 4 * SB_BLOCK_FRAMES; i++) sb_mixing_buffer[i] = 128;
    int32_t ticks = sb_mod_parse_file();
    std::vector<sbsim::PortAccess> trace = sbsim::port_trace();
    sbsim::trace_ports(false);
    ASSERT_EQ(trace.size(), 6u);
    struct Want {
        uint16_t port;
        bool write;
        int value; // -1: any
    } want[] = {{0x43, true, 0xB0}, {0x42, true, 0x00}, {0x42, true, 0x00},
                {0x43, true, 0x80}, {0x42, false, -1},  {0x42, false, -1}};
    for (size_t i = 0; i < 6; i++) {
        EXPECT_EQ(trace[i].port, want[i].port) << "access " << i;
        EXPECT_EQ(trace[i].write, want[i].write) << "access " << i;
        if (want[i].value >= 0) {
            EXPECT_EQ(trace[i].value, want[i].value) << "access " << i;
        }
    }
    int count = trace[4].value + 256 * trace[5].value;
    EXPECT_EQ(ticks, (65536 - count) % 65536);
}

// ---- player control ---------------------------------------------------------------

TEST_F(Player, ResumeBeforeAnyPlayStaysStopped)
{
    // Meaningful when this test runs in a process of its own, as under ctest.
    sb_mod_position p{};
    if (!sb_mod_get_position(&p)) {
        sb_mod_resume();
        EXPECT_EQ(sb_mod_active, 0);
    }
}

TEST_F(Player, InitializeSetsDefaults)
{
    struct Case {
        int rate;
        uint32_t step_at_428; // magic / 428
    } cases[] = {{11025, 21277920u / 428}, {22050, 10638960u / 428}};
    for (const Case& c : cases) {
        sb_mod_volume = 3;
        rate(c.rate);
        EXPECT_EQ(sb_mod_volume, 7);
        EXPECT_EQ(sb_mod_active, 0);
        Module m = one_instrument();
        m.cell(0, 0, 0) = Cell{1, 428, 0, 0};
        start(m);
        EXPECT_EQ(where().tickHz, 50);
        block();
        EXPECT_EQ(chan(0).step, c.step_at_428) << c.rate << " Hz";
    }
}

TEST_F(Player, PlayResetsEveryChannel)
{
    Module m = one_instrument();
    for (int ch = 0; ch < 4; ch++) m.cell(0, 0, ch) = Cell{1, 428, 0x4, 0x44};
    start(m);
    for (int t = 0; t < 5; t++) block();
    start(Module{});
    EXPECT_EQ(sb_mod_active, 1);
    for (int ch = 0; ch < 8; ch++) {
        sb_mod_channel c = chan(ch);
        EXPECT_EQ(c.position, 0x10000u) << ch;
        EXPECT_EQ(c.end, 0) << ch;
        EXPECT_EQ(*c.index, 1) << ch;
        EXPECT_EQ(c.period, 4095) << ch;
        EXPECT_EQ(c.effect, -1) << ch;
        EXPECT_EQ(c.param, 0) << ch;
        EXPECT_EQ(c.noteCode, 0) << ch;
    }
    sb_mod_position p = where();
    EXPECT_EQ(p.orderIndex, 0);
    EXPECT_EQ(p.row, 0);
    EXPECT_EQ(p.speed, 6);
    EXPECT_EQ(p.ended, 0);
    block();
    EXPECT_EQ(mono(), std::vector<int>(24, 128)) << "silent until a sample is triggered";
}

// Every module starts at 50 ticks a second and speed 6, with the pattern
// loop's row at 0, whatever the module before set.
TEST_F(Player, TempoAndLoopRowStartAfreshForEveryModule)
{
    Module before;
    before.cell(0, 0, 0) = Cell{0, 0, 0xF, 0x20}; // 12 ticks a second
    before.cell(0, 0, 1) = Cell{0, 0, 0xF, 0x01};
    before.cell(0, 5, 0) = Cell{0, 0, 0xE, 0x60}; // the loop starts at row 5
    start(before);
    for (int b = 0; b < 100 && where().row <= 5; b++) block();
    ASSERT_GT(where().row, 5);

    Module after;
    after.cell(0, 0, 3) = Cell{0, 0, 0xF, 0x01};
    after.cell(0, 2, 0) = Cell{0, 0, 0xE, 0x61}; // back to row 0 once
    start(after);
    EXPECT_EQ(where().tickHz, 50);
    EXPECT_EQ(where().speed, 6);
    EXPECT_EQ(decoded_rows([&] { block(); }, 7),
              (std::vector<std::pair<int, int>>{{0, 0}, {0, 1}, {0, 2}, {0, 0}, {0, 1}, {0, 2}, {0, 3}}));
}

// The channels' effect memories start empty for every module: a 3xx, 5xy,
// 4xy or 7xy without parameters then does nothing, whatever the module
// before set (portamento speed and target, vibrato and tremolo speed and
// depth).
TEST_F(Player, EffectMemoriesStartEmptyForEveryModule)
{
    struct Case {
        const char* what;
        Cell before[2]; // rows 0 and 1 of channel 0
        Cell after[2];
        int (*field)(const sb_mod_channel&);
        int value; // at every tick of the second module's rows 0 and 1
    } cases[] = {
        {"portamento to note", {{1, 428, 0, 0}, {0, 214, 0x3, 0x0A}}, {{1, 428, 0, 0}, {0, 0, 0x3, 0}}, period, 428},
        {"portamento and volume slide", {{1, 428, 0, 0}, {0, 214, 0x3, 0x0A}}, {{1, 428, 0, 0}, {0, 0, 0x5, 0}}, period,
         428},
        {"vibrato", {{1, 428, 0x4, 0x4F}, {}}, {{1, 428, 0x4, 0}, {}}, period, 428},
        {"vibrato and volume slide", {{1, 428, 0x4, 0x4F}, {}}, {{1, 428, 0x6, 0}, {}}, period, 428},
        {"tremolo", {{1, 428, 0x7, 0x4F}, {}}, {{1, 428, 0x7, 0}, {}}, volume, 32},
    };
    for (const Case& c : cases) {
        Module before = one_instrument(32);
        Module after = one_instrument(32);
        for (int r = 0; r < 2; r++) {
            before.cell(0, r, 0) = c.before[r];
            after.cell(0, r, 0) = c.after[r];
        }
        start(before);
        for (int t = 0; t < 12; t++) block();
        start(after);
        for (int t = 0; t < 12; t++) {
            block();
            EXPECT_EQ(c.field(chan(0)), c.value) << c.what << ", tick " << t;
        }
    }
}

TEST_F(Player, PlayNullKeepsPlaying)
{
    start(one_instrument());
    block();
    block();
    sb_mod_position before = where();
    sb_mod_play(nullptr);
    EXPECT_EQ(sb_mod_active, 1);
    EXPECT_EQ(where().row, before.row);
    EXPECT_EQ(where().tick, before.tick);
}

// Freeing the module that plays, or that a pause holds, leaves the player
// with none: nothing moves, resumes or reports it afterwards (the sanitizer
// build finds any read of the freed module).
TEST_F(Player, FreeingTheHeldModuleLeavesThePlayerWithNone)
{
    const bool paused_cases[] = {false, true};
    for (bool paused : paused_cases) {
        Module m;
        m.song_length = 2;
        m.ins(1) = constant_instrument(1000, 50);
        m.cell(0, 0, 0) = Cell{1, 428, 0, 0};
        sb_mod_file* mod = load(dir, m);
        ASSERT_NE(mod, nullptr);
        sb_mod_play(mod);
        block();
        if (paused) sb_mod_pause();
        sb_free_mod_file(mod);
        const char* what = paused ? "paused" : "playing";
        EXPECT_EQ(sb_mod_active, 0) << what;
        EXPECT_EQ(sb_mod_set_order(1), 0) << what;
        sb_mod_resume();
        EXPECT_EQ(sb_mod_active, 0) << what << ": resume";
        sb_mod_position p{};
        EXPECT_EQ(sb_mod_get_position(&p), 0) << what;
    }
}

// A muted channel adds nothing but moves on through its sample: unmuted,
// it sounds as if it had never been muted, in either rules, whether a tick
// falls in every block or the blocks pass whole between ticks (at 22050 Hz
// a tick lasts 18 blocks).
TEST_F(Player, AMutedChannelMovesOnUnheard)
{
    Module m;
    m.ins(1) = constant_instrument(2000, 0, 64);
    for (std::size_t i = 0; i < m.ins(1).data.size(); ++i) m.ins(1).data[i] = static_cast<int8_t>(i % 97);
    m.cell(0, 0, 0) = {1, period_of(C2), 0, 0};
    m.cell(0, 0, 1) = {1, period_of(C2 + 12), 0, 0};
    for (int hz : {one_tick_per_block, 22050})
        for (int rules : {SB_MOD_LIBRARY_RULES, SB_MOD_TRACKER_RULES}) {
            sb_mod_rules = rules;
            std::vector<std::vector<int>> heard, muted_then;
            for (int run = 0; run < 2; ++run) {
                rate(hz);
                start(m);
                for (int b = 0; b < 10; ++b) {
                    sb_mod_muted = run == 1 && b < 5 ? 0x2 : 0;
                    block(true);
                    (run == 0 ? heard : muted_then).push_back(right());
                }
            }
            sb_mod_muted = 0;
            for (int b = 1; b < 10; ++b) {
                const std::string what = std::to_string(hz) + " Hz, rules " + std::to_string(rules) + ", block " +
                                         std::to_string(b);
                if (b < 5) EXPECT_EQ(muted_then[b], std::vector<int>(24, 128)) << what;
                else EXPECT_EQ(muted_then[b], heard[b]) << what;
            }
        }
    sb_mod_rules = SB_MOD_LIBRARY_RULES;
}

// The order entry that plays at a frame, from the song flow, is the one the
// player stands at when it plays that frame: through a pattern break, a
// speed change, a jump back for a further round, to the end.
TEST_F(Player, TheEntryAtAFrameIsWhereThePlayerIs)
{
    Module m;
    m.ins(1) = constant_instrument(2000, 20, 64);
    m.song_length = 3;
    m.order[0] = 0;
    m.order[1] = 1;
    m.order[2] = 0;
    m.cell(0, 0, 0) = {1, period_of(C2), 0, 0};
    m.cell(0, 9, 0) = {0, 0, 0xD, 0x00};  // entries 0 and 2: ten rows
    m.cell(1, 0, 0) = {0, 0, 0xF, 3};     // entry 1: speed 3
    m.cell(1, 20, 0) = {0, 0, 0xB, 0x00}; // back to entry 0 after row 20
    for (int rules : {SB_MOD_LIBRARY_RULES, SB_MOD_TRACKER_RULES}) {
        sb_mod_rules = rules;
        rate(one_tick_per_block);
        sb_mod_file* mod = start(m);
        const int64_t song = sb_mod_song_frames(mod, one_tick_per_block, 1);
        int last = -1;
        int64_t last_end = -1;
        for (int64_t frame = 0; frame < song; frame += SB_BLOCK_FRAMES) {
            block();
            int64_t entry_start = -1, entry_end = -1;
            const int entry = sb_mod_order_at_frame(mod, one_tick_per_block, 1, frame, &entry_start, &entry_end);
            ASSERT_EQ(entry, where().orderIndex) << "rules " << rules << ", frame " << frame;
            EXPECT_LE(entry_start, frame);
            EXPECT_GT(entry_end, frame);
            if (entry != last) {
                EXPECT_EQ(entry_start, frame) << "an entry begins where the player comes to it";
                if (last >= 0) {
                    EXPECT_EQ(last_end, frame) << "it ends where the next begins";
                }
            }
            last = entry;
            last_end = entry_end;
        }
        EXPECT_EQ(last_end, song) << "the last entry ends with the song";
        int64_t a = 0, b = 0;
        EXPECT_EQ(sb_mod_order_at_frame(mod, one_tick_per_block, 1, song, &a, &b), -1) << "past the end";
        EXPECT_EQ(sb_mod_order_at_frame(mod, one_tick_per_block, -1, song, &a, &b), 0) << "for ever: round again";
        EXPECT_EQ(a, song);
        EXPECT_EQ(sb_mod_order_at_frame(nullptr, one_tick_per_block, 0, 0, &a, &b), -1);
        EXPECT_EQ(sb_mod_order_at_frame(mod, 0, 0, 0, &a, &b), -1);
        EXPECT_EQ(sb_mod_order_at_frame(mod, one_tick_per_block, 0, -1, &a, &b), -1);
    }
    sb_mod_rules = SB_MOD_LIBRARY_RULES;
}

TEST_F(Player, LockOperationCoversThePlayer)
{
    EXPECT_EQ(sb_mod_module_lock_your_memory(), 1);
    EXPECT_TRUE(sbsim::is_locked(&sb_mod_active, sizeof sb_mod_active));
    EXPECT_TRUE(sbsim::is_locked(&sb_mod_volume, sizeof sb_mod_volume));
    EXPECT_TRUE(sbsim::is_locked(&sbi_shiftedVolumes, sizeof sbi_shiftedVolumes));
    EXPECT_TRUE(sbsim::is_locked(&sb_mod_rules, sizeof sb_mod_rules));
    EXPECT_TRUE(sbsim::is_locked(&sb_mod_muted, sizeof sb_mod_muted));
    EXPECT_TRUE(sbsim::is_locked(&sbi_channels, sizeof sbi_channels));
    EXPECT_TRUE(sbsim::is_locked(&sbi_flow, sizeof sbi_flow));
    EXPECT_TRUE(sbsim::is_locked(&sbi_clock, sizeof sbi_clock));
    EXPECT_TRUE(sbsim::is_locked(&sbi_control, sizeof sbi_control));
    EXPECT_TRUE(sbsim::is_locked(&sbi_trackerRules, sizeof sbi_trackerRules));
    EXPECT_TRUE(sbsim::is_locked(sbi_invertSteps, sizeof sbi_invertSteps));
    EXPECT_TRUE(sbsim::is_locked(reinterpret_cast<const void*>(&sb_mod_parse_file), 1));
    EXPECT_TRUE(sbsim::is_locked(reinterpret_cast<const void*>(&sb_mod_parse_file_mono), 1));
    EXPECT_TRUE(sbsim::is_locked(reinterpret_cast<const void*>(&updateEffects), 1));
    // one interrupt-time function of each of the player's other units
    const struct {
        const char* name;
        const void* address;
    } units[] = {
        {"decoder", reinterpret_cast<const void*>(&sbi_parseRow)},
        {"flow", reinterpret_cast<const void*>(&sbi_flowNextRow)},
        {"rules", reinterpret_cast<const void*>(&sbi_followRules)},
        {"pitch", reinterpret_cast<const void*>(&sbi_setStep)},
        {"pitch", reinterpret_cast<const void*>(&sbi_periodAt)},
        {"tracker rules", reinterpret_cast<const void*>(&sbi_trackerTick)},
    };
    for (const auto& unit : units) EXPECT_TRUE(sbsim::is_locked(unit.address, 1)) << unit.name;
    for (int nth = 1; nth <= 15; nth++) {
        sbsim::reset_machine();
        sbsim::fail_nth(sbsim::Fault::lock, nth);
        EXPECT_EQ(sb_mod_module_lock_your_memory(), 0) << "lock " << nth << " fails";
    }
    sbsim::reset_machine();
    sbsim::fail_nth(sbsim::Fault::lock, 16);
    EXPECT_EQ(sb_mod_module_lock_your_memory(), 1) << "15 regions in all";
}

}  // namespace
