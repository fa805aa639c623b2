// The MOD player as the block interrupt sees it: the renderer's load sum
// over a long run, and the foreground's calls seen whole after any
// instruction: a restart, a resume as the song ends, a position query, a
// move to another order entry.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>

#include "mod_fixture.h"
#include "platform.h"
#include "single_step.h"
#include "sim.h"
#include "../support/fixed_render_time.h"

using namespace modtest;

namespace {

// Without a display to clear it, the load sum grows for as long as music
// plays: 2^31 ticks are some 30 minutes of renderer time.  It is a count
// that the display reads as unsigned 32 bits, so it must wrap there and not
// overflow as a signed integer.
TEST(RendererLoadSum, LoadSumWrapsWithoutOverflow)
{
    sbsim::reset_machine();
    sb_digi_initialize();
    sb_sample_frequency = 11025;
    sb_mod_initialize_player();
    ScratchDir dir;
    Module m;
    m.ins(1) = constant_instrument(2000, 64);
    m.cell(0, 0, 0) = Cell{1, 428, 0, 0};
    m.cell(0, 0, 1) = Cell{0, 0, 0xB, 0x00}; // row 0 over and over: the song never ends
    sb_mod_file* mod = load(dir, m);
    ASSERT_NE(mod, nullptr) << sb_mod_error;
    sb_mod_play(mod);
    {
        FixedRenderTime fixed(65535);
        // 32769 calls of 65535 ticks pass 2^31 - 1.
        for (int call = 0; call < 33000; call++) {
            for (int i = 0; i < 4 * SB_BLOCK_FRAMES; i++) sb_mixing_buffer[i] = 128;
            ASSERT_EQ(sb_mod_parse_file_mono(), 65535) << "call " << call;
        }
    }
    sb_mod_pause();
    sb_free_mod_file(mod);
    release_accumulators();
}

// A module of `channels` channels whose row 0 starts a note on every one.
Module notes_everywhere(const std::string& signature, int channels)
{
    Module m;
    m.signature = signature;
    m.channels = channels;
    m.ins(1) = constant_instrument(2000, 64);
    for (int ch = 0; ch < channels; ch++) m.cell(0, 0, ch) = Cell{1, 428, 0, 0};
    return m;
}

// The player state that a block interrupt would find, in the fields that
// sb_mod_play sets.
struct Seen {
    sb_mod_position where;
    int32_t period[8], end[8], effect[8], param[8], noteCode[8];
    uint32_t position[8];
    bool operator==(const Seen& o) const
    {
        auto same = [](const int32_t* x, const int32_t* y) { return std::equal(x, x + 8, y); };
        return where.orderIndex == o.where.orderIndex && where.pattern == o.where.pattern &&
               where.row == o.where.row && where.tick == o.where.tick && where.speed == o.where.speed &&
               same(period, o.period) && same(end, o.end) && same(effect, o.effect) && same(param, o.param) &&
               same(noteCode, o.noteCode) && std::equal(position, position + 8, o.position);
    }
};

Seen seen_now()
{
    Seen s{};
    sb_mod_get_position(&s.where);
    for (int ch = 0; ch < 8; ch++) {
        sb_mod_channel c;
        sb_mod_get_channel(ch, &c);
        s.period[ch] = c.period;
        s.end[ch] = c.end;
        s.effect[ch] = c.effect;
        s.param[ch] = c.param;
        s.noteCode[ch] = c.noteCode;
        s.position[ch] = c.position;
    }
    return s;
}

// What a block interrupt would see after each instruction: recorded only
// when sb_mod_active would let it run the renderer.
constexpr int max_steps = 100000;
Seen steps[max_steps];
int step_count, stops;

void on_single_step(int)
{
    stops++;
    if (sb_mod_active != 0 && step_count < max_steps) steps[step_count++] = seen_now();
}

// The card's interrupt may come between any two instructions of the
// foreground (in real time it does, by signal).  sb_mod_play clears
// sb_mod_active before its first store into the player state and sets it
// after its last, so an interrupt that would run the renderer finds either
// the old state or the whole new one.  The CPU's trap flag stops after
// every instruction of the restart, and each stop is looked at as the
// interrupt would look.
TEST(PlayerRestart, RestartIsSeenWholeAfterEveryInstruction)
{
#if defined(__x86_64__) && defined(__GNUC__)
    sbsim::reset_machine();
    sb_digi_initialize();
    sb_sample_frequency = 1200; // one tick per block
    sb_mod_initialize_player();
    ScratchDir dir;
    sb_mod_file* a = load(dir, notes_everywhere("8CHN", 8), "a.mod");
    sb_mod_file* b = load(dir, notes_everywhere("M.K.", 4), "b.mod");
    ASSERT_NE(a, nullptr) << sb_mod_error;
    ASSERT_NE(b, nullptr) << sb_mod_error;
    sb_mod_play(a);
    for (int block = 0; block < 3; block++) {
        for (int i = 0; i < 4 * SB_BLOCK_FRAMES; i++) sb_mixing_buffer[i] = 128;
        sb_mod_parse_file();
    }
    const Seen before = seen_now();

    struct sigaction trap {}, previous {};
    trap.sa_handler = on_single_step;
    sigemptyset(&trap.sa_mask);
    ASSERT_EQ(sigaction(SIGTRAP, &trap, &previous), 0);
    step_count = 0;
    stops = 0;
    __asm__ __volatile__("pushfq\n\torq $0x100, (%%rsp)\n\tpopfq" ::: "memory", "cc");
    sb_mod_play(b);
    __asm__ __volatile__("pushfq\n\tandq $~0x100, (%%rsp)\n\tpopfq" ::: "memory", "cc");
    sigaction(SIGTRAP, &previous, nullptr);
    const Seen after = seen_now();

    ASSERT_FALSE(before == after) << "the restart changed nothing to look at";
    ASSERT_GT(stops, 50) << "the restart was not single-stepped";
    int half = 0;
    for (int i = 0; i < step_count; i++)
        if (!(steps[i] == before) && !(steps[i] == after)) half++;
    EXPECT_EQ(half, 0) << "stops that found the player on with a half-done restart, of " << stops;
    sb_mod_pause();
    sb_free_mod_file(a);
    sb_free_mod_file(b);
    release_accumulators();
#else
    GTEST_SKIP() << "single-stepping needs an x86-64 trap flag";
#endif
}

// One block as the block service makes it: the renderer runs only while
// the flag says music plays.
void block_service()
{
    if (!sb_mod_active) return;
    for (int i = 0; i < 4 * SB_BLOCK_FRAMES; i++) sb_mixing_buffer[i] = 128;
    sb_mod_parse_file_mono();
}

sb_mod_position position_now()
{
    sb_mod_position p{};
    sb_mod_get_position(&p);
    return p;
}

bool same_place(const sb_mod_position& a, const sb_mod_position& b)
{
    return a.orderIndex == b.orderIndex && a.pattern == b.pattern && a.row == b.row && a.tick == b.tick &&
           a.speed == b.speed && a.tickHz == b.tickHz && a.ended == b.ended;
}

class Interleaving : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!can_single_step) GTEST_SKIP() << "single-stepping needs an x86-64 trap flag";
        sbsim::reset_machine();
        sb_digi_initialize();
        sb_sample_frequency = 1200; // one tick per block
        sb_mod_initialize_player();
    }
    void TearDown() override
    {
        sb_mod_pause();
        for (sb_mod_file* m : loaded) sb_free_mod_file(m);
        release_accumulators();
    }
    // A module of `orders` entries at one row per tick.
    sb_mod_file* row_per_tick(int orders)
    {
        Module m;
        m.ins(1) = constant_instrument(2000, 64);
        m.song_length = orders;
        for (int o = 0; o < orders; o++) m.order[o] = static_cast<uint8_t>(o);
        m.cell(orders - 1, 0, 0) = Cell{1, 428, 0, 0};
        m.cell(0, 0, 1) = Cell{0, 0, 0xF, 0x01};
        sb_mod_file* mod = load(dir, m, "m" + std::to_string(loaded.size()) + ".mod");
        EXPECT_NE(mod, nullptr) << sb_mod_error;
        if (mod) loaded.push_back(mod);
        return mod;
    }
    ScratchDir dir;
    std::vector<sb_mod_file*> loaded;
};

