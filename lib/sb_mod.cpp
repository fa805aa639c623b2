/* MOD music: the module loader, the pattern row decoder, the tick effects,
 * the channel renderer with its tick clock, and player control.  The
 * renderer, the decoder and the effects run inside the block interrupt. */
#include "sb.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "platform.h"

/* ---- shared globals --------------------------------------------------------- */

char sb_mod_error[64];
int32_t sb_mod_active;
int32_t sb_mod_volume;

/* ---- player state (file-local; the information display reads it) --------- */

static sb_mod_channel ci[8];

static sb_mod_file *currentMod;
static int32_t currentOrderIndex;
static int32_t currentPattern;
static int32_t currentRow;
static uint8_t *currentNote;
static int32_t needToJump;
static int32_t indexToJumpTo;
static int32_t rowToJumpTo;
static int32_t patternLoopRow;
static int32_t patternLoopTimes;
static int32_t patternDelay;
static int32_t speed;
static int32_t tickHz;
static int32_t currentTick;
static int32_t bytesLeft;
static uint32_t magic;
static int32_t mainCount;
/* 1 once the player has stopped itself at the song's end, so that a
 * resume cannot decode past it; cleared by sb_mod_play. */
static int32_t songEnded;

#define NO_NOTE 0xFFF
#define PERIOD_COUNT 296
#define ROWS_PER_PATTERN 64
#define ORDER_ENTRIES 128
#define MAX_VOLUME 64

/* Periods in eighths of a semitone: entry 8k is semitone k (1..36, C-1 to
 * B-3) at fine-tune 0; the entries around them serve fine-tunes -8..7.
 * Kept as they are, bumps and repeats included. */
static const int32_t frequency[PERIOD_COUNT] = {
    907, 900, 894, 887, 881, 875, 868, 862,
    856, 850, 844, 838, 832, 826, 820, 814,
    808, 802, 796, 791, 785, 779, 774, 768,
    762, 757, 752, 746, 741, 736, 730, 725,
    720, 715, 709, 704, 699, 694, 689, 684,
    678, 675, 670, 665, 660, 655, 651, 646,
    640, 636, 632, 628, 623, 619, 614, 610,
    604, 601, 597, 592, 588, 584, 580, 575,
    570, 567, 563, 559, 555, 551, 547, 543,
    538, 535, 532, 528, 524, 520, 516, 513,
    508, 505, 502, 498, 494, 491, 487, 484,
    480, 477, 474, 470, 467, 463, 460, 457,
    453, 450, 447, 444, 441, 437, 434, 431,
    428, 425, 422, 419, 416, 413, 410, 407,
    404, 401, 398, 395, 392, 390, 387, 384,
    381, 379, 376, 373, 370, 368, 365, 363,
    360, 357, 355, 352, 350, 347, 345, 342,
    339, 337, 335, 332, 330, 328, 325, 323,
    320, 318, 316, 314, 312, 309, 307, 305,
    302, 300, 298, 296, 294, 292, 290, 288,
    285, 284, 282, 280, 278, 276, 274, 272,
    269, 268, 266, 264, 262, 260, 258, 256,
    254, 253, 251, 249, 247, 245, 244, 242,
    240, 238, 237, 235, 233, 232, 230, 228,
    226, 225, 223, 222, 220, 219, 217, 216,
    214, 212, 211, 209, 208, 206, 205, 203,
    202, 200, 199, 198, 196, 195, 193, 192,
    190, 189, 188, 187, 185, 184, 183, 181,
    180, 179, 177, 176, 175, 174, 172, 171,
    170, 169, 167, 166, 165, 164, 163, 161,
    160, 159, 158, 157, 156, 155, 154, 152,
    151, 150, 149, 148, 147, 146, 145, 144,
    143, 142, 141, 140, 139, 138, 137, 136,
    135, 134, 133, 132, 131, 130, 129, 128,
    127, 126, 125, 125, 123, 123, 122, 121,
    120, 119, 118, 118, 117, 116, 115, 114,
    113, 113, 112, 111, 110, 109, 109, 108,
};

/* Half a sine wave, peak 255: entry k is floor(255 * sin(k * pi / 32)).
 * Vibrato and tremolo take their sign from the channel's half-wave flag. */
static const int32_t sineTable[32] = {
    0,   24,  49,  74,  97,  120, 141, 161, 180, 197, 212, 224, 235, 244, 250, 253,
    255, 253, 250, 244, 235, 224, 212, 197, 180, 161, 141, 120, 97,  74,  49,  24,
};

