/* MOD player: the two rule sets as tables, and the one point that switches
 * between them.  sb_mod_rules says which set the application asks for;
 * followRules() runs at the start of every block and at every row and tick,
 * and only it sets `rules`, so that a block, a row or a tick runs in one set
 * from its start to its end. */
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
    return magic;
}

IRQ_CODE static uint32_t palClock(void)
{
    return palMagic;
}

IRQ_CODE static void noHeldRowEffects(void) {}

const ModRules libraryRules = {
    .enter = enterLibraryRules,
    .cell = libraryCell,
    .tick = libraryTick,
    .heldRow = noHeldRowEffects,
    .tickFrames = flowTicksPerSecond,
    .loopWrap = wrapToLoopStart,
    .clock = ntscClock,
    .jumpPastEnd = flowJumpToLastOrder,
    .silentChannelsMove = 0, /* a silent channel holds its place */
    .loopsPerChannel = 0,    /* one pattern loop for all channels */
};

const ModRules trackerRules = {
    .enter = enterTrackerRules,
    .cell = trackerCell,
    .tick = trackerTick,
    .heldRow = repeatFineSlides,
    .tickFrames = flowTempoTicks,
    .loopWrap = wrapKeepingFraction,
    .clock = palClock,
    .jumpPastEnd = flowEndAfterRow,
    .silentChannelsMove = 1,
    .loopsPerChannel = 1,
};

const ModRules *rules = &libraryRules;

/* The set that sb_mod_rules asks for: the one place that reads it. */
IRQ_CODE const ModRules *chosenRules(void)
{
    return sb_mod_rules == SB_MOD_TRACKER_RULES ? &trackerRules : &libraryRules;
}

/* A change of the rules takes effect from here, each channel sounding its
 * own period and volume again. */
IRQ_CODE void followRules(void)
{
    const ModRules *chosen = chosenRules();

    if (chosen == rules)
        return;
    rules = chosen;
    rules->enter();
}