// A resume while the music plays, with the interrupt that ends the song
// after any instruction of it: the song stays ended, the flag ends at 0 and
// no block decodes past the end.
TEST_F(Interleaving, ResumeNeverRestartsAnEndedSong)
{
    sb_mod_file* mod = row_per_tick(1);
    ASSERT_NE(mod, nullptr);
    sb_mod_play(mod);
    int to_end = 0;
    while (sb_mod_active && to_end < 1000) {
        block_service();
        to_end++;
    }
    const sb_mod_position at_end = position_now();
    ASSERT_EQ(at_end.ended, 1);

    int stops = 1;
    for (int at = 0; at < stops; at++) {
        sb_mod_play(mod);
        for (int b = 0; b < to_end - 1; b++) block_service();
        ASSERT_EQ(position_now().ended, 0);
        stops = step_through(sb_mod_resume, at, block_service);
        if (position_now().ended) {
            EXPECT_EQ(sb_mod_active, 0) << "interrupt after stop " << at << " of " << stops;
        }
        for (int b = 0; b < 3; b++) block_service();
        const sb_mod_position now = position_now();
        EXPECT_EQ(sb_mod_active, 0) << "interrupt after stop " << at;
        EXPECT_TRUE(same_place(now, at_end)) << "interrupt after stop " << at << ": order " << now.orderIndex
                                             << " row " << now.row << ", ended at order " << at_end.orderIndex
                                             << " row " << at_end.row;
    }
    EXPECT_GT(stops, 5) << "resume was not single-stepped";
}

