#include "card_start.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "options.h"
#include "sb.h"
#include "sim.h"

namespace modplay {

// The driver's message, with the card the machine has: the library may look
// for it where it is not, or be unable to find it at all.
void install_driver(int rate) {
    if (sb_install_driver(rate) == 0) {
        // The card plays the nearest rate its time constant gives, a few
        // hertz off; farther off, the rate was outside what it plays.
        const int played = sb_sample_frequency;
        if (std::abs(played - rate) * 20 > rate)
            std::fprintf(stderr, "modplay: --rate %d: the card plays %d Hz, the %s rate it has\n", rate, played,
                         played > rate ? "lowest" : "highest");
        return;
    }
    const sbsim::CardConfig card = sbsim::card_setting();
    std::string there = card.present ? "The machine has a card at " + sbsim::card_text(card)
                                     : "The machine has no card (SBSIM_CARD=none)";
    const std::string note = sbsim::card_probe_note(card);
    if (!note.empty()) there += "; " + note;
    fail(std::string("cannot start the sound card: ") + sb_driver_error + " " + there + ".");
}

// The driver installs on a card that answers at its port and interrupt
// line; a card on another DMA channel than the driver's never gets a byte,
// so it never ends a block, and nothing plays.
[[noreturn]] void fail_without_interrupts(const char* when) {
    const int channel = sb_info.dmaChannel;
    const char* blaster = std::getenv("BLASTER");
    sb_uninstall_driver();
    const std::string source = blaster ? "BLASTER=\"" + std::string(blaster) + "\" names it"
                                       : "the default without BLASTER";
    fail(std::string("the card raised no block interrupt ") + when + ", so nothing plays: it is likely " +
         "on another DMA channel than the driver's, channel " + std::to_string(channel) + " (" + source +
         "); set BLASTER's D to the card's channel");
}

// Real time: the first block interrupt comes within a few milliseconds of
// the start of output, or not at all.
void expect_block_interrupts() {
    constexpr auto patience = std::chrono::milliseconds(500);
    const uint64_t before = sbsim::counters().interrupts_delivered;
    const auto until = std::chrono::steady_clock::now() + patience;
    while (sbsim::counters().interrupts_delivered == before) {
        if (std::chrono::steady_clock::now() >= until) fail_without_interrupts("within half a second of starting output");
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace modplay
