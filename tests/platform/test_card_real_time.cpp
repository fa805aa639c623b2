// The card in real time, paced by each audio output.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "card_fixture.h"

namespace {

using namespace cardtest;
using sbsim::CardConfig;

// About a second of DSP 4 stereo output paced by the audio output: a handler
// that numbers each block it fills gives a capture in which every block
// follows the one before, whole.  The handler runs only on the thread that
// installed it, never inside one of the foreground's port accesses.
struct RealTimeCase {
    const char* audio;         // SBSIM_AUDIO
    const char* sdl_driver;    // SDL_AUDIODRIVER, for the sdl output
};

class RealTimeTest : public CardTest, public ::testing::WithParamInterface<RealTimeCase> {
protected:
    void TearDown() override {
        CardTest::TearDown();
        setenv("SBSIM_AUDIO", "null", 1);
        unsetenv("SDL_AUDIODRIVER");
    }
};

TEST_P(RealTimeTest, LosesRepeatsAndTearsNoBlock) {
    const RealTimeCase& row = GetParam();
    setenv("SBSIM_AUDIO", row.audio, 1);
    if (row.sdl_driver) setenv("SDL_AUDIODRIVER", row.sdl_driver, 1);
    CardConfig card = card_with(0x405);
    sbsim::reset_machine(card);
    sbsim::set_clock_mode(sbsim::ClockMode::real_time);
    sbsim::capture_to_memory(true);
    dsp.base = card.port;
    const ModeCase& mode = mode_cases[4];
    const int block_bytes = mode.block_bytes;

    static std::atomic<int> wrong_thread{0};
    static pthread_t installer;
    wrong_thread = 0;
    installer = pthread_self();
    DoubleBuffer buffer{mode, card, Dsp{card.port}};
    buffer.install();
    int numbered = 0;
    BlockHandler::on_block = [&] {
        if (!pthread_equal(pthread_self(), installer)) ++wrong_thread;
        int half = numbered % 2;
        for (int j = 0; j < block_bytes; ++j)
            poke(buffer.address + half * block_bytes + j, static_cast<uint8_t>(numbered));
        ++numbered;
    };
    buffer.start();
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1000);
    long accesses = 0;
    while (std::chrono::steady_clock::now() < until) {
        port_read_byte(card.port + 0xC);  // the foreground keeps the bus busy
        dsp.mixer_read(0x0E);
        ++accesses;
    }
    dsp.reset();
    sbsim::set_clock_mode(sbsim::ClockMode::stepped);  // stops the clock; the rest is drained

    std::vector<uint8_t> played = sbsim::captured().bytes;
    sbsim::Counters c = sbsim::counters();
    EXPECT_EQ(wrong_thread, 0);
    EXPECT_EQ(c.deliveries_off_cpu_thread, 0u);
    EXPECT_EQ(c.deliveries_inside_port_access, 0u);
    EXPECT_EQ(c.interrupts_delivered, c.interrupts_raised);
    EXPECT_EQ(c.late_blocks, 0u);
    // Paced at 21739 frames per second: well over a quarter of a second's
    // worth and not more than the second and a half the test could take.
    EXPECT_GT(played.size(), 21739u / 4 * 2);
    EXPECT_LT(played.size(), 21739u * 3 / 2 * 2);
    std::size_t blocks = played.size() / block_bytes;  // a reset may cut the last one
    ASSERT_GT(blocks, 3u);
    EXPECT_EQ(c.blocks_completed, blocks);
    for (std::size_t b = 2; b < blocks; ++b) {
        const uint8_t* block = &played[b * block_bytes];
        uint8_t number = static_cast<uint8_t>(b - 2);
        for (int j = 0; j < block_bytes; ++j)
            ASSERT_EQ(block[j], number) << "block " << b << " byte " << j << " of " << blocks;
    }
    EXPECT_GT(accesses, 0);
}

// A program's own wait: delay() lasts the whole time while the card's
// interrupts, each a signal to this thread, run during it.
using ProgramWait = CardTest;

