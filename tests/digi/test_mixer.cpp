// The sixteen-slot mixer and its queue: exact accumulator values per
// block, volumes, slot and queue rules, the choices at a full table, and
// the mixer's locks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "digi_support.h"

using namespace digitest;

namespace {

using Block = std::vector<int32_t>;

// A sample record over frames the test owns.
struct Voice {
    std::vector<int8_t> frames;
    sb_sample record{};
    explicit Voice(std::vector<int8_t> values, int left = 32, int right = 32) : frames(std::move(values))
    {
        record.data = frames.data();
        record.length = int32_t(frames.size());
        record.leftVolume = left;
        record.rightVolume = right;
    }
};

// Frames first, first + step, ... (as signed bytes).
std::vector<int8_t> counting(int count, int first, int step = 1)
{
    std::vector<int8_t> out;
    for (int i = 0; i < count; ++i) out.push_back(int8_t(first + i * step));
    return out;
}

void clear_accumulators()
{
    for (int i = 0; i < 96; ++i) sb_mixing_buffer[i] = 128;
}

Block mono_block()
{
    clear_accumulators();
    sb_mix_mono_samples();
    return Block(sb_mixing_buffer, sb_mixing_buffer + SB_BLOCK_FRAMES);
}

struct StereoBlock {
    Block left, right;
};

StereoBlock stereo_block()
{
    clear_accumulators();
    sb_mix_stereo_samples();
    return {Block(sb_left_buffer, sb_left_buffer + SB_BLOCK_FRAMES),
            Block(sb_right_buffer, sb_right_buffer + SB_BLOCK_FRAMES)};
}

// 128 plus the given frames at unity volume from block frame `at` on.
Block expect_block(std::initializer_list<std::pair<int, std::vector<int8_t>>> parts)
{
    Block out(SB_BLOCK_FRAMES, 128);
    for (const auto& [at, frames] : parts)
        for (size_t i = 0; i < frames.size(); ++i) out[size_t(at) + i] += frames[i];
    return out;
}

std::vector<int8_t> slice(const std::vector<int8_t>& v, int from, int count)
{
    return std::vector<int8_t>(v.begin() + from, v.begin() + from + count);
}

int callbacks;
void count_callback() { ++callbacks; }

class Mixer : public ::testing::Test {
protected:
    void SetUp() override
    {
        fresh_machine();
        callbacks = 0;
        ASSERT_EQ(sb_digi_initialize(), 0) << sb_digi_error;
    }
    void TearDown() override
    {
        std::free(sb_mixing_buffer);
        sb_mixing_buffer = sb_left_buffer = sb_right_buffer = nullptr;
    }
};

TEST_F(Mixer, MultTableHoldsVolumeTimesSignedByte)
{
    struct Row {
        int volume, column, product;
    } rows[] = {{1, 0, 0}, {1, 1, 1}, {1, 127, 127}, {1, 128, -128}, {1, 255, -1},
                {32, 100, 3200}, {64, 127, 8128}, {64, 128, -8192}, {17, 200, -952}};
    for (const Row& r : rows)
        EXPECT_EQ(sb_multTable[r.volume - 1][r.column], r.product) << "volume " << r.volume << " column " << r.column;
}

TEST_F(Mixer, MonoVolumes)
{
    // Accumulator = 128 + floor(((left + right) >> 1) * s / 32).
    struct Row {
        int left, right, s, accumulator;
    } rows[] = {
        {32, 32, 100, 228}, {32, 32, -128, 0},  {64, 0, 77, 205},    {0, 64, -77, 51},
        {1, 0, 100, 128},   {0, 0, 127, 128},   {64, 64, 127, 382},  {64, 64, -128, -128},
        {3, 0, -1, 127},    {17, 16, -5, 125},  {20, 20, 7, 132},    {1, 1, 31, 128},
    };
    for (const Row& r : rows) {
        Voice v(std::vector<int8_t>(SB_BLOCK_FRAMES, int8_t(r.s)), r.left, r.right);
        sb_mix_sample(&v.record);
        EXPECT_EQ(mono_block(), Block(SB_BLOCK_FRAMES, r.accumulator))
            << "volumes " << r.left << "/" << r.right << " s " << r.s;
        EXPECT_EQ(sb_numInMix, 0);
    }
}

TEST_F(Mixer, StereoVolumes)
{
    struct Row {
        int left, right, s, left_acc, right_acc;
    } rows[] = {
        {32, 32, 100, 228, 228}, {64, 0, 100, 328, 128}, {64, 0, -128, -128, 128}, {0, 64, 50, 128, 228},
        {1, 0, -1, 127, 128},    {33, 2, -128, -4, 120}, {0, 0, 90, 128, 128},
    };
    for (const Row& r : rows) {
        Voice v(std::vector<int8_t>(SB_BLOCK_FRAMES, int8_t(r.s)), r.left, r.right);
        sb_mix_sample(&v.record);
        StereoBlock block = stereo_block();
        EXPECT_EQ(block.left, Block(SB_BLOCK_FRAMES, r.left_acc)) << r.left << "/" << r.right << " s " << r.s;
        EXPECT_EQ(block.right, Block(SB_BLOCK_FRAMES, r.right_acc)) << r.left << "/" << r.right << " s " << r.s;
    }
}

TEST_F(Mixer, VoicesAddAndVolumesAreReadFromTheRecord)
{
    Voice a(counting(48, 1)), b(counting(48, 5), 64, 64);
    sb_mix_sample(&a.record);
    sb_mix_sample(&b.record);
    sb_mix_sample(&a.record);  // the same record in a second slot
    std::vector<int8_t> twice;
    for (int i = 0; i < 24; ++i) twice.push_back(int8_t(2 * a.frames[size_t(i)] + 2 * b.frames[size_t(i)]));
    EXPECT_EQ(mono_block(), expect_block({{0, twice}}));
    a.record.leftVolume = a.record.rightVolume = 0;  // both of a's slots fall silent
    EXPECT_EQ(mono_block(), expect_block({{0, counting(24, 58, 2)}}));
    EXPECT_EQ(sb_numInMix, 0);
}

TEST_F(Mixer, QueueExample)
{
    // A of 30 frames queued, then B: B's frame 0 lands at frame 6 of block 2.
    Voice a(counting(30, 1)), b(counting(60, -1, -1));
    ASSERT_EQ(sb_queue_sample(&a.record), 0);
    ASSERT_EQ(sb_queue_sample(&b.record), 0);
    EXPECT_EQ(sb_numInMix, 1);
    EXPECT_EQ(mono_block(), expect_block({{0, slice(a.frames, 0, 24)}}));
    EXPECT_EQ(mono_block(), expect_block({{0, slice(a.frames, 24, 6)}, {6, slice(b.frames, 0, 18)}}));
    ASSERT_EQ(sb_numInMix, 1);
    EXPECT_EQ(sb_mix[0].sample, &b.record);
    EXPECT_EQ(sb_mix[0].position, 18);
    EXPECT_EQ(sb_mix[0].remaining, 42);
    EXPECT_EQ(sb_numInQueue, 1);
    EXPECT_EQ(mono_block(), expect_block({{0, slice(b.frames, 18, 24)}}));
}

TEST_F(Mixer, QueuedSampleOfOneBlockHandsOverAtTheNextBlock)
{
    Voice a(counting(24, 1)), b(counting(30, -1, -1));
    sb_queue_sample(&a.record);
    sb_queue_sample(&b.record);
    EXPECT_EQ(mono_block(), expect_block({{0, a.frames}}));
    EXPECT_EQ(mono_block(), expect_block({{0, slice(b.frames, 0, 24)}}));
    EXPECT_EQ(mono_block(), expect_block({{0, slice(b.frames, 24, 6)}}));
    EXPECT_EQ(sb_numInQueue, 0);
}

TEST_F(Mixer, StereoQueueHandOver)
{
    Voice a(counting(30, 1), 64, 0), b(counting(30, 40), 0, 32);
    sb_queue_sample(&a.record);
    sb_queue_sample(&b.record);
    stereo_block();
    StereoBlock block = stereo_block();
    Block left(SB_BLOCK_FRAMES, 128), right(SB_BLOCK_FRAMES, 128);
    for (int j = 0; j < 6; ++j) left[size_t(j)] += 2 * (25 + j);
    for (int j = 6; j < 24; ++j) right[size_t(j)] += 40 + j - 6;
    EXPECT_EQ(block.left, left);
    EXPECT_EQ(block.right, right);
}

TEST_F(Mixer, EndingAndCallbacks)
{
    Voice empty({}), short25(counting(25, 1));
    empty.record.endCallback = count_callback;
    short25.record.endCallback = count_callback;
    sb_mix_sample(&empty.record);
    sb_mix_sample(&short25.record);
    EXPECT_EQ(mono_block(), expect_block({{0, slice(short25.frames, 0, 24)}}));
    EXPECT_EQ(callbacks, 1);  // the empty sample's, in its first block
    EXPECT_EQ(sb_numInMix, 1);
    EXPECT_EQ(mono_block(), expect_block({{0, std::vector<int8_t>{25}}}));
    EXPECT_EQ(callbacks, 2);
    EXPECT_EQ(sb_numInMix, 0);
    EXPECT_EQ(mono_block(), Block(SB_BLOCK_FRAMES, 128));
}

TEST_F(Mixer, SeventeenthStartDropsTheOldestWithoutItsCallback)
{
    std::vector<std::unique_ptr<Voice>> voices;
    for (int i = 0; i < 17; ++i) {
        voices.push_back(std::make_unique<Voice>(counting(100, i)));
        voices.back()->record.endCallback = count_callback;
        sb_mix_sample(&voices.back()->record);
    }
    ASSERT_EQ(sb_numInMix, 16);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(sb_mix[i].sample, &voices[size_t(i + 1)]->record) << "slot " << i;
    EXPECT_EQ(callbacks, 0);
    sb_mix_sample(nullptr);
    EXPECT_EQ(sb_numInMix, 16);
}

TEST_F(Mixer, QueueLimitsAndNull)
{
    std::vector<std::unique_ptr<Voice>> voices;
    for (int i = 0; i < 17; ++i) voices.push_back(std::make_unique<Voice>(counting(10, i)));
    for (int i = 0; i < 16; ++i) ASSERT_EQ(sb_queue_sample(&voices[size_t(i)]->record), 0) << i;
    EXPECT_EQ(sb_queue_sample(&voices[16]->record), SB_QUEUE_FULL);
    EXPECT_EQ(sb_queue_sample(nullptr), SB_NO_SAMPLE);
    EXPECT_EQ(sb_numInQueue, 16);
    EXPECT_EQ(sb_numInMix, 1);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(sb_queue[i], &voices[size_t(i)]->record) << i;
}

TEST_F(Mixer, OnlyQueuedSampleEndingEmptiesTheQueue)
{
    Voice a(counting(5, 1)), b(counting(5, 9));
    sb_queue_sample(&a.record);
    mono_block();
    EXPECT_EQ(sb_numInQueue, 0);
    EXPECT_EQ(sb_numInMix, 0);
    sb_queue_sample(&b.record);
    EXPECT_EQ(sb_numInMix, 1);  // started at once
    EXPECT_EQ(mono_block(), expect_block({{0, b.frames}}));
}

TEST_F(Mixer, InitializeForgetsEarlierStarts)
{
    Voice a(counting(50, 1));
    sb_mix_sample(&a.record);
    sb_queue_sample(&a.record);
    std::free(sb_mixing_buffer);
    ASSERT_EQ(sb_digi_initialize(), 0);
    EXPECT_EQ(sb_numInMix, 0);
    EXPECT_EQ(sb_numInQueue, 0);
    EXPECT_EQ(mono_block(), Block(SB_BLOCK_FRAMES, 128));
}

Voice* started_by_callback;
void start_one() { sb_mix_sample(&started_by_callback->record); }

TEST_F(Mixer, CallbackStartIsMixedFromFrameZeroOfTheSameBlock)
{
    Voice a(counting(10, 1)), c(counting(30, 50));
    started_by_callback = &c;
    a.record.endCallback = start_one;
    sb_mix_sample(&a.record);
    EXPECT_EQ(mono_block(), expect_block({{0, a.frames}, {0, slice(c.frames, 0, 24)}}));
    ASSERT_EQ(sb_numInMix, 1);
    EXPECT_EQ(sb_mix[0].position, 24);
}

// ---- starts made during a pass -------------------------------------------------

// Mixes `blocks` blocks and gives their frames one after another (stereo:
// the left side, which must equal the right at these volumes).
std::vector<int32_t> mixed_frames(int blocks, bool stereo)
{
    std::vector<int32_t> out;
    for (int b = 0; b < blocks; ++b) {
        Block block = stereo ? stereo_block().left : mono_block();
        out.insert(out.end(), block.begin(), block.end());
    }
    return out;
}

Voice* restarted;
void restart_itself() { ++callbacks; sb_mix_sample(&restarted->record); }

// A sample restarted from its own end callback, of any length, plays as one
// unbroken tone: each frame of the output holds exactly one frame of it, in
// order, with no gap and no copy piled on another.
TEST_F(Mixer, ASampleRestartedFromItsOwnCallbackIsOneUnbrokenTone)
{
    struct Row {
        int length;
        bool stereo;
    } rows[] = {{1, false}, {7, false}, {22, false}, {22, true}, {23, false},
                {24, false}, {25, true}, {30, false}, {100, false}};
    for (const Row& r : rows) {
        SCOPED_TRACE("length " + std::to_string(r.length) + (r.stereo ? ", stereo" : ", mono"));
        sb_numInMix = 0;
        callbacks = 0;
        Voice tone(counting(r.length, 1, 3));
        tone.record.endCallback = restart_itself;
        restarted = &tone;
        sb_mix_sample(&tone.record);
        const int blocks = 40;
        std::vector<int32_t> got = mixed_frames(blocks, r.stereo);
        for (size_t k = 0; k < got.size(); ++k)
            ASSERT_EQ(got[k], 128 + tone.frames[k % size_t(r.length)]) << "output frame " << k;
        EXPECT_EQ(callbacks, blocks * SB_BLOCK_FRAMES / r.length);
        EXPECT_EQ(sb_numInMix, 1);
    }
}

Voice *ping, *pong;
void start_pong() { sb_mix_sample(&pong->record); }
void start_ping() { sb_mix_sample(&ping->record); }

// Two short samples that start each other follow on from one another.
TEST_F(Mixer, TwoShortSamplesThatStartEachOtherAlternate)
{
    Voice a(counting(10, 1)), b(counting(7, -50, 2));
    a.record.endCallback = start_pong;
    b.record.endCallback = start_ping;
    ping = &a;
    pong = &b;
    sb_mix_sample(&a.record);
    std::vector<int32_t> got = mixed_frames(30, false);
    for (size_t k = 0; k < got.size(); ++k) {
        size_t at = k % 17;
        ASSERT_EQ(got[k], 128 + (at < 10 ? a.frames[at] : b.frames[at - 10])) << "output frame " << k;
    }
}

// A short sample that a callback starts follows on from the one that
// ended; a longer one plays from frame 0 of the same block (see above).
TEST_F(Mixer, AShortSampleStartedByACallbackFollowsOn)
{
    Voice a(counting(10, 1)), c(counting(20, 50));
    started_by_callback = &c;
    a.record.endCallback = start_one;
    sb_mix_sample(&a.record);
    EXPECT_EQ(mono_block(), expect_block({{0, a.frames}, {10, slice(c.frames, 0, 14)}}));
    EXPECT_EQ(mono_block(), expect_block({{0, slice(c.frames, 14, 6)}}));
    EXPECT_EQ(sb_numInMix, 0);
}

// An empty sample restarted from its own callback ends once a block.
TEST_F(Mixer, AnEmptySampleRestartedFromItsCallbackEndsOnceABlock)
{
    Voice empty({});
    empty.record.endCallback = restart_itself;
    restarted = &empty;
    sb_mix_sample(&empty.record);
    for (int b = 1; b <= 5; ++b) {
        EXPECT_EQ(mono_block(), Block(SB_BLOCK_FRAMES, 128));
        EXPECT_EQ(callbacks, b);
    }
}

Voice* doubled;
void start_two_copies()
{
    ++callbacks;
    sb_mix_sample(&doubled->record);
    sb_mix_sample(&doubled->record);
}

// Callbacks that start ever more samples: each pass still ends, no slot
// mixes a block frame twice, and no more than sixteen slots sound at once.
TEST_F(Mixer, CallbacksThatMultiplyStillLetThePassEnd)
{
    for (int length : {0, 1, 3}) {
        SCOPED_TRACE("length " + std::to_string(length));
        sb_numInMix = 0;
        callbacks = 0;
        Voice v(std::vector<int8_t>(size_t(length), 1));
        v.record.endCallback = start_two_copies;
        doubled = &v;
        sb_mix_sample(&v.record);
        for (int b = 0; b < 4; ++b) {
            Block block = mono_block();
            for (int32_t value : block) {
                EXPECT_GE(value, 128);
                EXPECT_LE(value, 128 + SB_MIX_SLOTS);
            }
        }
        EXPECT_LE(sb_numInMix, SB_MIX_SLOTS);
        EXPECT_GT(callbacks, 4);
        EXPECT_LE(callbacks, 4 * (SB_MIX_SLOTS + SB_MIX_SLOTS * SB_BLOCK_FRAMES));
    }
}

// A queued record whose length is negative (the application's to set) has
// no frames: it ends where it takes over, with its callback, and the next
// one follows from there; nothing is written outside the accumulators.
TEST_F(Mixer, AQueuedSampleOfNegativeLengthHasNoFrames)
{
    struct Row {
        int before;  // frames of the sample ahead of it
        int32_t length;
    } rows[] = {{10, -5}, {2, -5}, {2, -1000}, {10, INT32_MIN}};
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.before) + " frames, then length " + std::to_string(r.length));
        sb_numInMix = sb_numInQueue = 0;
        callbacks = 0;
        Voice a(counting(r.before, 1)), bad(counting(4, 9)), c(counting(60, -1, -1));
        bad.record.length = r.length;
        bad.record.endCallback = count_callback;
        sb_queue_sample(&a.record);
        sb_queue_sample(&bad.record);
        sb_queue_sample(&c.record);
        EXPECT_EQ(mono_block(), expect_block({{0, a.frames}, {r.before, slice(c.frames, 0, 24 - r.before)}}));
        EXPECT_EQ(callbacks, 1);
        EXPECT_EQ(mono_block(), expect_block({{0, slice(c.frames, 24 - r.before, 24)}}));
    }
    // Started directly, it ends in its first block, as an empty one does.
    Voice bad(counting(4, 9));
    bad.record.length = -3;
    bad.record.endCallback = count_callback;
    sb_numInMix = sb_numInQueue = 0;
    callbacks = 0;
    sb_mix_sample(&bad.record);
    EXPECT_EQ(mono_block(), Block(SB_BLOCK_FRAMES, 128));
    EXPECT_EQ(callbacks, 1);
    EXPECT_EQ(sb_numInMix, 0);
}

