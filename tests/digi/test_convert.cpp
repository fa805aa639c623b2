// Resampling with sb_convert_frequency: frame choice, lengths, copied
// fields, refusals, and allocation and lock failures.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "digi_support.h"

using namespace digitest;

namespace {

// Two separate functions, so that a callback pointer carried over by the conversion can be told
// from one changed afterwards.
void callback_a() {}
void callback_b() {}

// A record over test-owned frames 10, 11, 12, ...
struct Source {
    // Owns the memory that record.data points to, so the Source must outlive each use of its
    // record. A copied Source would still point at the first one's frames.
    std::vector<int8_t> frames;
    sb_sample record{};
    explicit Source(int length) : frames(size_t(length))
    {
        for (int i = 0; i < length; ++i) frames[size_t(i)] = int8_t(10 + i);
        record.data = frames.data();
        record.length = length;
        record.spare1 = 111;
        record.spare2 = 222;
        record.leftVolume = 20;
        record.rightVolume = 50;
        record.endCallback = callback_a;
    }
};

std::vector<int> source_indices(const sb_sample* converted)
{
    // Takes off the 10 that Source adds to each index: an output frame of 13 was taken from source
    // frame 3.
    std::vector<int> out;
    for (int i = 0; i < converted->length; ++i) out.push_back(converted->data[i] - 10);
    return out;
}

class Convert : public ::testing::Test {
protected:
    void SetUp() override { fresh_machine(); }
};

TEST_F(Convert, Examples)
{
    // The output length is length * to / from, rounded down, and each output frame takes the
    // source frame at or just before its position. From 3 to 2 with 6 frames gives 4 outputs at
    // positions 0, 1.5, 3 and 4.5, hence frames 0, 1, 3 and 4. Five frames from 22050 to 11025
    // give 2, so frame 4 is not used.
    struct Row {
        const char* name;
        int length, from, to;
        std::vector<int> indices;  // source frame of each output frame
    } rows[] = {
        {"equal rates copy", 4, 11025, 11025, {0, 1, 2, 3}},
        {"22050 to 11025, 5 frames", 5, 22050, 11025, {0, 2}},
        {"11025 to 22050, 3 frames", 3, 11025, 22050, {0, 0, 1, 1, 2, 2}},
        {"22050 to 11025, 1 frame", 1, 22050, 11025, {}},
        {"3 to 2: ratio 1.5", 6, 3, 2, {0, 1, 3, 4}},
        // The step is truncated to 32.32: 3 * floor(2^32 / 3) falls just short of
        // source frame 1, so output frame 3 still repeats frame 0.
        {"1 to 3", 2, 1, 3, {0, 0, 0, 0, 1, 1}},
        {"44100 to 11025", 9, 44100, 11025, {0, 4}},
        {"empty source", 0, 8000, 22050, {}},
    };
    for (const Row& r : rows) {
        HeapAudit heap;
        Source source(r.length);
        sb_sample* converted = sb_convert_frequency(&source.record, r.from, r.to);
        // A result without frames is still a record, not null: the empty source and the single
        // halved frame both have to pass here.
        ASSERT_NE(converted, nullptr) << r.name << ": " << sb_digi_error;
        EXPECT_EQ(source_indices(converted), r.indices) << r.name;
        EXPECT_TRUE(sbsim::is_locked(converted, sizeof *converted)) << r.name;
        EXPECT_TRUE(sbsim::is_locked(converted->data, size_t(converted->length))) << r.name;
        sb_free_sample(converted);
        EXPECT_EQ(heap.live_blocks(), 0) << r.name;
    }
}

TEST_F(Convert, CopiesTheRecordsFieldsAndStaysApart)
{
    Source source(8);
    sb_sample* converted = sb_convert_frequency(&source.record, 11025, 11025);
    ASSERT_NE(converted, nullptr);
    EXPECT_EQ(converted->spare1, 111);
    EXPECT_EQ(converted->spare2, 222);
    EXPECT_EQ(converted->leftVolume, 20);
    EXPECT_EQ(converted->rightVolume, 50);
    EXPECT_EQ(converted->endCallback, callback_a);
    // Equal rates must still produce a separate copy of the frames, since each record is released
    // on its own.
    EXPECT_NE(converted->data, source.record.data);
    converted->leftVolume = 64;
    converted->endCallback = callback_b;
    EXPECT_EQ(source.record.leftVolume, 20);
    EXPECT_EQ(source.record.endCallback, callback_a);
    EXPECT_EQ(source.record.length, 8);
    sb_free_sample(converted);
}

TEST_F(Convert, RefusalsLeaveNothingAllocated)
{
    struct Row {
        const char* name;
        int length, from, to;
        const char* message;
    } rows[] = {
        {"from 0", 10, 0, 11025, "Invalid sample rate!"},
        {"to 0", 10, 11025, 0, "Invalid sample rate!"},
        {"from negative", 10, -22050, 11025, "Invalid sample rate!"},
        {"to negative", 10, 11025, -1, "Invalid sample rate!"},
        // 0x40000000 frames * 4 is beyond what a length holds.
        {"result too long", 0x40000000, 1, 4, "Converted sample too long!"},
        {"result of 2^31 frames", 0x40000000, 1, 2, "Converted sample too long!"},
    };
    for (const Row& r : rows) {
        HeapAudit heap;
        // The record claims r.length frames but has one byte behind it, so the length check has to
        // come before any read. 0x40000000 * 2 is 2147483648, one more than a 32-bit signed length
        // can hold, which makes that row the tightest case.
        sb_sample source{};
        int8_t frame = 0;
        source.data = &frame;  // never read: every row is refused first
        source.length = r.length;
        // Without this marker a row could pass on the same message left by the row before it.
        std::strcpy(sb_digi_error, "untouched");
        EXPECT_EQ(sb_convert_frequency(&source, r.from, r.to), nullptr) << r.name;
        EXPECT_STREQ(sb_digi_error, r.message) << r.name;
        EXPECT_EQ(heap.allocations(), 0) << r.name;
    }
    // The rates are valid here, so the missing sample is the only reason to refuse.
    EXPECT_EQ(sb_convert_frequency(nullptr, 1, 1), nullptr);
    EXPECT_STREQ(sb_digi_error, "No sample to convert!");
}

TEST_F(Convert, AllocationAndLockFailures)
{
    // Thirty frames at 2 to 1 leave 15, so the data block is not empty and both allocations are
    // reached.
    Source source(30);
    for (int nth = 1; nth <= 2; ++nth) {  // record, data
        HeapAudit heap;
        heap.fail_allocation(nth);
        EXPECT_EQ(sb_convert_frequency(&source.record, 2, 1), nullptr) << "allocation " << nth;
        EXPECT_STREQ(sb_digi_error, "Out of memory!") << "allocation " << nth;
        EXPECT_EQ(heap.live_blocks(), 0) << "allocation " << nth;
    }
    for (int nth = 1; nth <= 2; ++nth) {
        HeapAudit heap;
        sbsim::fail_nth(sbsim::Fault::lock, nth);
        EXPECT_EQ(sb_convert_frequency(&source.record, 2, 1), nullptr) << "lock " << nth;
        EXPECT_STREQ(sb_digi_error, "Could not lock appropriate memory.") << "lock " << nth;
        // By the time a lock fails there is memory to give back, so the failure path has to free
        // it as well as report the message.
        EXPECT_EQ(heap.live_blocks(), 0) << "lock " << nth;
        sbsim::fail_nth(sbsim::Fault::lock, 0);
    }
}

}  // namespace