TEST_F(ProgramWait, DelayWaitsInFullWhileInterruptsRun) {
    CardConfig card = card_with(0x405);
    sbsim::reset_machine(card);
    sbsim::set_clock_mode(sbsim::ClockMode::real_time);
    dsp.base = card.port;
    DoubleBuffer buffer{mode_cases[4], card, Dsp{card.port}};
    buffer.install();
    static std::atomic<int> blocks{0};  // counted by the handler
    blocks = 0;
    BlockHandler::on_block = [] { blocks.fetch_add(1); };
    buffer.start();
    for (unsigned milliseconds : {1u, 250u, 1200u}) {
        const int blocks_before = blocks.load();
        const auto started = std::chrono::steady_clock::now();
        delay(milliseconds);
        const auto waited = std::chrono::steady_clock::now() - started;
        EXPECT_GE(waited, std::chrono::milliseconds(milliseconds)) << milliseconds << " ms";
        EXPECT_LT(waited, std::chrono::milliseconds(milliseconds + 500)) << milliseconds << " ms";
        // 21739 frames a second in blocks of 24: about 900 a second.
        if (milliseconds >= 250) {
            EXPECT_GT(blocks.load() - blocks_before, int(milliseconds) / 4) << milliseconds << " ms";
        }
    }
    dsp.reset();
    sbsim::set_clock_mode(sbsim::ClockMode::stepped);
}

// A bounded real-time budget (RLIMIT_RTTIME; SDL sets one before it asks
// the desktop's service) counts a thread's real-time running until it next
// blocks, across drops to normal.  A foreground that spins without blocking,
// at times with the card's line masked, must not be run at real-time
// priority, nor killed when the budget runs out.
using RealTimeBudget = CardTest;

TEST_F(RealTimeBudget, SpinningForegroundStaysNormalAndAlive) {
    struct BudgetGuard {
        rlimit saved{};
        BudgetGuard() {
            getrlimit(RLIMIT_RTTIME, &saved);
            rlimit bounded = saved;
            bounded.rlim_cur = std::min<rlim_t>(20000, saved.rlim_max);  // 20 ms
            setrlimit(RLIMIT_RTTIME, &bounded);
        }
        ~BudgetGuard() {
            setrlimit(RLIMIT_RTTIME, &saved);
            setenv("SBSIM_AUDIO", "null", 1);
            unsetenv("SDL_AUDIODRIVER");
        }
    } guard;
    setenv("SBSIM_AUDIO", "sdl", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    CardConfig card = card_with(0x405);
    sbsim::reset_machine(card);
    sbsim::set_clock_mode(sbsim::ClockMode::real_time);
    dsp.base = card.port;
    DoubleBuffer buffer{mode_cases[4], card, Dsp{card.port}};
    buffer.install();
    static std::atomic<int> blocks{0};
    blocks = 0;
    BlockHandler::on_block = [] { blocks.fetch_add(1); };
    buffer.start();
    const uint8_t line = static_cast<uint8_t>(1 << BlockHandler::irq);
    long real_time_seen = 0;
    const auto started = std::chrono::steady_clock::now();
    for (int stretch = 0; stretch < 12; ++stretch) {  // 600 ms, every other 50 ms masked
        const bool masked = stretch % 2 == 0;
        const uint8_t mask = port_read_byte(0x21);
        port_write_byte(0x21, masked ? mask | line : mask & ~line);
        const auto until = started + std::chrono::milliseconds(50 * (stretch + 1));
        while (std::chrono::steady_clock::now() < until) {
            dsp.mixer_read(0x0E);
            const int policy = sched_getscheduler(0) & ~SCHED_RESET_ON_FORK;
            if (policy == SCHED_FIFO || policy == SCHED_RR) ++real_time_seen;
        }
    }
    port_write_byte(0x21, port_read_byte(0x21) & ~line);
    dsp.reset();
    sbsim::set_clock_mode(sbsim::ClockMode::stepped);
    EXPECT_EQ(real_time_seen, 0);
    EXPECT_GT(blocks.load(), 0);
}

// SDL's dummy driver stands in for a host device: it takes the queued sound
// at about the device rate.
INSTANTIATE_TEST_SUITE_P(Outputs, RealTimeTest,
                         ::testing::Values(RealTimeCase{"null", nullptr}, RealTimeCase{"sdl", "dummy"}),
                         [](const auto& info) { return std::string(info.param.audio); });

}  // namespace
