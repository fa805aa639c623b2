/* MOD player: the two rule sets as tables, and the one point that switches
 * between them.  sb_mod_rules says which set the application asks for;
 * sbi_followRules() runs at the start of every block and at every row and
 * tick, and only it sets the set in force (sbi_control.rules), so that a
 * block, a row or a tick runs in one set from its start to its end. */
#include "mod_internal.h"

/* The library's rules: the fraction and the overshoot are dropped at each
 * loop wrap. */
IRQ_CODE static uint32_t wrapToLoopStart(uint32_t position, int32_t end, const sb_mod_instrument *in)
{
    (void)position;
    (void)end;
    return (uint32_t)in->loopStart << 16;
}

IRQ_CODE static uint32_t ntscClock(void)
{
    return sbi_clock.magic;
}

IRQ_CODE static uint32_t palClock(void)
{
    return sbi_clock.palMagic;
}

IRQ_CODE static void noHeldRowEffects(void) {}

const ModRules sbi_libraryRules = {
    .enter = sbi_enterLibraryRules,
    .cell = sbi_libraryCell,
    .tick = sbi_libraryTick,
    .heldRow = noHeldRowEffects,
    .tickFrames = sbi_flowFramesAtTickHz,
    .loopWrap = wrapToLoopStart,
    .clock = ntscClock,
    .jumpPastEnd = sbi_flowJumpToLastOrder,
    .speedOrTempo = sbi_flowSpeedOrTempo,
    .silentChannelsMove = 0, /* a silent channel holds its place */
    .loopsPerChannel = 0,    /* one pattern loop for all channels */
    .jumpsAtRowEnd = 0,      /* each jump as its cell comes, the last one taken */
    .roundedVolumes = 0,
};

const ModRules sbi_trackerRules = {
    .enter = sbi_enterTrackerRules,
    .cell = sbi_trackerCell,
    .tick = sbi_trackerTick,
    .heldRow = sbi_repeatFineSlides,
    .tickFrames = sbi_flowFramesAtTempo,
    .loopWrap = sbi_wrapKeepingFraction,
    .clock = palClock,
    .jumpPastEnd = sbi_flowEndAfterRow,
    .speedOrTempo = sbi_flowTrackerSpeed,
    .silentChannelsMove = 1,
    .loopsPerChannel = 1,
    .jumpsAtRowEnd = 1,
    .roundedVolumes = 1, /* the sound chip's level, no offset */
};

/* The set that sb_mod_rules asks for: the one place that reads it. */
SB_PC_HELPER const ModRules *rulesAskedFor(void)
{
    return sb_mod_rules == SB_MOD_TRACKER_RULES ? &sbi_trackerRules : &sbi_libraryRules;
}

IRQ_CODE const ModRules *sbi_chosenRules(void)
{
    return rulesAskedFor();
}

/* A change of the rules takes effect from here, each channel sounding its
 * own period and volume again. */
IRQ_CODE void sbi_followRules(void)
{
    const ModRules *chosen = rulesAskedFor();

    if (chosen == sbi_control.rules)
        return;
    sbi_control.rules = chosen;
    sbi_control.rules->enter();
}
