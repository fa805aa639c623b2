/* MOD player: the tick clock and the channel renderer.  Each output block
 * is rendered with the tick that falls inside it at its exact frame; the
 * block's time is measured on counter 2 of the interval timer. */
#include "mod_internal.h"

#include "pc.h"


/* The helpers below are inlined into renderChannel, and so lie in its
 * section. */

/* Adds n frames of a sample into acc through a row of the shifted volume
 * table, the read position in 16.16. */
SB_PC_HELPER uint32_t addFrames(int32_t *acc, int32_t n, const int32_t *row, const int8_t *data,
                                uint32_t position, uint32_t step)
{
    int32_t j;

#pragma GCC unroll 4
    for (j = 0; j < n; j++) {
        acc[j] += row[(uint8_t)data[position >> 16]];
        position += step;
    }
    return position;
}

/* The same for a whole block, the common pass, unrolled throughout. */
SB_PC_HELPER uint32_t addBlock(int32_t *acc, const int32_t *row, const int8_t *data, uint32_t position,
                               uint32_t step)
{
    int32_t j;

#pragma GCC unroll 24
    for (j = 0; j < SB_BLOCK_FRAMES; j++) {
        acc[j] += row[(uint8_t)data[position >> 16]];
        position += step;
    }
    return position;
}

/* Frames from a position below end << 16 until the step reaches the end
 * (the frame that gets there included), at most `limit`; `reached` tells
 * whether the end comes within them.  The last of them may carry the
 * 32-bit position round 2^32: the end is told by the distance moved, not
 * by the index it lands on. */
SB_PC_HELPER int32_t framesToEnd(uint32_t position, uint32_t step, int32_t end, int32_t limit, int32_t *reached)
{
    uint64_t threshold, frames;

    *reached = 0;
    if (step == 0 || end > 0xFFFF)
        return limit; /* the 16-bit index never gets there */
    threshold = (uint64_t)end << 16;
    if (position + (uint64_t)step * (uint32_t)limit < threshold)
        return limit; /* the common case, without a division */
    frames = (threshold - position + step - 1) / step;
    if (frames > (uint64_t)limit)
        return limit;
    *reached = 1;
    return (int32_t)frames;
}

/* Adds frames [from, to) of channel c into acc, at the music volume.
 * The integer index is the upper half of the 16.16 position: the pass runs
 * on a copy of the position and stores it back, index included, at the end. */
IRQ_CODE static void renderChannel(sb_mod_channel *c, int32_t *acc, int32_t from, int32_t to, int32_t muted)
{
    const int32_t *row;
    const sb_mod_instrument *in;
    const int8_t *data;
    uint32_t position, step;
    int32_t end, j, run, reached;

    /* A period at or below 0 (a deep vibrato on a high note, repeated fine
     * slides) has no pitch: the channel is silent until it comes back above
     * 0, and keeps its place in the sample meanwhile. */
    if (c->delay != 0 || *c->index >= c->end || c->period <= 0)
        return;
    /* at volume 0 the library's rules hold the sample still; the tracker
     * rules move it on unheard */
    if (c->volume == 0 && !sbi_control.rules->silentChannelsMove)
        return;
    /* a muted channel moves on unheard, as one at volume 0 in the tracker rules */
    row = c->volume != 0 && !muted ? sbi_shiftedVolumes.rows[c->volume - 1] : 0;
    data = c->sampleData;
    position = c->position;
    step = c->step;
    end = c->end;
    for (j = from; j < to;) {
        run = framesToEnd(position, step, end, to - j, &reached);
        if (!row)
            position += step * (uint32_t)run;
        else if (run == SB_BLOCK_FRAMES)
            position = addBlock(acc, row, data, position, step);
        else
            position = addFrames(acc + j, run, row, data, position, step);
        j += run;
        if (reached) {
            in = &sbi_control.currentMod->instrument[c->instrumentIndex];
            if (in->loopLength <= 1) {
                /* stays past its end, silent until a trigger; a position
                 * that the last step carried round 2^32 is put at the end */
                if ((int32_t)(position >> 16) < end)
                    position = (uint32_t)end << 16;
                break;
            }
            /* on into the loop of the channel's instrument, which a sample
             * number alone may have changed in the tracker rules: its
             * sample, its bounds, whichever rules are in force now */
            position = sbi_control.rules->loopWrap(position, end, in);
            data = c->sampleData = in->sample;
            end = in->loopStart + in->loopLength;
        }
    }
    c->position = position;
    c->end = end;
}