/* ---- interrupt-time code ---------------------------------------------------
 * Everything the block interrupt runs of this unit lies in a section of its
 * own, between the two markers; the lock operation locks the whole section,
 * so the span holds however the compiler orders the functions inside it.
 * Integer arithmetic only; nothing allocates, prints or waits. */

#define IRQ_CODE __attribute__((section("sb_irq_text_sb_mod"), noinline, used))
extern "C" char __start_sb_irq_text_sb_mod[];
extern "C" char __stop_sb_irq_text_sb_mod[];

IRQ_CODE static void topOfFunctions(void) {}

/* Counter 2 of the interval timer, counting down from 65536 in mode 0. */
IRQ_CODE static void timerOn(void)
{
    port_write_byte(0x43, 0xB0);
    port_write_byte(0x42, 0x00);
    port_write_byte(0x42, 0x00);
}

/* Timer ticks since timerOn, modulo 65536. */
IRQ_CODE static int32_t timerOff(void)
{
    int32_t low, high;

    port_write_byte(0x43, 0x80); /* latch counter 2 */
    low = port_read_byte(0x42);
    high = port_read_byte(0x42);
    return (65536 - (low + 256 * high)) & 0xFFFF;
}

/* step = magic / period.  A period of 0 or below (fine slides and deep
 * vibrato can get there) has no pitch: the channel then stands still. */
IRQ_CODE static void setStep(sb_mod_channel *c)
{
    c->step = c->period > 0 ? magic / (uint32_t)c->period : 0;
}

/* The period of a note code plus an offset in eighths of a semitone, the
 * index held inside the table (a high note with a large arpeggio offset,
 * or no note yet with a negative fine-tune, would fall outside it). */
IRQ_CODE static int32_t periodAt(int32_t index)
{
    if (index < 0)
        index = 0;
    if (index > PERIOD_COUNT - 1)
        index = PERIOD_COUNT - 1;
    return frequency[index];
}

IRQ_CODE static int32_t fineTuneOf(const sb_mod_channel *c)
{
    return currentMod->instrument[c->instrumentIndex].fineTune;
}

/* ---- row decoder ---- */

/* Extended effects Exy, at row time. */
IRQ_CODE static void rowExtended(sb_mod_channel *c, int32_t hi, int32_t lo)
{
    switch (hi) {
    case 0x1: c->period -= lo; setStep(c); break;
    case 0x2: c->period += lo; setStep(c); break;
    case 0x3: c->glissando = lo; break;
    case 0x4: c->vibratoWave = lo; break;
    case 0x5: /* a signed nibble, as the loader stores fine-tunes */
        currentMod->instrument[c->instrumentIndex].fineTune = (int8_t)(lo < 8 ? lo : lo - 16);
        break;
    case 0x6:
        if (lo == 0) {
            patternLoopRow = currentRow;
        } else {
            patternLoopTimes = patternLoopTimes == 0 ? lo : patternLoopTimes - 1;
            if (patternLoopTimes > 0) {
                needToJump = 1;
                rowToJumpTo = patternLoopRow;
                indexToJumpTo = currentOrderIndex;
            }
        }
        break;
    case 0x7: c->tremoloWave = lo; break;
    case 0x9: c->effect = 10; c->count = lo; break;
    case 0xA: c->volume = c->volume + lo > MAX_VOLUME ? MAX_VOLUME : c->volume + lo; break;
    case 0xB: c->volume = c->volume - lo < 0 ? 0 : c->volume - lo; break;
    case 0xC: c->effect = 4; c->count = lo; break;
    case 0xD: c->delay = lo; break;
    case 0xE: patternDelay = lo; break;
    default: break; /* E0y, E8y, EFy: nothing */
    }
}

