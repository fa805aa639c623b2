// modplay --render of every module of Debian's tecnoballz-data, one test per
// module: the WAV file holds the card's 8-bit stereo bytes at its actual
// rate, and as many frames as the song lasts: until the player's own end or
// the row at which the song comes back to a place it has played.  That
// length is found here a second way, by running the renderer alone (no
// card, no driver, no modplay), a third way from `modplay --info`, which
// tells the song's time from the song flow without rendering, and, where
// the two players agree on how the song goes, compared with the peer player
// openmpt123's duration.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "mod_fixture.h"
#include "platform.h"
#include "sb.h"
#include "modplay_session.h"
#include "scratch_dir.h"
#include "sim.h"

namespace {

constexpr const char* corpus_dir = "/usr/share/games/tecnoballz/musics";
// modplay asks for 22050 Hz; the default card (DSP 4.05) gets the
// high-speed time constant 65536 - 256000000 / 22050 = 53926, of which it
// takes the high byte 210: 1000000 / (256 - 210) = 21739 frames a second.
constexpr int card_rate = 21739;

// Modules for which openmpt123 is no oracle, and why.
struct Unlike {
    const char* module;
    const char* reason;
};
constexpr Unlike unlike_the_peer[] = {
    {"area1-game2", "an XM file under a .mod name; rendered with --force, as a 15-instrument module"},
    {"area2-game", "jumps past the order list (BFE): to the last entry here, the song's end there"},
    {"area3-game", "jumps past the order list (BFE): to the last entry here, the song's end there"},
    {"area4-game", "jumps past the order list (BFE): to the last entry here, the song's end there"},
};

std::vector<std::string> corpus() {
    std::vector<std::string> files;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(corpus_dir, error))
        if (entry.path().extension() == ".mod") files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    return files;
}

std::string stem(const std::string& path) { return std::filesystem::path(path).stem().string(); }

[[maybe_unused]] const char* unlike_reason(const std::string& name) {
    for (const Unlike& u : unlike_the_peer)
        if (name == u.module) return u.reason;
    return nullptr;
}

// The song's length in blocks by the renderer alone: blocks are rendered
// until the player stops, or until its place (the next row and order) comes
// back to one it has already been at.
[[maybe_unused]] long blocks_by_renderer(const std::string& path) {
    sbsim::reset_machine();
    sb_mod_file* mod = sb_load_mod_file(path.c_str());
    if (!mod) return -1;
    sb_sample_frequency = card_rate;
    if (sb_digi_initialize() != 0) return -1;
    sb_mod_initialize_player();
    sb_mod_play(mod);
    std::set<std::pair<int, int>> been;
    std::pair<int, int> last{0, 0};
    long blocks = 0;
    for (;;) {
        sb_mod_parse_file();
        ++blocks;  // the block in which the song ends or comes back is its last
        sb_mod_position p{};
        sb_mod_get_position(&p);
        if (p.ended) break;
        const std::pair<int, int> place{p.orderIndex, p.row};
        if (place != last && !been.insert(place).second) break;
        last = place;
    }
    sb_mod_pause();
    sb_free_mod_file(mod);
    modtest::release_accumulators();
    return blocks;
}

// openmpt123's duration of the first subsong in seconds; -1 when unknown.
[[maybe_unused]] double peer_duration(const std::string& path) {
    const std::string command = "openmpt123 --info --subsong 0 '" + path + "' 2>/dev/null";
    FILE* p = popen(command.c_str(), "r");
    if (!p) return -1;
    char line[512];
    double seconds = -1;
    while (std::fgets(line, sizeof line, p)) {
        int minutes = 0;
        double rest = 0;
        if (std::sscanf(line, "Duration...: %d:%lf", &minutes, &rest) == 2) seconds = minutes * 60 + rest;
    }
    pclose(p);
    return seconds;
}

// The one module that is no MOD is refused unless forced.
std::string forced(const std::string& module) { return stem(module) == "area1-game2" ? " --force" : ""; }

// What `modplay --info` prints about `module`.
[[maybe_unused]] std::string modplay_info(const std::string& module) {
    ScratchDir dir;
    const Result r = run(modplay() + " --info" + forced(module) + " " + shell_quoted(module), dir);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

class Render : public ::testing::TestWithParam<std::string> {};

// Renders `module` (with `options`) and reads the WAV file's header.
SF_INFO render(const std::string& module, std::string options) {
    options += forced(module);
    ScratchDir dir;
    const std::string wav = dir.file("song.wav");
    const Result r = run(modplay() + " --render " + shell_quoted(wav) + " " + options + " " + shell_quoted(module), dir);
    SF_INFO info{};
    EXPECT_EQ(r.status, 0) << module << " " << options << ": " << r.err;
    SNDFILE* file = sf_open(wav.c_str(), SFM_READ, &info);
    EXPECT_NE(file, nullptr) << sf_strerror(nullptr);
    if (file) sf_close(file);
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.samplerate, card_rate);
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_U8);
    return info;
}

#ifdef SB_SANITIZED_BUILD
// Whole songs take minutes under the sanitizers: there each module renders
// its first two seconds only.
TEST_P(Render, FirstSecondsRender) {
    const SF_INFO info = render(GetParam(), "--time 2");
    EXPECT_EQ(info.frames, 2 * card_rate);
}
#else
TEST_P(Render, WavLastsAsLongAsTheSong) {
    const std::string module = GetParam();
    const SF_INFO info = render(module, "");
    if (HasFailure()) return;

    const long blocks = blocks_by_renderer(module);
    ASSERT_GT(blocks, 0) << sb_mod_error;
    EXPECT_EQ(info.frames, blocks * SB_BLOCK_FRAMES) << "frames against the renderer's own length";
    const long told = told_frames(modplay_info(module));
    EXPECT_EQ(info.frames, rendered_frames(told))
        << "the time --info tells from the song flow against the render: " << told << " frames";

    // The tick clock counts frames at the rate the card plays, in whole
    // frames a tick: 21739 / 50 = 434 where 434.78 would be exact, 0.18%
    // fast at 125 beats a minute.
    const std::string name = stem(module);
    if (const char* reason = unlike_reason(name)) {
        RecordProperty("peer", reason);
        return;
    }
    const double expected = peer_duration(module);
    if (expected < 0) GTEST_SKIP() << "openmpt123 gave no duration";
    EXPECT_NEAR(static_cast<double>(info.frames) / card_rate, expected, 0.25 + expected * 0.002)
        << name << " against openmpt123";
}
#endif

std::string test_name(const ::testing::TestParamInfo<std::string>& info) {
    std::string name = stem(info.param);
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Tecnoballz, Render, ::testing::ValuesIn(corpus()), test_name);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Render);

TEST(RenderCorpus, IsInstalled) {
    if (corpus().empty()) GTEST_SKIP() << corpus_dir << " holds no modules (package tecnoballz-data)";
    SUCCEED();
}

}  // namespace
