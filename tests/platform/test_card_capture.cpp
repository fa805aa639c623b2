// The capture of what the card played, as WAV files: one file per format,
// and SBSIM_CAPTURE written at reset and at exit.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "card_fixture.h"
#include "scratch_dir.h"

namespace {

using namespace cardtest;
using sbsim::CardConfig;

TEST_F(CardTest, CaptureIsWrittenAsU8WavOneFilePerFormat) {
    ScratchDir folder;
    const std::string path = folder.file("played.wav");

    CardConfig card = card_with(0x302);
    start_machine(card);
    DoubleBuffer mono{mode_cases[2], card, Dsp{card.port}};  // high speed mono on 3.02
    mono.install();
    mono.start();
    sbsim::step_blocks(3);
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
    std::vector<uint8_t> again = mono.expected(2);
    mono_bytes.insert(mono_bytes.end(), again.begin(), again.end());
    EXPECT_EQ(first.bytes, mono_bytes);

    WavContents second = read_wav(folder.file("played-2.wav"));
    EXPECT_EQ(second.info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_U8);
    EXPECT_EQ(second.info.channels, 2);
    EXPECT_EQ(second.info.samplerate, 21739);
    EXPECT_EQ(second.bytes, stereo.expected(4));
    EXPECT_EQ(sbsim::captured().channels, 2) << "the capture in memory is the latest run";
}


// What a sink is handed, in order: formats and runs of bytes.
struct RecordingSink final : sbsim::CaptureSink {
    struct Format {
        int channels, rate;
        std::size_t at_byte;  // bytes handed on before it
    };
    std::vector<Format> formats;
    std::vector<uint8_t> bytes;
    void begin_format(int channels, int rate) override { formats.push_back({channels, rate, bytes.size()}); }
    void append(const uint8_t* data, std::size_t count) override {
        EXPECT_FALSE(formats.empty()) << "bytes before a format";
        bytes.insert(bytes.end(), data, data + count);
    }
};

// A sink has every byte the card played as each step returns, each format
// before its bytes; set while the card plays, it gets the format first; a
// removed sink and a reset machine hand nothing more.
TEST_F(CardTest, CaptureSinkIsHandedWhatTheCardPlayedAsEachStepReturns) {
    CardConfig card = card_with(0x302);
    start_machine(card);
    RecordingSink from_start;
    sbsim::set_capture_sink(&from_start);
    DoubleBuffer mono{mode_cases[2], card, Dsp{card.port}};  // high speed mono on 3.02
    mono.install();
    mono.start();
    sbsim::step_blocks(3);
    EXPECT_EQ(from_start.bytes, mono.expected(3)) << "handed on before step_blocks returned";
    mono.dsp.reset();
    BlockHandler::on_block = nullptr;

    DoubleBuffer stereo{mode_cases[3], card, Dsp{card.port}};
    stereo.install();
    stereo.start();
    sbsim::step_blocks(2);
    RecordingSink joined;
    sbsim::set_capture_sink(&joined);  // the first sink has had all before this
    sbsim::step_blocks(2);
    sbsim::set_capture_sink(nullptr);
    sbsim::step_blocks(1);
    stereo.dsp.reset();

    const std::vector<uint8_t> stereo_bytes = stereo.expected(4);
    const std::size_t half = stereo_bytes.size() / 2;
    std::vector<uint8_t> expected = mono.expected(3);
    expected.insert(expected.end(), stereo_bytes.begin(), stereo_bytes.begin() + static_cast<long>(half));
    EXPECT_EQ(from_start.bytes, expected);
    ASSERT_EQ(from_start.formats.size(), 2u);
    EXPECT_EQ(from_start.formats[0].channels, 1);
    EXPECT_EQ(from_start.formats[0].rate, 43478);
    EXPECT_EQ(from_start.formats[1].channels, 2);
    EXPECT_EQ(from_start.formats[1].rate, 21739);
    EXPECT_EQ(from_start.formats[1].at_byte, mono.expected(3).size());

    ASSERT_EQ(joined.formats.size(), 1u);
    EXPECT_EQ(joined.formats[0].channels, 2);
    EXPECT_EQ(joined.formats[0].at_byte, 0u);
    EXPECT_EQ(joined.bytes, std::vector<uint8_t>(stereo_bytes.begin() + static_cast<long>(half), stereo_bytes.end()));

    RecordingSink until_reset;
    sbsim::set_capture_sink(&until_reset);
    start_machine(card);
    DoubleBuffer again{mode_cases[2], card, Dsp{card.port}};
    again.install();
    again.start();
    sbsim::step_blocks(2);
    EXPECT_TRUE(until_reset.bytes.empty()) << "reset_machine removes the sink";
}

// In real time the clock thread hands the played bytes on at its ticks, which
// a busy host may hold back: the capture, whenever it is read, still holds
// every byte the card had played by then, and after the reset all of them.
TEST_F(CardTest, InRealTimeTheCaptureHoldsWhatTheCardPlayedWhenItIsRead) {
    CardConfig card = card_with(0x405);
    start_machine(card);
    sbsim::set_clock_mode(sbsim::ClockMode::real_time);
    DoubleBuffer buffer{mode_cases[4], card, Dsp{card.port}};
    buffer.install();
    buffer.start();
    // Looks while the card plays its first 20 blocks, however long the host
    // takes to let it.
    const uint64_t enough = 20 * static_cast<uint64_t>(buffer.mode.block_bytes);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    uint64_t played = 0;
    while (played < enough && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
        played = sbsim::counters().bytes_played;
        ASSERT_GE(sbsim::captured().bytes.size(), played);
    }
    ASSERT_GE(played, enough) << "the card hardly played";
    buffer.dsp.reset();
    EXPECT_EQ(sbsim::captured().bytes.size(), sbsim::counters().bytes_played);
    sbsim::set_clock_mode(sbsim::ClockMode::stepped);
}

// SBSIM_CAPTURE: the capture so far is written at reset_machine and at exit.
TEST_F(CardTest, SbsimCaptureIsWrittenAtResetAndAtExit) {
    ScratchDir folder;
    const std::string at_reset = folder.file("at_reset.wav");
    const std::string at_exit = folder.file("at_exit.wav");
    CardConfig card = card_with(0x200);
    // Three blocks of auto-initialise output, captured to `path`.
    auto play_three_blocks = [&](const std::string& path, DoubleBuffer& buffer) {
        setenv("SBSIM_CAPTURE", path.c_str(), 1);
        start_machine(card);
        unsetenv("SBSIM_CAPTURE");
        buffer.install();
        buffer.start();
        sbsim::step_blocks(3);
    };

    DoubleBuffer first{mode_cases[1], card, Dsp{card.port}};
    play_three_blocks(at_reset, first);
    sbsim::reset_machine();
    EXPECT_EQ(read_wav(at_reset).bytes, first.expected(3));

    DoubleBuffer second{mode_cases[1], card, Dsp{card.port}};
    EXPECT_EXIT(
        {
            play_three_blocks(at_exit, second);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    WavContents written = read_wav(at_exit);
    EXPECT_EQ(written.info.samplerate, 11111);
    EXPECT_EQ(written.info.channels, 1);
    EXPECT_EQ(written.bytes, second.expected(3));
}

}  // namespace