// A queued sample that takes over and mixes its last frame at the block's
// last frame calls back in that block; the one after it starts at frame 0
// of the next.
TEST_F(Mixer, ATakeoverEndingAtTheBlocksEndCallsBackInThatBlock)
{
    struct Row {
        int first, second;  // lengths of the two queued samples
        int ending_block;   // the block the second one ends in
    } rows[] = {{10, 14, 1}, {1, 23, 1}, {24, 24, 2}, {30, 18, 2}};
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.first) + " then " + std::to_string(r.second));
        sb_numInMix = sb_numInQueue = 0;
        callbacks = 0;
        Voice a(counting(r.first, 1)), b(counting(r.second, 40)), c(counting(30, -1, -1));
        b.record.endCallback = count_callback;
        sb_queue_sample(&a.record);
        sb_queue_sample(&b.record);
        sb_queue_sample(&c.record);
        for (int block = 1; block <= r.ending_block; ++block) {
            mono_block();
            EXPECT_EQ(callbacks, block == r.ending_block ? 1 : 0) << "after block " << block;
        }
        ASSERT_EQ(sb_numInMix, 1);
        EXPECT_EQ(sb_mix[0].sample, &c.record);
        EXPECT_EQ(sb_mix[0].position, 0);
        EXPECT_EQ(mono_block(), expect_block({{0, slice(c.frames, 0, 24)}}));
    }
}

