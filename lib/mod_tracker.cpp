/* MOD player: the tracker rules (sb_mod_rules == SB_MOD_TRACKER_RULES), the
 * way the trackers that wrote the modules played them.  A note starts its
 * sample again, a sample number alone sets the volume; effects act in their
 * own row only, with the trackers' memories; vibrato, tremolo and arpeggio
 * change what sounds, not the channel's period and volume; the PAL clock;
 * ticks of rate * 2.5 / tempo frames exactly, the fraction carried.
 *
 * In these rules a channel record's `period` and `volume` hold the note's
 * own values; the output of a tick (its step, and its volume in `volume`
 * between ticks) may differ by vibrato, tremolo or arpeggio, and the
 * note's volume is kept here meanwhile.  Everything here runs at row and
 * tick time in the block interrupt. */
#include "mod_internal.h"

#define NO_DELAY -1 /* no EDy note waiting */
/* A channel's length before its first sample number: its notes play
 * nothing; after a switch into these rules from a channel that has played:
 * its instrument's first pass. */
#define NO_SAMPLE_YET -2
#define INSTRUMENTS_OWN -1

/* ---- switching (sbi_followRules) ---- */

/* Into the library's rules: each channel's volume is the note's again. */
IRQ_CODE void sbi_enterLibraryRules(void)
{
    int32_t ch;

    for (ch = 0; ch < 8; ch++) {
        sbi_channels.ci[ch].volume = sbi_channels.tracker[ch].volume;
        sbi_setStep(&sbi_channels.ci[ch]);
    }
}

/* Into the tracker rules: the note's volume kept here, no delayed note, no
 * effect of the row playing to repeat, since the other rules read it, and
 * the instrument's fine-tune. */
IRQ_CODE void sbi_enterTrackerRules(void)
{
    int32_t ch;

    for (ch = 0; ch < 8; ch++) {
        sbi_channels.tracker[ch].volume = sbi_channels.ci[ch].volume;
        sbi_channels.tracker[ch].fineTune = sbi_control.currentMod ? sbi_fineTuneOf(&sbi_channels.ci[ch]) : 0;
        sbi_channels.tracker[ch].start = 0;
        sbi_channels.tracker[ch].length = sbi_channels.ci[ch].sampleData ? INSTRUMENTS_OWN : NO_SAMPLE_YET;
        sbi_channels.tracker[ch].nextPeriod = 0;
        sbi_channels.tracker[ch].cellEffect = 0;
        sbi_channels.tracker[ch].delayTick = NO_DELAY;
        sbi_channels.tracker[ch].funkSpeed = 0;
        sbi_channels.tracker[ch].portaDown = sbi_channels.ci[ch].portaTarget > sbi_channels.ci[ch].period;
        sbi_setStep(&sbi_channels.ci[ch]);
    }
}

/* sb_mod_play: what a tracker sets up at the start of a song. */
void sbi_resetTrackerState(void)
{
    int32_t ch;

    for (ch = 0; ch < 8; ch++) {
        sbi_channels.tracker[ch].volume = sbi_channels.ci[ch].volume;
        sbi_channels.tracker[ch].cellEffect = 0;
        sbi_channels.tracker[ch].sampleOffset = 0;
        sbi_channels.tracker[ch].delayTick = NO_DELAY;
        sbi_channels.tracker[ch].fineTune = 0;
        sbi_channels.tracker[ch].start = 0;
        sbi_channels.tracker[ch].length = NO_SAMPLE_YET;
        sbi_channels.tracker[ch].nextPeriod = 0;
        sbi_channels.tracker[ch].funkSpeed = 0;
        sbi_channels.tracker[ch].funkCount = 0;
        sbi_channels.tracker[ch].funkAt = 0;
        sbi_channels.tracker[ch].portaDown = 0;
    }
}

/* ---- the sound chip ---- */

/* 6CHN and 8CHN files come from the PC's trackers, which keep none of the
 * 4-channel tracker's limits to periods. */
IRQ_CODE static int32_t pcTrackerFile(void)
{
    return sbi_control.currentMod->numChannels != 4;
}

