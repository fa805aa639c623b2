// Flags read at interrupt time are locked by install itself, whatever the
// application locks or does not lock afterwards.
#include <gtest/gtest.h>

#include "driver_support.h"

using namespace drvtest;

namespace {

// The block service reads the music flag before every block, so it is
// locked even in a program that plays no music and never locks the player.
TEST(DriverInstallLocks, TheMusicFlagIsLockedWithoutThePlayer)
{
    for (uint16_t dsp : {uint16_t(0x105), uint16_t(0x405)}) {
        SCOPED_TRACE("DSP " + version_name(dsp));
        fresh_machine(card_with(dsp));
        ASSERT_EQ(sb_install_driver(11025), 0) << sb_driver_error;
        EXPECT_TRUE(sbsim::is_locked(&sb_mod_active, sizeof sb_mod_active)) << "sb_mod_active is not locked";
        EXPECT_EQ(sbsim::step_blocks(2), 2);
        sb_uninstall_driver();
    }
}

// A second sample started from the first one's end callback, that is from
// inside the block service.
TestSample* follow_up;
int callbacks_run;

void start_follow_up()
{
    callbacks_run++;
    sb_mix_sample(&follow_up->record);
}

// sb_mix_sample, run at interrupt time by an end callback, reads whether the
// driver is installed (to decide whether to mask the card's line).
TEST(DriverInstallLocks, TheInstalledFlagIsLockedForCallbacks)
{
    for (uint16_t dsp : {uint16_t(0x105), uint16_t(0x405)}) {
        SCOPED_TRACE("DSP " + version_name(dsp));
        fresh_machine(card_with(dsp));
        TestSample first(std::vector<int8_t>(30, 20));
        TestSample second(std::vector<int8_t>(30, 40));
        follow_up = &second;
        callbacks_run = 0;
        first.record.endCallback = start_follow_up;
        ASSERT_EQ(sb_install_driver(11025), 0) << sb_driver_error;
        sb_mix_sample(&first.record);
        EXPECT_EQ(sbsim::step_blocks(6), 6);
        ASSERT_EQ(callbacks_run, 1) << "the end callback did not run";
        EXPECT_TRUE(sbsim::is_locked(&sb_driver_installed, sizeof sb_driver_installed))
            << "sb_driver_installed is not locked";
        sb_uninstall_driver();
    }
}

}  // namespace