// ---- choices at a full table and for short queued samples ------------------

// Sixteen long voices of frame value 1 in slots 0..15, except that `special`
// replaces slot `at`.
struct FullTable {
    std::vector<std::unique_ptr<Voice>> voices;
    FullTable(int at, Voice* special)
    {
        for (int i = 0; i < 16; ++i) {
            if (i == at) {
                sb_mix_sample(&special->record);
                continue;
            }
            voices.push_back(std::make_unique<Voice>(std::vector<int8_t>(100, 1)));
            sb_mix_sample(&voices.back()->record);
        }
    }
};

TEST_F(Mixer, QueueTakeoverAtAFullTableRemovesTheFinishedSlotFirst)
{
    Voice a(std::vector<int8_t>(10, 0)), b(std::vector<int8_t>(40, 3));
    sb_queue_sample(&a.record);  // slot 0
    sb_queue_sample(&b.record);
    sb_numInMix = 0;
    FullTable table(0, &a);
    ASSERT_EQ(sb_numInMix, 16);
    // 15 long voices add 15; b adds 3 from frame 10 on.
    EXPECT_EQ(mono_block(), expect_block({{0, std::vector<int8_t>(24, 15)}, {10, std::vector<int8_t>(14, 3)}}));
    ASSERT_EQ(sb_numInMix, 16);
    for (int i = 0; i < 15; ++i) {
        EXPECT_EQ(sb_mix[i].sample, &table.voices[size_t(i)]->record) << "slot " << i;
        EXPECT_EQ(sb_mix[i].position, 24) << "slot " << i;
    }
    EXPECT_EQ(sb_mix[15].sample, &b.record);
    EXPECT_EQ(sb_mix[15].position, 14);
    EXPECT_EQ(sb_numInQueue, 1);
}