/* The step of a period as the sound chip plays it: nothing faster than
 * period 113 (B-3) from a 4-channel file.  Period 0 stands still. */
IRQ_CODE static void soundPeriod(sb_mod_channel *c, int32_t period)
{
    if (period > 0 && period < 113 && !pcTrackerFile())
        period = 113;
    c->step = period > 0 ? sbi_clock.palMagic / (uint32_t)period : 0;
}

/* ---- triggers ---- */

IRQ_CODE static sb_mod_tracker_channel *trackerPart(const sb_mod_channel *c)
{
    return &sbi_channels.tracker[c - sbi_channels.ci];
}

/* What the tracker plays of an instrument before its loop: all of it, or
 * with a loop that starts past 0 up to the loop's end. */
IRQ_CODE static int32_t firstPass(const sb_mod_instrument *in)
{
    return in->loopLength > 1 && in->loopStart > 0 ? in->loopStart + in->loopLength : in->length;
}

/* A sample number: the instrument, its volume, its fine-tune and its start.
 * The sample playing goes on; at its loop's end the renderer goes on in the
 * new one's loop.  Where a note's one-shot has run out, the sound chip
 * repeats its silent first word: the new loop takes over from it at once. */
IRQ_CODE static void takeInstrument(sb_mod_channel *c, int32_t s)
{
    sb_mod_tracker_channel *t = trackerPart(c);
    const sb_mod_instrument *in = &sbi_control.currentMod->instrument[s - 1];

    c->instrumentIndex = s - 1;
    c->volume = in->volume;
    t->fineTune = in->fineTune;
    t->start = 0;
    t->length = firstPass(in);
    if (c->sampleData && c->end > 0 && (int32_t)(c->position >> 16) >= c->end && in->loopLength > 1) {
        c->sampleData = in->sample;
        c->position = (uint32_t)in->loopStart << 16;
        c->end = in->loopStart + in->loopLength;
    }
    t->funkAt = in->loopStart;
}

/* EFy's step of its count for each y. */
const uint8_t sbi_invertSteps[16] = {0, 5, 6, 7, 8, 10, 11, 13, 16, 19, 22, 26, 32, 43, 64, 128};

/* EFy, once a tick: the count goes up by the speed's step, and each time
 * it passes 127 the next byte of the loop of the channel's instrument (two
 * bytes from the loop's start without a loop) is inverted, in the sample
 * itself, as the tracker does, for every channel that plays it from then
 * on.  The first byte inverted is the loop's second. */
IRQ_CODE static void invertLoop(sb_mod_channel *c, sb_mod_tracker_channel *t)
{
    const sb_mod_instrument *in;
    int32_t end;

    if (t->funkSpeed == 0 || t->length == NO_SAMPLE_YET)
        return;
    t->funkCount += sbi_invertSteps[t->funkSpeed];
    if (t->funkCount < 128)
        return;
    t->funkCount = 0;
    in = &sbi_control.currentMod->instrument[c->instrumentIndex];
    end = in->loopStart + (in->loopLength > 1 ? in->loopLength : 2);
    if (++t->funkAt >= end)
        t->funkAt = in->loopStart;
    if (t->funkAt < in->length && in->sample)
        in->sample[t->funkAt] = (int8_t)~in->sample[t->funkAt];
}

/* The sound chip started on the channel's sample as the last sample number
 * and 9xx left it: from the channel's start to the end of its first pass,
 * then its loop if it has one; with nothing left before the loop, the loop
 * alone from its start, a loop from 0 too (the tracker plays one word, then
 * the loop), and a one-shot is silent.  Notes and E9x start it so. */
IRQ_CODE static void restartSample(sb_mod_channel *c)
{
    sb_mod_tracker_channel *t = trackerPart(c);
    const sb_mod_instrument *in = &sbi_control.currentMod->instrument[c->instrumentIndex];

    if (t->length == INSTRUMENTS_OWN) { /* no sample number since the rules came in */
        t->start = 0;
        t->length = firstPass(in);
    }
    c->sampleData = in->sample;
    c->position = (uint32_t)t->start << 16;
    c->end = t->start + t->length;
    if (t->length == 0) {
        c->position = in->loopLength > 1 ? (uint32_t)in->loopStart << 16 : (uint32_t)t->start << 16;
        c->end = in->loopLength > 1 ? in->loopStart + in->loopLength : t->start;
    }
    /* a sample of one word is none (no click); before the channel's first
     * sample number nothing plays */
    if (in->length <= 2 || t->length == NO_SAMPLE_YET)
        c->end = 0;
}

