// The demo module written by the build: it loads, uses most of the format's
// effects, lasts about a minute, and its length agrees with openmpt123's.
// Played in stereo, a pause and a resume lose and repeat nothing.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "mod_fixture.h"
#include "peer_player.h"
#include "sim.h"
#include "song_run.h"

namespace {

const char* const demo_path = SB_DEMO_MOD;
constexpr int rate = 22050;

class Demo : public ::testing::Test {
protected:
    void SetUp() override
    {
        sbsim::reset_machine();
        ASSERT_EQ(sb_digi_initialize(), 0) << sb_digi_error;
        mod = sb_load_mod_file(demo_path);
        ASSERT_NE(mod, nullptr) << demo_path << ": " << sb_mod_error;
        sb_sample_frequency = rate;
        sb_mod_initialize_player();
    }
    void TearDown() override
    {
        sb_mod_pause();
        if (mod) sb_free_mod_file(mod);
        modtest::release_accumulators();
    }
    // One stereo block as the block service makes it, appended to `out`.
    static void block(std::vector<int>& out)
    {
        for (int i = 0; i < 4 * SB_BLOCK_FRAMES; i++) sb_mixing_buffer[i] = 128;
        sb_mod_parse_file();
        out.insert(out.end(), sb_left_buffer, sb_left_buffer + SB_BLOCK_FRAMES);
        out.insert(out.end(), sb_right_buffer, sb_right_buffer + SB_BLOCK_FRAMES);
    }
    sb_mod_file* mod = nullptr;
};

TEST_F(Demo, UsesMostEffects)
{
    EXPECT_EQ(std::string(mod->id, 4), "M.K.");
    EXPECT_EQ(mod->numChannels, 4);
    std::set<int> effects, extended;
    for (int o = 0; o < mod->songLength; o++)
        for (int r = 0; r < 64; r++)
            for (int c = 0; c < 4; c++) {
                const uint8_t* cell = modtest::row_cells(mod, o, r) + 4 * c;
                int e = cell[1] >> 4;
                if (e == 0xE)
                    extended.insert(cell[3] >> 4);
                else if (e != 0 || cell[3] != 0)
                    effects.insert(e);
            }
    EXPECT_EQ(effects, (std::set<int>{0x0, 0x1, 0x2, 0x3, 0x4, 0x5, 0x6, 0x7, 0x9, 0xA, 0xB, 0xC, 0xD, 0xF}));
    EXPECT_EQ(extended, (std::set<int>{0x1, 0x2, 0x6, 0x9, 0xA, 0xB, 0xC, 0xD, 0xE}));
}

TEST_F(Demo, EndsAfterAboutAMinuteAtThePeerPlayersLength)
{
    modtest::SongRun run = modtest::play_song(mod, rate, true, 300L * rate / SB_BLOCK_FRAMES, 0);
    ASSERT_TRUE(run.ended);
    EXPECT_LT(run.loop_frame, 0) << "the song never repeats";
    double ours = static_cast<double>(run.blocks) * SB_BLOCK_FRAMES / rate;
    EXPECT_GT(ours, 50.0);
    EXPECT_LT(ours, 75.0);
    modtest::PeerInfo peer = modtest::peer_info(demo_path);
    ASSERT_GT(peer.seconds, 0) << "openmpt123 --info reported no duration";
    EXPECT_EQ(peer.type, "mod");
    std::printf("demo: ours %.3f s, openmpt123 %.3f s\n", ours, peer.seconds);
    EXPECT_NEAR(ours, peer.seconds, peer.seconds * 0.01);
}

// A pause between any two blocks, however long, changes nothing that is
// rendered after it: the same rows, ticks, frames and sample positions.
TEST_F(Demo, PauseAndResumeLoseAndRepeatNothing)
{
    const int blocks = 3000; // about 3.3 seconds
    std::vector<int> straight;
    sb_mod_play(mod);
    for (int b = 0; b < blocks; b++) block(straight);

    for (int pause_at : {1, 7, 500, 2222}) {
        std::vector<int> paused;
        sb_mod_play(mod);
        for (int b = 0; b < pause_at; b++) block(paused);
        sb_mod_position before{}, during{};
        sb_mod_get_position(&before);
        sb_mod_pause();
        // the block service does not call the renderer while paused
        for (int b = 0; b < 100; b++) {
            sb_mod_resume();
            sb_mod_pause();
        }
        sb_mod_get_position(&during);
        EXPECT_EQ(during.row, before.row) << "paused at " << pause_at;
        EXPECT_EQ(during.tick, before.tick) << "paused at " << pause_at;
        sb_mod_resume();
        ASSERT_EQ(sb_mod_active, 1);
        for (int b = pause_at; b < blocks; b++) block(paused);
        ASSERT_EQ(paused.size(), straight.size());
        size_t first = 0;
        while (first < paused.size() && paused[first] == straight[first]) first++;
        EXPECT_EQ(first, paused.size()) << "paused at block " << pause_at << ": first difference at block "
                                        << first / 48;
    }
}

}  // namespace
