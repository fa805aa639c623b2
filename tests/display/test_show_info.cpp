// The module information display, read back from the text screen's memory:
// the fixed texts and their places, the channel rows, the effect names and
// number formats, the overhead figure and the key that ends the display.
// Modules are built in code; the player is driven by calling the renderer
// directly, one block at a time, with no driver installed.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "mod_fixture.h"
#include "platform.h"
#include "sb.h"
#include "sim.h"
#include "../support/fixed_render_time.h"

namespace {

using modtest::Cell;
using modtest::Module;

// Without the driver the display runs unpaced; the rate matters only to
// the overhead figure.
constexpr int fast_rate = 22050;
constexpr int C2 = 428;  // period of C-2

uint8_t* screen() { return sbsim::conventional_memory() + sbsim::text_screen; }

std::string text_at(int column, int row, int length) {
    std::string text;
    for (int i = 0; i < length; ++i) text += static_cast<char>(screen()[2 * (row * 80 + column + i)]);
    return text;
}

// Every cell gets `character` and `attribute`, so that untouched cells and
// attributes show.
void fill_screen(char character, uint8_t attribute) {
    for (int cell = 0; cell < 80 * 25; ++cell) {
        screen()[2 * cell] = static_cast<uint8_t>(character);
        screen()[2 * cell + 1] = attribute;
    }
}

std::string padded(const std::string& text, std::size_t width) { return text + std::string(width - text.size(), ' '); }

const std::string header = "Ch Note Sample                Index Vol Effect                    Param";
const std::string rule = "-- ---- --------------------- ----- --- ------------------------- -----";
const std::string blank_effect(25, ' ');

class Display : public ::testing::Test {
protected:
    void SetUp() override {
        sbsim::reset_machine();
        sb_sample_frequency = fast_rate;
        ASSERT_EQ(sb_digi_initialize(), 0) << sb_digi_error;
        sb_mod_initialize_player();
    }
    void TearDown() override {
        sb_mod_pause();
        for (sb_mod_file* mod : loaded_) sb_free_mod_file(mod);
        modtest::release_accumulators();
    }

    sb_mod_file* load(const Module& m) {
        sb_mod_file* mod = modtest::load(dir_, m, "m" + std::to_string(loaded_.size()) + ".mod");
        EXPECT_NE(mod, nullptr) << sb_mod_error;
        if (mod) loaded_.push_back(mod);
        return mod;
    }

    // One run of the display: a key waits from the start, so it returns
    // after its first figure; the key is then read.
    static void show() {
        sbsim::push_key('k');
        sb_mod_show_info();
        EXPECT_EQ(getch(), 'k');
    }

    // Renders blocks until the player has decoded `rows` rows in all.
    static void decode_rows(int rows) {
        sb_mod_position p{};
        for (int blocks = 0; blocks < 1000000; ++blocks) {
            sb_mod_get_position(&p);
            if (p.row >= rows || p.ended) return;
            sb_mod_parse_file();
        }
        FAIL() << "the player did not reach row " << rows;
    }