/* Row-time part of effect e; n is the cell's note code. */
IRQ_CODE static void rowEffect(sb_mod_channel *c, int32_t e, int32_t n)
{
    int32_t hi = c->param >> 4;
    int32_t lo = c->param & 0x0F;
    int32_t row;

    switch (e) {
    case 0x0:
        if (c->effect == -1 && c->param != 0) {
            c->effect = 0;
            c->count = 1;
        }
        break;
    case 0x1: c->effect = 1; break;
    case 0x2: c->effect = 2; break;
    case 0x3:
        c->effect = 3;
        if (c->param != 0)
            c->portaSpeed = c->param;
        if (n != NO_NOTE)
            c->portaTarget = periodAt(n + fineTuneOf(c));
        break;
    case 0x4:
        c->effect = 6;
        if (c->param != 0) {
            c->vibratoSpeed = hi;
            c->vibratoDepth = lo;
        }
        break;
    case 0x5: c->effect = 7; break;
    case 0x6: c->effect = 8; break;
    case 0x7:
        c->effect = 9;
        if (c->param != 0) {
            c->tremoloSpeed = hi;
            c->tremoloDepth = lo;
        }
        break;
    case 0x9:
        c->position = c->param * 256 < c->end ? (uint32_t)c->param << 24 : 0;
        break;
    case 0xA: c->effect = 5; break;
    case 0xB:
        needToJump = 1;
        rowToJumpTo = 0;
        indexToJumpTo = c->param < currentMod->songLength ? c->param : currentMod->songLength - 1;
        if (indexToJumpTo < 0) /* a song of length 0 has no last order */
            indexToJumpTo = 0;
        break;
    case 0xC: c->volume = c->param > MAX_VOLUME ? MAX_VOLUME : c->param; break;
    case 0xD:
        needToJump = 1;
        indexToJumpTo = currentOrderIndex + 1;
        row = hi * 10 + lo; /* digits above 9 count with their value */
        rowToJumpTo = row > 63 ? 0 : row;
        if (indexToJumpTo >= currentMod->songLength) {
            sb_mod_active = 0;
            songEnded = 1;
        }
        break;
    case 0xE: rowExtended(c, hi, lo); break;
    case 0xF:
        if (c->param <= 31)
            speed = c->param;
        else
            tickHz = c->param * 2 / 5;
        break;
    default: break; /* 8xx: nothing */
    }
}

IRQ_CODE static uint8_t *patternStart(int32_t pattern)
{
    return currentMod->patternBuffer + pattern * currentMod->numChannels * 256;
}

/* Decodes the row at currentNote into the channels. */
IRQ_CODE static void parseRow(void)
{
    int32_t ch, s, e, n;
    sb_mod_channel *c;
    const sb_mod_instrument *in;

    if (needToJump) {
        needToJump = 0;
        currentOrderIndex = indexToJumpTo;
        currentPattern = currentMod->order[currentOrderIndex];
        currentNote = patternStart(currentPattern) + rowToJumpTo * currentMod->numChannels * 4;
        currentRow = rowToJumpTo;
    }

    for (ch = 0; ch < currentMod->numChannels; ch++) {
        c = &ci[ch];
        s = currentNote[0];
        e = currentNote[1] >> 4;
        n = ((currentNote[1] & 0x0F) << 8) | currentNote[2];
        c->param = currentNote[3];

        if (s != 0 && e != 3 && e != 5) {
            c->effect = -1;
            c->instrumentIndex = s - 1;
            in = &currentMod->instrument[c->instrumentIndex];
            c->sampleData = in->sample;
            c->end = in->length;
            c->volume = in->volume;
            c->position = 0;
        }
        if (n != NO_NOTE && e != 3 && e != 5) {
            c->effect = -1;
            c->noteCode = n;
            c->period = periodAt(n + fineTuneOf(c));
            setStep(c);
            c->vibratoPos = 0;
            c->vibratoNeg = 0;
            c->tremoloPos = 0;
            c->tremoloNeg = 0;
        }
        rowEffect(c, e, n);
        currentNote += 4;
    }
    currentRow++;
}

/* After each row: past the pattern's last row, on to the next order entry,
 * or the end of the song. */
IRQ_CODE static void endOfPattern(void)
{
    if (currentRow != ROWS_PER_PATTERN)
        return;
    currentOrderIndex++;
    if (currentOrderIndex < currentMod->songLength || needToJump) {
        /* With a jump pending, the jump replaces this position before the
         * next cell is read; past the order list there is nothing to read. */
        if (currentOrderIndex < ORDER_ENTRIES) {
            currentPattern = currentMod->order[currentOrderIndex];
            currentNote = patternStart(currentPattern);
        }
        currentRow = 0;
    } else {
        sb_mod_active = 0;
        songEnded = 1;
    }
}

/* ---- tick effects ---- */

IRQ_CODE static void tickVolumeSlide(sb_mod_channel *c, int32_t hi, int32_t lo)
{
    if (hi != 0 && lo == 0)
        c->volume = c->volume + hi > MAX_VOLUME ? MAX_VOLUME : c->volume + hi;
    else if (hi == 0 && lo != 0)
        c->volume = c->volume - lo < 0 ? 0 : c->volume - lo;
}

IRQ_CODE static void tickPortaToNote(sb_mod_channel *c)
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
    setStep(c);
}

/* Adds to the period the previous tick left, not to a fixed centre. */
IRQ_CODE static void tickVibrato(sb_mod_channel *c)
{
    int32_t d = (c->vibratoDepth * sineTable[c->vibratoPos]) >> 7;

    c->period += c->vibratoNeg ? d : -d;
    setStep(c);
    c->vibratoPos += c->vibratoSpeed;
    if (c->vibratoPos > 31) {
        c->vibratoPos -= 32;
        c->vibratoNeg ^= 1;
    }
}

