// The capture of what the card played, as WAV files: one file per format,
// and SBSIM_CAPTURE written at reset and at exit.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "card_fixture.h"

namespace {

using namespace cardtest;
using sbsim::CardConfig;

// Plays known patterns in stepped time, has the capture written as WAV files, and compares their
// bytes, rate and channels with what DoubleBuffer::expected gives. One test asks for the files by
// write_capture_wav, the other gets them through SBSIM_CAPTURE. Both work in a temporary folder of
// their own and remove it at the end, so files must be read back before that.
TEST_F(CardTest, CaptureIsWrittenAsU8WavOneFilePerFormat) {
    char folder[] = "/tmp/card_tests_XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string path = std::string(folder) + "/played.wav";

    CardConfig card = card_with(0x302);
    start_machine(card);
    DoubleBuffer mono{mode_cases[2], card, Dsp{card.port}};  // high speed mono on 3.02
    mono.install();
    mono.start();
    sbsim::step_blocks(3);
    // Output has to stand still before rewind puts the initial pattern back.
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
    ASSERT_TRUE(sbsim::write_capture_wav(path, error)) << error;
    WavContents first = read_wav(path);
    EXPECT_EQ(first.info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_U8);
    EXPECT_EQ(first.info.channels, 1);
    EXPECT_EQ(first.info.samplerate, 43478);
    std::vector<uint8_t> mono_bytes = mono.expected(3);
    // The restarted run begins with the initial pattern again, so its two blocks equal the first
    // two of the earlier run.
    std::vector<uint8_t> again = mono.expected(2);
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


// SBSIM_CAPTURE: the capture so far is written at reset_machine and at exit.
TEST_F(CardTest, SbsimCaptureIsWrittenAtResetAndAtExit) {
    char folder[] = "/tmp/card_tests_XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string at_reset = std::string(folder) + "/at_reset.wav";
    const std::string at_exit = std::string(folder) + "/at_exit.wav";
    CardConfig card = card_with(0x200);
    // Three blocks of auto-initialise output, captured to `path`.
    auto play_three_blocks = [&](const std::string& path, DoubleBuffer& buffer) {
        // Needed only while the machine is set up; the variable is removed before anything plays.
        setenv("SBSIM_CAPTURE", path.c_str(), 1);
        start_machine(card);
        unsetenv("SBSIM_CAPTURE");
        buffer.install();
        buffer.start();
        sbsim::step_blocks(3);
    };

    DoubleBuffer first{mode_cases[1], card, Dsp{card.port}};
    play_three_blocks(at_reset, first);
    // Ends the first capture and so writes its file.
    sbsim::reset_machine();
    EXPECT_EQ(read_wav(at_reset).bytes, first.expected(3));

    // Played in the child process; in the parent it just supplies the expected bytes.
    DoubleBuffer second{mode_cases[1], card, Dsp{card.port}};
    EXPECT_EXIT(
        {
            play_three_blocks(at_exit, second);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    // The child has exited by now, so its file is complete. Constant 166 gives the rate 1000000 /
    // 90 = 11111.
    WavContents written = read_wav(at_exit);
    EXPECT_EQ(written.info.samplerate, 11111);
    EXPECT_EQ(written.info.channels, 1);
    EXPECT_EQ(written.bytes, second.expected(3));

    std::remove(at_reset.c_str());
    std::remove(at_exit.c_str());
    rmdir(folder);
}

}  // namespace
