/* MOD player: the player's state, player control (initialize, play, pause,
 * resume), the lock operation and the position and channel queries. */
#include "mod_internal.h"

#include <stddef.h>
#include <string.h>

#include "platform.h"

int32_t sb_mod_active;
int32_t sb_mod_volume;

sb_mod_channel ci[8];
ModFlow flow;

sb_mod_file *currentMod;
int32_t currentTick;
int32_t bytesLeft;
uint32_t magic;
int32_t mainCount;
int32_t songEnded;
/* Counts the ticks the renderer has run, so that a position query can tell
 * whether one came while it copied. */
uint32_t positionChanges;

/* The markers lie at the ends of the player's interrupt-time section in
 * name; the lock goes by the section's bounds. */
IRQ_CODE static void topOfFunctions(void) {}
IRQ_CODE static void bottomOfFunctions(void) {}

/* Keeps the compiler from moving stores across it, nor dropping the flag's
 * clear as a store that the later set makes dead: the block interrupt may
 * come between any two instructions. */
#define STORE_BARRIER() __asm__ __volatile__("" ::: "memory")

void sb_mod_initialize_player(void)
{
    flow.tickHz = 50;
    sb_mod_volume = 7;
    sb_mod_active = 0;
    magic = (uint32_t)(3579545.25 / sb_sample_frequency * 65536.0);
    palMagic = (uint32_t)(3546895.0 / sb_sample_frequency * 65536.0);
}

/* The module at row 0 of order entry `orderIndex`: the flow from there as
 * if the song had started there; the next block begins with the row tick. */
static void startAt(sb_mod_file *mod, int32_t orderIndex)
{
    currentMod = mod;
    flowStartAt(&flow, mod, orderIndex);
    currentTick = flow.speed;
    bytesLeft = 0;
    songEnded = 0;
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
    flowStartSong(&flow, mod);
    for (ch = 0; ch < 8; ch++) {
        c = &ci[ch];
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
    resetTrackerState();
    followRules();
    STORE_BARRIER();
    sb_mod_active = 1;
}

int sb_mod_set_order(int orderIndex)
{
    int32_t playing;

    if (!currentMod || orderIndex < 0 || orderIndex >= currentMod->songLength)
        return 0;
    playing = sb_mod_active;
    sb_mod_active = 0;
    STORE_BARRIER();
    startAt(currentMod, orderIndex);
    positionChanges++;
    STORE_BARRIER();
    sb_mod_active = playing;
    return 1;
}

/* The module being freed, if the player holds it: the player lets go of it,
 * so that nothing reads it afterwards (no resume, no move, no position). */
void sbi_modRelease(const sb_mod_file *mod)
{
    if (!mod || mod != currentMod)
        return;
    sb_mod_active = 0;
    STORE_BARRIER();
    currentMod = NULL;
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
    if (currentMod && !songEnded) {
        sb_mod_active = 1;
        STORE_BARRIER();
        if (songEnded)
            sb_mod_active = 0;
    }
}

int sb_mod_module_lock_your_memory(void)
{
    static const struct {
        const void *address;
        unsigned long size;
    } regions[] = {
        {ci, sizeof ci},
        {&sb_mod_active, 4},
        {&sb_mod_volume, 4},
        {&magic, 4},
        {&flow, sizeof flow},
        {&currentTick, 4},
        {&currentMod, sizeof currentMod},
        {&bytesLeft, 4},
        {&mainCount, 4},
        {&songEnded, 4},
        {&positionChanges, 4},
        {&sb_mod_rules, 4},
        {&rules, sizeof rules},
        {&libraryRules, sizeof libraryRules},
        {&trackerRules, sizeof trackerRules},
        {tc, sizeof tc},
        {&palMagic, 4},
        {frequency, sizeof frequency},
        {sineTable, sizeof sineTable},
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

/* ---- queries (foreground) ------------------------------------------------------ */

/* One consistent snapshot: copied again when a tick came in between. */
int sb_mod_get_position(sb_mod_position *position)
{
    const volatile uint32_t *changes = &positionChanges;
    uint32_t before;

    if (!currentMod)
        return 0;
    do {
        before = *changes;
        STORE_BARRIER();
        position->orderIndex = flow.currentOrderIndex;
        position->pattern = flow.currentPattern;
        position->row = flow.currentRow;
        position->tick = currentTick;
        position->speed = flow.speed;
        position->tickHz = flow.tickHz;
        position->ended = songEnded;
        position->looped = flow.songLoops;
        STORE_BARRIER();
    } while (*changes != before);
    return 1;
}

int sb_mod_get_channel(int channel, sb_mod_channel *copy)
{
    if (channel < 0 || channel > 7)
        return 0;
    *copy = ci[channel];
    return 1;
}
