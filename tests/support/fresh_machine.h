// The state every test of the library starts from: a power-on machine in
// stepped mode with the given card, no BLASTER (so that the driver probes),
// sb_info cleared, no driver installed and nothing mixed or queued.
#pragma once

#include <stdlib.h>

#include "sb.h"
#include "sim.h"

namespace machinetest {

inline void fresh_machine(const sbsim::CardConfig& card = sbsim::CardConfig{})
{
    unsetenv("BLASTER");
    sbsim::reset_machine(card);
    sbsim::set_clock_mode(sbsim::ClockMode::stepped);
    sb_info = sb_card_info{};
    sb_driver_installed = 0;
    sb_numInMix = 0;
    sb_numInQueue = 0;
}

}  // namespace machinetest
