// Repeated installs in real time: each install plays a sample and a module
// for a moment and is uninstalled again.  Every cycle must give back all it
// took (heap, DOS block, wrapper), leave the masks and vectors as found and
// play without stray interrupts; the cycles' captures must hold the
// sample's bytes.  (Late blocks depend on how busy the host is: the soak
// counts them on an idle machine.)  A cycle lasts as many of the card's
// blocks as about 50 ms holds, since a busy host holds the card back and
// the time that passed says nothing of how far it played.
#include <gtest/gtest.h>
#include <time.h>

#include <cerrno>

#include <algorithm>

#include "rel_support.h"

using namespace rel;
using namespace soundfiles;

namespace {

// The block interrupt's signal cuts sleeps short: sleep to a deadline.
void play_for(int milliseconds)
{
    timespec until;
    clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_nsec += long(milliseconds) * 1000000;
    until.tv_sec += until.tv_nsec / 1000000000;
    until.tv_nsec %= 1000000000;
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}

// Plays until the card has completed `blocks` more blocks; false if it
// stops short of them for seconds.
bool play_blocks(uint64_t blocks)
{
    const uint64_t until = sbsim::counters().blocks_completed + blocks;
    for (int wait = 0; wait < 5000 && sbsim::counters().blocks_completed < until; ++wait) play_for(2);
    return sbsim::counters().blocks_completed >= until;
}

// About 50 ms at 11 kHz.  The sample fills nine blocks from the second
// after sb_mix_sample on: it has played by then.
constexpr uint64_t cycle_blocks = 22;

TEST(InstallCycles, RealTimeInstallsGiveEverythingBack)
{
    struct Card {
        const char* name;
        uint16_t dsp;
        int irq;
    };
    const Card cards[] = {{"DSP 1.05", 0x105, 5}, {"DSP 2.00", 0x200, 7}, {"DSP 2.03", 0x203, 5},
                          {"DSP 3.02", 0x302, 10}, {"DSP 4.05", 0x405, 5}};
    const Bytes marker = ramp(200, 20);  // bytes no silence or music produces in a row
    for (const Card& card : cards) {
        sbsim::CardConfig config;
        config.dsp_version = card.dsp;
        config.irq = card.irq;
        fresh_machine(config);
        sb_sample* sample = sb_load_sample(write_file("cycle.raw", marker).c_str(), SB_FORMAT_RAW);
        sb_mod_file* mod = sb_load_mod_file(write_file("cycle.mod", busy_mod().bytes()).c_str());
        ASSERT_TRUE(sample && mod);
        sbsim::set_clock_mode(sbsim::ClockMode::real_time);
        InterruptState before = InterruptState::now();
        for (int cycle = 0; cycle < 4; ++cycle) {
            std::string what = std::string(card.name) + " cycle " + std::to_string(cycle);
            sbsim::capture_to_memory(true);
            CallLog log;
            ASSERT_EQ(sb_install_driver(11025), 0) << what << ": " << sb_driver_error;
            sb_mix_sample(sample);
            if (cycle % 2) sb_mod_play(mod);
            EXPECT_TRUE(play_blocks(cycle_blocks)) << what << ": the card stopped playing";
            sb_uninstall_driver();
            EXPECT_EQ(log.live_blocks(), 0) << what;
            EXPECT_EQ(sbsim::dos_blocks_held(), 0) << what;
            EXPECT_EQ(sbsim::wrappers_held(), 0) << what;
            EXPECT_EQ(before.differences(InterruptState::now()), "") << what;
            sbsim::Counters c = sbsim::counters();
            EXPECT_EQ(c.stray_vectors, 0u) << what;
            EXPECT_EQ(c.deliveries_off_cpu_thread, 0u) << what;
            if (cycle % 2 == 0) {
                // Alone, at volume 32, the sample comes out as its own bytes.
                Bytes played = sbsim::captured().bytes;
                if (card.dsp >= 0x300) {
                    Bytes left;
                    for (size_t i = 0; i < played.size(); i += 2) left.push_back(played[i]);
                    played = left;
                }
                EXPECT_NE(std::search(played.begin(), played.end(), marker.begin(), marker.end()), played.end())
                    << what << ": the sample is not in the capture";
            }
        }
        sbsim::set_clock_mode(sbsim::ClockMode::stepped);
        sb_free_mod_file(mod);
        sb_free_sample(sample);
    }
}

}  // namespace