/* A note: its period in the channel's fine-tune, the sample from the
 * channel's start, the waves from their start unless E4y or E7y keep them
 * or the note is EDy's (the tracker starts a delayed note, ED0's too,
 * without going back to the waves' start). */
IRQ_CODE static void startNote(sb_mod_channel *c, int32_t n, int32_t delayed)
{
    c->noteCode = n;
    c->period = sbi_periodAt(n + trackerPart(c)->fineTune);
    soundPeriod(c, c->period);
    restartSample(c);
    c->delay = 0;
    if (delayed)
        return;
    if (!(c->vibratoWave & 4)) { /* E4y, E7y of 4 and up: the wave goes on */
        c->vibratoPos = 0;
        c->vibratoNeg = 0;
    }
    if (!(c->tremoloWave & 4)) {
        c->tremoloPos = 0;
        c->tremoloNeg = 0;
    }
}

IRQ_CODE static void trigger(sb_mod_channel *c, int32_t s, int32_t n, int32_t delayed)
{
    if (s != 0)
        takeInstrument(c, s);
    if (n != NO_NOTE)
        startNote(c, n, delayed);
}

/* ---- row effects ---- */

/* 4xy and 7xy: each digit that is not 0 replaces its own memory. */
IRQ_CODE static void remember(int32_t param, int32_t *speedOf, int32_t *depthOf)
{
    if (param >> 4)
        *speedOf = param >> 4;
    if (param & 0x0F)
        *depthOf = param & 0x0F;
}

/* The tracker's offset: the start moves on by it, short of the first
 * pass's end; past that nothing is left before the loop. */
IRQ_CODE static void moveStart(sb_mod_tracker_channel *t, int32_t offset)
{
    if (t->length < 0)
        return;
    if (offset < t->length) {
        t->start += offset;
        t->length -= offset;
    } else {
        t->length = 0;
    }
}

/* 9xx (900: the last one): the start moves by the offset, on a row with a
 * note once before the note starts and once after, as the tracker runs its
 * offset twice there; later notes without a sample number start there. */
IRQ_CODE static void sampleOffset(sb_mod_channel *c, sb_mod_tracker_channel *t, int32_t noteStarts)
{
    if (c->param != 0)
        t->sampleOffset = c->param;
    if (noteStarts) {
        moveStart(t, t->sampleOffset * 256);
        startNote(c, c->noteCode, 0);
    }
    moveStart(t, t->sampleOffset * 256);
}

/* Portamento up stops at B-3 (113), down at C-1 (856), in the 12 bits of
 * the period that the 4-channel tracker compares and the sound chip takes:
 * a slide up past period 0 wraps round to the low notes there (127 - 169
 * plays 4054) and goes on up from them.  In the PC trackers' files it goes
 * on, up to period 14 (where the reference replay stops too). */
IRQ_CODE static void slidePeriod(sb_mod_channel *c, int32_t by)
{
    if (pcTrackerFile()) {
        c->period = c->period + by < 14 ? 14 : c->period + by;
    } else {
        c->period = (c->period + by) & 0x0FFF;
        if (by < 0 && c->period < 113)
            c->period = 113;
        if (by > 0 && c->period > 856)
            c->period = 856;
    }
    soundPeriod(c, c->period);
}

/* E1y, E2y, EAy, EBy: once per row, and again on each repeat of it. */
IRQ_CODE static void fineSlide(sb_mod_channel *c, int32_t kind, int32_t lo)
{
    if (kind == 0x1)
        slidePeriod(c, -lo);
    else if (kind == 0x2)
        slidePeriod(c, lo);
    else
        sbi_rowExtended(c, kind, lo);
}

