/* MOD player: the module information display, drawn into the colour text
 * screen.  It reads the channels and the position through the player's
 * queries, the module and the overhead count from the player's state;
 * pprintf is interrupt-time code in name only, kept in the player's locked
 * section. */
#include "mod_internal.h"

#include <stdio.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform.h"

#define SCREEN_ADDRESS 0xB8000
#define SCREEN_COLUMNS 80
#define SCREEN_BYTES (80 * 25 * 2)
#define REFRESHES_PER_FIGURE 200
#define EFFECT_NAME_LENGTH 25

/* Effect names by code, each 25 characters so that it covers the last one;
 * note cut has no name, and codes past the table's show blanks. */
static const char effectNames[SB_MOD_EFFECT_CODES][EFFECT_NAME_LENGTH + 1] = {
    "Arpeggio                 ",
    "Portamento Up            ",
    "Portamento Down          ",
    "Portamento to Note       ",
    "                         ",
    "Volume Slide             ",
    "Vibrato                  ",
    "Portamento + Volume Slide",
    "Vibrato + Volume Slide   ",
    "Tremolo                  ",
    "Set retrig for note      ",
};
static const char noEffectName[EFFECT_NAME_LENGTH + 1] = "                         ";

/* Writes the characters of `text` into the colour text screen from (column,
 * row) on, one every second byte, leaving the attributes alone.  It does
 * not wrap or clip at the end of a row; a character that would land past
 * the screen's 4000 bytes is not written. */
IRQ_CODE static void pprintf(const char *text, int32_t column, int32_t row)
{
    int64_t offset = 2 * ((int64_t)row * SCREEN_COLUMNS + column);

    _farsetsel(conventional_memory_selector);
    for (; *text; text++, offset += 2)
        if (offset >= 0 && offset < SCREEN_BYTES)
            _farnspokeb((unsigned long)(SCREEN_ADDRESS + offset), (unsigned char)*text);
}

static const char *effectName(int32_t effect, int32_t param)
{
    if (effect < 0 || effect >= SB_MOD_EFFECT_CODES || (effect == SB_MOD_ARPEGGIO && param == 0))
        return noEffectName;
    return effectNames[effect];
}

/* One channel row: every field after the channel number, in column order,
 * from one copy of the channel (the block interrupt may change it during
 * the copy, but each field is copied as a whole value). */
static void showChannel(const sb_mod_file *mod, int32_t ch)
{
    sb_mod_channel channel;
    const sb_mod_channel *c = &channel;
    char text[32];
    int32_t instrument;

    sb_mod_get_channel(ch, &channel);
    instrument = c->instrumentIndex;
    snprintf(text, sizeof text, "%-4d", (int)c->period);
    pprintf(text, 3, 4 + ch);
    /* an index outside the module's instruments names none */
    snprintf(text, sizeof text, "%-21s",
             instrument >= 0 && instrument < mod->numInstruments ? mod->instrument[instrument].name : "");
    pprintf(text, 8, 4 + ch);
    snprintf(text, sizeof text, "%-5d", (int)*c->index);
    pprintf(text, 30, 4 + ch);
    snprintf(text, sizeof text, "%-3d", (int)c->volume);
    pprintf(text, 36, 4 + ch);
    pprintf(effectName(c->effect, c->param), 40, 4 + ch);
    snprintf(text, sizeof text, "%-2x", (unsigned)c->param);
    pprintf(text, 66, 4 + ch);
}

static void showPosition(void)
{
    sb_mod_position position;
    char text[96];

    sb_mod_get_position(&position);
    snprintf(text, sizeof text, "Index: %d       Pattern: %d        Row: %d  ", (int)position.orderIndex,
             (int)position.pattern, (int)position.row);
    pprintf(text, 0, 13);
}

/* The renderer's timer ticks since the figure was last cleared, as a
 * percentage of 400 block periods; `scale` is 400 block periods over the
 * time the figure really covers (1 when the display runs unpaced). */