IRQ_CODE static void tickTremolo(sb_mod_channel *c)
{
    int32_t d = (c->tremoloDepth * sineTable[c->tremoloPos]) >> 6;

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

    c->period = periodAt(c->noteCode + offset + fineTuneOf(c));
    if (c->period != 0)
        setStep(c);
    c->count++;
    if (c->count > 2)
        c->count = 0;
}

IRQ_CODE void updateEffects(void)
{
    int32_t ch, hi, lo;
    sb_mod_channel *c;

    for (ch = 0; ch < currentMod->numChannels; ch++) {
        c = &ci[ch];
        if (c->delay > 0)
            c->delay--;
        hi = c->param >> 4;
        lo = c->param & 0x0F;
        switch (c->effect) {
        case 0: tickArpeggio(c, hi, lo); break;
        case 1: /* stops at 54, below the table's smallest period, as intended */
            c->period -= c->param;
            if (c->period < 54)
                c->period = 54;
            setStep(c);
            break;
        case 2: /* stops at 1800, above the table's largest period, as intended */
            c->period += c->param;
            if (c->period > 1800)
                c->period = 1800;
            setStep(c);
            break;
        case 3: tickPortaToNote(c); break;
        case 4:
            if (c->count > 0)
                c->count--;
            else
                c->volume = 0;
            break;
        case 5: tickVolumeSlide(c, hi, lo); break;
        case 6: tickVibrato(c); break;
        case 7: tickPortaToNote(c); tickVolumeSlide(c, hi, lo); break;
        case 8: tickVibrato(c); tickVolumeSlide(c, hi, lo); break;
        case 9: tickTremolo(c); break;
        case 10:
            if (c->count != 0 && currentTick % c->count == 0)
                c->position = 0;
            break;
        default: break; /* -1 or unknown: none */
        }
    }
}

/* ---- renderer ---- */

/* Adds n frames of a sample into acc, the read position in 16.16. */
IRQ_CODE static uint32_t addFrames(int32_t *acc, int32_t n, const int32_t *row, const int8_t *data,
                                   uint32_t position, uint32_t step, int32_t shift)
{
    int32_t j;

#pragma GCC unroll 4
    for (j = 0; j < n; j++) {
        acc[j] += row[(uint8_t)data[position >> 16]] >> shift;
        position += step;
    }
    return position;
}

/* Frames from a position below end << 16 until the step reaches the end
 * (the frame that gets there included), at most `limit`.  Where the last of
 * them carries the position round 2^32 instead, the index is small again
 * and the caller's test of the end simply finds it not reached. */
IRQ_CODE static int32_t framesToEnd(uint32_t position, uint32_t step, int32_t end, int32_t limit)
{
    uint64_t threshold, frames;

    if (step == 0 || end > 0xFFFF)
        return limit; /* the 16-bit index never gets there */
    threshold = (uint64_t)end << 16;
    if (position + (uint64_t)step * (uint32_t)limit < threshold)
        return limit; /* the common case, without a division */
    frames = (threshold - position + step - 1) / step;
    return frames < (uint64_t)limit ? (int32_t)frames : limit;
}

/* Adds frames [from, to) of channel c into acc, shifted right by shift.
 * The integer index is the upper half of the 16.16 position: the pass runs
 * on a copy of the position and stores it back, index included, at the end. */
IRQ_CODE static void renderChannel(sb_mod_channel *c, int32_t *acc, int32_t from, int32_t to,
                                   int32_t shift)
{
    const int32_t *row;
    const sb_mod_instrument *in;
    const int8_t *data;
    uint32_t position, step;
    int32_t end, j, run;

    if (c->volume == 0 || c->delay != 0 || *c->index >= c->end)
        return;
    row = sb_multTable[c->volume - 1];
    in = &currentMod->instrument[c->instrumentIndex];
    data = c->sampleData;
    position = c->position;
    step = c->step;
    end = c->end;
    for (j = from; j < to;) {
        run = framesToEnd(position, step, end, to - j);
        position = addFrames(acc + j, run, row, data, position, step, shift);
        j += run;
        if ((int32_t)(position >> 16) >= end) {
            if (in->loopLength <= 1)
                break; /* stays past its end, silent until a trigger */
            /* the fraction and the overshoot are dropped at each wrap */
            position = (uint32_t)in->loopStart << 16;
            end = in->loopStart + in->loopLength;
        }
    }
    c->position = position;
    c->end = end;
}

/* Stereo: 4 channels go left, right, right, left; otherwise the first half
 * left and the rest right.  Mono: every channel into the mono sums. */
