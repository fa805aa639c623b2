// The song's flow, one table for every way to walk it: each song built here
// is played by the row decoder block by block, measured by
// sb_mod_song_frames from its rows alone, and rendered by `modplay
// --render`, in the library's rules and in the tracker rules, and the three
// must agree on where the song ends or comes back, to the block.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <functional>
#include <string>
#include <vector>

#include "mod_fixture.h"
#include "modplay_session.h"
#include "sb.h"
#include "sim.h"

namespace {

using modtest::Cell;
using modtest::Module;

// modplay asks for 22050 Hz and the default card plays 21739 frames a
// second (see the corpus render); the decoder runs at the same rate.
constexpr int card_rate = 21739;

struct FlowCase {
    const char* what;
    std::function<void(Module&)> build;
    // Whether the song returns on itself rather than ending, in the
    // library's rules and in the tracker rules.
    bool comes_back[2];
};

// A song of n order entries, entry k playing pattern k (each written, the
// last one empty where no case fills it).
void entries(Module& m, int n)
{
    m.song_length = n;
    for (int o = 0; o < n; o++) m.order[o] = static_cast<uint8_t>(o);
    m.cell(n - 1, 0, 3) = Cell{};
}

const FlowCase flow_cases[] = {
    {"the end of the last pattern", [](Module& m) { entries(m, 2); }, {false, false}},
    {"B00 at the end of the song comes back to its start",
     [](Module& m) {
         entries(m, 2);
         m.cell(1, 63, 0) = {0, 0, 0xB, 0x00};
     },
     {true, true}},
    {"B02 skips an entry, forward",
     [](Module& m) {
         entries(m, 3);
         m.cell(0, 10, 0) = {0, 0, 0xB, 0x02};
     },
     {false, false}},
    {"B01 back to an entry played before",
     [](Module& m) {
         entries(m, 3);
         m.cell(2, 20, 0) = {0, 0, 0xB, 0x01};
     },
     {true, true}},
    {"D10 breaks to row 10 of the next entry",
     [](Module& m) {
         entries(m, 2);
         m.cell(0, 5, 1) = {0, 0, 0xD, 0x10};
     },
     {false, false}},
    {"D00 in the last entry ends the song",
     [](Module& m) {
         entries(m, 2);
         m.cell(1, 7, 2) = {0, 0, 0xD, 0x00};
     },
     {false, false}},
    {"B01 and D32 on one row",
     [](Module& m) {
         entries(m, 3);
         m.cell(0, 3, 0) = {0, 0, 0xB, 0x01};
         m.cell(0, 3, 1) = {0, 0, 0xD, 0x32};
     },
     {false, false}},
    {"D70, a row past the pattern",
     [](Module& m) {
         entries(m, 2);
         m.cell(0, 2, 0) = {0, 0, 0xD, 0x70};
     },
     {false, false}},
    {"B7F past the song, from its first entry",
     [](Module& m) {
         entries(m, 2);
         m.cell(0, 9, 0) = {0, 0, 0xB, 0x7F};
     },
     {false, false}},
    {"B02 past the song from its last entry",
     [](Module& m) {
         entries(m, 2);
         m.cell(1, 30, 3) = {0, 0, 0xB, 0x02};
     },
     {true, false}},
    {"E60 and E63 on one channel repeat rows 8 to 15 three times",
     [](Module& m) {
         m.cell(0, 8, 0) = {0, 0, 0xE, 0x60};
         m.cell(0, 15, 0) = {0, 0, 0xE, 0x63};
     },
     {false, false}},
    {"E61 on two channels of one row",
     [](Module& m) {
         m.cell(0, 2, 0) = {0, 0, 0xE, 0x61};
         m.cell(0, 2, 1) = {0, 0, 0xE, 0x61};
     },
     {true, false}},
    {"E60 and E62 on channels 0 and 1",
     [](Module& m) {
         for (int ch = 0; ch < 2; ch++) {
             m.cell(0, 0, ch) = {0, 0, 0xE, 0x60};
             m.cell(0, 3, ch) = {0, 0, 0xE, 0x62};
         }
     },
     {true, false}},
    {"E62 and E61 on row 0",
     [](Module& m) {
         m.cell(0, 0, 0) = {0, 0, 0xE, 0x62};
         m.cell(0, 0, 1) = {0, 0, 0xE, 0x61};
     },
     {true, false}},
    {"a break out of a pattern loop, and back",
     [](Module& m) {
         entries(m, 2);
         m.cell(0, 1, 0) = {0, 0, 0xE, 0x62};
         m.cell(0, 1, 1) = {0, 0, 0xD, 0x00};
         m.cell(1, 0, 0) = {0, 0, 0xB, 0x00};
     },
     {true, true}},
    {"F03 speed, then F40 and F20 tempo",
     [](Module& m) {
         m.cell(0, 0, 0) = {0, 0, 0xF, 0x03};
         m.cell(0, 16, 1) = {0, 0, 0xF, 0x40};
         m.cell(0, 40, 2) = {0, 0, 0xF, 0x20};
     },
     {false, false}},
    {"F01 and FFF tempo on one row, with a B00 back",
     [](Module& m) {
         m.cell(0, 0, 0) = {0, 0, 0xF, 0x01};
         m.cell(0, 0, 1) = {0, 0, 0xF, 0xFF};
         m.cell(0, 63, 2) = {0, 0, 0xB, 0x00};
     },
     {true, true}},
    {"EE3 holds a row four times, and EEF sixteen",
     [](Module& m) {
         m.cell(0, 4, 0) = {0, 0, 0xE, 0xE3};
         m.cell(0, 20, 3) = {0, 0, 0xE, 0xEF};
     },
     {false, false}},
    {"EE2 on the row of a break back",
     [](Module& m) {
         entries(m, 2);
         m.cell(1, 11, 0) = {0, 0, 0xE, 0xE2};
         m.cell(1, 11, 1) = {0, 0, 0xB, 0x00};
     },
     {true, true}},
    {"EE1 in a pattern loop",
     [](Module& m) {
         m.cell(0, 2, 0) = {0, 0, 0xE, 0x60};
         m.cell(0, 5, 0) = {0, 0, 0xE, 0x62};
         m.cell(0, 5, 1) = {0, 0, 0xE, 0xE1};
     },
     {false, false}},
};

struct Rules {
    const char* name;
    int32_t rules;
    const char* option;  // modplay's
};
const Rules all_rules[] = {{"library rules", SB_MOD_LIBRARY_RULES, ""},
                           {"tracker rules", SB_MOD_TRACKER_RULES, " --tracker"}};

// Where the decoder, playing from the start block by block, ends the song
// or finds it back for the (rounds + 1)-th time: the index of the block
// that runs that tick, or -1 after ten minutes of blocks.  A tick runs in
// the block in which it is due or at whose end it falls, so a song of n
// frames ends in block (n - 1) / 24.
long event_block(sb_mod_file* mod, int rounds)
{
    sb_mod_initialize_player();
    sb_mod_play(mod);
    for (long b = 0; b < 600L * card_rate / SB_BLOCK_FRAMES; b++) {
        modtest::render_block(true);
        sb_mod_position p{};
        sb_mod_get_position(&p);
        if (p.ended || p.looped > rounds) return b;
    }
    return -1;
}

// The frames of a WAV file, or -1 where it cannot be read.
long wav_frames(const std::string& path)
{
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) return -1;
    sf_close(file);
    return static_cast<long>(info.frames);
}

