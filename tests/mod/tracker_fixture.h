// The tracker rules' test fixture: a player at 1200 Hz in the tracker
// rules, where each block is one tick, and small modules built in code whose
// channels are read back tick by tick.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "mod_fixture.h"
#include "sim.h"

namespace trackertest {

using namespace modtest;

// At 1200 Hz and 125 beats per minute a tick lasts 1200 * 2.5 / 125 = 24
// frames, one block: each renderer call runs one tick at frame 0.
constexpr int one_tick_per_block = 1200;
// The PAL clock constant at that rate: a period p steps pal / p.
const uint32_t pal = static_cast<uint32_t>(3546895.0 * 65536 / one_tick_per_block);

struct Placed {
    int row, channel;
    Cell cell;
};

// A module with instrument 1 a long constant sample, the cells placed and
// `speed` ticks per row (set on channel 3 of row 0).
inline Module built(const std::vector<Placed>& cells, int speed = 3, int volume = 64, int fine_tune = 0)
{
    Module m;
    m.ins(1) = constant_instrument(4000, 64, volume);
    m.ins(1).fine_tune = fine_tune;
    m.cell(0, 0, 3) = Cell{0, 0, 0xF, speed};
    for (const Placed& p : cells) m.cell(0, p.row, p.channel) = p.cell;
    return m;
}

// A channel read after each tick, against what the tracker's rules say.
struct RuleCase {
    const char* what;
    std::vector<Placed> cells;
    int (*probe)(const sb_mod_channel&);
    std::vector<int> per_tick; // channel 0 after each tick: row 0's ticks, then row 1's, ...
    int speed = 3;
    int volume = 64;                  // of instrument 1
    void (*more)(Module&) = nullptr;  // other instruments or fields
    int channel = 0;
};

class Tracker : public ::testing::Test {
protected:
    void SetUp() override
    {
        sbsim::reset_machine();
        sb_digi_initialize();
        sb_sample_frequency = one_tick_per_block;
        sb_mod_initialize_player();
        sb_mod_rules = SB_MOD_TRACKER_RULES;
    }
    void TearDown() override
    {
        sb_mod_pause();
        sb_mod_rules = SB_MOD_LIBRARY_RULES;
        for (sb_mod_file* m : loaded) sb_free_mod_file(m);
        release_accumulators();
    }
    sb_mod_file* start(const Module& m)
    {
        sb_mod_file* mod = load(dir, m, "t" + std::to_string(loaded.size()) + ".mod");
        EXPECT_NE(mod, nullptr) << sb_mod_error;
        if (!mod) return nullptr;
        loaded.push_back(mod);
        sb_mod_play(mod);
        return mod;
    }
    static void block() { render_block(); }
    static sb_mod_channel chan(int c) { return channel_copy(c); }
    static sb_mod_position where() { return player_position(); }
    std::vector<int> mono() const { return std::vector<int>(sb_mixing_buffer, sb_mixing_buffer + 24); }

    // Plays the case's module and reads its channel after each tick.
    void check_ticks(const RuleCase& c)
    {
        Module m = built(c.cells, c.speed, c.volume);
        if (c.more) c.more(m);
        start(m);
        for (size_t t = 0; t < c.per_tick.size(); t++) {
            block();
            EXPECT_EQ(c.probe(chan(c.channel)), c.per_tick[t]) << c.what << ", tick " << t;
        }
        sb_mod_pause();
    }

    ScratchDir dir;
    std::vector<sb_mod_file*> loaded;
};

// The period the channel sounds at, read back from its step.
inline int sounding(const sb_mod_channel& c) { return c.step ? static_cast<int>(std::lround(double(pal) / c.step)) : 0; }
inline int volume(const sb_mod_channel& c) { return c.volume; }

}  // namespace trackertest