IRQ_CODE static void trackerExtended(sb_mod_channel *c, int32_t noteStarts)
{
    int32_t hi = c->param >> 4, lo = c->param & 0x0F;

    switch (hi) {
    case 0x1:
    case 0x2: fineSlide(c, hi, lo); break;
    case 0x9: /* on tick 0 too, where the row has no note to start */
        c->effect = SB_MOD_RETRIGGER;
        c->count = lo;
        if (lo != 0 && !noteStarts)
            restartSample(c);
        break;
    case 0xC:
        c->effect = SB_MOD_NOTE_CUT;
        c->count = lo;
        if (lo == 0)
            c->volume = 0;
        break;
    case 0x5: /* the channel's fine-tune, for its own row's note too */
        trackerPart(c)->fineTune = lo < 8 ? lo : lo - 16;
        if (noteStarts)
            c->period = sbi_periodAt(c->noteCode + trackerPart(c)->fineTune);
        break;
    case 0xD: break; /* the delayed note is the cell's own business */
    case 0xF: /* the new speed, and at once a step of it */
        trackerPart(c)->funkSpeed = lo;
        invertLoop(c, trackerPart(c));
        break;
    default: sbi_rowExtended(c, hi, lo); break;
    }
}

IRQ_CODE static void trackerRowEffect(sb_mod_channel *c, sb_mod_tracker_channel *t, int32_t e, int32_t n,
                                      int32_t noteStarts)
{
    switch (e) {
    case 0x0:
        if (c->param != 0)
            c->effect = SB_MOD_ARPEGGIO;
        break;
    case 0x3:
    case 0x5: /* 5xy takes a new target too */
        c->effect = e == 3 ? SB_MOD_PORTA_TO_NOTE : SB_MOD_PORTA_VOLUME_SLIDE;
        if (e == 3 && c->param != 0)
            c->portaSpeed = c->param;
        if (n != NO_NOTE) {
            c->portaTarget = sbi_periodAt(n + t->fineTune);
            t->portaDown = c->portaTarget > c->period;
        }
        break;
    case 0x4: c->effect = SB_MOD_VIBRATO; remember(c->param, &c->vibratoSpeed, &c->vibratoDepth); break;
    case 0x7: c->effect = SB_MOD_TREMOLO; remember(c->param, &c->tremoloSpeed, &c->tremoloDepth); break;
    case 0x9: sampleOffset(c, t, noteStarts); break;
    case 0xE: trackerExtended(c, noteStarts); break;
    default: sbi_rowEffect(c, e, n); break;
    }
}

/* One cell in the tracker rules. */
IRQ_CODE void sbi_trackerCell(sb_mod_channel *c, int32_t s, int32_t e, int32_t n)
{
    sb_mod_tracker_channel *t = trackerPart(c);
    int32_t lo = c->param & 0x0F;
    int32_t porta = e == 3 || e == 5;
    int32_t noteDelay = e == 0xE && (c->param >> 4) == 0xD;
    int32_t delayed = noteDelay && lo != 0;
    int32_t noteStarts = n != NO_NOTE && !porta && !delayed;

    c->volume = t->volume;
    c->effect = SB_MOD_NO_EFFECT;
    if (t->nextPeriod != 0) {
        c->period = t->nextPeriod;
        t->nextPeriod = 0;
    }
    t->cellEffect = e == 0xE ? 0xE0 | (c->param >> 4) : e;
    if (delayed) {
        /* EDy: the sample number at once, the note at tick y; at or past
         * the row's ticks never, but what plays takes its period from the
         * next row */
        if (s != 0)
            takeInstrument(c, s);
        t->delayedSample = 0;
        t->delayedNote = n;
        t->delayTick = lo;
        if (lo >= sbi_flow.speed && n != NO_NOTE)
            t->nextPeriod = sbi_periodAt(n + t->fineTune);
    } else {
        t->delayTick = NO_DELAY;
        trigger(c, s, noteStarts ? n : NO_NOTE, noteDelay);
    }
    invertLoop(c, t);
    trackerRowEffect(c, t, e, n, noteStarts);
    t->volume = c->volume;
    soundPeriod(c, c->period); /* the note's own pitch again after last row's vibrato or glissando */
}

/* EEy's repeats of a row: the row's fine slides act again, and its delayed
 * note starts again at its tick. */