sb_mod_position queried;

// A position query with the interrupt that moves the song from one order
// to the next (order 0 row 63 to order 1 row 0) after any instruction of
// it: the copy is the place before or the place after, never a mix.
TEST_F(Interleaving, PositionIsOneSnapshot)
{
    sb_mod_file* mod = row_per_tick(2);
    ASSERT_NE(mod, nullptr);
    int stops = 1;
    for (int at = 0; at < stops; at++) {
        sb_mod_play(mod);
        for (int b = 0; b < 63; b++) block_service();
        const sb_mod_position before = position_now();
        ASSERT_EQ(before.row, 63);
        stops = step_through([] { sb_mod_get_position(&queried); }, at, block_service);
        const sb_mod_position after = position_now();
        EXPECT_TRUE(same_place(queried, before) || same_place(queried, after))
            << "interrupt after stop " << at << ": order " << queried.orderIndex << " row " << queried.row
            << ", between order " << before.orderIndex << " row " << before.row << " and order "
            << after.orderIndex << " row " << after.row;
    }
    EXPECT_GT(stops, 5) << "the query was not single-stepped";
}

// Channel 0 of each row holds a note of its own, so that the period tells
// which row was decoded last.
int note_of(int pattern, int row) { return 1 + (pattern * 7 + row) % 36; }

sb_mod_position seen_by_interrupt;
bool interrupt_saw;

void observe_then_serve()
{
    interrupt_saw = sb_mod_active != 0;
    if (interrupt_saw) sb_mod_get_position(&seen_by_interrupt);
    block_service();
}

// A move to order entry 2 from row 10 of order 0, with the interrupt after
// any instruction of it: an interrupt that may run the renderer finds the
// old place or the new one, and the row it decodes is the one its place
// names.
TEST_F(Interleaving, MoveToAnOrderEntryIsSeenWhole)
{
    Module m;
    m.ins(1) = constant_instrument(2000, 64);
    m.song_length = 4;
    for (int p = 0; p < 4; p++) {
        m.order[p] = static_cast<uint8_t>(p);
        for (int r = 0; r < 64; r++) m.cell(p, r, 0) = Cell{1, period_of(note_of(p, r)), 0, 0};
    }
    m.cell(0, 0, 1) = Cell{0, 0, 0xF, 0x01};
    sb_mod_file* mod = load(dir, m);
    ASSERT_NE(mod, nullptr) << sb_mod_error;
    loaded.push_back(mod);

    int stops = 1;
    for (int at = 0; at < stops; at++) {
        sb_mod_play(mod);
        for (int b = 0; b < 10; b++) block_service();
        const sb_mod_position before = position_now();
        ASSERT_EQ(before.row, 10);
        interrupt_saw = false;
        stops = step_through([] { sb_mod_set_order(2); }, at, observe_then_serve);
        const sb_mod_position now = position_now();
        sb_mod_channel c;
        sb_mod_get_channel(0, &c);
        if (interrupt_saw) {
            const bool old_place = same_place(seen_by_interrupt, before);
            const bool new_place = seen_by_interrupt.orderIndex == 2 && seen_by_interrupt.row == 0 &&
                                   seen_by_interrupt.looped == 0 && seen_by_interrupt.ended == 0;
            EXPECT_TRUE(old_place || new_place) << "interrupt after stop " << at << " saw order "
                                                << seen_by_interrupt.orderIndex << " row " << seen_by_interrupt.row;
        }
        ASSERT_EQ(now.orderIndex, 2) << "interrupt after stop " << at;
        ASSERT_TRUE(now.row == 0 || now.row == 1) << "interrupt after stop " << at << ": row " << now.row;
        // the row decoded last: order 2 row 0 after the move, else order 0 row 9 or 10
        if (now.row == 1) {
            EXPECT_EQ(c.period, period_of(note_of(2, 0))) << "interrupt after stop " << at;
        } else {
            EXPECT_TRUE(c.period == period_of(note_of(0, 9)) || c.period == period_of(note_of(0, 10)))
                << "interrupt after stop " << at << ": period " << c.period;
        }
        EXPECT_EQ(sb_mod_active, 1) << "interrupt after stop " << at;
    }
    EXPECT_GT(stops, 20) << "the move was not single-stepped";
}

}  // namespace
