// The tracker rules (sb_mod_rules = SB_MOD_TRACKER_RULES): triggers, effects
// for their own row with their memories, vibrato and tremolo about the row's
// period and volume, the arpeggio's table steps, loops that keep the
// fraction, the PAL clock, exact tempo, the song's end, and the switch
// between the rules while a song plays.  Small modules built in code, read
// tick by tick; the expected values follow the rules as trackers apply them.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <iterator>

#include "tracker_fixture.h"

namespace {

using namespace trackertest;

TEST_F(Tracker, EffectsTickByTick)
{
    const RuleCase cases[] = {
        {"portamento down 204 slides in its own row only",
         {{0, 0, {1, 428, 0x2, 0x04}}},
         sounding,
         {428, 432, 436, 436, 436, 436}},
        {"portamento 1xx and 2xx and fine portamento keep to B-3 (113) and C-1 (856)",
         {{0, 0, {1, 120, 0x1, 0x05}}, {1, 0, {1, 808, 0x2, 0x20}}, {2, 0, {0, 0, 0xE, 0x29}}, {3, 0, {1, 120, 0xE, 0x19}}},
         sounding,
         {120, 115, 113, 808, 840, 856, 856, 856, 856, 113, 113, 113}},
        {"vibrato 44F swings about the row's period, up in period first; 400 keeps it going",
         {{0, 0, {1, 428, 0x4, 0x4F}}, {1, 0, {0, 0, 0x4, 0x00}}},
         sounding,
         {428, 428, 439, 428, 449, 455, 428, 428, 428}},
        {"vibrato memories: 480 keeps the depth, 402 and 40F keep the speed; the second half goes down",
         {{0, 0, {1, 428, 0x4, 0x4F}}, {1, 0, {0, 0, 0x4, 0x80}}, {2, 0, {0, 0, 0x4, 0x02}}, {3, 0, {0, 0, 0x4, 0x0F}}},
         sounding,
         {428, 428, 439, 428, 449, 457, 428, 430, 428, 428, 407, 399}},
        {"tremolo 74F swings about the row's volume",
         {{0, 0, {1, 428, 0x7, 0x4F}}},
         volume,
         {32, 32, 54, 32, 32, 32},
         3,
         32},
        {"arpeggio 037 starts from the note on every row's first tick",
         {{0, 0, {1, 428, 0x0, 0x37}}, {1, 0, {0, 0, 0x0, 0x37}}},
         sounding,
         {428, 360, 285, 428, 428, 360, 285, 428, 428, 428, 428, 428},
         4},
        {"arpeggio 037 counts from the table's note at or below the period (427: C#2)",
         {{0, 0, {1, 428, 0xE, 0x11}}, {1, 0, {0, 0, 0x0, 0x37}}},
         sounding,
         {427, 427, 427, 427, 339, 269}},
        {"arpeggio 0F1 past the top note B-3: 15 steps up wrap to C#2, one step up is period 0",
         {{0, 0, {1, 113, 0x0, 0xF1}}},
         sounding,
         {113, 404, 0, 113, 113, 113}},
        {"volume slide A42 with both digits slides up",
         {{0, 0, {1, 428, 0xA, 0x42}}},
         volume,
         {32, 36, 40, 40, 40, 40},
         3,
         32},
        {"volume slide A02 stops at its row's end, whatever the next parameter",
         {{0, 0, {1, 428, 0xA, 0x02}}, {1, 0, {0, 0, 0x8, 0x02}}},
         volume,
         {32, 30, 28, 28, 28, 28},
         3,
         32},
        {"portamento to note 302 remembers speed and target in 300, and stops with its rows",
         {{0, 0, {1, 428, 0, 0}}, {1, 0, {0, 404, 0x3, 0x02}}, {2, 0, {0, 0, 0x3, 0x00}}},
         sounding,
         {428, 428, 428, 428, 426, 424, 424, 422, 420, 420, 420, 420}},
        {"portamento to note forgets its target once there",
         {{0, 0, {1, 428, 0, 0}}, {1, 0, {0, 404, 0x3, 0x20}}, {2, 0, {0, 0, 0xE, 0x21}}, {3, 0, {0, 0, 0x3, 0x00}}},
         sounding,
         {428, 428, 428, 428, 404, 404, 405, 405, 405, 405, 405, 405}},
        {"note cut EC1 cuts at tick 1 of its own row; C20 then holds",
         {{0, 0, {1, 428, 0xE, 0xC1}}, {1, 0, {0, 0, 0xC, 0x20}}},
         volume,
         {64, 0, 0, 32, 32, 32}},
        {"note cut EC0 cuts at once",
         {{0, 0, {1, 428, 0xE, 0xC0}}},
         volume,
         {0, 0, 0}},
        {"pattern delay EE3 repeats the row's fine slide EB4 on each repeat",
         {{0, 0, {1, 428, 0xE, 0xB4}}, {0, 1, {0, 0, 0xE, 0xE3}}},
         volume,
         {60, 60, 60, 56, 56, 56, 52, 52, 52, 48, 48, 48, 48}},
        {"fine portamento E13 and E23 move the period once",
         {{0, 0, {1, 428, 0xE, 0x13}}, {1, 0, {0, 0, 0xE, 0x25}}},
         sounding,
         {425, 425, 425, 430, 430, 430}},
    };
    for (const RuleCase& c : cases) check_ticks(c);
}

// E92: the sample starts again on every tick that 2 divides, tick 0
// included when the row has no note, and only in its own row.
TEST_F(Tracker, RetriggerInItsOwnRowFromTickZero)
{
    start(built({{0, 0, {1, 428, 0xE, 0x92}}, {1, 0, {0, 0, 0xE, 0x92}}}));
    const bool restarts[] = {true, false, true, true, false, true, false, false, false};
    const uint32_t span = 24 * (pal / 428);
    uint32_t last = 0;
    for (size_t t = 0; t < std::size(restarts); t++) {
        block();
        EXPECT_EQ(chan(0).position, restarts[t] ? span : last + span) << "tick " << t;
        last = chan(0).position;
    }
}

// ED2 with a sample number: the old note plays on through ticks 0 and 1,
// at the sample number's volume from tick 0, and the new one starts at
// tick 2.
TEST_F(Tracker, NoteDelayKeepsTheOldNoteUntilItsTick)
{
    Module m = built({{0, 0, {1, 428, 0, 0}}, {1, 0, {2, 404, 0xE, 0xD2}}});
    m.ins(2) = constant_instrument(4000, 100, 32);
    start(m);
    for (int t = 0; t < 3; t++) block();
    const uint32_t old_step = pal / 428;
    const int old_level = 128 + (32 * 64 >> 7), new_level = 128 + (32 * 100 >> 7);
    for (int t = 0; t < 3; t++) {
        block();
        const sb_mod_channel c = chan(0);
        const bool started = t == 2;
        EXPECT_EQ(mono(), std::vector<int>(24, started ? new_level : old_level)) << "tick " << t;
        EXPECT_EQ(c.position, started ? 24 * (pal / 404) : uint32_t(24 * (4 + t)) * old_step) << "tick " << t;
    }
}

// Notes and sample numbers: a note alone starts the sample again, even one
// that has ended; a sample number alone sets the volume and lets the sample
// play on; with 3xx it sets the volume too.
TEST_F(Tracker, Triggers)
{
    Module m = built({{0, 0, {2, 428, 0, 0}},
                      {1, 0, {0, 428, 0, 0}},
                      {2, 0, {1, 428, 0xC, 0x10}},
                      {3, 0, {1, 0, 0, 0}},
                      {4, 0, {0, 0, 0xC, 0x08}},
                      {5, 0, {1, 404, 0x3, 0x01}}},
                     1);
    m.ins(1).volume = 40;
    m.ins(2) = constant_instrument(8, 100); // 16 bytes: ended within the first block
    start(m);
    block();
    EXPECT_GE(*chan(0).index, 16);
    block();
    EXPECT_NE(mono()[0], 128) << "a note alone restarts the ended sample";
    block();
    const uint32_t step = pal / 428;
    EXPECT_EQ(chan(0).volume, 16);
    EXPECT_EQ(chan(0).position, 24 * step);
    block();
    EXPECT_EQ(chan(0).volume, 40) << "a sample number alone sets the volume";
    EXPECT_EQ(chan(0).position, 48 * step) << "and does not restart the sample";
    block();
    EXPECT_EQ(chan(0).volume, 8);
    block();
    EXPECT_EQ(chan(0).volume, 40) << "a sample number with 3xx sets the volume";
}

// 9xx: the offset, remembered by 900, and silence past the sample's end.
TEST_F(Tracker, SampleOffset)
{
    Module m = built({{0, 0, {1, 428, 0x9, 0x02}}, {1, 0, {1, 428, 0x9, 0x00}}, {2, 0, {1, 428, 0x9, 0x20}}}, 1);
    m.ins(1) = constant_instrument(1000, 64); // 2000 bytes
    start(m);
    const uint32_t span = 24 * (pal / 428);
    for (int row = 0; row < 2; row++) {
        block();
        EXPECT_EQ(chan(0).position, (512u << 16) + span) << "row " << row;
    }
    block();
    EXPECT_EQ(mono(), std::vector<int>(24, 128)) << "9020 lies past the end: silent";
}

// Loops keep the position's fraction and overshoot at every wrap, and a
// looped sample plays up to its loop's end.  A channel at volume 0 moves on
// through its sample in silence.
TEST_F(Tracker, PositionsInLoopsAndSilence)
{
    Module m = built({{0, 0, {1, 428, 0, 0}}, {0, 1, {2, 428, 0, 0}}, {0, 2, {3, 428, 0xC, 0x00}}});
    m.ins(1) = constant_instrument(8, 20); // 16 bytes looped whole
    m.ins(1).loop_length_words = 8;
    m.ins(2) = constant_instrument(32, 20); // 64 bytes, loop 8..24
    m.ins(2).loop_start_words = 4;
    m.ins(2).loop_length_words = 8;
    m.ins(3) = constant_instrument(4000, 20);
    start(m);
    const uint64_t step = pal / 428;
    for (int b = 1; b <= 3; b++) {
        block();
        EXPECT_EQ(chan(0).position, (b * 24 * step) % (16u << 16)) << "block " << b;
        EXPECT_EQ(chan(1).end, 24) << "block " << b;
        EXPECT_EQ(chan(1).position, (8u << 16) + (b * 24 * step - (8u << 16)) % (16u << 16)) << "block " << b;
        EXPECT_EQ(chan(2).position, b * 24 * step) << "block " << b;
    }
    EXPECT_EQ(mono(), std::vector<int>(24, 128 + 2 * (64 * 20 >> 7)));
}

// F61 (97 beats per minute) at 1200 Hz: ticks of 1200 * 2.5 / 97 = 3000 / 97
// frames, the fraction carried, so tick k starts at frame floor(3000 k / 97)
// however long the song plays.  A block runs the ticks that start within it
// or at its end.
TEST_F(Tracker, ExactTempo)
{
    Module m = built({{0, 0, {0, 0, 0xF, 0x61}}}, 1);
    m.song_length = 128;
    start(m);
    auto ticks_through = [](long frames) { return frames * 97 / 3000 + 1; };
    long ticks = 0;
    for (long b = 0; b < 10000; b++) {
        const sb_mod_position before = where();
        block();
        const sb_mod_position after = where();
        ticks += after.row != before.row || after.orderIndex != before.orderIndex;
        if (b == 249 || b == 9999) {
            EXPECT_EQ(ticks, ticks_through(24 * (b + 1))) << "block " << b;
        }
    }
}

// Bxx past the song's last order ends the song once its row has played.
TEST_F(Tracker, JumpPastTheEndEndsTheSong)
{
    Module m = built({{1, 0, {0, 0, 0xB, 0x09}}}, 1);
    m.song_length = 3;
    start(m);
    int blocks = 0;
    while (sb_mod_active && blocks < 500) {
        block();
        blocks++;
    }
    EXPECT_EQ(blocks, 3); // rows 0 and 1, then the row tick that ends the song
    EXPECT_EQ(where().ended, 1);
}

// The rules switch at the next row or tick, both ways; a song played in the
// library's rules after tracker-rules playing sounds as it did before.
TEST_F(Tracker, SwitchingWhilePlaying)
{
    const Module m = built({{0, 0, {1, 428, 0x2, 0x04}}, {1, 0, {0, 0, 0, 0}}, {2, 0, {1, 428, 0x2, 0x04}}});
    auto render = [&](const std::function<void(int)>& before_block) {
        std::vector<int> out;
        start(m);
        for (int b = 0; b < 9; b++) {
            before_block(b);
            block();
            std::vector<int> frames = mono();
            out.insert(out.end(), frames.begin(), frames.end());
            out.push_back(chan(0).period);
            out.push_back(static_cast<int>(chan(0).step));
        }
        sb_mod_pause();
        return out;
    };
    sb_mod_rules = SB_MOD_LIBRARY_RULES;
    const std::vector<int> library = render([](int) {});
    sb_mod_rules = SB_MOD_TRACKER_RULES;
    const std::vector<int> tracker = render([](int) {});
    sb_mod_rules = SB_MOD_LIBRARY_RULES;
    EXPECT_EQ(render([](int) {}), library);
    EXPECT_NE(tracker, library);

    // tracker rules for row 0, the library's from row 1: 2xx runs on there
    // with the later row's parameter
    start(built({{0, 0, {1, 428, 0x2, 0x04}}, {1, 0, {0, 0, 0x8, 0x04}}, {2, 0, {1, 428, 0, 0}}}));
    sb_mod_rules = SB_MOD_TRACKER_RULES;
    for (int b = 0; b < 3; b++) block();
    sb_mod_rules = SB_MOD_LIBRARY_RULES;
    block();
    EXPECT_EQ(chan(0).period, 436);
    block();
    EXPECT_EQ(chan(0).period, 440);
    // and back: the next note sounds at the PAL clock
    sb_mod_rules = SB_MOD_TRACKER_RULES;
    block();
    block();
    EXPECT_EQ(sounding(chan(0)), 428);
}

// A switch of the rules at any tick leaves every channel reading inside its
// own sample.  In the tracker rules a sample number alone changes only the
// instrument: instrument 1 (4000 bytes, no loop) plays on and its end leads
// into instrument 2's loop (8000 bytes).  Whichever rules take over at
// whichever tick, the sample read is the one whose bounds the channel holds
// (the sanitizer build finds any read past it).
TEST_F(Tracker, SwitchAtAnyTickKeepsEveryChannelInsideItsSample)
{
    Module m;
    m.ins(1) = constant_instrument(2000, 40);
    m.ins(2) = constant_instrument(4000, 80);
    m.ins(2).loop_start_words = 1000;
    m.ins(2).loop_length_words = 3000;
    m.cell(0, 0, 0) = Cell{1, 428, 0, 0};
    m.cell(0, 1, 0) = Cell{2, 0, 0, 0};
    const int32_t starts[] = {SB_MOD_TRACKER_RULES, SB_MOD_LIBRARY_RULES};
    for (int32_t first : starts) {
        for (int at = 1; at <= 60; at++) {
            sb_mod_rules = first;
            const sb_mod_file* mod = start(m);
            ASSERT_NE(mod, nullptr);
            for (int b = 0; b < 120; b++) {
                if (b == at) sb_mod_rules ^= SB_MOD_TRACKER_RULES;
                block();
                const sb_mod_channel c = chan(0);
                if (*c.index >= c.end) continue; // silent
                bool inside = false;
                for (int i = 0; i < mod->numInstruments; i++)
                    inside |= c.sampleData == mod->instrument[i].sample && c.end <= mod->instrument[i].length;
                ASSERT_TRUE(inside) << "started in rules " << first << ", switched at block " << at << ", block "
                                    << b << ": end " << c.end;
            }
            sb_mod_pause();
        }
    }
}

// A switch while EEy holds a row: the held row's repeats act in the rules
// in force, on the channel's volume as it stands.  Speed 1: the tracker
// rules for row 0 (EB4: 64 to 60), the library's for row 1 (C20) and row 2
// (EE3), then the tracker rules again during the delay: 32 stays.
TEST_F(Tracker, SwitchDuringAPatternDelayKeepsTheVolume)
{
    Module m = built({{0, 0, {1, 428, 0xE, 0xB4}}, {1, 0, {0, 0, 0xC, 0x20}}, {2, 0, {0, 0, 0xE, 0xE3}}}, 1);
    start(m);
    block();
    EXPECT_EQ(chan(0).volume, 60);
    sb_mod_rules = SB_MOD_LIBRARY_RULES;
    block();
    EXPECT_EQ(chan(0).volume, 32);
    block(); // row 2, held three more ticks
    sb_mod_rules = SB_MOD_TRACKER_RULES;
    for (int b = 0; b < 5; b++) {
        block();
        EXPECT_EQ(chan(0).volume, 32) << "block " << b << " after the switch";
    }
}

// Pattern loops per channel in the tracker rules: E60 on row 0 and E62 on
// row 3 of channels 0 and 1 play rows 0 to 3 three times and then the rest
// (72 rows, 8.64 s at speed 6), as a tracker keeps a loop row and count for
// each channel.
TEST_F(Tracker, PatternLoopsPerChannel)
{
    Module m;
    for (int ch = 0; ch < 2; ch++) {
        m.cell(0, 0, ch) = Cell{0, 0, 0xE, 0x60};
        m.cell(0, 3, ch) = Cell{0, 0, 0xE, 0x62};
    }
    m.cell(0, 0, 3) = Cell{0, 0, 0xF, 0x01};
    std::vector<int> expected = {0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3};
    for (int r = 4; r < 64; r++) expected.push_back(r);
    start(m);
    std::vector<int> rows;
    for (int b = 0; b < 200 && sb_mod_active; b++) {
        block();
        if (sb_mod_active) rows.push_back(where().row - 1);
    }
    EXPECT_EQ(rows, expected);
    EXPECT_EQ(where().looped, 0);
    EXPECT_EQ(where().ended, 1);
    m.cell(0, 0, 3) = Cell{};
    sb_mod_file* six = start(m);
    EXPECT_EQ(sb_mod_song_frames(six, 11025, 0), 72LL * 6 * 11025 * 5 / 250) << "8.64 s at 11025 Hz";
}

}  // namespace
