/* MOD player: the pattern row decoder.  At each row it reads the cells into
 * the channels (sample, note, effect) and runs the effects' row-time part:
 * jumps, breaks, loops, speed and tempo. */
#include "mod_internal.h"

/* Extended effects Exy, at row time. */
IRQ_CODE void rowExtended(sb_mod_channel *c, int32_t hi, int32_t lo)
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
                jumpIsLoop = 1;
            }
        }
        break;
    case 0x7: c->tremoloWave = lo; break;
    case 0x9: c->effect = SB_MOD_RETRIGGER; c->count = lo; break;
    case 0xA: c->volume = c->volume + lo > MAX_VOLUME ? MAX_VOLUME : c->volume + lo; break;
    case 0xB: c->volume = c->volume - lo < 0 ? 0 : c->volume - lo; break;
    case 0xC: c->effect = SB_MOD_NOTE_CUT; c->count = lo; break;
    case 0xD: c->delay = lo; break;
    case 0xE: patternDelay = lo; break;
    default: break; /* E0y, E8y, EFy: nothing */
    }
}

/* Row-time part of effect e; n is the cell's note code. */
IRQ_CODE void rowEffect(sb_mod_channel *c, int32_t e, int32_t n)
{
    int32_t hi = c->param >> 4;
    int32_t lo = c->param & 0x0F;
    int32_t row;

    switch (e) {
    case 0x0:
        if (c->effect == SB_MOD_NO_EFFECT && c->param != 0) {
            c->effect = SB_MOD_ARPEGGIO;
            c->count = 1;
        }
        break;
    case 0x1: c->effect = SB_MOD_PORTA_UP; break;
    case 0x2: c->effect = SB_MOD_PORTA_DOWN; break;
    case 0x3:
        c->effect = SB_MOD_PORTA_TO_NOTE;
        if (c->param != 0)
            c->portaSpeed = c->param;
        if (n != NO_NOTE)
            c->portaTarget = periodAt(n + fineTuneOf(c));
        break;
    case 0x4:
        c->effect = SB_MOD_VIBRATO;
        if (c->param != 0) {
            c->vibratoSpeed = hi;
            c->vibratoDepth = lo;
        }
        break;
    case 0x5: c->effect = SB_MOD_PORTA_VOLUME_SLIDE; break;
    case 0x6: c->effect = SB_MOD_VIBRATO_VOLUME_SLIDE; break;
    case 0x7:
        c->effect = SB_MOD_TREMOLO;
        if (c->param != 0) {
            c->tremoloSpeed = hi;
            c->tremoloDepth = lo;
        }
        break;
    case 0x9:
        c->position = c->param * 256 < c->end ? (uint32_t)c->param << 24 : 0;
        break;
    case 0xA: c->effect = SB_MOD_VOLUME_SLIDE; break;
    case 0xB:
        needToJump = 1;
        jumpIsLoop = 0;
        rowToJumpTo = 0;
        indexToJumpTo = c->param < currentMod->songLength ? c->param : currentMod->songLength - 1;
        if (indexToJumpTo < 0) /* a song of length 0 has no last order */
            indexToJumpTo = 0;
        break;
    case 0xC: c->volume = c->param > MAX_VOLUME ? MAX_VOLUME : c->param; break;
    case 0xD:
        needToJump = 1;
        jumpIsLoop = 0;
        indexToJumpTo = currentOrderIndex + 1;
        row = hi * 10 + lo; /* digits above 9 count with their value */
        rowToJumpTo = row > 63 ? 0 : row;
        if (indexToJumpTo >= currentMod->songLength)
            songEnding = 1; /* this row is the last: it plays, then the song ends */
        break;
    case 0xE: rowExtended(c, hi, lo); break;
    case 0xF:
        if (c->param <= 31) {
            speed = c->param;
        } else {
            tickHz = c->param * 2 / 5;
            tempo = c->param;
        }
        break;
    default: break; /* 8xx: nothing */
    }
}

IRQ_CODE static uint8_t *patternStart(int32_t pattern)
{
    return currentMod->patternBuffer + pattern * currentMod->numChannels * 256;
}

