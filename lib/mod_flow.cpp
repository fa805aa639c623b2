/* MOD player: the song's flow, which row comes next and how long each row
 * lasts.  The row decoder runs it at interrupt time on the player's record;
 * sb_mod_song_frames runs the same functions on a record of its own, so
 * that a song's length from its rows is what the player plays. */
#include "mod_internal.h"

#include <stdint.h>
#include <string.h>

/* A pattern loop's repeats are not looked at for a return, for at most this
 * many loop jumps in a row: two nested loops of 15 repeats take 255.  Two
 * loops on one row can jump back for ever; the bound finds that song's
 * return as the rows played find every other one. */
#define LOOP_JUMPS_UNLOOKED 256

/* The record from row 0 of order entry `orderIndex` on, as if the song had
 * started there: no jump pending, no loop or delay running, not ending, no
 * row played yet.  Speed, tempo and the tick's fraction go on. */
void sbi_flowStartAt(ModFlow *f, const sb_mod_file *mod, int32_t orderIndex)
{
    f->currentOrderIndex = orderIndex;
    f->currentPattern = mod->order[orderIndex];
    f->currentRow = 0;
    f->needToJump = 0;
    f->indexToJumpTo = 0;
    f->rowToJumpTo = 0;
    f->jumpIsLoop = 0;
    f->loopRepeating = 0;
    f->loopJumps = 0;
    memset(f->patternLoopRow, 0, sizeof f->patternLoopRow);
    memset(f->patternLoopTimes, 0, sizeof f->patternLoopTimes);
    f->patternDelay = 0;
    f->breakRow = 0;
    f->breakToLoop = 0;
    f->positionJump = 0;
    f->jumpOrder = -1;
    f->songEnding = 0;
    f->songStopped = 0;
    f->nextTempo = 0;
    f->looped = 0;
    memset(f->rowsPlayed, 0, sizeof f->rowsPlayed);
}

/* The record at a song's start: speed 6, 50 ticks a second, tempo 125. */
void sbi_flowStartSong(ModFlow *f, const sb_mod_file *mod)
{
    sbi_flowStartAt(f, mod, 0);
    f->speed = 6;
    f->tickHz = 50;
    f->tempo = 125;
    f->tickRemainder = 0;
}

/* ---- interrupt time ---- */

/* The library's rules: Bxx past the last order goes to the last one. */
IRQ_CODE void sbi_flowJumpToLastOrder(ModFlow *f, const sb_mod_file *mod)
{
    f->needToJump = 1;
    f->jumpIsLoop = 0;
    f->rowToJumpTo = 0;
    f->indexToJumpTo = mod->songLength - 1;
    if (f->indexToJumpTo < 0) /* a song of length 0 has no last order */
        f->indexToJumpTo = 0;
}

/* The tracker rules: Bxx past the last order ends the song after its row. */
IRQ_CODE void sbi_flowEndAfterRow(ModFlow *f, const sb_mod_file *mod)
{
    (void)mod;
    f->songEnding = 1;
}

/* The library's rules: Fxx up to 31 is the speed, from 32 on the tempo,
 * both at once. */
IRQ_CODE void sbi_flowSpeedOrTempo(ModFlow *f, int32_t param)
{
    if (param <= 31) {
        f->speed = param;
    } else {
        f->tickHz = param * 2 / 5;
        f->tempo = param;
    }
}

/* The tracker rules: a tempo takes effect from the row's second tick, and
 * F00 stops the song at its row. */
IRQ_CODE void sbi_flowTrackerSpeed(ModFlow *f, int32_t param)
{
    if (param == 0)
        f->songStopped = 1;
    else if (param <= 31)
        f->speed = param;
    else
        f->nextTempo = param;
}

/* E6y of channel `ch`: E60 marks the loop's row, E6y with y > 0 plays from
 * it y more times.  The tracker rules keep a loop per channel, the
 * library's one for all. */
IRQ_CODE static void patternLoop(ModFlow *f, const ModRules *r, int32_t ch, int32_t y)
{
    int32_t k = r->loopsPerChannel ? ch : 0;

    if (y == 0) {
        f->patternLoopRow[k] = f->currentRow;
        return;
    }
    f->patternLoopTimes[k] = f->patternLoopTimes[k] == 0 ? y : f->patternLoopTimes[k] - 1;
    if (f->patternLoopTimes[k] > 0 && r->jumpsAtRowEnd) {
        f->breakRow = f->patternLoopRow[k];
        f->breakToLoop = 1;
    } else if (f->patternLoopTimes[k] > 0) {
        f->needToJump = 1;
        f->rowToJumpTo = f->patternLoopRow[k];
        f->indexToJumpTo = f->currentOrderIndex;
        f->jumpIsLoop = 1;
    }
}

