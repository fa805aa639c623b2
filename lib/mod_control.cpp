/* MOD player: player control (initialize, play, move, pause, resume, let
 * go of a freed module) and the position and channel queries. */
#include "mod_internal.h"

#include <stddef.h>
#include <string.h>

#include "platform.h"

/* Keeps the compiler from moving stores across it, nor dropping the flag's
 * clear as a store that the later set makes dead: the block interrupt may
 * come between any two instructions. */
#define STORE_BARRIER() __asm__ __volatile__("" ::: "memory")

void sb_mod_initialize_player(void)
{
    sbi_flow.tickHz = 50;
    sb_mod_volume = 7;
    sb_mod_active = 0;
    sbi_clock.magic = (uint32_t)(3579545.25 / sb_sample_frequency * 65536.0);
    sbi_clock.palMagic = (uint32_t)(3546895.0 / sb_sample_frequency * 65536.0);
}

/* The module at row 0 of order entry `orderIndex`: the flow from there as
 * if the song had started there; the next block begins with the row tick. */
static void startAt(sb_mod_file *mod, int32_t orderIndex)
{
    sbi_control.currentMod = mod;
    sbi_flowStartAt(&sbi_flow, mod, orderIndex);
    sbi_clock.currentTick = sbi_flow.speed;
    sbi_clock.framesToTick = 0;
    sbi_control.songEnded = 0;
    sbi_clock.positionChanges++;
}

void sb_mod_play(sb_mod_file *mod)
{
    int ch;
    sb_mod_channel *c;

    if (!mod)
        return;
    sb_mod_active = 0;
    STORE_BARRIER();
    /* every module starts from the same state, whatever played before */
    sbi_flowStartSong(&sbi_flow, mod);
    for (ch = 0; ch < 8; ch++) {
        c = &sbi_channels.ci[ch];
        memset(c, 0, sizeof *c);
        c->position = 0x10000; /* index 1, past end 0: silent until a sample */
        /* the integer half of the 16.16 position */
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
        c->index = (sb_alias_uint16 *)&c->position;
#else
        c->index = (sb_alias_uint16 *)&c->position + 1;
#endif
        c->effect = SB_MOD_NO_EFFECT;
        c->period = 0xFFF;
    }
    startAt(mod, 0);
    sbi_resetTrackerState();
    sbi_followRules();
    STORE_BARRIER();
    sb_mod_active = 1;
}

int sb_mod_set_order(int orderIndex)
{
    int32_t playing;

    if (!sbi_control.currentMod || orderIndex < 0 || orderIndex >= sbi_control.currentMod->songLength)
        return 0;
    playing = sb_mod_active;
    sb_mod_active = 0;
    STORE_BARRIER();
    startAt(sbi_control.currentMod, orderIndex);
    STORE_BARRIER();
    sb_mod_active = playing;
    return 1;
}

/* The module being freed, if the player holds it: the player lets go of it,
 * so that nothing reads it afterwards (no resume, no move, no position). */
void sbi_modRelease(const sb_mod_file *mod)
{
    if (!mod || mod != sbi_control.currentMod)
        return;
    sb_mod_active = 0;
    STORE_BARRIER();
    sbi_control.currentMod = NULL;
}

void sb_mod_pause(void)
{
    sb_mod_active = 0;
}

void sb_mod_resume(void)
{
    /* Nothing to go on with before a play, or past the song's end.  The
     * block interrupt may end the song between the test and the store: the
     * second test takes the flag back, and a renderer call that comes in
     * between finds the song ended and clears it itself. */
    if (sbi_control.currentMod && !sbi_control.songEnded) {
        sb_mod_active = 1;
        STORE_BARRIER();
        if (sbi_control.songEnded)
            sb_mod_active = 0;
    }
}

/* ---- queries (foreground) ------------------------------------------------------ */

/* One consistent snapshot: copied again when a tick came in between. */
int sb_mod_get_position(sb_mod_position *position)
{
    const volatile uint32_t *changes = &sbi_clock.positionChanges;
    uint32_t before;

    if (!sbi_control.currentMod)
        return 0;
    do {
        before = *changes;
        STORE_BARRIER();
        position->orderIndex = sbi_flow.currentOrderIndex;
        position->pattern = sbi_flow.currentPattern;
        position->row = sbi_flow.currentRow;
        position->tick = sbi_clock.currentTick;
        position->speed = sbi_flow.speed;
        position->tickHz = sbi_flow.tickHz;
        position->ended = sbi_control.songEnded;
        position->looped = sbi_flow.looped;
        STORE_BARRIER();
    } while (*changes != before);
    return 1;
}

uint32_t sb_mod_position_changes(void)
{
    return *(const volatile uint32_t *)&sbi_clock.positionChanges;
}

int sb_mod_get_channel(int channel, sb_mod_channel *copy)
{
    if (channel < 0 || channel > 7)
        return 0;
    *copy = sbi_channels.ci[channel];
    return 1;
}
