// Flags read at interrupt time are locked by install itself, whatever the
// application locks or does not lock afterwards.
#include <gtest/gtest.h>

#include "driver_support.h"

using namespace drvtest;

namespace {

// The block service reads the music flag before every block, so it is
// locked even in a program that plays no music and never locks the player.
TEST(DriverLocksReview, TheMusicFlagIsLockedWithoutThePlayer)
{
    for (uint16_t dsp : {uint16_t(0x105), uint16_t(0x405)}) {
        SCOPED_TRACE("DSP " + version_name(dsp));
        fresh_machine({dsp});
        ASSERT_EQ(sb_install_driver(11025), 0) << sb_driver_error;
        EXPECT_TRUE(sbsim::is_locked(&sb_mod_active, sizeof sb_mod_active)) << "sb_mod_active is not locked";
        EXPECT_EQ(sbsim::step_blocks(2), 2);
        sb_uninstall_driver();
    }
}

}  // namespace