Voice *first_started, *second_started;
void start_two()
{
    sb_mix_sample(&first_started->record);
    sb_mix_sample(&second_started->record);
}

TEST_F(Mixer, CallbackStartsAtAFullTableDropTheOldestAndThePassGoesOn)
{
    Voice a(std::vector<int8_t>(5, 0)), x(std::vector<int8_t>(30, 2)), y(std::vector<int8_t>(30, 4));
    a.record.endCallback = start_two;
    first_started = &x;
    second_started = &y;
    FullTable table(3, &a);
    // Slot 3 ends: it goes, x takes the free slot, y drops slot 0 (mixed
    // already this block).  Every remaining slot is mixed exactly once.
    EXPECT_EQ(mono_block(), expect_block({{0, std::vector<int8_t>(24, 15 + 2 + 4)}}));
    ASSERT_EQ(sb_numInMix, 16);
    for (int i = 0; i < 14; ++i) {
        EXPECT_EQ(sb_mix[i].sample, &table.voices[size_t(i + 1)]->record) << "slot " << i;
        EXPECT_EQ(sb_mix[i].position, 24) << "slot " << i;
    }
    EXPECT_EQ(sb_mix[14].sample, &x.record);
    EXPECT_EQ(sb_mix[15].sample, &y.record);
    EXPECT_EQ(sb_mix[14].position, 24);
    EXPECT_EQ(sb_mix[15].position, 24);
}