class SongFlow : public ::testing::TestWithParam<FlowCase> {};

TEST_P(SongFlow, DecoderLengthAndRenderAgree)
{
    const FlowCase& c = GetParam();
    Module m;
    c.build(m);
    ScratchDir dir;
    const std::string module = dir.write("flow.mod", m.bytes());
    sbsim::reset_machine();
    sb_sample_frequency = card_rate;
    ASSERT_EQ(sb_digi_initialize(), 0) << sb_digi_error;
    sb_mod_file* mod = sb_load_mod_file(module.c_str());
    ASSERT_NE(mod, nullptr) << sb_mod_error;
    for (const Rules& r : all_rules) {
        SCOPED_TRACE(r.name);
        sb_mod_rules = r.rules;
        const bool comes_back = c.comes_back[r.rules];
        for (int rounds = 0; rounds <= (comes_back ? 1 : 0); rounds++) {
            SCOPED_TRACE("rounds after the first: " + std::to_string(rounds));
            const int64_t frames = sb_mod_song_frames(mod, card_rate, rounds);
            ASSERT_GT(frames, 0);
            const long block = event_block(mod, rounds);
            ASSERT_GE(block, 0) << "the decoder neither ends the song nor finds it back";
            sb_mod_position p{};
            sb_mod_get_position(&p);
            EXPECT_EQ(p.ended == 0, comes_back) << "whether the song comes back";
            EXPECT_EQ((frames - 1) / SB_BLOCK_FRAMES, block) << frames << " frames from the rows";
            sb_mod_pause();

            const std::string wav = dir.file("flow.wav");
            const Result render = run(modplay() + r.option + " --overwrite --loop " + std::to_string(rounds) +
                                     " --render " + shell_quoted(wav) + " " + shell_quoted(module),
                                 dir);
            ASSERT_EQ(render.status, 0) << render.err;
            EXPECT_EQ(wav_frames(wav), rendered_frames(frames)) << "modplay --render against " << frames << " frames";
        }
    }
    sb_mod_rules = SB_MOD_LIBRARY_RULES;
    sb_free_mod_file(mod);
    modtest::release_accumulators();
}

std::string case_name(const ::testing::TestParamInfo<FlowCase>& info)
{
    std::string name;
    for (const char* p = info.param.what; *p; p++)
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Cases, SongFlow, ::testing::ValuesIn(flow_cases), case_name);

}  // namespace