IRQ_CODE void sbi_repeatFineSlides(void)
{
    int32_t ch, kind;
    sb_mod_channel *c;

    for (ch = 0; ch < sbi_control.currentMod->numChannels; ch++) {
        c = &sbi_channels.ci[ch];
        invertLoop(c, &sbi_channels.tracker[ch]);
        kind = sbi_channels.tracker[ch].cellEffect;
        if (kind == 0xED && sbi_channels.tracker[ch].delayedNote != NO_NOTE && (c->param & 0x0F) != 0)
            sbi_channels.tracker[ch].delayTick = c->param & 0x0F;
        if (kind != 0xE1 && kind != 0xE2 && kind != 0xEA && kind != 0xEB)
            continue;
        c->volume = sbi_channels.tracker[ch].volume;
        fineSlide(c, kind & 0x0F, c->param & 0x0F);
        sbi_channels.tracker[ch].volume = c->volume;
        soundPeriod(c, c->period);
    }
}

/* A loop's wrap that keeps the overshoot, fraction and all. */
IRQ_CODE uint32_t sbi_wrapKeepingFraction(uint32_t position, int32_t end, const sb_mod_instrument *in)
{
    uint32_t over = position - ((uint32_t)end << 16);

    return ((uint32_t)in->loopStart << 16) + over % ((uint32_t)in->loopLength << 16);
}

/* ---- tick effects ---- */

/* Axy: x before y, as trackers read it. */
IRQ_CODE static void slideVolume(sb_mod_channel *c)
{
    int32_t hi = c->param >> 4, lo = c->param & 0x0F;

    if (hi != 0)
        c->volume = c->volume + hi > MAX_VOLUME ? MAX_VOLUME : c->volume + hi;
    else
        c->volume = c->volume - lo < 0 ? 0 : c->volume - lo;
}

/* 3xx: the way the note found the target, until the period reaches it or
 * passes it, which puts it there and ends the slide (a period slid past the
 * target since then gets there at once). */
IRQ_CODE static void slideToNote(sb_mod_channel *c)
{
    if (c->portaTarget == 0)
        return;
    c->period += trackerPart(c)->portaDown ? c->portaSpeed : -c->portaSpeed;
    if (trackerPart(c)->portaDown ? c->period >= c->portaTarget : c->period <= c->portaTarget) {
        c->period = c->portaTarget;
        c->portaTarget = 0;
    }
    soundPeriod(c, c->period);
}

/* What acts on the note's own period and volume. */
IRQ_CODE static void noteEffect(sb_mod_channel *c)
{
    switch (c->effect) {
    case SB_MOD_PORTA_UP: slidePeriod(c, -c->param); break;
    case SB_MOD_PORTA_DOWN: slidePeriod(c, c->param); break;
    case SB_MOD_PORTA_TO_NOTE: slideToNote(c); break;
    case SB_MOD_NOTE_CUT:
        if (sbi_clock.currentTick == c->count)
            c->volume = 0;
        break;
    case SB_MOD_VOLUME_SLIDE: slideVolume(c); break;
    case SB_MOD_PORTA_VOLUME_SLIDE: slideToNote(c); slideVolume(c); break;
    case SB_MOD_VIBRATO_VOLUME_SLIDE: slideVolume(c); break;
    case SB_MOD_RETRIGGER: /* the sample again, at the period the channel has */
        if (c->count != 0 && sbi_clock.currentTick % c->count == 0)
            restartSample(c);
        break;
    default: break;
    }
}

/* 0xy: x and y semitones above the table's note at or below the period.
 * Past the top note the steps go on as the 4-channel tracker reads its
 * table: one step past it is period 0 (the channel stands still), further
 * ones start again from the lowest note.  The PC trackers go on into the
 * octaves above, at half the periods an octave. */