/* The row-time part of a cell's effect that moves the song or times its
 * rows: Bxx, Dxy, E6y, EEy, Fxx (others do nothing here). */
IRQ_CODE void sbi_flowCell(ModFlow *f, const ModRules *r, const sb_mod_file *mod, int32_t ch, int32_t effect,
                       int32_t param)
{
    int32_t hi = param >> 4, lo = param & 0x0F, row;

    switch (effect) {
    case 0xB:
        if (param >= mod->songLength) {
            r->jumpPastEnd(f, mod);
            break;
        }
        if (r->jumpsAtRowEnd) {
            f->jumpOrder = param;
            f->breakRow = 0;
            f->positionJump = 1;
            break;
        }
        f->needToJump = 1;
        f->jumpIsLoop = 0;
        f->rowToJumpTo = 0;
        f->indexToJumpTo = param;
        break;
    case 0xD:
        row = hi * 10 + lo; /* digits above 9 count with their value */
        if (r->jumpsAtRowEnd) {
            f->breakRow = row > 63 ? 0 : row;
            f->positionJump = 1;
            break;
        }
        f->needToJump = 1;
        f->jumpIsLoop = 0;
        f->indexToJumpTo = f->currentOrderIndex + 1;
        f->rowToJumpTo = row > 63 ? 0 : row;
        if (f->indexToJumpTo >= mod->songLength)
            f->songEnding = 1; /* this row is the last: it plays, then the song ends */
        break;
    case 0xE:
        if (hi == 0x6)
            patternLoop(f, r, ch, lo);
        else if (hi == 0xE)
            f->patternDelay = lo;
        break;
    case 0xF: r->speedOrTempo(f, param); break;
    default: break;
    }
}

/* Records that row `row` of order entry `order` is decoded, in `played`;
 * 1 when it had been decoded before.  The record then starts afresh from
 * this row, so that the song's next time round is found the same way. */
IRQ_CODE static int32_t songComesBack(uint8_t *played, int32_t order, int32_t row)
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

IRQ_CODE static int32_t loopRepeatsLeft(const ModFlow *f)
{
    int32_t k;

    for (k = 0; k < 8; k++)
        if (f->patternLoopTimes[k] > 0)
            return 1;
    return 0;
}

/* At a row tick, before the row is decoded: past a pattern's last row on to
 * the next order entry, then the jump pending; 1 when the row reached has
 * been played before, the song come back on itself.  A pattern loop's
 * repeats play rows again by design and are not looked at (up to the
 * bound); any other way back to a row played is a return.  Every endless
 * song decodes some row with no repeat to run again and again, so it is
 * found within the song's rows. */
IRQ_CODE int32_t sbi_flowNextRow(ModFlow *f, const sb_mod_file *mod)
{
    if (f->currentRow == ROWS_PER_PATTERN) {
        /* a jump pending replaces this entry before a cell is read; past
         * the order list there is nothing to read */
        f->currentOrderIndex++;
        if (f->currentOrderIndex < ORDER_ENTRIES)
            f->currentPattern = mod->order[f->currentOrderIndex];
        f->currentRow = 0;
        f->loopRepeating = 0;
    }
    if (f->needToJump) {
        f->needToJump = 0;
        f->currentOrderIndex = f->indexToJumpTo;
        f->currentPattern = mod->order[f->currentOrderIndex];
        f->currentRow = f->rowToJumpTo;
        f->loopRepeating = f->jumpIsLoop;
        if (f->jumpIsLoop)
            f->loopJumps++;
    }
    if (f->loopRepeating && loopRepeatsLeft(f) && f->loopJumps <= LOOP_JUMPS_UNLOOKED)
        return 0;
    f->loopJumps = 0;
    if (!songComesBack(f->rowsPlayed, f->currentOrderIndex, f->currentRow))
        return 0;
    f->looped++;
    return 1;
}

/* The cells of the row that sbi_flowNextRow has reached. */
IRQ_CODE const uint8_t *sbi_flowRowCells(const ModFlow *f, const sb_mod_file *mod)
{
    return mod->patternBuffer + (f->currentPattern * ROWS_PER_PATTERN + f->currentRow) * mod->numChannels * 4;
}

/* The tracker rules' jumps once the row's cells are read, as the tracker
 * settles its flags: a pattern loop's jump takes its row, and with a Bxx
 * or Dxy beside it the row goes to 0 (the tracker moves within the pattern
 * first, then on to the next order entry at the break row it has cleared);
 * a Bxx names the order entry for a Dxy on any channel, a Dxy the row. */
