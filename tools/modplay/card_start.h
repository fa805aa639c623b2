// Starting the driver on the simulated card, and telling a card whose
// interrupts never come from one that plays.
#pragma once

namespace modplay {

// The driver at `rate`, or the program ends with the driver's message.
void install_driver(int rate);

// The card raised no block interrupt `when`: uninstalls the driver and ends
// the program with what is likely wrong (the DMA channel) and how to mend it.
[[noreturn]] void fail_without_interrupts(const char* when);

// Real time: waits for the first block interrupt, half a second at most.
void expect_block_interrupts();

}  // namespace modplay