/* A volume's product with a sample byte shifted right by the music volume.
 * Rounded (the tracker rules) to the nearest step, halves away from 0: each
 * channel at the level the sound chip gives it, with no offset.  A shift
 * alone (the library's rules) takes every product that is not a whole step
 * half a step low on average, a step on a side whose two channels sound. */
SB_PC_HELPER int32_t shiftedProduct(int32_t product, int32_t shift, int32_t rounded)
{
    int32_t half = shift > 0 ? 1 << (shift - 1) : 0;

    if (!rounded)
        return product >> shift;
    return product >= 0 ? (product + half) >> shift : -((half - product) >> shift);
}

/* The shifted volume table for `shift`, rounded or not. */
IRQ_CODE static void shiftVolumes(int32_t shift, int32_t rounded)
{
    int32_t v, b;

    for (v = 0; v < 64; v++)
        for (b = 0; b < 256; b++)
            sbi_shiftedVolumes.rows[v][b] = shiftedProduct(sb_multTable[v][b], shift, rounded);
    sbi_shiftedVolumes.builtFor = shift + 1 + (rounded ? 32 : 0);
}

/* The shifted volume table for the music volume and the rules in force,
 * built again when it was built for another volume or rules, or before the
 * mixer's set-up built sb_multTable (its largest entry tells). */
SB_PC_HELPER void useMusicVolume(void)
{
    int32_t shift = sb_mod_volume, top = sb_multTable[63][1], rounded = sbi_control.rules->roundedVolumes;

    int32_t tableChanged = top != sbi_shiftedVolumes.checkedTop;

    if (shift == sbi_shiftedVolumes.checkedVolume && !tableChanged && rounded == sbi_shiftedVolumes.checkedRounded &&
        sbi_shiftedVolumes.builtFor != 0)
        return;
    sbi_shiftedVolumes.checkedVolume = shift;
    sbi_shiftedVolumes.checkedTop = top;
    sbi_shiftedVolumes.checkedRounded = rounded;
    /* a shift count the hardware can apply */
    if (shift < 0)
        shift = 0;
    if (shift > 31)
        shift = 31;
    /* the raw entry, not the shifted one: shifted by 7 or more, 64 is 0 too */
    if (sbi_shiftedVolumes.builtFor != shift + 1 + (rounded ? 32 : 0) || tableChanged)
        shiftVolumes(shift, rounded);
}

/* The channels that go left in stereo: 4 channels go left, right, right,
 * left; otherwise the first half left and the rest right. */
SB_PC_HELPER uint32_t leftChannels(int32_t n)
{
    return n == 4 ? 0x9u : (1u << (n / 2)) - 1;
}

/* Frames [from, to) of channel c into acc, as renderChannel(c, acc, from,
 * to, muted) renders them.  A channel past its sample's end, or at volume
 * 0 in the library's rules, holds still; one heard throughout, without a
 * note delay, with a pitch, and short of its sample's end at `to` is added
 * here at once; any other goes through renderChannel. */
SB_PC_HELPER void renderFrames(sb_mod_channel *c, int32_t *acc, int32_t from, int32_t to, uint32_t muted)
{
    uint32_t position = c->position, step;
    int32_t end = c->end, volume;
    const int32_t *row;

    if ((int32_t)(position >> 16) >= end)
        return;
    step = c->step;
    volume = c->volume;
    if (c->delay == 0 && c->period > 0 && volume != 0 && !muted &&
        (int64_t)position + (int64_t)step * (to - from) < (int64_t)end * 65536) {
        row = sbi_shiftedVolumes.rows[volume - 1];
        /* the row's address in one register, so that each frame's load from
         * it is one instruction */
        __asm__("" : "+r"(row));
        if (to - from == SB_BLOCK_FRAMES)
            c->position = addBlock(acc, row, c->sampleData, position, step);
        else
            c->position = addFrames(acc + from, to - from, row, c->sampleData, position, step);
    } else if (volume != 0 || sbi_control.rules->silentChannelsMove) {
        renderChannel(c, acc, from, to, (int32_t)muted);
    }
}

/* Frames [from, to) of every channel.  Mono: every channel into the mono
 * sums. */