IRQ_CODE static void renderAll(int32_t from, int32_t to, int stereo)
{
    int32_t ch, n = currentMod->numChannels;
    int32_t shift = sb_mod_volume;
    int32_t *acc;

    if (from >= to)
        return;
    /* a shift count the hardware can apply */
    if (shift < 0)
        shift = 0;
    if (shift > 31)
        shift = 31;
    for (ch = 0; ch < n; ch++) {
        if (!stereo)
            acc = sb_mixing_buffer;
        else if (n == 4)
            acc = (ch == 0 || ch == 3) ? sb_left_buffer : sb_right_buffer;
        else
            acc = ch < n / 2 ? sb_left_buffer : sb_right_buffer;
        renderChannel(&ci[ch], acc, from, to, shift);
    }
}

/* One block, with the tick that falls inside it at its exact frame. */
IRQ_CODE static int32_t renderBlock(int stereo)
{
    int32_t elapsed, split;

    timerOn();
    if (bytesLeft > SB_BLOCK_FRAMES) {
        renderAll(0, SB_BLOCK_FRAMES, stereo);
        bytesLeft -= SB_BLOCK_FRAMES;
    } else {
        split = bytesLeft;
        renderAll(0, split, stereo);
        if (currentTick < speed) {
            updateEffects();
        } else {
            if (patternDelay != 0) {
                patternDelay--;
            } else {
                parseRow();
                endOfPattern();
            }
            currentTick = 0;
        }
        bytesLeft = sb_sample_frequency / tickHz;
        currentTick++;
        renderAll(split, SB_BLOCK_FRAMES, stereo);
        bytesLeft -= SB_BLOCK_FRAMES - split;
    }
    elapsed = timerOff();
    /* a count read as unsigned 32 bits: it wraps there, never overflows */
    mainCount = (int32_t)((uint32_t)mainCount + (uint32_t)elapsed);
    return elapsed;
}

IRQ_CODE int32_t sb_mod_parse_file(void)
{
    return renderBlock(1);
}

IRQ_CODE int32_t sb_mod_parse_file_mono(void)
{
    return renderBlock(0);
}

IRQ_CODE static void bottomOfFunctions(void) {}

/* ---- loader (foreground) ------------------------------------------------------ */

static void setError(const char *message)
{
    strncpy(sb_mod_error, message, sizeof sb_mod_error - 1);
    sb_mod_error[sizeof sb_mod_error - 1] = 0;
}

/* A big-endian word count as a byte count, modulo 65536.  At the end of the
 * file each byte reads as 255, so the result is 0xFFFE. */
static uint16_t readHiLoWord(FILE *f)
{
    unsigned high = (unsigned char)fgetc(f);
    unsigned low = (unsigned char)fgetc(f);

    return (uint16_t)(((high << 8) | low) << 1);
}

/* A single header byte; 255 at the end of the file. */
static uint8_t readByte(FILE *f)
{
    return (uint8_t)fgetc(f);
}

/* Reads up to `size` bytes; what the file does not supply reads as zeros. */
static void readZeroFilled(void *to, size_t size, FILE *f)
{
    size_t got = fread(to, 1, size, f);

    memset((char *)to + got, 0, size - got);
}

struct KnownSignature {
    char id[4];
    int32_t numChannels;
};

static const KnownSignature knownSignatures[] = {
    {{'M', '.', 'K', '.'}, 4}, {{'F', 'L', 'T', '4'}, 4}, {{'M', '!', 'K', '!'}, 4},
    {{'6', 'C', 'H', 'N'}, 6}, {{'8', 'C', 'H', 'N'}, 8},
};

/* The 36 periods the file's notes are matched against, C-1 to B-3. */
static const int32_t notePeriods[36] = {
    856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453,
    428, 404, 381, 360, 339, 320, 302, 285, 269, 254, 240, 226,
    214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120, 113,
};

static int32_t noteCodeOf(int32_t period)
{
    int32_t k;

    for (k = 0; k < 36; k++)
        if (period > notePeriods[k] - 2 && period < notePeriods[k] + 2)
            return 8 * (k + 1);
    return NO_NOTE;
}

