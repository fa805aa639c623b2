/* MOD player: the player's state, a record for each owner (the channels,
 * the song's flow, the tick clock, player control) beside the public flags,
 * and the lock operation with its table of what the block interrupt
 * reaches. */
#include "mod_internal.h"

#include <stddef.h>

#include "platform.h"

int32_t sb_mod_active;
int32_t sb_mod_volume;
int32_t sb_mod_rules;
int32_t sb_mod_muted;

ModChannels sbi_channels;
ModFlow sbi_flow;
ModClock sbi_clock;
ModControl sbi_control = {NULL, 0, &sbi_libraryRules};
ModShiftedVolumes sbi_shiftedVolumes;

/* The markers lie at the ends of the player's interrupt-time section in
 * name; the lock goes by the section's bounds. */
IRQ_CODE static void topOfFunctions(void) {}
IRQ_CODE static void bottomOfFunctions(void) {}

/* Whether the documented lock order lists a region (what of it, in the
 * comment), or the library added it. */
enum { LISTED, ADDED };

int sb_mod_module_lock_your_memory(void)
{
    static const struct {
        const void *address;
        unsigned long size;
        int origin;
    } regions[] = {
        {&sbi_channels, sizeof sbi_channels, LISTED}, /* ci; added: the tracker rules' part */
        {&sb_mod_active, 4, LISTED},
        {&sb_mod_volume, 4, LISTED},
        {&sbi_shiftedVolumes, sizeof sbi_shiftedVolumes, ADDED},
        /* magic, currentTick, bytesLeft (framesToTick), mainCount; added:
         * positionChanges, palMagic */
        {&sbi_clock, sizeof sbi_clock, LISTED},
        /* currentPattern, currentRow, tickHz, speed, currentOrderIndex,
         * needToJump, rowToJumpTo, indexToJumpTo, patternLoopRow,
         * patternLoopTimes, patternDelay; added: the rest of the flow */
        {&sbi_flow, sizeof sbi_flow, LISTED},
        {&sbi_control, sizeof sbi_control, LISTED}, /* currentMod; added: songEnded, rules */
        {&sb_mod_rules, 4, ADDED},
        {&sb_mod_muted, 4, ADDED},
        {&sbi_libraryRules, sizeof sbi_libraryRules, ADDED},
        {&sbi_trackerRules, sizeof sbi_trackerRules, ADDED},
        {sbi_frequency, sizeof sbi_frequency, LISTED},
        {sbi_sineTable, sizeof sbi_sineTable, LISTED},
        {sbi_invertSteps, sizeof sbi_invertSteps, ADDED},
    };
    size_t i;

    /* The markers lie inside the section; referring to them keeps them. */
    (void)&topOfFunctions;
    (void)&bottomOfFunctions;
    for (i = 0; i < sizeof regions / sizeof regions[0]; i++)
        if (_go32_dpmi_lock_data(regions[i].address, regions[i].size) != 0)
            return 0;
    if (SB_LOCK_IRQ_SECTION(sb_irq_mod) != 0)
        return 0;
    return 1;
}
