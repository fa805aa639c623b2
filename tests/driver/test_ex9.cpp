// The example program end to end: ex9 runs as a child process in real time
// with a test.wav, a card of each DSP version and a capture, and a key comes
// through a pipe after about two seconds.  The capture, read back with
// libsndfile, must hold the file's bytes exactly, brought to the card's rate.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "driver_support.h"
#include "scratch_dir.h"
#include "sound_files.h"

using namespace drvtest;

namespace {

struct ChildRun {
    int status = -1; // exit status, or -1 if it did not exit normally
    std::string out, err;
};

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs ex9 in `dir` with the given environment settings (name, value; a
// null value unsets), sends a key after `key_after`.
ChildRun run_ex9(const std::string& dir, const std::vector<std::pair<const char*, const char*>>& env,
            std::chrono::milliseconds key_after)
{
    int keys[2];
    if (pipe(keys) != 0) return {};
    pid_t pid = fork();
    if (pid == 0) {
        close(keys[1]);
        dup2(keys[0], 0);
        close(keys[0]);
        int out = open((dir + "/out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open((dir + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(out, 1);
        dup2(err, 2);
        if (chdir(dir.c_str()) != 0) _exit(126);
        unsetenv("BLASTER");
        unsetenv("SBSIM_CAPTURE");
        setenv("SBSIM_AUDIO", "null", 1);
        setenv("SBSIM_SCREEN", "off", 1);
        for (const auto& [name, value] : env) {
            if (value)
                setenv(name, value, 1);
            else
                unsetenv(name);
        }
        execl(SB_EX9_PATH, "ex9", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(keys[0]);
    ChildRun run;
    int status = 0;
    auto deadline = std::chrono::steady_clock::now() + key_after;
    bool exited = false;
    while (std::chrono::steady_clock::now() < deadline) {
        if (waitpid(pid, &status, WNOHANG) == pid) {
            exited = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    signal(SIGPIPE, SIG_IGN);
    if (!exited) {
        (void)!write(keys[1], "k", 1);
    }
    close(keys[1]);
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!exited && std::chrono::steady_clock::now() < give_up) {
        if (waitpid(pid, &status, WNOHANG) == pid) exited = true;
        else std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!exited) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = read_file(dir + "/out");
    run.err = read_file(dir + "/err");
    return run;
}

struct CaptureFile {
    int channels = 0, rate = 0;
    std::vector<uint8_t> bytes;
};

bool read_capture(const std::string& path, CaptureFile& capture)
{
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) return false;
    bool ok = (info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_U8;
    capture.channels = info.channels;
    capture.rate = info.samplerate;
    capture.bytes.resize(size_t(info.frames) * size_t(info.channels));
    // The raw bytes of 8-bit unsigned PCM are the bytes the card played.
    sf_count_t n = sf_read_raw(f, capture.bytes.data(), sf_count_t(capture.bytes.size()));
    sf_close(f);
    return ok && n == sf_count_t(capture.bytes.size());
}

// One second of bytes that visits every value, neither starting nor ending
// at silence, so that its place in the capture is plain.
std::vector<uint8_t> test_frames()
{
    std::vector<uint8_t> frames(11025);
    for (size_t i = 0; i < frames.size(); i++) frames[i] = uint8_t(37 + 13 * i + i / 256);
    if (frames.back() == 128) frames.back() = 129;
    return frames;
}

struct VersionCase {
    const char* name;
    const char* card;
    int rate;      // frames per second the card plays at 11025 Hz asked
    int channels;
};

const VersionCase version_cases[] = {
    {"dsp_1_05", "dsp=0x105", 11111, 1}, // time constant 166: 1000000 / 90
    {"dsp_2_00", "dsp=0x200", 11111, 1},
    {"dsp_2_01", "dsp=0x201", 11111, 1},
    {"dsp_2_02", "dsp=0x202", 11111, 1},
    {"dsp_2_03", "dsp=0x203", 10989, 1}, // high speed, 165: 1000000 / 91
    {"dsp_3_02", "dsp=0x302", 10869, 2}, // constant for 22050: 210, 21739 bytes a second
    {"dsp_4_05", "dsp=0x405", 10989, 2},
};

// Short names in test listings.
void PrintTo(const VersionCase& c, std::ostream* os) { *os << c.name; }

class Ex9Plays : public ::testing::TestWithParam<VersionCase> {};

TEST_P(Ex9Plays, EveryByteOfTheFileThenSilence)
{
    const VersionCase& c = GetParam();
    ScratchDir dir;
    ASSERT_FALSE(dir.path().empty());
    const std::vector<uint8_t> frames = test_frames();
    dir.write("test.wav", soundfiles::wav_of(frames));
    std::string capture_path = dir.path() + "/capture.wav";

    ChildRun run = run_ex9(dir.path(), {{"SBSIM_CARD", c.card}, {"SBSIM_CAPTURE", capture_path.c_str()}},
                      std::chrono::milliseconds(2000));
    ASSERT_EQ(run.status, 0) << "stderr: " << run.err;
    EXPECT_EQ(run.out, "playing at " + std::to_string(c.rate) + " Hz\npress a key...");
    EXPECT_EQ(run.err, "");

    CaptureFile capture;
    ASSERT_TRUE(read_capture(capture_path, capture)) << "no 8-bit capture at " << capture_path;
    EXPECT_EQ(capture.channels, c.channels);
    EXPECT_NEAR(capture.rate, c.rate, 1);
    ASSERT_GT(capture.channels, 0);

    // ex9 brings the file from its 11025 Hz to the card's rate: played frame
    // i is file frame i * 11025 / rate, in steps of 32.32 fixed point
    // rounded down (so at 10989 Hz frame 1221 is file frame 1224), and the
    // length is the file's divided by the ratio in floating point, rounded
    // down (10868 at 10869 Hz, where 10869 would be exact).
    std::vector<uint8_t> played;
    const uint64_t step = (uint64_t(11025) << 32) / uint64_t(c.rate);
    const auto length = uint64_t(double(frames.size()) / (11025.0 / c.rate));
    for (uint64_t i = 0; i < length; i++)
        played.push_back(frames[size_t(i * step >> 32)]);
    const size_t channels = size_t(capture.channels);
    const size_t total = capture.bytes.size() / channels;
    for (size_t ch = 0; ch < channels; ch++) {
        SCOPED_TRACE("channel " + std::to_string(ch));
        auto at = [&](size_t frame) { return capture.bytes[frame * channels + ch]; };
        size_t start = 0;
        while (start < total && at(start) == 128) start++;
        // The buffer's first two blocks come before the file.  In real time
        // the card plays on while ex9 converts the sample, as long as the
        // host lets that take: the file starts at a block, within a quarter
        // of a second; the exact two-block start is checked in stepped mode.
        ASSERT_GE(start, size_t(2 * SB_BLOCK_FRAMES));
        ASSERT_EQ(start % SB_BLOCK_FRAMES, 0u) << "the file starts inside a block, at frame " << start;
        ASSERT_LE(start, size_t(c.rate / 4)) << "the file starts after frame " << start;
        ASSERT_GE(total, start + played.size()) << "the capture ends inside the file";
        for (size_t i = 0; i < played.size(); i++)
            ASSERT_EQ(at(start + i), played[i]) << "frame " << i;
        size_t after = total - start - played.size();
        EXPECT_GT(after, size_t(c.rate / 4)) << "no silence after the file before the key";
        for (size_t i = start + played.size(); i < total; i++)
            ASSERT_EQ(at(i), 128) << "frame " << i << " after the file";
    }
}

INSTANTIATE_TEST_SUITE_P(DspVersions, Ex9Plays, ::testing::ValuesIn(version_cases),
                         [](const ::testing::TestParamInfo<VersionCase>& info) {
                             return std::string(info.param.name);
                         });

struct FailureCase {
    const char* name;
    std::vector<std::pair<const char*, const char*>> env;
    std::string message;
};

TEST(Ex9Fails, ReportsTheDriversMessage)
{
    const std::vector<FailureCase> cases = {
        {"no card", {{"SBSIM_CARD", "none"}}, "General failure/No sound card detected."},
        {"BLASTER without D", {{"BLASTER", "A220 I5"}}, "BLASTER environment variable incomplete!"},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        dir.write("test.wav", soundfiles::wav_of(test_frames()));
        ChildRun run = run_ex9(dir.path(), c.env, std::chrono::milliseconds(3000));
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "SB error" + c.message);
        EXPECT_EQ(run.out, "");
    }
}

// No test.wav: the driver still runs, and the card plays silence.
TEST(Ex9Silence, MissingFileGivesSilence)
{
    ScratchDir dir;
    std::string capture_path = dir.path() + "/capture.wav";
    ChildRun run = run_ex9(dir.path(), {{"SBSIM_CARD", "dsp=0x201"}, {"SBSIM_CAPTURE", capture_path.c_str()}},
                      std::chrono::milliseconds(500));
    ASSERT_EQ(run.status, 0) << run.err;
    // It says that there is nothing to play, and why.
    EXPECT_EQ(run.err.rfind("test.wav: File not found! (nothing to play", 0), 0u) << run.err;
    CaptureFile capture;
    ASSERT_TRUE(read_capture(capture_path, capture));
    ASSERT_FALSE(capture.bytes.empty());
    for (size_t i = 0; i < capture.bytes.size(); i++) ASSERT_EQ(capture.bytes[i], 128) << "byte " << i;
}

}  // namespace