static void readInstrument(sb_mod_instrument *in, FILE *f)
{
    uint8_t fineTune, volume;

    readZeroFilled(in->name, sizeof in->name, f);
    in->name[21] = 0;
    in->length = readHiLoWord(f);
    /* the low four bits as a signed nibble; the high bits are unused */
    fineTune = readByte(f) & 0x0F;
    in->fineTune = (int8_t)(fineTune < 8 ? fineTune : fineTune - 16);
    /* limited here so that no volume above 64 ever reaches the table */
    volume = readByte(f);
    in->volume = volume > MAX_VOLUME ? MAX_VOLUME : volume;
    in->loopStart = readHiLoWord(f);
    in->loopLength = readHiLoWord(f);
    if (in->loopLength == 2)
        in->loopLength = 0;
    if (in->loopStart + in->loopLength > in->length) {
        if (in->loopLength <= in->length) {
            in->loopStart = (uint16_t)(in->length - in->loopLength);
        } else {
            in->loopLength = in->length;
            in->loopStart = 0;
        }
    }
}

/* Rewrites every cell from the file's layout into the converted one.  A
 * sample number above the module's instruments becomes 0, no instrument. */
static void convertPatterns(sb_mod_file *mod, int32_t cells)
{
    uint8_t *p = mod->patternBuffer;
    int32_t i, sample, period, effect, note;

    for (i = 0; i < cells; i++, p += 4) {
        sample = (p[0] & 0xF0) | (p[2] >> 4);
        period = ((p[0] & 0x0F) << 8) | p[1];
        effect = p[2] & 0x0F;
        note = noteCodeOf(period);
        if (sample > mod->numInstruments)
            sample = 0;
        p[0] = (uint8_t)sample;
        p[1] = (uint8_t)((effect << 4) | (note >> 8));
        p[2] = (uint8_t)(note & 0xFF);
    }
}

static void freeSamples(sb_mod_file *mod, int32_t count)
{
    int32_t i;

    for (i = count - 1; i >= 0; i--)
        free(mod->instrument[i].sample);
}

static sb_mod_file *failLoad(sb_mod_file *mod, FILE *f, const char *message)
{
    setError(message);
    if (f)
        fclose(f);
    if (mod) {
        free(mod->patternBuffer);
        free(mod->instrument);
        free(mod);
    }
    return NULL;
}

sb_mod_file *sb_load_mod_file(const char *fileName)
{
    sb_mod_file *mod;
    FILE *f;
    char check[4];
    int32_t i, patterns, size;
    size_t k;
    sb_mod_instrument *in;

    mod = (sb_mod_file *)calloc(1, sizeof *mod);
    if (!mod)
        return failLoad(NULL, NULL, "Out of memory!");
    if (_go32_dpmi_lock_data(mod, sizeof *mod) != 0)
        return failLoad(mod, NULL, "Could not lock appropriate memory (sb_mod_file)");
    f = fopen(fileName, "rb");
    if (!f)
        return failLoad(mod, NULL, "File not found!");

    fseek(f, 1080, SEEK_SET);
    readZeroFilled(mod->id, 4, f);
    fseek(f, 0, SEEK_SET);
    mod->numInstruments = 15;
    mod->numChannels = 4;
    for (k = 0; k < sizeof knownSignatures / sizeof knownSignatures[0]; k++) {
        if (memcmp(mod->id, knownSignatures[k].id, 4) == 0) {
            mod->numInstruments = 31;
            mod->numChannels = knownSignatures[k].numChannels;
            break;
        }
    }

    mod->instrument = (sb_mod_instrument *)calloc(mod->numInstruments, sizeof *mod->instrument);
    if (!mod->instrument)
        return failLoad(mod, f, "Out of memory!");
    if (_go32_dpmi_lock_data(mod->instrument, mod->numInstruments * sizeof *mod->instrument) != 0)
        return failLoad(mod, f, "Could not lock appropriate memory (mod->instrument)");

    readZeroFilled(mod->name, sizeof mod->name, f);
    for (i = 0; i < mod->numInstruments; i++)
        readInstrument(&mod->instrument[i], f);

    mod->songLength = readByte(f);
    if (mod->songLength > ORDER_ENTRIES)
        return failLoad(mod, f, "Bad .MOD file!");
    mod->restartByte = readByte(f);
    readZeroFilled(mod->order, sizeof mod->order, f);
    if (mod->numInstruments == 31) {
        readZeroFilled(check, 4, f);
        if (memcmp(check, mod->id, 4) != 0)
            return failLoad(mod, f, "Bad .MOD file!");
    }

    /* every entry counts, also those past the song length */
    patterns = 0;
    for (i = 0; i < ORDER_ENTRIES; i++)
        if (mod->order[i] > patterns)
            patterns = mod->order[i];
    patterns++;

    size = patterns * mod->numChannels * 256;
    mod->patternBuffer = (uint8_t *)malloc(size);
    if (!mod->patternBuffer)
        return failLoad(mod, f, "Out of memory!");
    if (_go32_dpmi_lock_data(mod->patternBuffer, size) != 0)
        return failLoad(mod, f, "Could not lock appropriate memory (mod->patternBuffer)");
    readZeroFilled(mod->patternBuffer, size, f);
    convertPatterns(mod, size / 4);

    for (i = 0; i < mod->numInstruments; i++) {
        in = &mod->instrument[i];
        /* a zero-length instrument still gets its own (empty) block */
        in->sample = (int8_t *)malloc(in->length ? in->length : 1);
        if (!in->sample) {
            freeSamples(mod, i);
            return failLoad(mod, f, "Out of memory!");
        }
        if (_go32_dpmi_lock_data(in->sample, in->length) != 0) {
            freeSamples(mod, i + 1);
            return failLoad(mod, f, "Could not lock appropriate memory (mod->instrument.sample)");
        }
        readZeroFilled(in->sample, in->length, f);
    }

    fclose(f);
    return mod;
}