IRQ_CODE static void settleTrackerJumps(ModFlow *f, const sb_mod_file *mod)
{
    int32_t row = f->breakRow;

    if (f->breakToLoop) {
        f->needToJump = 1;
        f->jumpIsLoop = 1;
        f->indexToJumpTo = f->currentOrderIndex;
        f->rowToJumpTo = row;
        row = 0;
    }
    if (f->positionJump) {
        f->needToJump = 1;
        f->jumpIsLoop = 0;
        f->indexToJumpTo = f->jumpOrder >= 0 ? f->jumpOrder : f->currentOrderIndex + 1;
        f->rowToJumpTo = row;
        if (f->indexToJumpTo >= mod->songLength)
            f->songEnding = 1; /* this row is the last: it plays, then the song ends */
    }
    f->breakRow = 0;
    f->breakToLoop = 0;
    f->positionJump = 0;
    f->jumpOrder = -1;
}

/* After a row's cells: the row is done; past the last order's last row
 * (with no jump pending) the song ends once this row has played.  The
 * position stays on the row played (row 64 after a pattern's last one)
 * until the next row tick moves on. */
IRQ_CODE void sbi_flowRowDone(ModFlow *f, const ModRules *r, const sb_mod_file *mod)
{
    if (r->jumpsAtRowEnd)
        settleTrackerJumps(f, mod);
    f->currentRow++;
    if (f->currentRow == ROWS_PER_PATTERN && f->currentOrderIndex + 1 >= mod->songLength && !f->needToJump)
        f->songEnding = 1;
}

/* Output frames until the next tick at `rate`, at least 1: below the rates
 * the driver sets a tick can be shorter than a frame. */
IRQ_CODE int32_t sbi_flowTickFrames(ModFlow *f, const ModRules *r, int32_t rate)
{
    int32_t frames = r->tickFrames(f, rate);

    return frames > 0 ? frames : 1;
}

/* The library's rules: rate / tickHz frames, tickHz whole ticks a second. */
IRQ_CODE int32_t sbi_flowFramesAtTickHz(ModFlow *f, int32_t rate)
{
    return rate / f->tickHz;
}

/* The tracker rules: rate * 5 / (2 * tempo) frames, the remainder carried
 * into the next tick so that the ticks never drift. */
IRQ_CODE int32_t sbi_flowFramesAtTempo(ModFlow *f, int32_t rate)
{
    int64_t whole = (int64_t)rate * 5 + f->tickRemainder; /* any rate up to 2^31 - 1 */
    int32_t per = 2 * f->tempo;

    f->tickRemainder = (int32_t)(whole % per);
    if (f->nextTempo != 0) { /* Fxx's tempo, for the ticks after this one */
        f->tempo = f->nextTempo;
        f->tickHz = f->tempo * 2 / 5;
        f->nextTempo = 0;
    }
    return (int32_t)(whole / per);
}

/* ---- a song's length (foreground) ---- */

/* The frames of the row just decoded, its pattern delay included: speed
 * ticks (one at speed 0, which decodes a row every tick) for each pass. */
static int64_t rowFrames(ModFlow *f, const ModRules *r, int32_t rate)
{
    int32_t ticks = (f->speed > 0 ? f->speed : 1) * (1 + f->patternDelay);
    int64_t frames = 0;

    if (f->songStopped)
        return 0;
    while (ticks-- > 0)
        frames += sbi_flowTickFrames(f, r, rate);
    return frames;
}

/* A walk that looks for the order entry playing at `frame`: the entry of
 * each row and the frame it began at; `found` once the walk has passed the
 * frame, after which it goes on to the entry's end. */
typedef struct {
    int64_t frame, start, end;
    int32_t entry, found;
} EntryAt;

/* Walks from where `f` stands to the song's next return (1) or its end (0),
 * adding the frames on the way to *frames; `fromReturn`: `f` stands at a
 * return, whose row is played first.  With `at`, it stops (2) where the
 * entry playing at its frame ends. */
static int32_t walkToReturn(ModFlow *f, const ModRules *r, const sb_mod_file *mod, int32_t rate, int64_t *frames,
                            int32_t fromReturn, EntryAt *at)
{
    int32_t ch;
    const uint8_t *cell;

    for (;; fromReturn = 0) {
        if (!fromReturn && sbi_flowNextRow(f, mod)) {
            f->looped = 0; /* counted by the caller, so that the loops compare */
            return 1;
        }
        if (at && at->entry != f->currentOrderIndex) {
            if (at->found) {
                at->end = *frames;
                return 2;
            }
            at->entry = f->currentOrderIndex;
            at->start = *frames;
        }
        cell = sbi_flowRowCells(f, mod);
        for (ch = 0; ch < mod->numChannels; ch++, cell += 4)
            sbi_flowCell(f, r, mod, ch, cell[1] >> 4, cell[3]);
        sbi_flowRowDone(f, r, mod);
        *frames += rowFrames(f, r, rate);
        f->patternDelay = 0;
        if (at && *frames > at->frame)
            at->found = 1;
        if (f->songEnding || f->songStopped)
            return 0;
    }
}

