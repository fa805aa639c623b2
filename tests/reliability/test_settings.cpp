// Bad machine settings: each runs a small program as a child process with
// one SBSIM_* variable set to a bad value.  The program must stop with a
// nonzero status and a message that names the variable; a good value of
// the same variable lets it finish.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "rel_support.h"

namespace {

struct Outcome {
    int status = -1;
    std::string errors;
};

Outcome run_child(const std::string& variable, const std::string& value, const std::string& more = "")
{
    std::string errors = rel::temp_dir() + "/child_errors";
    std::string command = "env SBSIM_AUDIO=null SBSIM_SCREEN=off TMPDIR='" + rel::temp_dir() + "' " + variable +
                          "='" + value + "' " + more +
                          " timeout 60 " + SB_SETTINGS_CHILD + " >/dev/null 2>'" + errors + "'";
    Outcome out;
    int raw = std::system(command.c_str());
    out.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128;
    std::ifstream in(errors);
    std::stringstream text;
    text << in.rdbuf();
    out.errors = text.str();
    return out;
}

TEST(Settings, BadValuesStopTheProgramNamingTheVariable)
{
    struct Row {
        const char* variable;
        std::string value;
        bool good;
    };
    const std::string capture = rel::temp_dir() + "/capture.wav";
    std::vector<Row> rows = {
        {"SBSIM_CARD", "port=0x240 irq=7 dma=1 dsp=0x302", true},
        {"SBSIM_CARD", "port=0x225", false},
        {"SBSIM_CARD", "port=", false},
        {"SBSIM_CARD", "irq=1", false},
        {"SBSIM_CARD", "irq=16", false},
        {"SBSIM_CARD", "dma=4", false},
        {"SBSIM_CARD", "dsp=0x500", false},
        {"SBSIM_CARD", "dsp=4.05", false},
        {"SBSIM_CARD", "volume=3", false},
        {"SBSIM_CARD", "port:0x220", false},
        {"SBSIM_CARD", "none port=0x220", false},
        {"SBSIM_AUDIO", "null", true},
        {"SBSIM_AUDIO", "loud", false},
        {"SBSIM_AUDIO", "NULL", false},
        {"SBSIM_SCREEN", "off", true},
        {"SBSIM_SCREEN", "sideways", false},
        {"SBSIM_SCREEN", "OFF", false},
        {"SBSIM_STATS", "1", true},
        {"SBSIM_STATS", "yes", false},
        {"SBSIM_STATS", "2", false},
        {"SBSIM_CAPTURE", capture, true},
        {"SBSIM_CAPTURE", "/nonexistent-directory/capture.wav", false},
        {"SBSIM_CAPTURE", "/", false},
    };
    for (const Row& row : rows) {
        std::string what = std::string(row.variable) + "=" + row.value;
        Outcome out = run_child(row.variable, row.value);
        if (row.good) {
            EXPECT_EQ(out.status, 0) << what << ": " << out.errors;
            continue;
        }
        EXPECT_NE(out.status, 0) << what << ": the program went on";
        EXPECT_NE(out.errors.find(row.variable), std::string::npos) << what << ": message was \"" << out.errors << "\"";
        // Every setting's message starts alike: the machine's name, then the variable.
        EXPECT_EQ(out.errors.rfind("sbsim: " + std::string(row.variable), 0), 0u) << what << ": " << out.errors;
    }
    EXPECT_TRUE(std::ifstream(capture).good()) << "the good capture setting wrote no file";
}

// A child that a bad setting stops before it removes its scratch files
// leaves them in TMPDIR, the test's own folder that goes at exit, not in /tmp.
TEST(Settings, ScratchFilesOfAChildStoppedEarlyStayInTheTestsFolder)
{
    auto scratch_files = [] {
        std::vector<std::filesystem::path> found;
        for (const auto& entry : std::filesystem::directory_iterator(rel::temp_dir()))
            if (entry.path().filename().string().rfind("sb_settings_child_", 0) == 0) found.push_back(entry.path());
        return found;
    };
    for (const auto& earlier : scratch_files()) std::filesystem::remove(earlier);
    Outcome out = run_child("SBSIM_CARD", "port=0x225");
    ASSERT_EQ(out.status, 2) << out.errors;
    EXPECT_EQ(scratch_files().size(), 2u) << "the module and the sample the child wrote";
}

// SBSIM_AUDIO=sdl with no device: the program stops with the machine's one
// line, not after the host sound library's own report (an empty ALSA
// configuration has no device, whatever the host has).
TEST(Settings, SdlWithoutADeviceSaysSoInOneLine)
{
    const std::string empty_config = rel::temp_dir() + "/empty_alsa.conf";
    std::ofstream(empty_config).close();
    Outcome out = run_child("SBSIM_AUDIO", "sdl", "SDL_AUDIODRIVER=alsa ALSA_CONFIG_PATH='" + empty_config + "'");
    EXPECT_EQ(out.status, 2);
    EXPECT_EQ(out.errors.rfind("sbsim: SBSIM_AUDIO=sdl but no audio device opens", 0), 0u) << out.errors;
    EXPECT_EQ(std::count(out.errors.begin(), out.errors.end(), '\n'), 1) << out.errors;
}

}  // namespace