TEST_F(Mixer, ShortQueuedSampleNeverReadsPastItsEnd)
{
    // A of 10, B of 5, C of 30 back to back in one block: B ends inside the
    // block it starts in, and C follows it at once.
    Voice a(counting(10, 1)), b(counting(5, 60)), c(counting(30, -1, -1));
    b.record.endCallback = count_callback;
    sb_queue_sample(&a.record);
    sb_queue_sample(&b.record);
    sb_queue_sample(&c.record);
    EXPECT_EQ(mono_block(), expect_block({{0, a.frames}, {10, b.frames}, {15, slice(c.frames, 0, 9)}}));
    EXPECT_EQ(callbacks, 1);
    ASSERT_EQ(sb_numInMix, 1);
    EXPECT_EQ(sb_mix[0].sample, &c.record);
    EXPECT_EQ(sb_mix[0].position, 9);
    EXPECT_EQ(sb_numInQueue, 1);
    EXPECT_EQ(mono_block(), expect_block({{0, slice(c.frames, 9, 21)}}));
}

TEST_F(Mixer, EmptyQueuedSampleEndsWhereItStarts)
{
    Voice a(counting(10, 1)), empty({}), c(counting(30, 70));
    empty.record.endCallback = count_callback;
    sb_queue_sample(&a.record);
    sb_queue_sample(&empty.record);
    sb_queue_sample(&c.record);
    EXPECT_EQ(mono_block(), expect_block({{0, a.frames}, {10, slice(c.frames, 0, 14)}}));
    EXPECT_EQ(callbacks, 1);
}

