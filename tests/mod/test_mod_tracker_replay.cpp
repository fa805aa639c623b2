// The tracker rules where the tracker's replay routine and the Amiga's
// sound chip decide: note delays with sample numbers, pattern delays and
// delays past the row, glissando, the vibrato and tremolo waveforms, the
// channel's fine-tune, the first pass of a loop from 0, sample offsets that
// move the start, the chip's period floor, tempo from a row's second tick,
// F00, the PC trackers' 6 and 8 channel files, one-word samples, EFy's
// inverted loop, and a channel's level rounded to the output's step.  Where the reference replay
// used for the comparisons (bench/README.md) plays a case otherwise, the
// tracker's way is kept and the case says so.  Small modules built in code,
// read tick by tick.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tracker_fixture.h"

namespace {

using namespace trackertest;

uint32_t step_of(int period) { return pal / uint32_t(period); }
uint32_t span_of(int period) { return 24 * step_of(period); }  // one block, one tick
int period_held(const sb_mod_channel& c) { return c.period; }

// Instrument 2: constant, volume 32.
void quiet_second(Module& m) { m.ins(2) = constant_instrument(4000, 100, 32); }

TEST_F(Tracker, NoteDelay)
{
    const RuleCase cases[] = {
        {"ED2 with a sample number: its volume at tick 0, the note at tick 2",
         {{0, 0, {1, 428, 0, 0}}, {1, 0, {2, 404, 0xE, 0xD2}}},
         volume,
         {64, 64, 64, 32, 32, 32},
         3, 64, quiet_second},
        {"ED2: the old note's period until tick 2",
         {{0, 0, {1, 428, 0, 0}}, {1, 0, {2, 404, 0xE, 0xD2}}},
         sounding,
         {428, 428, 428, 428, 428, 404},
         3, 64, quiet_second},
        {"ED5 past the row's 3 ticks: the sample number's volume at once, the note never",
         {{0, 0, {1, 428, 0, 0}}, {1, 0, {2, 404, 0xE, 0xD5}}},
         volume,
         {64, 64, 64, 32, 32, 32, 32, 32, 32},
         3, 64, quiet_second},
        {"ED5 past the row: the sample playing takes the note's period from the next row",
         {{0, 0, {1, 428, 0, 0}}, {1, 0, {2, 404, 0xE, 0xD5}}},
         sounding,
         {428, 428, 428, 428, 428, 428, 404, 404, 404},
         3, 64, quiet_second},
    };
    for (const RuleCase& c : cases) check_ticks(c);

    // ED5 past the row does not start the note: the sample plays on
    start(built({{0, 0, {1, 428, 0, 0}}, {1, 0, {2, 404, 0xE, 0xD5}}}));
    for (int t = 0; t < 9; t++) {
        block();
        const uint32_t expected = uint32_t(t < 6 ? t + 1 : 6) * span_of(428) + uint32_t(t < 6 ? 0 : t - 5) * span_of(404);
        EXPECT_EQ(chan(0).position, expected) << "tick " << t;
    }
}

// ED1 on a row that EE2 repeats: the note starts at tick 1 of each pass.
TEST_F(Tracker, NoteDelayInARepeatedRow)
{
    start(built({{0, 0, {1, 428, 0, 0}}, {1, 0, {0, 404, 0xE, 0xD1}}, {1, 1, {0, 0, 0xE, 0xE2}}}));
    for (int t = 0; t < 3; t++) block();
    uint32_t expected = 3 * span_of(428);
    for (int t = 0; t < 9; t++) {
        block();
        if (t % 3 == 0)
            expected += t == 0 ? span_of(428) : span_of(404);
        else if (t % 3 == 1)
            expected = span_of(404);
        else
            expected += span_of(404);
        EXPECT_EQ(chan(0).position, expected) << "pass " << t / 3 << ", tick " << t % 3;
    }
}

// A delayed note (EDy, ED0 too) starts its sample without going back to the
// waves' start, as the tracker leaves them for its delayed notes; a note
// without EDy starts them again (the reference starts them again for a
// delayed note too).  Vibrato 448 at speed 4: 6, 11, 14, 15 above the note.
TEST_F(Tracker, DelayedNoteKeepsTheWaves)
{
    const std::vector<int> going_on = {428, 428, 434, 439, 428, 442, 443, 442, 428, 428, 428, 428, 428, 439, 434, 428};
    auto note_on_row_2 = [](Cell note) {
        return std::vector<Placed>{
            {0, 0, {1, 428, 0x4, 0x48}}, {1, 0, {0, 0, 0x4, 0x00}}, {2, 0, note}, {3, 0, {0, 0, 0x4, 0x00}}};
    };
    const RuleCase cases[] = {
        {"ED1: the vibrato goes on from where it was", note_on_row_2({0, 428, 0xE, 0xD1}), sounding, going_on, 4},
        {"ED0: the vibrato goes on from where it was", note_on_row_2({0, 428, 0xE, 0xD0}), sounding, going_on, 4},
        {"a note without EDy: the vibrato from its start",
         note_on_row_2({0, 428, 0, 0}),
         sounding,
         {428, 428, 434, 439, 428, 442, 443, 442, 428, 428, 428, 428, 428, 428, 434, 439},
         4},
    };
    for (const RuleCase& c : cases) check_ticks(c);
}

TEST_F(Tracker, Glissando)
{
    const std::vector<Placed> cells = {
        {0, 0, {1, 428, 0xE, 0x31}}, {1, 0, {0, 360, 0x3, 0x10}}, {2, 0, {0, 0, 0xE, 0x30}}, {3, 0, {0, 0, 0x3, 0x00}}};
    const RuleCase cases[] = {
        {"E31 with 3xx sounds the table's note at or below the slide: 412 as 404, 396 as 381; E30 smooth again",
         cells,
         sounding,
         {428, 428, 428, 428, 404, 381, 396, 396, 396, 396, 380, 364}},
        {"the slide itself goes on in periods", cells, period_held, {428, 428, 428, 428, 412, 396, 396, 396, 396, 396, 380, 364}},
        {"a row's tick 0 sounds the slide's own period, the ticks after it in semitones",
         {{0, 0, {1, 428, 0xE, 0x31}}, {1, 0, {0, 360, 0x3, 0x10}}, {2, 0, {0, 0, 0x3, 0x00}}},
         sounding,
         {428, 428, 428, 428, 404, 381, 396, 360, 360}},
        {"in the channel's fine-tune: at +7, C-2 (407) for 412 and C#2 (384) for 396",
         {{0, 0, {1, 428, 0xE, 0x31}}, {1, 0, {0, 0, 0xE, 0x57}}, {2, 0, {0, 404, 0x3, 0x10}}},
         sounding,
         {428, 428, 428, 428, 428, 428, 428, 407, 384}},
    };
    for (const RuleCase& c : cases) check_ticks(c);
}

// E4x and E7x: 0 sine, 1 ramp down, 2 and 3 square (the reference takes 3
// for random), +4 not restarted by a note.  Speed 4 depth 15 (vibrato) and
// 4 (tremolo about volume 32): the position moves by 4 of 32 a tick.
TEST_F(Tracker, Waveforms)
{
    const RuleCase cases[] = {
        {"E41 ramp down: the period 15 * 8p / 128 above the note, then from 255 below it",
         {{0, 0, {1, 428, 0xE, 0x41}}, {1, 0, {0, 0, 0x4, 0x4F}}, {2, 0, {0, 0, 0x4, 0x00}}, {3, 0, {0, 0, 0x4, 0x00}}},
         sounding,
         {428, 428, 428, 428, 428, 428, 431, 435, 428, 439, 443, 446, 428, 450, 454, 399},
         4},
        {"E42 square: 29 above, then 29 below",
         {{0, 0, {1, 428, 0xE, 0x42}}, {1, 0, {0, 0, 0x4, 0x4F}}, {2, 0, {0, 0, 0x4, 0x00}}, {3, 0, {0, 0, 0x4, 0x00}}},
         sounding,
         {428, 428, 428, 428, 428, 457, 457, 457, 428, 457, 457, 457, 428, 457, 457, 399},
         4},
        {"E43 square too (the reference: random)",
         {{0, 0, {1, 428, 0xE, 0x43}}, {1, 0, {0, 0, 0x4, 0x4F}}, {2, 0, {0, 0, 0x4, 0x00}}, {3, 0, {0, 0, 0x4, 0x00}}},
         sounding,
         {428, 428, 428, 428, 428, 457, 457, 457, 428, 457, 457, 457, 428, 457, 457, 399},
         4},
        {"E40 sine: a note starts the wave again",
         {{0, 0, {1, 428, 0xE, 0x40}}, {1, 0, {0, 0, 0x4, 0x4F}}, {2, 0, {1, 428, 0x4, 0x00}}},
         sounding,
         {428, 428, 428, 428, 428, 428, 439, 449, 428, 428, 439, 449},
         4},
        {"E44 sine: a note leaves the wave where it is",
         {{0, 0, {1, 428, 0xE, 0x44}}, {1, 0, {0, 0, 0x4, 0x4F}}, {2, 0, {1, 428, 0x4, 0x00}}},
         sounding,
         {428, 428, 428, 428, 428, 428, 439, 449, 428, 455, 457, 455},
         4},
        {"E72 square tremolo: 15 up, then 15 down",
         {{0, 0, {1, 428, 0xE, 0x72}}, {1, 0, {0, 0, 0x7, 0x44}}, {2, 0, {0, 0, 0x7, 0x00}}, {3, 0, {0, 0, 0x7, 0x00}}},
         volume,
         {32, 32, 32, 32, 32, 47, 47, 47, 32, 47, 47, 47, 32, 47, 47, 17},
         4, 32},
        {"E71 ramp tremolo: its half-wave's sign, the ramp's from vibrato's, as the tracker reads it",
         {{0, 0, {1, 428, 0xE, 0x71}}, {1, 0, {0, 0, 0x7, 0x44}}, {2, 0, {0, 0, 0x7, 0x00}}, {3, 0, {0, 0, 0x7, 0x00}}},
         volume,
         {32, 32, 32, 32, 32, 32, 34, 36, 32, 38, 40, 42, 32, 44, 46, 32},
         4, 32},
    };
    for (const RuleCase& c : cases) check_ticks(c);
}

// E5x sets the channel's fine-tune, for the note on its own row too; a
// sample number brings back the sample's own; another channel with the
// same instrument keeps its own.  Speed 1: one tick a row.
TEST_F(Tracker, FineTunePerChannel)
{
    start(built({{0, 0, {1, 428, 0xE, 0x57}},
                 {1, 0, {0, 428, 0, 0}},
                 {2, 0, {1, 428, 0, 0}},
                 {3, 0, {0, 0, 0xE, 0x5F}},
                 {4, 0, {0, 428, 0, 0}},
                 {0, 1, {1, 428, 0, 0}},
                 {1, 1, {0, 428, 0, 0}}},
                1));
    const int channel0[] = {407, 407, 428, 428, 431};  // C-2 at +7, 0 and -1
    const int channel1[] = {428, 428};
    for (int row = 0; row < 5; row++) {
        block();
        EXPECT_EQ(sounding(chan(0)), channel0[row]) << "row " << row;
        if (row < 2) {
            EXPECT_EQ(sounding(chan(1)), channel1[row]) << "row " << row;
        }
    }
    EXPECT_EQ(loaded.back()->instrument[0].fineTune, 0) << "the instrument is not changed";
}

// A loop from 0 shorter than the sample plays the whole sample once, then
// the loop; a loop from further on plays up to its end, then the loop.
TEST_F(Tracker, FirstPassOfALoop)
{
    struct Case {
        const char* what;
        int loop_start, loop_length;  // bytes
    } cases[] = {
        {"loop 0..200 of 2000 bytes", 0, 200},
        {"loop 600..800 of 2000 bytes", 600, 200},
    };
    for (const Case& c : cases) {
        Module m = built({{0, 0, {1, 428, 0, 0}}}, 6);
        m.ins(1) = constant_instrument(1000, 20);
        m.ins(1).loop_start_words = c.loop_start / 2;
        m.ins(1).loop_length_words = c.loop_length / 2;
        start(m);
        const uint64_t first = uint64_t(c.loop_start ? c.loop_start + c.loop_length : 2000) << 16;
        for (int b = 1; b <= 20; b++) {
            block();
            const uint64_t at = uint64_t(b) * span_of(428);
            const uint64_t expected =
                at < first ? at : (uint64_t(c.loop_start) << 16) + (at - first) % (uint64_t(c.loop_length) << 16);
            EXPECT_EQ(chan(0).position, expected) << c.what << ", block " << b;
        }
        sb_mod_pause();
    }
}

// 9xx: the start moves on by the offset, twice on a row with a note (once
// before the note starts, once after) and once without; a note without a
// sample number starts there, a sample number brings back the start.  900
// takes the last offset.  Speed 1, 4000 bytes.
TEST_F(Tracker, SampleOffsetMovesTheStart)
{
    Module m = built({{0, 0, {1, 428, 0x9, 0x02}},
                      {1, 0, {0, 428, 0, 0}},
                      {2, 0, {0, 0, 0x9, 0x01}},
                      {3, 0, {0, 428, 0, 0}},
                      {4, 0, {1, 428, 0, 0}},
                      {5, 0, {0, 428, 0x9, 0x00}},
                      {6, 0, {0, 428, 0, 0}}},
                     1);
    m.ins(1) = constant_instrument(2000, 64);
    start(m);
    const uint32_t span = span_of(428);
    const uint32_t expected[] = {
        (512u << 16) + span,        // from 512; the start then 1024
        (1024u << 16) + span,       // from 1024
        (1024u << 16) + 2 * span,   // no note: the start 1280, the note plays on
        (1280u << 16) + span,       // from 1280
        span,                       // a sample number: from 0
        (256u << 16) + span,        // 900: the last offset, 1; the start then 512
        (512u << 16) + span,
    };
    for (size_t row = 0; row < std::size(expected); row++) {
        block();
        EXPECT_EQ(chan(0).position, expected[row]) << "row " << row;
    }
}

// 9xx past the first pass's end: a looped sample plays its loop alone,
// from the loop's start to its end, a loop from 0 too (the tracker plays
// one word of it, then the loop, never the rest of the sample; the
// reference plays such a note's whole sample first); a one-shot is silent.
TEST_F(Tracker, SampleOffsetPastTheEnd)
{
    struct Case {
        const char* what;
        int loop_start, loop_length;  // bytes; length 0: no loop
        int start_at, end_at;         // the note's first index and the end of its first pass
    } cases[] = {
        {"looped from 0", 0, 200, 0, 200},
        {"looped from 600", 600, 200, 600, 800},
        {"no loop", 0, 0, -1, 0},
    };
    for (const Case& c : cases) {
        Module m = built({{0, 0, {1, 428, 0x9, 0x20}}}, 6);
        m.ins(1) = constant_instrument(1000, 20);
        m.ins(1).loop_start_words = c.loop_start / 2;
        m.ins(1).loop_length_words = c.loop_length ? c.loop_length / 2 : 1;
        start(m);
        block();
        if (c.start_at < 0) {
            EXPECT_EQ(mono(), std::vector<int>(24, 128)) << c.what;
        } else {
            EXPECT_EQ(chan(0).position, (uint32_t(c.start_at) << 16) + span_of(428)) << c.what;
            EXPECT_EQ(chan(0).end, c.end_at) << c.what;
        }
        sb_mod_pause();
    }
}

// 9xx past the end on a row without a note leaves nothing before the loop
// for the notes after it that have no sample number: they play the loop
// alone, a loop from 0 over its 200 bytes and not the 2000 after it; a
// sample number brings back the whole first pass.  Speed 1.
TEST_F(Tracker, NotesAfterAnOffsetPastTheEndPlayTheLoop)
{
    Module m = built({{0, 0, {1, 428, 0, 0}},
                      {1, 0, {0, 0, 0x9, 0x20}},
                      {2, 0, {0, 428, 0, 0}},
                      {4, 0, {1, 428, 0, 0}}},
                     1);
    m.ins(1) = constant_instrument(1000, 20);
    m.ins(1).loop_start_words = 0;
    m.ins(1).loop_length_words = 100;
    start(m);
    const uint32_t span = span_of(428), loop = 200u << 16;
    const struct {
        uint32_t position;
        int end;
    } expected[] = {
        {span, 2000},            // the whole first pass
        {2 * span, 2000},        // 9x20 alone: the note plays on
        {span, 200},             // the note: from 0 to the loop's end
        {2 * span - loop, 200},  // round the loop, not on past it
        {span, 2000},            // a sample number: the whole first pass again
    };
    for (size_t row = 0; row < std::size(expected); row++) {
        block();
        EXPECT_EQ(chan(0).position, expected[row].position) << "row " << row;
        EXPECT_EQ(chan(0).end, expected[row].end) << "row " << row;
    }
}

// A sample number without a note on a channel whose one-shot has ended:
// the chip repeats the one-shot's silent first word, and the new sample's
// loop takes over from it at once (alone, and with 3xx and a note, whose
// slide goes on from the old period); a one-shot's number leaves the channel
// silent.  The reference leaves the channel silent after a sample number
// alone, and starts the note from the sample's start with 3xx.  Instrument 2
// ends within the first tick; 3 is looped over bytes 600..3600, 4 is a
// one-shot.  Speed 3.
TEST_F(Tracker, SampleNumberAfterAnEndedOneShot)
{
    struct Case {
        const char* what;
        Cell second;                // row 1
        int loop_start, loop_end;   // what row 1 plays, in bytes; 0, 0: nothing
        std::vector<int> periods;   // row 1's ticks
    } cases[] = {
        {"a looped sample's number alone", {3, 0, 0, 0}, 600, 3600, {428, 428, 428}},
        {"with 3x10 and a note", {3, 404, 0x3, 0x10}, 600, 3600, {428, 412, 404}},
        {"a one-shot's number", {4, 0, 0, 0}, 0, 0, {428, 428, 428}},
    };
    for (const Case& c : cases) {
        Module m = built({{0, 0, {2, 428, 0, 0}}, {1, 0, c.second}});
        m.ins(2) = constant_instrument(8, 100);
        m.ins(3) = constant_instrument(2000, 50, 40);
        m.ins(3).loop_start_words = 300;
        m.ins(3).loop_length_words = 1500;
        m.ins(4) = constant_instrument(500, 50, 40);
        const sb_mod_file* mod = start(m);
        for (int t = 0; t < 3; t++) block();
        uint32_t at = uint32_t(c.loop_start) << 16;
        for (int t = 0; t < 3; t++) {
            block();
            const sb_mod_channel ch = chan(0);
            EXPECT_EQ(ch.period, c.periods[size_t(t)]) << c.what << ", tick " << t;
            EXPECT_EQ(ch.volume, 40) << c.what << ", tick " << t;
            if (c.loop_end == 0) {
                EXPECT_EQ(mono(), std::vector<int>(24, 128)) << c.what << ", tick " << t;
                continue;
            }
            at += span_of(t == 0 ? 428 : c.periods[size_t(t)]);
            EXPECT_EQ(ch.sampleData, mod->instrument[2].sample) << c.what << ", tick " << t;
            EXPECT_EQ(ch.position, at) << c.what << ", tick " << t;
            EXPECT_EQ(ch.end, c.loop_end) << c.what << ", tick " << t;
        }
        sb_mod_pause();
    }
}

// A sample number without a note on a channel that sounds: its volume at
// tick 0 (with 5xy too, which slides from there), its sample once what plays
// reaches its pass's end (a loop from 0's whole first pass, not its loop's
// end), a one-shot's number silence there; a note with 3xx keeps the change.
// The reference ramps the volume over tick 0, fades out the sample a
// one-shot's number stops, changes a loop from 0 at its loop's end and drops
// the change at a note with 3xx.  Instrument 3: 200 bytes looped, 4: a
// one-shot, volume 30; 5: 2000 bytes looped over its first 200; 6: looped.
// Speed 3, 166 bytes a tick at period 428.
TEST_F(Tracker, SampleNumberOnASoundingChannel)
{
    struct Case {
        const char* what;
        std::vector<Placed> cells;
        int tick;     // after this tick
        int sample;   // the channel reads this instrument's sample, 0: silent
        int end;
    } cases[] = {
        {"a looped sample's number on a short loop: its loop next", {{0, 0, {3, 428, 0, 0}}, {1, 0, {6, 0, 0, 0}}}, 4, 6, 4000},
        {"a one-shot's number: silence next", {{0, 0, {3, 428, 0, 0}}, {1, 0, {4, 0, 0, 0}}}, 4, 0, 0},
        {"on a loop from 0: its whole first pass first", {{0, 0, {5, 428, 0, 0}}, {1, 0, {6, 0, 0, 0}}}, 8, 5, 2000},
        {"on a loop from 0: then the new loop", {{0, 0, {5, 428, 0, 0}}, {1, 0, {6, 0, 0, 0}}}, 12, 6, 4000},
        {"a note with 3xx keeps the change",
         {{0, 0, {3, 428, 0, 0}}, {1, 0, {6, 0, 0, 0}}, {2, 0, {0, 404, 0x3, 0x01}}}, 7, 6, 4000},
    };
    for (const Case& c : cases) {
        Module m = built(c.cells);
        m.ins(3) = constant_instrument(100, 50);
        m.ins(3).loop_length_words = 100;
        m.ins(4) = constant_instrument(500, 50, 30);
        m.ins(5) = constant_instrument(1000, 50);
        m.ins(5).loop_length_words = 100;
        m.ins(6) = constant_instrument(2000, 50);
        m.ins(6).loop_length_words = 2000;
        const sb_mod_file* mod = start(m);
        for (int t = 0; t <= c.tick; t++) block();
        const sb_mod_channel ch = chan(0);
        if (c.sample == 0) {
            EXPECT_EQ(mono(), std::vector<int>(24, 128)) << c.what;
        } else {
            EXPECT_EQ(ch.sampleData, mod->instrument[c.sample - 1].sample) << c.what;
            EXPECT_EQ(ch.end, c.end) << c.what;
        }
        sb_mod_pause();
    }
    check_ticks({"with a note and 5x02: volume 30 at tick 0, then the slide",
                 {{0, 0, {1, 428, 0, 0}}, {1, 0, {4, 404, 0x5, 0x02}}},
                 volume,
                 {64, 64, 64, 30, 28, 26},
                 3, 64, [](Module& m) { m.ins(4) = constant_instrument(500, 50, 30); }});
}

// E9x starts the sample again as the last sample number and 9xx left it, at
// the period the channel has: a sample number alone since the note brings
// in its sample, 9xx without a note its start.  The reference starts again
// the sample that plays, from its start.  Instrument 1: 8000 bytes, 2: 2000.  Speed 3.
TEST_F(Tracker, RetriggerStartsWhatTheChannelHolds)
{
    struct Case {
        const char* what;
        Cell second;  // row 1, before E93 on row 2
        int sample;   // what row 2 plays from tick 0
        uint32_t from;
        int end;
    } cases[] = {
        {"after a sample number alone", {2, 0, 0, 0}, 2, 0, 2000},
        {"after 902 without a note", {0, 0, 0x9, 0x02}, 1, 512, 8000},
        {"after 1x04", {0, 0, 0x1, 0x04}, 1, 0, 8000},
    };
    for (const Case& c : cases) {
        Module m = built({{0, 0, {1, 428, 0, 0}}, {1, 0, c.second}, {2, 0, {0, 0, 0xE, 0x93}}});
        m.ins(2) = constant_instrument(1000, 20);
        const sb_mod_file* mod = start(m);
        for (int t = 0; t < 6; t++) block();
        const int period = chan(0).period;
        block();
        const sb_mod_channel ch = chan(0);
        EXPECT_EQ(ch.sampleData, mod->instrument[c.sample - 1].sample) << c.what;
        EXPECT_EQ(ch.position, (c.from << 16) + span_of(period)) << c.what;
        EXPECT_EQ(ch.end, c.end) << c.what;
        EXPECT_EQ(ch.period, c.second.effect == 0x1 ? 428 - 8 : 428) << c.what << ": the period the channel has";
        sb_mod_pause();
    }
}

// 1xx and 2xx stop at 113 and 856 in the 12 bits of the period the tracker
// compares: 1A9 from 120 wraps round past 0 to 4047 and slides on up from
// there; 2xx brings a wrapped period back through 4096 to the high notes.
// Each slide stops only on its own side: C-1 at fine-tune -8 (907) slides
// up from 907 and down to 856 (the reference stops a slide up at B-3 of a
// negative fine-tune, 120 at -8, where the tracker stops at 113).
TEST_F(Tracker, PortamentoInTwelveBits)
{
    const RuleCase cases[] = {
        {"1A9 from A#3 (120): 4047, 3878, 3709",
         {{0, 0, {1, 120, 0x1, 0xA9}}},
         period_held,
         {120, 4047, 3878, 3709},
         4},
        {"1A9 then 2xx: 4047 + 100 is 51",
         {{0, 0, {1, 120, 0x1, 0xA9}}, {1, 0, {0, 0, 0x2, 0x64}}},
         period_held,
         {120, 4047, 4047, 51},
         2},
        {"1x01 from C-1 at fine-tune -8: 906, not 856; 2x40 down to 856",
         {{0, 0, {1, 428, 0xE, 0x58}}, {1, 0, {0, 856, 0x1, 0x01}}, {2, 0, {0, 0, 0x2, 0x40}}},
         period_held,
         {453, 453, 907, 906, 906, 856},
         2},
    };
    for (const RuleCase& c : cases) check_ticks(c);
}

// 3xx keeps the way its note found the target: a period that 1xx, 2xx or
// another note has taken past the target gets there at the slide's next
// tick (the reference turns and slides back at the 3xx's speed).  Speed 3.
TEST_F(Tracker, TonePortamentoKeepsItsWay)
{
    const RuleCase cases[] = {
        {"up to C-3, 1x80 past it to 156: 214 at once",
         {{0, 0, {1, 428, 0, 0}}, {1, 0, {0, 214, 0x3, 0x08}}, {2, 0, {0, 0, 0x1, 0x80}}, {3, 0, {0, 0, 0x3, 0x00}}},
         period_held,
         {428, 428, 428, 428, 420, 412, 412, 284, 156, 156, 214, 214}},
        {"up to C-3, a note of B-3 past it: 214 at once",
         {{0, 0, {1, 428, 0, 0}}, {1, 0, {0, 214, 0x3, 0x08}}, {2, 0, {0, 113, 0, 0}}, {3, 0, {0, 0, 0x3, 0x00}}},
         period_held,
         {428, 428, 428, 428, 420, 412, 113, 113, 113, 113, 214, 214}},
        {"down to A#1, 2x40 past it: 480 at once",
         {{0, 0, {1, 428, 0, 0}}, {1, 0, {0, 480, 0x3, 0x08}}, {2, 0, {0, 0, 0x2, 0x40}}, {3, 0, {0, 0, 0x3, 0x00}}},
         period_held,
         {428, 428, 428, 428, 436, 444, 444, 508, 572, 572, 480, 480}},
        {"a note on the target's side: the slide goes on to it",
         {{0, 0, {1, 428, 0, 0}}, {1, 0, {0, 214, 0x3, 0x08}}, {2, 0, {0, 381, 0, 0}}, {3, 0, {0, 0, 0x3, 0x00}}},
         period_held,
         {428, 428, 428, 428, 420, 412, 381, 381, 381, 381, 373, 365}},
    };
    for (const RuleCase& c : cases) check_ticks(c);
}

// The sound chip plays nothing faster than period 113: B-3 at fine-tune
// +2..+7 (112..108 in the tables) and a vibrato below 113 sound at 113, the
// channel's period stays the table's.  Files from the PC trackers (6CHN,
// 8CHN) have no such floor.
TEST_F(Tracker, PeriodFloor)
{
    const int table[] = {113, 113, 112, 111, 110, 109, 109, 108};  // B-3 at fine-tune 0..7
    for (int fine = 0; fine < 8; fine++) {
        for (int channels : {4, 6}) {
            Module m = built({{0, 0, {1, 113, 0, 0}}}, 1, 64, fine);
            m.channels = channels;
            m.signature = channels == 4 ? "M.K." : "6CHN";
            m.patterns.clear();
            m.cell(0, 0, 0) = {1, 113, 0, 0};
            m.cell(0, 0, channels - 1) = {0, 0, 0xF, 1};
            start(m);
            block();
            EXPECT_EQ(chan(0).period, table[fine]) << "fine-tune " << fine << ", " << channels << " channels";
            EXPECT_EQ(sounding(chan(0)), channels == 4 ? 113 : table[fine])
                << "fine-tune " << fine << ", " << channels << " channels";
            sb_mod_pause();
        }
    }
    check_ticks({"vibrato 48F on B-3 sounds at 113 below it",
                 {{0, 0, {1, 113, 0x4, 0x8F}}},
                 sounding,
                 {113, 113, 134, 142, 134, 113, 113, 113, 113, 113, 134, 142},
                 12});
}

// A note's period is the tracker's table's for its octave and fine-tune,
// a whole number the sound chip plays as it is.  (The reference takes the
// octaves above C-1's from C-1's by halving, fractions kept: G-3 at +4
// plays 555 / 4 = 138.75 there, 0.2% above the tracker's 139, so that two
// channels on a side whose notes differ so drift apart in phase.)
TEST_F(Tracker, NotePeriodsFromTheTable)
{
    struct Case {
        const char* what;
        int period, fine_tune, sounds; // the cell's period (fine-tune 0's), the instrument's raw fine-tune
    } cases[] = {
        {"G-3 at +4: 139, not 138.75", 143, 4, 139},
        {"D-3 at 0: 190, not 190.5", 190, 0, 190},
        {"B-2 at 0: 226, not 226.5", 226, 0, 226},
        {"F-2 at -2: 325, not 325.5", 320, 14, 325},
    };
    for (const Case& c : cases) {
        start(built({{0, 0, {1, c.period, 0, 0}}}, 3, 64, c.fine_tune));
        block();
        EXPECT_EQ(chan(0).period, c.sounds) << c.what;
        EXPECT_EQ(chan(0).step, pal / uint32_t(c.sounds)) << c.what;
        sb_mod_pause();
    }
}

// Fxx of 32 or more: the row's first tick at the tempo before it, the rest
// at the new one.  At 1200 Hz: 24 frames a tick at 125, 1200 * 2.5 / 64 =
// 46.875 at F40, the fraction carried into the next tick as the tracker's
// timer keeps time.  (The reference takes whole frames a tick, the fraction
// dropped, 46 here: two notes some hundred ticks apart start closer there
// by as many frames as the fractions add up to, a difference of phase
// between two channels on a side.)
TEST_F(Tracker, TempoFromTheRowsSecondTick)
{
    struct Case {
        const char* what;
        int speed;
        std::vector<long> row_ticks; // the frames at which rows 1, 2 and 3 start, the fraction carried
    } cases[] = {
        {"speed 3: row 1 at 24 + 46 + 47", 3, {117, 258, 399}},
        {"speed 1: row 1 still at 24", 1, {24, 70, 117}},
    };
    for (const Case& c : cases) {
        start(built({{0, 0, {0, 0, 0xF, 0x40}}}, c.speed));
        std::vector<long> starts;
        int last = 1;
        for (long b = 0; b < 20 && starts.size() < c.row_ticks.size(); b++) {
            block();
            if (where().row != last) {
                last = where().row;
                starts.push_back(b);
            }
        }
        std::vector<long> blocks;
        for (long frame : c.row_ticks) blocks.push_back(frame / 24);  // the block a tick falls in
        EXPECT_EQ(starts, blocks) << c.what << ": the blocks that hold the row ticks";
        sb_mod_pause();
    }
    // the song's length from its rows counts the ticks the same way
    Module m = built({{0, 0, {0, 0, 0xF, 0x40}}, {2, 0, {0, 0, 0xB, 0x05}}}, 3);
    m.song_length = 1;
    sb_mod_file* mod = start(m);
    EXPECT_EQ(sb_mod_song_frames(mod, one_tick_per_block, 0), 24 + 8 * 46875 / 1000);
}

// F00 ends the song at its row, as the tracker stops there (the reference
// plays on at the speed it had).
TEST_F(Tracker, F00EndsTheSong)
{
    Module m = built({{0, 0, {1, 428, 0, 0}}, {1, 1, {0, 0, 0xF, 0x00}}, {2, 0, {1, 404, 0, 0}}});
    sb_mod_file* mod = start(m);
    for (int b = 0; b < 3; b++) {
        block();
        EXPECT_EQ(sb_mod_active, 1) << "row 0, tick " << b;
    }
    block();
    EXPECT_EQ(sb_mod_active, 0);
    EXPECT_EQ(where().ended, 1);
    EXPECT_EQ(mono(), std::vector<int>(24, 128)) << "nothing of the F00 row sounds";
    EXPECT_EQ(sb_mod_song_frames(mod, one_tick_per_block, 0), 3 * 24);
}

// 6CHN and 8CHN files: portamento past B-3 and C-1, arpeggio past B-3 into
// the octave above at half the periods.
TEST_F(Tracker, PcTrackerFiles)
{
    for (int channels : {6, 8}) {
        struct Case {
            const char* what;
            Cell cell;
            std::vector<int> per_tick;
        } cases[] = {
            {"1x05 from 120 past 113", {1, 120, 0x1, 0x05}, {120, 115, 110}},
            {"2x40 from 808 past 856", {1, 808, 0x2, 0x40}, {808, 872, 936}},
            {"arpeggio 0x5C on B-3: E-4 and B-4", {1, 113, 0x0, 0x5C}, {113, 85, 56}},
        };
        for (const Case& c : cases) {
            Module m = built({}, 3);
            m.channels = channels;
            m.signature = channels == 6 ? "6CHN" : "8CHN";
            m.patterns.clear();
            m.cell(0, 0, 0) = c.cell;
            m.cell(0, 0, channels - 1) = {0, 0, 0xF, 3};
            start(m);
            for (size_t t = 0; t < c.per_tick.size(); t++) {
                block();
                EXPECT_EQ(sounding(chan(0)), c.per_tick[t]) << c.what << ", " << channels << " channels, tick " << t;
            }
            sb_mod_pause();
        }
    }
}

// A sample of one word is no sample: its note is silent, without a click.
TEST_F(Tracker, OneWordSample)
{
    Module m = built({{0, 0, {1, 428, 0, 0}}, {1, 0, {0, 428, 0, 0}}});
    m.ins(1) = constant_instrument(1, 100);
    start(m);
    for (int b = 0; b < 6; b++) {
        block();
        EXPECT_EQ(mono(), std::vector<int>(24, 128)) << "block " << b;
    }
}

// EFy inverts the bytes of the loop of the channel's instrument, in the
// sample itself, one byte each time a count that goes up by the speed's
// step each tick (5, 6, 7, 8, 10, 11, 13, 16, 19, 22, 26, 32, 43, 64, 128
// for y = 1..15) passes 127: from the loop's second byte round the loop,
// again from the loop's start after a sample number; without a loop, the
// sample's first two bytes.  The EFy row's tick 0 counts once at the speed
// before it and once at the new one.  Instrument 1: 2000 bytes of 20 (~20 is
// -21); speed 3.
TEST_F(Tracker, InvertLoop)
{
    struct Case {
        const char* what;
        std::vector<Placed> cells;
        int loop_start, loop_length; // bytes
        std::vector<std::vector<int>> per_tick; // the loop's bytes (the first 4 without a loop) after each tick
    } cases[] = {
        {"EFF: a byte a tick",
         {{0, 0, {1, 428, 0xE, 0xFF}}},
         100,
         4,
         {{20, -21, 20, 20}, {20, -21, -21, 20}, {20, -21, -21, -21}, {-21, -21, -21, -21}, {-21, 20, -21, -21}}},
        {"EFE: a byte each second tick, the row's tick 0 at the new speed",
         {{0, 0, {1, 428, 0xE, 0xFE}}},
         100,
         4,
         {{20, 20, 20, 20}, {20, -21, 20, 20}, {20, -21, 20, 20}, {20, -21, -21, 20}}},
        {"EFF then EF0: the row's tick 0 counts at the old speed, then none",
         {{0, 0, {1, 428, 0xE, 0xFF}}, {1, 0, {0, 0, 0xE, 0xF0}}},
         100,
         4,
         {{20, -21, 20, 20},
          {20, -21, -21, 20},
          {20, -21, -21, -21},
          {-21, -21, -21, -21},
          {-21, -21, -21, -21},
          {-21, -21, -21, -21}}},
        {"a sample number: from the loop's second byte again",
         {{0, 0, {1, 428, 0xE, 0xFF}}, {1, 0, {1, 0, 0, 0}}},
         100,
         4,
         {{20, -21, 20, 20}, {20, -21, -21, 20}, {20, -21, -21, -21}, {20, 20, -21, -21}, {20, 20, 20, -21}}},
        {"no loop: the first two bytes",
         {{0, 0, {1, 428, 0xE, 0xFF}}},
         0,
         0,
         {{20, -21, 20, 20}, {-21, -21, 20, 20}, {-21, 20, 20, 20}, {20, 20, 20, 20}}},
    };
    for (const Case& c : cases) {
        Module m = built(c.cells);
        m.ins(1) = constant_instrument(1000, 20);
        if (c.loop_length) {
            m.ins(1).loop_start_words = c.loop_start / 2;
            m.ins(1).loop_length_words = c.loop_length / 2;
        }
        sb_mod_file* mod = start(m);
        for (size_t t = 0; t < c.per_tick.size(); t++) {
            block();
            const int8_t* at = mod->instrument[0].sample + c.loop_start;
            EXPECT_EQ(std::vector<int>(at, at + 4), c.per_tick[t]) << c.what << ", tick " << t;
        }
        sb_mod_pause();
    }
}

// A channel's level is its sample byte times its volume over 128 at the
// music volume 7, rounded to the nearest step (halves away from 0), as the
// sound chip gives it with no offset: shifted down alone, every product that
// is not a whole step would sound half a step low on average, a step on a
// side whose two channels sound.  The library's rules keep the shift.
TEST_F(Tracker, ChannelLevelRoundedToTheStep)
{
    struct Case {
        int8_t byte;
        int volume;
        int tracker, library; // the channel's level in the output, 128 being 0
    } cases[] = {
        {100, 32, 25, 25},     // a whole step
        {50, 45, 18, 17},      // 17.58
        {-100, 31, -24, -25},  // -24.22
        {127, 1, 1, 0},        // 0.99
        {1, 64, 1, 0},         // a half: away from 0
        {-1, 64, -1, -1},
        {-1, 40, 0, -1},       // -0.31
        {-128, 64, -64, -64},
    };
    for (const Case& c : cases)
        for (int rules : {SB_MOD_TRACKER_RULES, SB_MOD_LIBRARY_RULES}) {
            sb_mod_rules = rules;
            Module m = built({{0, 0, {1, 428, 0, 0}}});
            m.ins(1) = constant_instrument(1000, c.byte, c.volume);
            start(m);
            block();
            const int level = rules == SB_MOD_TRACKER_RULES ? c.tracker : c.library;
            EXPECT_EQ(mono(), std::vector<int>(24, 128 + level))
                << int(c.byte) << " at volume " << c.volume << (rules == SB_MOD_TRACKER_RULES ? ", tracker" : ", library")
                << " rules";
            sb_mod_pause();
        }
    // two quiet channels on the left side: no offset of a step each
    sb_mod_rules = SB_MOD_TRACKER_RULES;
    Module m = built({{0, 0, {1, 428, 0, 0}}, {0, 3, {1, 428, 0, 0}}});
    m.ins(1) = constant_instrument(1000, -1, 40);
    start(m);
    render_block(true);
    EXPECT_EQ(std::vector<int>(sb_left_buffer, sb_left_buffer + 24), std::vector<int>(24, 128));
}

// A note on a channel that has had no sample number plays nothing; the
// next sample number starts its notes.
TEST_F(Tracker, NoteBeforeAnySampleNumber)
{
    start(built({{0, 0, {0, 428, 0, 0}}, {1, 0, {0, 404, 0, 0}}, {2, 0, {1, 428, 0, 0}}}));
    for (int b = 0; b < 9; b++) {
        block();
        EXPECT_EQ(mono() == std::vector<int>(24, 128), b < 6) << "block " << b;
    }
}

// Bxx, Dxy and a pattern loop's jump on one row settle as the tracker's
// flags do once the row's cells are read, whatever the channels' order: the
// loop's jump takes its row, and a break beside it then goes on to the next
// order entry at row 0 (the break row spent on the loop); Bxx names the
// entry for a Dxy on any channel.  The reference takes the loop's jump
// where a break is beside it.  Three patterns at speed 1, one row a tick;
// the song's length from its rows agrees.
TEST_F(Tracker, JumpsOnOneRow)
{
    struct Case {
        const char* what;
        std::vector<Placed> cells;  // all on row 2 of pattern 0
        std::vector<std::pair<int, int>> first;  // order entry and row of the rows played from row 2 on
        int rows;                                // rows played in all
    } cases[] = {
        {"E62 alone: rows 0 to 2 three times", {{2, 0, {0, 0, 0xE, 0x62}}}, {{0, 2}, {0, 0}, {0, 1}, {0, 2}, {0, 0}}, 6 + 64 + 128},
        {"E62 then D00: order 1 at row 0", {{2, 0, {0, 0, 0xE, 0x62}}, {2, 1, {0, 0, 0xD, 0x00}}}, {{0, 2}, {1, 0}}, 3 + 128},
        {"D05 then E62: order 1 at row 0, not 5", {{2, 0, {0, 0, 0xD, 0x05}}, {2, 1, {0, 0, 0xE, 0x62}}}, {{0, 2}, {1, 0}}, 3 + 128},
        {"E62 then D05: order 1 at row 0", {{2, 0, {0, 0, 0xE, 0x62}}, {2, 1, {0, 0, 0xD, 0x05}}}, {{0, 2}, {1, 0}}, 3 + 128},
        {"E62 then B02: order 2 at row 0", {{2, 0, {0, 0, 0xE, 0x62}}, {2, 1, {0, 0, 0xB, 0x02}}}, {{0, 2}, {2, 0}}, 3 + 64},
        {"B02 then D05: order 2 at row 5", {{2, 0, {0, 0, 0xB, 0x02}}, {2, 1, {0, 0, 0xD, 0x05}}}, {{0, 2}, {2, 5}}, 3 + 59},
        {"D05 then B02: order 2 at row 0", {{2, 0, {0, 0, 0xD, 0x05}}, {2, 1, {0, 0, 0xB, 0x02}}}, {{0, 2}, {2, 0}}, 3 + 64},
    };
    for (const Case& c : cases) {
        Module m = built(c.cells, 1);
        m.song_length = 3;
        for (int p = 0; p < 3; p++) {
            m.order[size_t(p)] = uint8_t(p);
            m.cell(p, 0, 0);
        }
        sb_mod_file* mod = start(m);
        std::vector<std::pair<int, int>> played;
        int rows = 0;
        for (int b = 0; b < 400 && sb_mod_active; b++) {
            block();
            if (!sb_mod_active) break;
            rows++;
            if (rows > 2 && played.size() < c.first.size()) played.push_back({where().orderIndex, where().row - 1});
        }
        EXPECT_EQ(played, c.first) << c.what;
        EXPECT_EQ(rows, c.rows) << c.what;
        EXPECT_EQ(sb_mod_song_frames(mod, one_tick_per_block, 0), 24LL * c.rows) << c.what;
        sb_mod_pause();
    }
}

}  // namespace