void sb_free_mod_file(sb_mod_file *mod)
{
    int32_t i;

    for (i = 0; i < mod->numInstruments; i++)
        free(mod->instrument[i].sample);
    free(mod->instrument);
    free(mod->patternBuffer);
    free(mod);
}

/* ---- player control (foreground) ---------------------------------------------- */

/* Keeps the compiler from moving stores across it, nor dropping the flag's
 * clear as a store that the later set makes dead: the block interrupt may
 * come between any two instructions. */
#define STORE_BARRIER() __asm__ __volatile__("" ::: "memory")

void sb_mod_initialize_player(void)
{
    tickHz = 50;
    sb_mod_volume = 7;
    sb_mod_active = 0;
    magic = (uint32_t)(3579545.25 / sb_sample_frequency * 65536.0);
}

void sb_mod_play(sb_mod_file *mod)
{
    int ch;
    sb_mod_channel *c;

    if (!mod)
        return;
    sb_mod_active = 0;
    STORE_BARRIER();
    speed = 6;
    currentTick = 6;
    currentMod = mod;
    currentOrderIndex = 0;
    currentPattern = mod->order[0];
    currentNote = mod->patternBuffer + currentPattern * mod->numChannels * 256;
    currentRow = 0;
    bytesLeft = 0;
    for (ch = 0; ch < 8; ch++) {
        c = &ci[ch];
        c->position = 0x10000; /* index 1, past end 0: silent until a sample */
        c->end = 0;
        /* the integer half of the 16.16 position */
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
        c->index = (sb_alias_uint16 *)&c->position;
#else
        c->index = (sb_alias_uint16 *)&c->position + 1;
#endif
        c->delay = 0;
        c->glissando = 0;
        c->vibratoWave = 0;
        c->tremoloWave = 0;
        c->param = 0;
        c->noteCode = 0;
        c->effect = -1;
        c->period = 0xFFF;
        /* the previous module may have had more instruments */
        c->instrumentIndex = 0;
    }
    needToJump = 0;
    patternLoopTimes = 0;
    patternDelay = 0;
    songEnded = 0;
    STORE_BARRIER();
    sb_mod_active = 1;
}

void sb_mod_pause(void)
{
    sb_mod_active = 0;
}

void sb_mod_resume(void)
{
    /* nothing to go on with before a play, or past the song's end */
    if (currentMod && !songEnded)
        sb_mod_active = 1;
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
        {&currentPattern, 4},
        {&currentRow, 4},
        {&tickHz, 4},
        {&speed, 4},
        {&currentTick, 4},
        {&currentOrderIndex, 4},
        {&currentNote, sizeof currentNote},
        {&currentMod, sizeof currentMod},
        {&bytesLeft, 4},
        {&needToJump, 4},
        {&rowToJumpTo, 4},
        {&indexToJumpTo, 4},
        {&patternLoopRow, 4},
        {&patternLoopTimes, 4},
        {&patternDelay, 4},
        {&mainCount, 4},
        {&songEnded, 4},
        {frequency, sizeof frequency},
        {sineTable, sizeof sineTable},
    };
    size_t i;
    char *codeStart = __start_sb_irq_text_sb_mod;
    unsigned long codeSize = (unsigned long)(__stop_sb_irq_text_sb_mod - codeStart);

    /* The markers lie inside the section; referring to them keeps them. */
    (void)&topOfFunctions;
    (void)&bottomOfFunctions;
    for (i = 0; i < sizeof regions / sizeof regions[0]; i++)
        if (_go32_dpmi_lock_data(regions[i].address, regions[i].size) != 0)
            return 0;
    if (_go32_dpmi_lock_code(codeStart, codeSize) != 0)
        return 0;
    return 1;
}

/* ---- queries (foreground) ------------------------------------------------------ */