    ScratchDir dir_;
    std::vector<sb_mod_file*> loaded_;
};

Module module_of(int channels, const std::string& signature) {
    Module m;
    m.title = "display test";
    m.channels = channels;
    m.signature = signature;
    m.ins(1) = modtest::constant_instrument(64, 40);
    m.ins(1).name = "first instrument";
    m.cell(0, 63, 0) = {};  // one empty pattern
    return m;
}

TEST_F(Display, FixedTextsStandAtTheirPlacesAndNoAttributeChanges) {
    Module m = module_of(4, "M.K.");
    m.title = "fixed texts";
    m.song_length = 3;
    sb_mod_file* mod = load(m);
    ASSERT_NE(mod, nullptr);
    fill_screen('#', 0x5A);
    sb_mod_play(mod);
    show();

    struct Place {
        int column, row;
        std::string text;
    };
    const std::vector<Place> places = {
        {0, 0, "Name: fixed texts"},
        {29, 0, "Channels: 4"},
        {43, 0, "ID: M.K."},
        {53, 0, "Length: 3"},
        {0, 2, header},
        {0, 3, rule},
        {0, 4, "0"},
        {0, 5, "1"},
        {0, 6, "2"},
        {0, 7, "3"},
        {0, 13, "Index: 0       Pattern: 0        Row: 0  "},
        {0, 15, "Approximate CPU overhead: "},
    };
    for (const Place& p : places)
        EXPECT_EQ(text_at(p.column, p.row, static_cast<int>(p.text.size())), p.text)
            << "row " << p.row << " column " << p.column;
    // Between the items of row 0 nothing is written.
    EXPECT_EQ(text_at(17, 0, 12), std::string(12, '#'));
    for (int cell = 0; cell < 80 * 25; ++cell) ASSERT_EQ(screen()[2 * cell + 1], 0x5A) << "attribute of cell " << cell;

    // The rule's runs of dashes start under the header's columns.
    struct Run {
        int column, length;
    };
    for (const Run& run : std::vector<Run>{{0, 2}, {3, 4}, {8, 21}, {30, 5}, {36, 3}, {40, 25}, {66, 5}}) {
        EXPECT_EQ(rule.substr(run.column, run.length), std::string(run.length, '-')) << "run at " << run.column;
        EXPECT_EQ(rule[run.column + run.length], run.column == 66 ? '\0' : ' ');
    }
}

TEST_F(Display, ChannelRowsFollowTheChannelCount) {
    struct Case {
        int channels;
        const char* signature;
    };
    for (const Case& c : std::vector<Case>{{4, "M.K."}, {6, "6CHN"}, {8, "8CHN"}}) {
        sb_mod_file* mod = load(module_of(c.channels, c.signature));
        ASSERT_NE(mod, nullptr);
        fill_screen('#', 0x07);
        sb_mod_play(mod);
        show();
        const std::string what = std::to_string(c.channels) + " channels";
        EXPECT_EQ(text_at(29, 0, 11), "Channels: " + std::to_string(c.channels)) << what;
        for (int ch = 0; ch < c.channels; ++ch) {
            EXPECT_EQ(text_at(0, 4 + ch, 3), std::to_string(ch) + "##") << what << ", row " << 4 + ch;
            EXPECT_EQ(text_at(3, 4 + ch, 4), "4095") << what << ", row " << 4 + ch;
        }
        for (int row = 4 + c.channels; row <= 12; ++row)
            EXPECT_EQ(text_at(0, row, 80), std::string(80, '#')) << what << ": row " << row << " was written";
    }
}

TEST_F(Display, TitleOfTwentyCharactersShowsNineteenAndLosesItsLastByte) {
    Module m = module_of(4, "M.K.");
    m.title = "ABCDEFGHIJKLMNOPQRST";
    sb_mod_file* mod = load(m);
    ASSERT_NE(mod, nullptr);
    fill_screen('#', 0x07);
    sb_mod_play(mod);
    show();
    EXPECT_EQ(text_at(0, 0, 26), "Name: ABCDEFGHIJKLMNOPQRS#");
    EXPECT_EQ(mod->name[19], 0);
    EXPECT_EQ(std::string(mod->name, 19), "ABCDEFGHIJKLMNOPQRS");
}

TEST_F(Display, SignatureEndsAtAZeroByte) {
    sb_mod_file* mod = load(module_of(4, "M.K."));
    ASSERT_NE(mod, nullptr);
    mod->id[2] = 0;
    fill_screen('#', 0x07);
    sb_mod_play(mod);
    show();
    EXPECT_EQ(text_at(43, 0, 8), "ID: M.##");
}

TEST_F(Display, RightAfterPlayAChannelShowsPeriod4095AndIndex1) {
    sb_mod_file* mod = load(module_of(4, "M.K."));
    ASSERT_NE(mod, nullptr);
    fill_screen('#', 0x07);
    sb_mod_play(mod);
    show();
    // Nothing has played yet: the volume is the one the channel last had (0
    // at program start) and the instrument is the module's first.
    for (int ch = 0; ch < 4; ++ch) {
        const int row = 4 + ch;
        // Each field exactly as wide as its format; the cells between the
        // fields are not written ('#').
        EXPECT_EQ(text_at(3, row, 5), "4095#") << "period, row " << row;
        EXPECT_EQ(text_at(8, row, 22), padded("first instrument", 21) + "#") << "instrument, row " << row;
        EXPECT_EQ(text_at(30, row, 6), "1    #") << "index, row " << row;
        EXPECT_EQ(text_at(36, row, 4), "0  #") << "volume, row " << row;
        EXPECT_EQ(text_at(40, row, 26), blank_effect + "#") << "effect, row " << row;
        EXPECT_EQ(text_at(66, row, 3), "0 #") << "param, row " << row;
    }
}

TEST_F(Display, EffectNamesAndParameters) {
    struct Case {
        int effect, param;  // as written in the file
        std::string name;   // as the display shows it
        std::string param_text;
    };
    const std::vector<Case> cases = {
        {0x0, 0x37, "Arpeggio                 ", "37"},
        {0x0, 0x00, blank_effect, "0 "},  // nothing running
        {0x1, 0x03, "Portamento Up            ", "3 "},
        {0x2, 0x0A, "Portamento Down          ", "a "},
        {0x3, 0x10, "Portamento to Note       ", "10"},
        {0xE, 0xC3, blank_effect, "c3"},  // note cut, code 4, has no name
        {0xA, 0xF3, "Volume Slide             ", "f3"},
        {0x4, 0x21, "Vibrato                  ", "21"},
        {0x5, 0x01, "Portamento + Volume Slide", "1 "},
        {0x6, 0x10, "Vibrato + Volume Slide   ", "10"},
        {0x7, 0x44, "Tremolo                  ", "44"},
        {0xE, 0x93, "Set retrig for note      ", "93"},
        {0xC, 0x20, blank_effect, "20"},  // set volume: not a running effect
    };
    // Eight cases at a time, one per channel of an 8-channel module.
    for (std::size_t first = 0; first < cases.size(); first += 8) {
        Module m = module_of(8, "8CHN");
        for (std::size_t i = first; i < cases.size() && i < first + 8; ++i)
            m.cell(0, 0, static_cast<int>(i - first)) = Cell{1, C2, cases[i].effect, cases[i].param};
        sb_mod_file* mod = load(m);
        ASSERT_NE(mod, nullptr);
        sb_mod_play(mod);
        decode_rows(1);
        show();
        for (std::size_t i = first; i < cases.size() && i < first + 8; ++i) {
            const int row = 4 + static_cast<int>(i - first);
            char what[32];
            std::snprintf(what, sizeof what, "effect %X%02X", cases[i].effect, cases[i].param);
            EXPECT_EQ(text_at(40, row, 25), cases[i].name) << what;
            EXPECT_EQ(text_at(66, row, 2), cases[i].param_text) << what;
        }
    }
}

TEST_F(Display, ArpeggioThatRunsOutShowsBlank) {
    // Row 1 has an empty cell: the arpeggio of row 0 stays the channel's
    // effect, now with parameter 0.
    Module m = module_of(4, "M.K.");
    m.cell(0, 0, 0) = Cell{1, C2, 0x0, 0x37};
    m.cell(0, 0, 3) = Cell{0, 0, 0xF, 0x01};  // speed 1: one tick a row
    sb_mod_file* mod = load(m);
    ASSERT_NE(mod, nullptr);
    sb_mod_play(mod);
    decode_rows(1);
    show();
    EXPECT_EQ(text_at(40, 4, 25), "Arpeggio                 ");
    decode_rows(2);
    show();
    EXPECT_EQ(text_at(40, 4, 25), blank_effect);
    EXPECT_EQ(text_at(66, 4, 2), "0 ");
}

TEST_F(Display, ShorterValuesOverwriteLongerOnes) {
    Module m = module_of(4, "M.K.");
    m.ins(1).name = "a long instrument nam";  // 21 characters
    m.ins(2) = modtest::constant_instrument(64, 40);
    m.ins(2).name = "short";
    m.cell(0, 0, 0) = Cell{1, C2, 0x0, 0x37};
    m.cell(0, 0, 3) = Cell{0, 0, 0xF, 0x01};  // speed 1
    m.cell(0, 1, 0) = Cell{2, 0, 0xC, 0x05};  // instrument 2, volume 5
    sb_mod_file* mod = load(m);
    ASSERT_NE(mod, nullptr);
    sb_mod_play(mod);
    show();
    EXPECT_EQ(text_at(3, 4, 4), "4095");
    decode_rows(1);
    show();
    struct Field {
        int column;
        std::string after_row_0, after_row_1;
    };
    const std::vector<Field> fields = {
        {3, "428 ", "428 "},
        {8, "a long instrument nam", padded("short", 21)},
        {36, "64 ", "5  "},
        {66, "37", "5 "},
    };
    for (const Field& f : fields)
        EXPECT_EQ(text_at(f.column, 4, static_cast<int>(f.after_row_0.size())), f.after_row_0)
            << "column " << f.column << " after row 0";
    decode_rows(2);
    show();
    for (const Field& f : fields)
        EXPECT_EQ(text_at(f.column, 4, static_cast<int>(f.after_row_1.size())), f.after_row_1)
            << "column " << f.column << " after row 1";
}

TEST_F(Display, OverheadFigure) {
    struct Case {
        int rate;
        int renderer_calls, ticks_each;  // mainCount = calls * ticks
        std::string figure;
    };
    const std::vector<Case> cases = {
        {11025, 0, 0, "0.00%  "},
        {11025, 2, 50000, "9.62%  "},  // mainCount 100000
    };
    sb_mod_file* mod = load(module_of(4, "M.K."));
    ASSERT_NE(mod, nullptr);
    for (const Case& c : cases) {
        sb_mod_play(mod);
        show();  // clears mainCount
        sb_sample_frequency = c.rate;
        {
            FixedRenderTime fixed(c.ticks_each);
            for (int i = 0; i < c.renderer_calls; ++i) EXPECT_EQ(sb_mod_parse_file(), c.ticks_each);
        }
        fill_screen('#', 0x07);
        show();
        EXPECT_EQ(text_at(26, 15, 8), c.figure + "#") << c.renderer_calls << " x " << c.ticks_each << " ticks";
        sb_sample_frequency = fast_rate;
    }
}

// With the driver installed the display goes by the clock: a key that
// waits is noticed after one refresh, before any figure, and left unread.
TEST_F(Display, WithTheDriverAKeyIsNoticedAtOnceAndLeftUnread) {
    sb_mod_file* mod = load(module_of(4, "M.K."));
    ASSERT_NE(mod, nullptr);
    modtest::release_accumulators();  // the driver makes its own
    ASSERT_EQ(sb_install_driver(11025), 0) << sb_driver_error;
    sb_mod_play(mod);
    fill_screen('#', 0x07);
    sbsim::push_key('x');
    const auto start = std::chrono::steady_clock::now();
    sb_mod_show_info();
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, std::chrono::milliseconds(100)) << "the key waited for the display";
    EXPECT_EQ(text_at(0, 13, 7), "Index: ") << "no refresh before it returned";
    EXPECT_EQ(text_at(26, 15, 1), "#") << "a figure of no time";
    EXPECT_NE(kbhit(), 0) << "the key was taken";
    EXPECT_EQ(getch(), 'x');
    sb_uninstall_driver();
    ASSERT_EQ(sb_digi_initialize(), 0);  // for TearDown
}

TEST(DisplayBeforeAnyPlay, ReturnsAtOnceWritingNothing) {
    // A fresh process, in which no module has been started.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            sbsim::reset_machine();
            fill_screen('#', 0x07);
            sb_mod_show_info();
            for (int cell = 0; cell < 80 * 25; ++cell)
                if (screen()[2 * cell] != '#') std::_Exit(1);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