// ---- initialisation failures and locks ---------------------------------------

TEST_F(Mixer, InitializeFailures)
{
    std::free(sb_mixing_buffer);
    {
        HeapAudit heap;
        heap.fail_allocation(1);
        EXPECT_EQ(sb_digi_initialize(), 1);
        EXPECT_STREQ(sb_digi_error, "Out of memory!");
        EXPECT_EQ(heap.live_blocks(), 0);
    }
    sbsim::fail_nth(sbsim::Fault::lock, 1);
    EXPECT_EQ(sb_digi_initialize(), 1);
    EXPECT_STREQ(sb_digi_error, "Could not lock appropriate memory.");
    EXPECT_NE(sb_mixing_buffer, nullptr);  // kept for the uninstall to free
    EXPECT_EQ(sb_left_buffer, sb_mixing_buffer + 48);
    EXPECT_EQ(sb_right_buffer, sb_mixing_buffer + 72);
}

TEST_F(Mixer, LocksCoverTheAccumulatorsAndTheInterruptTimeCodeAndData)
{
    EXPECT_TRUE(sbsim::is_locked(sb_mixing_buffer, 96 * sizeof(int32_t)));
    ASSERT_EQ(sb_digi_module_lock_your_memory(), 1);
    struct Row {
        const char* name;
        const void* address;
        size_t size;
    } rows[] = {
        {"sb_mixing_buffer", &sb_mixing_buffer, sizeof sb_mixing_buffer},
        {"sb_left_buffer", &sb_left_buffer, sizeof sb_left_buffer},
        {"sb_right_buffer", &sb_right_buffer, sizeof sb_right_buffer},
        {"sb_queue", sb_queue, sizeof sb_queue},
        {"sb_mix", sb_mix, sizeof sb_mix},
        {"sb_numInQueue", &sb_numInQueue, sizeof sb_numInQueue},
        {"sb_numInMix", &sb_numInMix, sizeof sb_numInMix},
        {"sb_multTable", sb_multTable, sizeof sb_multTable},
        {"sb_mix_sample", reinterpret_cast<const void*>(&sb_mix_sample), 1},
        {"sb_mix_mono_samples", reinterpret_cast<const void*>(&sb_mix_mono_samples), 1},
        {"sb_mix_stereo_samples", reinterpret_cast<const void*>(&sb_mix_stereo_samples), 1},
    };
    for (const Row& r : rows) EXPECT_TRUE(sbsim::is_locked(r.address, r.size)) << r.name;
    EXPECT_FALSE(sbsim::is_locked(reinterpret_cast<const void*>(&sb_queue_sample), 1));
}

TEST_F(Mixer, LockOperationStopsAtTheFirstFailure)
{
    for (int nth = 1; nth <= 11; ++nth) {
        sbsim::fail_nth(sbsim::Fault::lock, nth);
        EXPECT_EQ(sb_digi_module_lock_your_memory(), 0) << "lock " << nth;
        sbsim::fail_nth(sbsim::Fault::lock, 0);
    }
    EXPECT_EQ(sb_digi_module_lock_your_memory(), 1);
}

}  // namespace