IRQ_CODE static void arpeggio(sb_mod_channel *c)
{
    int32_t phase = sbi_clock.currentTick % 3;
    int32_t offset = phase == 1 ? c->param >> 4 : phase == 2 ? c->param & 0x0F : 0;
    int32_t fine = trackerPart(c)->fineTune, k = 1;

    if (offset == 0)
        return;
    while (k < 36 && sbi_periodAt(8 * k + fine) > c->period)
        k++;
    k += offset;
    if (k > 36 && pcTrackerFile())
        soundPeriod(c, sbi_periodAt(8 * (k - 12 * ((k - 25) / 12)) + fine) >> ((k - 25) / 12));
    else if (k == 37)
        soundPeriod(c, 0);
    else
        soundPeriod(c, sbi_periodAt(8 * (k > 37 ? k - 37 : k) + fine));
}

/* E4y and E7y's waves at a position of the half-wave: 0 sine, 1 ramp down,
 * 2 and 3 square.  The ramp's value turns with `rampNeg`, the vibrato's
 * half-wave for tremolo too, as the tracker reads it. */
IRQ_CODE static int32_t waveValue(int32_t wave, int32_t pos, int32_t rampNeg)
{
    switch (wave & 3) {
    case 0: return sbi_sineTable[pos];
    case 1: return rampNeg ? 255 - pos * 8 : pos * 8;
    default: return 255;
    }
}

/* The deflection of a wave value at depth `depth`, then the position moves on. */
IRQ_CODE static int32_t waveStep(int32_t *pos, int32_t *neg, int32_t speedOf, int32_t depth, int32_t shift,
                                 int32_t value)
{
    int32_t d = (depth * value) >> shift;

    if (*neg)
        d = -d;
    *pos += speedOf;
    if (*pos > 31) {
        *pos -= 32;
        *neg ^= 1;
    }
    return d;
}

IRQ_CODE static void vibrato(sb_mod_channel *c)
{
    int32_t value = waveValue(c->vibratoWave, c->vibratoPos, c->vibratoNeg);

    soundPeriod(c, c->period + waveStep(&c->vibratoPos, &c->vibratoNeg, c->vibratoSpeed, c->vibratoDepth, 7, value));
}

IRQ_CODE static void tremolo(sb_mod_channel *c)
{
    int32_t value = waveValue(c->tremoloWave, c->tremoloPos, c->vibratoNeg);
    int32_t v = c->volume + waveStep(&c->tremoloPos, &c->tremoloNeg, c->tremoloSpeed, c->tremoloDepth, 6, value);

    c->volume = v < 0 ? 0 : v > MAX_VOLUME ? MAX_VOLUME : v;
}

/* E3y with 3xx or 5xy: the slide sounds at the table's note at or below
 * it, in the channel's fine-tune, the last one for a slide past it. */
IRQ_CODE static void glissando(sb_mod_channel *c)
{
    int32_t fine = trackerPart(c)->fineTune, k = 1;

    if (!c->glissando)
        return;
    while (k < 36 && sbi_periodAt(8 * k + fine) > c->period)
        k++;
    soundPeriod(c, sbi_periodAt(8 * k + fine));
}

/* What changes only the sound of this tick. */
IRQ_CODE static void soundEffect(sb_mod_channel *c)
{
    switch (c->effect) {
    case SB_MOD_PORTA_TO_NOTE:
    case SB_MOD_PORTA_VOLUME_SLIDE: glissando(c); break;
    case SB_MOD_ARPEGGIO: arpeggio(c); break;
    case SB_MOD_VIBRATO:
    case SB_MOD_VIBRATO_VOLUME_SLIDE: vibrato(c); break;
    case SB_MOD_TREMOLO: tremolo(c); break;
    default: break;
    }
}

IRQ_CODE void sbi_trackerTick(void)
{
    int32_t ch;
    sb_mod_channel *c;
    sb_mod_tracker_channel *t;

    for (ch = 0; ch < sbi_control.currentMod->numChannels; ch++) {
        c = &sbi_channels.ci[ch];
        t = &sbi_channels.tracker[ch];
        c->volume = t->volume;
        invertLoop(c, t);
        if (t->delayTick == sbi_clock.currentTick) {
            t->delayTick = NO_DELAY;
            trigger(c, t->delayedSample, t->delayedNote, 1);
        }
        noteEffect(c);
        t->volume = c->volume;
        soundPeriod(c, c->period);
        soundEffect(c);
    }
}
