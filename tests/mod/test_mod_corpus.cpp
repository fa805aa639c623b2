// A corpus no one here wrote: every module of Debian's tecnoballz-data loads
// and plays without a fault, and its length agrees within 1% with what
// openmpt123 reports.  One test per module, so that they run in parallel.
//
// A song that jumps back never ends here; the peer reports the time until
// that jump, which is compared with ours.  A position jump past the song
// (Bxx, xx at or above the song length) goes to the last order here, while
// the peer ends the song there: the time until that jump is compared then.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "mod_fixture.h"
#include "peer_player.h"
#include "sim.h"
#include "song_run.h"

namespace {

const char* const corpus_dir = "/usr/share/games/tecnoballz/musics";
constexpr int rate = 45454;
// Ten minutes of blocks at most, and ten seconds once the song repeats.
constexpr long block_cap = 600L * rate / SB_BLOCK_FRAMES;
constexpr long after_loop = 10L * rate / SB_BLOCK_FRAMES;

std::vector<std::string> corpus()
{
    std::vector<std::string> names;
    if (DIR* d = opendir(corpus_dir)) {
        while (dirent* e = readdir(d)) {
            std::string n = e->d_name;
            if (n.size() > 4 && n.substr(n.size() - 4) == ".mod") names.push_back(n);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

class Corpus : public ::testing::TestWithParam<std::string> {};

TEST_P(Corpus, PlaysWithoutFaultAtThePeerPlayersLength)
{
    const std::string path = std::string(corpus_dir) + "/" + GetParam();
    sbsim::reset_machine();
    ASSERT_EQ(sb_digi_initialize(), 0) << sb_digi_error;
    sb_mod_file* mod = sb_load_mod_file(path.c_str());
    ASSERT_NE(mod, nullptr) << sb_mod_error;
    const bool stereo = mod->numChannels != 4;
    modtest::SongRun run = modtest::play_song(mod, rate, stereo, block_cap, after_loop);
    EXPECT_EQ(sb_mod_active != 0, !run.ended) << "a song that repeats plays on, one that ends stops";
    EXPECT_EQ(run.player_loop_frame, run.loop_frame) << "the player finds the song's return where the rows show it";
    // The length from the rows alone ends in the block in which the player
    // ends the song or finds it back at a row it has played.
    const long event_block = run.ended ? run.blocks - 1 : run.player_loop_frame / SB_BLOCK_FRAMES;
    const int64_t frames = sb_mod_song_frames(mod, rate, 0);
    EXPECT_EQ((frames - 1) / SB_BLOCK_FRAMES, event_block) << frames << " frames from the rows";
    sb_mod_pause();
    sb_free_mod_file(mod);
    modtest::release_accumulators();

    const modtest::PeerInfo peer = modtest::peer_info(path);
    const double ours = static_cast<double>(run.blocks) * SB_BLOCK_FRAMES / rate;
    const double loop = run.loop_frame < 0 ? -1 : static_cast<double>(run.loop_frame) / rate;
    const double past_end = run.past_end_frame < 0 ? -1 : static_cast<double>(run.past_end_frame) / rate;
    std::printf("%s: %s, ours %.3f s (loop at %.3f s, jump past the end at %.3f s), openmpt123 %.3f s (%s)\n",
                GetParam().c_str(), run.ended ? "ends" : "never ends", ours, loop, past_end, peer.seconds,
                peer.type.c_str());
    ASSERT_GT(peer.seconds, 0) << "openmpt123 --info reported no duration";
    if (peer.type != "mod") {
        // Not a MOD file at all: it must only load and play without a fault.
        std::printf("%s: the peer reads it as %s, no length to compare\n", GetParam().c_str(), peer.type.c_str());
        return;
    }
    if (run.past_end_frame >= 0 && (run.loop_frame < 0 || run.past_end_frame < run.loop_frame)) {
        EXPECT_NEAR(past_end, peer.seconds, peer.seconds * 0.01);
    } else if (run.ended) {
        EXPECT_NEAR(ours, peer.seconds, peer.seconds * 0.01);
    } else {
        ASSERT_GE(run.loop_frame, 0) << "neither ends nor jumps back within the bound";
        EXPECT_NEAR(loop, peer.seconds, peer.seconds * 0.01);
    }
}

// In the tracker rules too, the length from the rows alone ends in the block
// in which the player ends the song or finds it back at a row it has played.
TEST_P(Corpus, TrackerRulesLengthFromTheRowsIsThePlayers)
{
    const std::string path = std::string(corpus_dir) + "/" + GetParam();
    sbsim::reset_machine();
    ASSERT_EQ(sb_digi_initialize(), 0) << sb_digi_error;
    sb_mod_file* mod = sb_load_mod_file(path.c_str());
    ASSERT_NE(mod, nullptr) << sb_mod_error;
    sb_mod_rules = SB_MOD_TRACKER_RULES;
    const modtest::SongRun run = modtest::play_song(mod, rate, mod->numChannels != 4, block_cap, after_loop);
    const long event_block = run.ended ? run.blocks - 1 : run.player_loop_frame / SB_BLOCK_FRAMES;
    const int64_t frames = sb_mod_song_frames(mod, rate, 0);
    EXPECT_EQ((frames - 1) / SB_BLOCK_FRAMES, event_block) << frames << " frames from the rows";
    sb_mod_rules = SB_MOD_LIBRARY_RULES;
    sb_mod_pause();
    sb_free_mod_file(mod);
    modtest::release_accumulators();
}

INSTANTIATE_TEST_SUITE_P(Tecnoballz, Corpus, ::testing::ValuesIn(corpus()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             std::string n = info.param.substr(0, info.param.size() - 4);
                             for (char& ch : n)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return n;
                         });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Corpus);

}  // namespace
