/* MOD player: the tick effects, run on every tick but a row's first. */
#include "mod_internal.h"

/* Half a sine wave, peak 255: entry k is floor(255 * sin(k * pi / 32)).
 * Vibrato and tremolo take their sign from the channel's half-wave flag. */
const int32_t sbi_sineTable[32] = {
    0,   24,  49,  74,  97,  120, 141, 161, 180, 197, 212, 224, 235, 244, 250, 253,
    255, 253, 250, 244, 235, 224, 212, 197, 180, 161, 141, 120, 97,  74,  49,  24,
};

// Slides only when exactly one nibble is set: A40 adds 4 a tick and A03 takes off 3, while A00 and
// A43 leave the volume alone. The result stays within 0 to MAX_VOLUME.
IRQ_CODE static void tickVolumeSlide(sb_mod_channel *c, int32_t hi, int32_t lo)
{
    if (hi != 0 && lo == 0)
        c->volume = c->volume + hi > MAX_VOLUME ? MAX_VOLUME : c->volume + hi;
    else if (hi == 0 && lo != 0)
        c->volume = c->volume - lo < 0 ? 0 : c->volume - lo;
}

IRQ_CODE void sbi_tickPortaToNote(sb_mod_channel *c)
{
    if (c->period < c->portaTarget) {
        c->period += c->portaSpeed;
        if (c->period > c->portaTarget)
            c->period = c->portaTarget;
    } else if (c->period > c->portaTarget) {
        c->period -= c->portaSpeed;
        if (c->period < c->portaTarget)
            c->period = c->portaTarget;
    }
    sbi_setStep(c);
}

/* Adds to the period the previous tick left, not to a fixed centre. */
IRQ_CODE static void tickVibrato(sb_mod_channel *c)
{
    int32_t d = (c->vibratoDepth * sbi_sineTable[c->vibratoPos]) >> 7;

    c->period += c->vibratoNeg ? d : -d;
    sbi_setStep(c);
    c->vibratoPos += c->vibratoSpeed;
    if (c->vibratoPos > 31) {
        c->vibratoPos -= 32;
        c->vibratoNeg ^= 1;
    }
}

IRQ_CODE static void tickTremolo(sb_mod_channel *c)
{
    int32_t d = (c->tremoloDepth * sbi_sineTable[c->tremoloPos]) >> 6;

    if (c->tremoloNeg == 0)
        c->volume = c->volume + d > MAX_VOLUME ? MAX_VOLUME : c->volume + d;
    else
        c->volume = c->volume - d < 0 ? 0 : c->volume - d;
    c->tremoloPos += c->tremoloSpeed;
    if (c->tremoloPos > 31) {
        c->tremoloPos -= 32;
        c->tremoloNeg ^= 1;
    }
}

IRQ_CODE static void tickArpeggio(sb_mod_channel *c, int32_t hi, int32_t lo)
{
    int32_t offset = c->count == 1 ? hi * 8 : c->count == 2 ? lo * 8 : 0;

    c->period = sbi_periodAt(c->noteCode + offset + sbi_fineTuneOf(c));
    if (c->period != 0)
        sbi_setStep(c);
    c->count++;
    if (c->count > 2)
        c->count = 0;
}

/* 1xy: stops at 54, below the table's smallest period, as intended. */
IRQ_CODE static void tickPortaUp(sb_mod_channel *c)
{
    c->period -= c->param;
    if (c->period < 54)
        c->period = 54;
    sbi_setStep(c);
}

/* 2xy: stops at 1800, above the table's largest period, as intended. */
IRQ_CODE static void tickPortaDown(sb_mod_channel *c)
{
    c->period += c->param;
    if (c->period > 1800)
        c->period = 1800;
    sbi_setStep(c);
}

// EC2 counts 2, 1, 0 over two calls and silences the channel on the third.
IRQ_CODE static void tickNoteCut(sb_mod_channel *c)
{
    if (c->count > 0)
        c->count--;
    else
        c->volume = 0;
}

IRQ_CODE static void tickPortaVolumeSlide(sb_mod_channel *c, int32_t hi, int32_t lo)
{
    sbi_tickPortaToNote(c);
    tickVolumeSlide(c, hi, lo);
}

IRQ_CODE static void tickVibratoVolumeSlide(sb_mod_channel *c, int32_t hi, int32_t lo)
{
    tickVibrato(c);
    tickVolumeSlide(c, hi, lo);
}

IRQ_CODE void sbi_tickRetrigger(sb_mod_channel *c)
{
    if (c->count != 0 && sbi_clock.currentTick % c->count == 0)
        c->position = 0;
}

/* One tick in the rules in force. */
IRQ_CODE void updateEffects(void)
{
    sbi_followRules();
    sbi_control.rules->tick();
}

/* One tick in the library's rules. */
IRQ_CODE void sbi_libraryTick(void)
{
    int32_t ch, hi, lo;
    sb_mod_channel *c;

    for (ch = 0; ch < sbi_control.currentMod->numChannels; ch++) {
        c = &sbi_channels.ci[ch];
        if (c->delay > 0)
            c->delay--;
        hi = c->param >> 4;
        lo = c->param & 0x0F;
        switch (c->effect) {
        case SB_MOD_ARPEGGIO: tickArpeggio(c, hi, lo); break;
        case SB_MOD_PORTA_UP: tickPortaUp(c); break;
        case SB_MOD_PORTA_DOWN: tickPortaDown(c); break;
        case SB_MOD_PORTA_TO_NOTE: sbi_tickPortaToNote(c); break;
        case SB_MOD_NOTE_CUT: tickNoteCut(c); break;
        case SB_MOD_VOLUME_SLIDE: tickVolumeSlide(c, hi, lo); break;
        case SB_MOD_VIBRATO: tickVibrato(c); break;
        case SB_MOD_PORTA_VOLUME_SLIDE: tickPortaVolumeSlide(c, hi, lo); break;
        case SB_MOD_VIBRATO_VOLUME_SLIDE: tickVibratoVolumeSlide(c, hi, lo); break;
        case SB_MOD_TREMOLO: tickTremolo(c); break;
        case SB_MOD_RETRIGGER: sbi_tickRetrigger(c); break;
        default: break; /* SB_MOD_NO_EFFECT or unknown: none */
        }
    }
}