/* Records that row `row` of order entry `order` is decoded, in `played`;
 * 1 when it had been decoded before.  The record then starts afresh from
 * this row, so that the song's next time round is found the same way. */
IRQ_CODE int32_t songComesBack(uint8_t *played, int32_t order, int32_t row)
{
    int32_t bit = order * ROWS_PER_PATTERN + row, i, back;

    if (bit < 0 || bit >= PLAYED_ROW_BYTES * 8)
        return 0;
    back = (played[bit >> 3] >> (bit & 7)) & 1;
    if (back)
        for (i = 0; i < PLAYED_ROW_BYTES; i++)
            played[i] = 0;
    played[bit >> 3] |= (uint8_t)(1 << (bit & 7));
    return back;
}

/* One cell in the library's rules: a sample number restarts the sample, a
 * note changes the pitch of what plays. */
IRQ_CODE static void libraryCell(sb_mod_channel *c, int32_t s, int32_t e, int32_t n)
{
    const sb_mod_instrument *in;

    if (s != 0 && e != 3 && e != 5) {
        c->effect = SB_MOD_NO_EFFECT;
        c->instrumentIndex = s - 1;
        in = &currentMod->instrument[c->instrumentIndex];
        c->sampleData = in->sample;
        c->end = in->length;
        c->volume = in->volume;
        c->position = 0;
    }
    if (n != NO_NOTE && e != 3 && e != 5) {
        c->effect = SB_MOD_NO_EFFECT;
        c->noteCode = n;
        c->period = periodAt(n + fineTuneOf(c));
        setStep(c);
        c->vibratoPos = 0;
        c->vibratoNeg = 0;
        c->tremoloPos = 0;
        c->tremoloNeg = 0;
    }
    rowEffect(c, e, n);
}

/* Decodes the row at currentNote into the channels. */
IRQ_CODE void parseRow(void)
{
    int32_t ch, s, e, n;
    sb_mod_channel *c;

    followRules();

    if (currentRow == ROWS_PER_PATTERN) {
        /* past the pattern's last row: on to the next order entry, which a
         * jump pending replaces before a cell is read; past the order list
         * there is nothing to read */
        currentOrderIndex++;
        if (currentOrderIndex < ORDER_ENTRIES) {
            currentPattern = currentMod->order[currentOrderIndex];
            currentNote = patternStart(currentPattern);
        }
        currentRow = 0;
        loopRepeating = 0;
    }
    if (needToJump) {
        needToJump = 0;
        currentOrderIndex = indexToJumpTo;
        currentPattern = currentMod->order[currentOrderIndex];
        currentNote = patternStart(currentPattern) + rowToJumpTo * currentMod->numChannels * 4;
        currentRow = rowToJumpTo;
        loopRepeating = jumpIsLoop;
    }
    /* A pattern loop's repeats play rows again by design; a row decoded
     * again otherwise (the loop's counter spent, or any other way back)
     * means the song repeats.  Every endless song decodes some row with
     * no repeat to run again and again, so it is found within the song's
     * rows. */
    if (!(loopRepeating && patternLoopTimes > 0) && songComesBack(rowsPlayed, currentOrderIndex, currentRow))
        songLoops++;

    for (ch = 0; ch < currentMod->numChannels; ch++) {
        c = &ci[ch];
        s = currentNote[0];
        e = currentNote[1] >> 4;
        n = ((currentNote[1] & 0x0F) << 8) | currentNote[2];
        c->param = currentNote[3];
        if (sb_mod_rules == SB_MOD_TRACKER_RULES)
            trackerCell(c, s, e, n);
        else
            libraryCell(c, s, e, n);
        currentNote += 4;
    }
    currentRow++;
}

/* After each row: past the last order's last row, the song ends once this
 * row has played.  The position stays on the row being played (row 64
 * after a pattern's last one) until the next row tick moves on. */
IRQ_CODE void endOfPattern(void)
{
    if (currentRow == ROWS_PER_PATTERN && currentOrderIndex + 1 >= currentMod->songLength && !needToJump)
        songEnding = 1;
}
