// End to end through the driver and the simulated card: two queued samples
// are played back to back, with no gap and no overlap, and every byte the
// card played is the file byte (unity volume), mono and stereo.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "digi_support.h"

using namespace digitest;

namespace {

struct Case {
    const char* name;
    uint16_t dsp;
    int channels;
};

class Playback : public ::testing::TestWithParam<Case> {};

TEST_P(Playback, QueuedSamplesPlayBackToBack)
{
    const Case& c = GetParam();
    sbsim::CardConfig card;
    card.dsp_version = c.dsp;
    fresh_machine(card);
    sbsim::capture_to_memory(true);

    // A of 30 frames and B of 42, no frame of either silent.
    std::vector<int8_t> a, b;
    for (int i = 0; i < 30; ++i) a.push_back(int8_t(1 + i));
    for (int i = 0; i < 42; ++i) b.push_back(int8_t(-1 - 2 * i));
    sb_sample ra{a.data(), 30, 0, 0, 32, 32, nullptr}, rb{b.data(), 42, 0, 0, 32, 32, nullptr};

    ASSERT_EQ(sb_install_driver(11025), 0) << sb_driver_error;
    sbsim::step_blocks(2);
    ASSERT_EQ(sb_queue_sample(&ra), 0);
    ASSERT_EQ(sb_queue_sample(&rb), 0);
    sbsim::step_blocks(8);
    sb_uninstall_driver();

    sbsim::Capture capture = sbsim::captured();
    ASSERT_EQ(capture.channels, c.channels);
    Bytes expected;
    for (int8_t s : a) expected.push_back(uint8_t(s + 128));
    for (int8_t s : b) expected.push_back(uint8_t(s + 128));
    // Frames of one channel (both channels must agree in stereo).
    Bytes played;
    for (size_t i = 0; i + size_t(c.channels) <= capture.bytes.size(); i += size_t(c.channels)) {
        if (c.channels == 2) {
            ASSERT_EQ(capture.bytes[i], capture.bytes[i + 1]) << "frame " << i / 2;
        }
        played.push_back(capture.bytes[i]);
    }
    size_t start = 0;
    while (start < played.size() && played[start] == 128) ++start;
    ASSERT_GE(played.size(), start + expected.size() + SB_BLOCK_FRAMES) << c.name;
    EXPECT_EQ(start % SB_BLOCK_FRAMES, 0u) << "a started sample begins at a block's first frame";
    EXPECT_EQ(Bytes(played.begin() + long(start), played.begin() + long(start + expected.size())), expected) << c.name;
    for (size_t i = start + expected.size(); i < played.size(); ++i)
        ASSERT_EQ(played[i], 128) << c.name << ": not silent after the queue at frame " << i;
    EXPECT_EQ(sb_numInMix, 0);
    EXPECT_EQ(sb_numInQueue, 0);
}

INSTANTIATE_TEST_SUITE_P(Modes, Playback,
                         ::testing::Values(Case{"mono, DSP 2.01", 0x201, 1}, Case{"stereo, DSP 4.05", 0x405, 2}),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.channels == 1 ? "mono" : "stereo"; });

}  // namespace