static void showOverhead(double scale)
{
    char text[32];
    uint32_t count = (uint32_t) * (volatile int32_t *)&sbi_clock.mainCount;

    snprintf(text, sizeof text, "%.2f%%  ", count * 0.9218 / 9600.0 * sb_sample_frequency / 11000.0 * scale);
    pprintf(text, 26, 15);
    *(volatile int32_t *)&sbi_clock.mainCount = 0;
}

static void refresh(const sb_mod_file *mod)
{
    int32_t ch;

    for (ch = 0; ch < mod->numChannels; ch++)
        showChannel(mod, ch);
    showPosition();
}

/* While the driver runs, the display goes by the clock: a refresh every
 * REFRESH_MS, a look for a key after each, so that a key takes effect at
 * once, and a figure as soon as 400 block periods have passed since the
 * last one, scaled to the time it covers.  A figure's span outlives the
 * call, since an application calls again after each key; one begun long
 * ago (the calls stopped for a while) starts afresh. */
#define REFRESH_MS 20
#define FIGURE_BLOCKS 400

typedef std::chrono::steady_clock Clock;

static Clock::time_point figureStart;

static void showPaced(const sb_mod_file *mod)
{
    const Clock::duration span =
        std::chrono::microseconds((long long)FIGURE_BLOCKS * SB_BLOCK_FRAMES * 1000000 / sb_sample_frequency);
    Clock::time_point next = Clock::now(), now;

    if (next - figureStart > 4 * span) {
        figureStart = next;
        *(volatile int32_t *)&sbi_clock.mainCount = 0;
    }
    for (;;) {
        refresh(mod);
        now = Clock::now();
        if (now - figureStart >= span) {
            showOverhead((double)span.count() / (double)(now - figureStart).count());
            figureStart = now;
        }
        if (kbhit())
            return;
        /* behind (a kbhit that waited): on from now, no catching up */
        next = std::max(next + std::chrono::milliseconds(REFRESH_MS), Clock::now());
        std::this_thread::sleep_until(next);
    }
}

/* Without the driver there is no clock to go by: 200 refreshes as fast as
 * they come, the figure, then the look for a key. */
static void showUnpaced(const sb_mod_file *mod)
{
    int32_t i;

    for (;;) {
        for (i = 0; i < REFRESHES_PER_FIGURE; i++)
            refresh(mod);
        showOverhead(1.0);
        if (kbhit())
            return;
    }
}

void sb_mod_show_info(void)
{
    sb_mod_file *mod = sbi_control.currentMod;
    char text[96];
    int32_t ch;

    /* before any module was started there is nothing to show */
    if (!mod)
        return;
    mod->name[19] = 0; /* at most 19 characters of title */
    snprintf(text, sizeof text, "Name: %s", mod->name);
    pprintf(text, 0, 0);
    snprintf(text, sizeof text, "Channels: %d", (int)mod->numChannels);
    pprintf(text, 29, 0);
    /* a 0 byte in the signature ends the text there */
    snprintf(text, sizeof text, "ID: %c%c%c%c", mod->id[0], mod->id[1], mod->id[2], mod->id[3]);
    pprintf(text, 43, 0);
    snprintf(text, sizeof text, "Length: %d", (int)mod->songLength);
    pprintf(text, 53, 0);
    pprintf("Ch Note Sample                Index Vol Effect                    Param", 0, 2);
    pprintf("-- ---- --------------------- ----- --- ------------------------- -----", 0, 3);
    for (ch = 0; ch < mod->numChannels; ch++) {
        snprintf(text, sizeof text, "%d", (int)ch);
        pprintf(text, 0, 4 + ch);
    }
    pprintf("Approximate CPU overhead: ", 0, 15);
    /* the key that ends the display is left for the application */
    if (sb_driver_installed && sb_sample_frequency > 0)
        showPaced(mod);
    else
        showUnpaced(mod);
}