IRQ_CODE static void renderAll(int32_t from, int32_t to, int stereo)
{
    int32_t ch, n = sbi_control.currentMod->numChannels;
    uint32_t left = leftChannels(n), muted = (uint32_t)sb_mod_muted;
    int32_t *leftSums = stereo ? sb_left_buffer : sb_mixing_buffer;
    int32_t *rightSums = stereo ? sb_right_buffer : sb_mixing_buffer;

    if (from >= to)
        return;
    useMusicVolume();
    for (ch = 0; ch < n; ch++)
        renderFrames(&sbi_channels.ci[ch], (left >> ch) & 1 ? leftSums : rightSums, from, to, (muted >> ch) & 1);
}

/* A whole block of every channel, as renderAll(0, SB_BLOCK_FRAMES): the
 * common pass, written out channel by channel for the 4 channels of most
 * modules.  Inlined into renderBlock. */
SB_PC_HELPER void renderWholeBlock(int stereo)
{
    int32_t ch, n = sbi_control.currentMod->numChannels;
    uint32_t left = leftChannels(n), muted = (uint32_t)sb_mod_muted;
    int32_t *leftSums = stereo ? sb_left_buffer : sb_mixing_buffer;
    int32_t *rightSums = stereo ? sb_right_buffer : sb_mixing_buffer;
    sb_mod_channel *c = sbi_channels.ci;

    useMusicVolume();
    if (n == 4) {
        renderFrames(&c[0], leftSums, 0, SB_BLOCK_FRAMES, muted & 1);
        renderFrames(&c[1], rightSums, 0, SB_BLOCK_FRAMES, (muted >> 1) & 1);
        renderFrames(&c[2], rightSums, 0, SB_BLOCK_FRAMES, (muted >> 2) & 1);
        renderFrames(&c[3], leftSums, 0, SB_BLOCK_FRAMES, (muted >> 3) & 1);
        return;
    }
    for (ch = 0; ch < n; ch++)
        renderFrames(&c[ch], (left >> ch) & 1 ? leftSums : rightSums, 0, SB_BLOCK_FRAMES, (muted >> ch) & 1);
}

/* One tick: a row tick (a new row, one more pass of a row that a pattern
 * delay holds, or the song's end once its last row has played all its
 * ticks), or a tick of the running effects. */
IRQ_CODE static void runTick(void)
{
    sbi_followRules();
    if (sbi_clock.currentTick < sbi_flow.speed) {
        updateEffects();
    } else {
        if (sbi_flow.patternDelay != 0) {
            sbi_flow.patternDelay--;
            sbi_control.rules->heldRow();
        } else if (sbi_flow.songEnding) {
            sb_mod_active = 0;
            sbi_control.songEnded = 1;
        } else {
            sbi_parseRow();
            if (sbi_flow.songStopped) { /* F00 in the tracker rules: the song ends here */
                sb_mod_active = 0;
                sbi_control.songEnded = 1;
            }
        }
        sbi_clock.currentTick = 0;
    }
    sbi_clock.framesToTick = sbi_flowTickFrames(&sbi_flow, sbi_control.rules, sb_sample_frequency);
    sbi_clock.currentTick++;
    sbi_clock.positionChanges++;
}

/* One block, with each tick that falls inside it at its exact frame: the
 * first one due at or before the block's end, the later ones before it.
 * At the song's end the rest of the block stays silent.  Inlined into the
 * two entry points below. */
SB_PC_HELPER int32_t renderBlock(int stereo)
{
    int32_t elapsed, frame = 0;

    /* a resume that raced the song's end finds it ended here */
    if (sbi_control.songEnded) {
        sb_mod_active = 0;
        return 0;
    }
    sbi_followRules();
    pc_startCounter2(PIT_COUNT_65536);
    if (sbi_clock.framesToTick > SB_BLOCK_FRAMES) {
        renderWholeBlock(stereo);
        sbi_clock.framesToTick -= SB_BLOCK_FRAMES;
    } else {
        do {
            renderAll(frame, frame + sbi_clock.framesToTick, stereo);
            frame += sbi_clock.framesToTick;
            runTick();
        } while (!sbi_control.songEnded && frame + sbi_clock.framesToTick < SB_BLOCK_FRAMES);
        if (!sbi_control.songEnded) {
            renderAll(frame, SB_BLOCK_FRAMES, stereo);
            sbi_clock.framesToTick -= SB_BLOCK_FRAMES - frame;
        }
    }
    elapsed = (int32_t)pc_counter2Elapsed(PIT_COUNT_65536);
    /* a count read as unsigned 32 bits: it wraps there, never overflows */
    sbi_clock.mainCount = (int32_t)((uint32_t)sbi_clock.mainCount + (uint32_t)elapsed);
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