/* The returns whose records are kept whole: once the flow stands at a
 * return as it stood at an earlier one, every round after it repeats the
 * rounds between them, and the rest is counted instead of walked. */
#define REMEMBERED_RETURNS 16
/* The tracker rules' carried fraction of a tick lies below 2 * tempo, at
 * most 510: rounds alike but for it repeat once the fraction does. */
#define FRACTIONS 512

/* The frames at return `target` when the returns `k` and `now` stood alike
 * (frames: those at `now`; at: those at each return before it). */
static int64_t countedOn(int64_t frames, const int64_t *at, int32_t k, int32_t now, int32_t target)
{
    int32_t period = now - k, left = target - now;
    int64_t cycle = frames - at[k], rounds = left / period;

    if (rounds > (INT64_MAX - frames) / cycle)
        return INT64_MAX;
    return frames + rounds * cycle + (at[k + left % period] - at[k]);
}

static int32_t alikeButTheFraction(const ModFlow *a, const ModFlow *b)
{
    ModFlow x = *a, y = *b;

    x.tickRemainder = y.tickRemainder = 0;
    return memcmp(&x, &y, sizeof x) == 0;
}

int64_t sbi_songFramesIn(const sb_mod_file *mod, const ModRules *r, int32_t rate, int32_t loops)
{
    ModFlow seen[REMEMBERED_RETURNS], previous, f;
    int64_t at[REMEMBERED_RETURNS], frames = 0, previousFrames = 0;
    /* a run of returns each alike the one before but for the fraction:
     * where in the run each fraction was met, and the frames there */
    int32_t runAt[FRACTIONS], run = 0;
    int64_t runFrames[FRACTIONS + 1];
    int32_t looped = 0, k;

    if (!mod || rate <= 0)
        return -1;
    memset(&f, 0, sizeof f);
    sbi_flowStartSong(&f, mod);
    for (;;) {
        if (!walkToReturn(&f, r, mod, rate, &frames, looped > 0, NULL) || looped >= loops)
            return frames;
        /* the flow at the song's return number `looped`, from 0 */
        if (looped < REMEMBERED_RETURNS) {
            for (k = 0; k < looped; k++)
                if (memcmp(&seen[k], &f, sizeof f) == 0)
                    return countedOn(frames, at, k, looped, loops);
            seen[looped] = f;
            at[looped] = frames;
        }
        if (looped > 0 && f.tickRemainder < FRACTIONS && previous.tickRemainder < FRACTIONS &&
            alikeButTheFraction(&previous, &f)) {
            if (run == 0) {
                for (k = 0; k < FRACTIONS; k++)
                    runAt[k] = -1;
                runAt[previous.tickRemainder] = 0;
                runFrames[0] = previousFrames;
                run = 1;
            }
            if (runAt[f.tickRemainder] >= 0)
                return countedOn(frames, runFrames, runAt[f.tickRemainder], run, run + (loops - looped));
            runAt[f.tickRemainder] = run;
            runFrames[run++] = frames;
        } else {
            run = 0;
        }
        previous = f;
        previousFrames = frames;
        looped++;
    }
}

int64_t sb_mod_song_frames(const sb_mod_file *mod, int32_t rate, int32_t loops)
{
    return sbi_songFramesIn(mod, sbi_chosenRules(), rate, loops);
}

int32_t sb_mod_order_at_frame(const sb_mod_file *mod, int32_t rate, int32_t loops, int64_t frame,
                              int64_t *entryStart, int64_t *entryEnd)
{
    const ModRules *r = sbi_chosenRules();
    ModFlow f;
    EntryAt at;
    int64_t frames = 0;
    int32_t returns = 0, walked;

    if (!mod || rate <= 0 || frame < 0)
        return -1;
    memset(&f, 0, sizeof f);
    sbi_flowStartSong(&f, mod);
    memset(&at, 0, sizeof at);
    at.frame = frame;
    at.entry = -1;
    for (;; returns++) {
        walked = walkToReturn(&f, r, mod, rate, &frames, returns > 0, &at);
        /* the song ends or comes back for the last time: in its last entry
         * if the frame was in it */
        if (walked != 2 && (walked == 0 || (loops >= 0 && returns >= loops))) {
            if (!at.found)
                return -1;
            at.end = frames;
            walked = 2;
        }
        /* a return begins the entry it comes back to afresh */
        if (walked == 2 || at.found) {
            *entryStart = at.start;
            *entryEnd = walked == 2 ? at.end : frames;
            return at.entry;
        }
        at.entry = -1;
    }
}