int sb_mod_get_position(sb_mod_position *position)
{
    if (!currentMod)
        return 0;
    position->orderIndex = currentOrderIndex;
    position->pattern = currentPattern;
    position->row = currentRow;
    position->tick = currentTick;
    position->speed = speed;
    position->tickHz = tickHz;
    position->ended = songEnded;
    return 1;
}

int sb_mod_get_channel(int channel, sb_mod_channel *copy)
{
    if (channel < 0 || channel > 7)
        return 0;
    *copy = ci[channel];
    return 1;
}

/* ---- module information display ------------------------------------------------
 * sb_mod_show_info and its helper pprintf belong here.  They read the
 * file-local player state above: currentMod, ci, currentOrderIndex,
 * currentPattern, currentRow and mainCount.  pprintf is interrupt-time code
 * in name only; give it IRQ_CODE to keep it inside the locked span. */

#include <chrono>
#include <thread>

#define SCREEN_ADDRESS 0xB8000
#define SCREEN_COLUMNS 80
#define SCREEN_BYTES (80 * 25 * 2)
#define REFRESHES_PER_FIGURE 200
#define EFFECT_NAME_LENGTH 25

/* Effect names by code, each 25 characters so that it covers the last one;
 * codes 4 (note cut has no name) and those past 10 show blanks. */
static const char effectNames[11][EFFECT_NAME_LENGTH + 1] = {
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
    if (effect < 0 || effect > 10 || (effect == 0 && param == 0))
        return noEffectName;
    return effectNames[effect];
}

/* One channel row: every field after the channel number, in column order.
 * The fields are read once each, as whole values; the block interrupt may
 * change them in between. */
static void showChannel(const sb_mod_file *mod, int32_t ch)
{
    const volatile sb_mod_channel *c = &ci[ch];
    char text[32];
    int32_t instrument = c->instrumentIndex;
    int32_t effect, param;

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
    effect = c->effect;
    param = c->param;
    pprintf(effectName(effect, param), 40, 4 + ch);
    snprintf(text, sizeof text, "%-2x", (unsigned)param);
    pprintf(text, 66, 4 + ch);
}

/* The renderer's timer ticks since the figure was last cleared, as a
 * percentage of 400 block periods (see waitForRefresh). */
static void showOverhead(void)
{
    char text[32];
    uint32_t count = (uint32_t) * (volatile int32_t *)&mainCount;

    snprintf(text, sizeof text, "%.2f%%  ", count * 0.9218 / 9600.0 * sb_sample_frequency / 11000.0);
    pprintf(text, 26, 15);
    *(volatile int32_t *)&mainCount = 0;
}

/* While the driver runs, the refreshes are paced to one every two output
 * blocks, so that 200 of them span the 400 block periods that the overhead
 * figure's constants stand for (100 * mainCount / (400 * 24 /
 * sb_sample_frequency seconds of timer ticks)), and the loop leaves the
 * processor to others in between.  The schedule is absolute: a refresh that
 * comes late (after a kbhit that waited) is followed at once by the next,
 * so each figure still covers 400 block periods.  Without the driver there
 * are no blocks to pace by, and the loop runs unpaced. */
static void waitForRefresh(std::chrono::steady_clock::time_point *next)
{
    std::chrono::microseconds period;
    std::chrono::steady_clock::time_point now;

    if (!sb_driver_installed || sb_sample_frequency <= 0)
        return;
    period = std::chrono::microseconds(2LL * SB_BLOCK_FRAMES * 1000000 / sb_sample_frequency);
    now = std::chrono::steady_clock::now();
    /* more than a figure behind (the program was stopped): start afresh */
    if (now - *next > REFRESHES_PER_FIGURE * period)
        *next = now;
    *next += period;
    std::this_thread::sleep_until(*next);
}

void sb_mod_show_info(void)
{
    sb_mod_file *mod = currentMod;
    char text[96];
    int32_t ch, refresh;
    std::chrono::steady_clock::time_point next;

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

    next = std::chrono::steady_clock::now();
    for (;;) {
        for (refresh = 0; refresh < REFRESHES_PER_FIGURE; refresh++) {
            waitForRefresh(&next);
            for (ch = 0; ch < mod->numChannels; ch++)
                showChannel(mod, ch);
            snprintf(text, sizeof text, "Index: %d       Pattern: %d        Row: %d  ",
                     (int)*(volatile int32_t *)&currentOrderIndex, (int)*(volatile int32_t *)&currentPattern,
                     (int)*(volatile int32_t *)&currentRow);
            pprintf(text, 0, 13);
        }
        showOverhead();
        /* a key is noticed only here, and left for the application */
        if (kbhit())
            return;
    }
}
