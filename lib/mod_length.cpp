/* MOD player: a song's length in output frames from its rows alone, as the
 * player plays it: the speed, tempo and pattern delay of each row, and the
 * jumps, breaks and pattern loops that decide which row comes next, up to
 * the song's end or its return as the player's loop detection finds it, in
 * the rules sb_mod_rules names.  Nothing is rendered; the playing song is
 * not touched. */
#include "mod_internal.h"

#include <stdint.h>
#include <string.h>

/* What of the player's state decides the way through the song and how
 * long each row lasts, under the same names' meanings. */
typedef struct {
    int32_t orderIndex, row;
    int32_t needToJump, indexToJumpTo, rowToJumpTo, jumpIsLoop, loopRepeating;
    int32_t loopRow, loopTimes, delay, speed, tickHz, ending;
    int32_t tempo, tickRemainder; /* the tracker rules' tempo and its carried fraction */
    uint8_t played[PLAYED_ROW_BYTES];
} SongFlow;

static void flowPatternLoop(SongFlow *f, int32_t lo)
{
    if (lo == 0) {
        f->loopRow = f->row;
        return;
    }
    f->loopTimes = f->loopTimes == 0 ? lo : f->loopTimes - 1;
    if (f->loopTimes > 0) {
        f->needToJump = 1;
        f->rowToJumpTo = f->loopRow;
        f->indexToJumpTo = f->orderIndex;
        f->jumpIsLoop = 1;
    }
}

/* The row-time part of a converted cell's effect that moves the song or
 * times its rows (Bxx, Dxy, E6y, EEy, Fxx), as the row decoder does it. */
static void flowCell(SongFlow *f, const sb_mod_file *mod, const uint8_t *cell)
{
    int32_t param = cell[3], hi = param >> 4, lo = param & 0x0F, row;

    switch (cell[1] >> 4) {
    case 0xB:
        if (sb_mod_rules == SB_MOD_TRACKER_RULES && param >= mod->songLength) {
            f->ending = 1; /* past the last order: the song ends after this row */
            break;
        }
        f->needToJump = 1;
        f->jumpIsLoop = 0;
        f->rowToJumpTo = 0;
        f->indexToJumpTo = param < mod->songLength ? param : mod->songLength - 1;
        if (f->indexToJumpTo < 0)
            f->indexToJumpTo = 0;
        break;
    case 0xD:
        f->needToJump = 1;
        f->jumpIsLoop = 0;
        f->indexToJumpTo = f->orderIndex + 1;
        row = hi * 10 + lo;
        f->rowToJumpTo = row > 63 ? 0 : row;
        if (f->indexToJumpTo >= mod->songLength)
            f->ending = 1;
        break;
    case 0xE:
        if (hi == 0x6)
            flowPatternLoop(f, lo);
        else if (hi == 0xE)
            f->delay = lo;
        break;
    case 0xF:
        if (param <= 31) {
            f->speed = param;
        } else {
            f->tickHz = param * 2 / 5;
            f->tempo = param;
        }
        break;
    default: break;
    }
}

/* The frames that the row just decoded lasts, its pattern delay included:
 * whole ticks per second in the library's rules; in the tracker rules
 * rate * 2.5 / tempo frames a tick, the fraction carried. */
static int64_t rowFrames(SongFlow *f, int32_t rate)
{
    int32_t ticks = (f->speed > 0 ? f->speed : 1) * (1 + f->delay), tick;
    int64_t frames = 0;

    if (sb_mod_rules != SB_MOD_TRACKER_RULES) {
        tick = rate / f->tickHz;
        return (int64_t)(tick > 0 ? tick : 1) * ticks;
    }
    while (ticks-- > 0) {
        tick = carriedTickFrames(rate, f->tempo, &f->tickRemainder);
        frames += tick > 0 ? tick : 1;
    }
    return frames;
}

/* Walks from where `f` stands to the song's next return (1) or its end (0),
 * adding the frames on the way to *frames; `fromReturn`: `f` stands at a
 * return, whose row is played first. */
static int32_t walkToReturn(SongFlow *f, const sb_mod_file *mod, int32_t rate, int64_t *frames, int32_t fromReturn)
{
    int32_t ch;
    const uint8_t *cell;

    for (;; fromReturn = 0) {
        if (f->needToJump) {
            f->needToJump = 0;
            f->orderIndex = f->indexToJumpTo;
            f->row = f->rowToJumpTo;
            f->loopRepeating = f->jumpIsLoop;
        }
        if (!fromReturn && !(f->loopRepeating && f->loopTimes > 0) && songComesBack(f->played, f->orderIndex, f->row))
            return 1;
        cell = mod->patternBuffer + (mod->order[f->orderIndex] * ROWS_PER_PATTERN + f->row) * mod->numChannels * 4;
        for (ch = 0; ch < mod->numChannels; ch++)
            flowCell(f, mod, cell + 4 * ch);
        f->row++;
        if (f->row == ROWS_PER_PATTERN) {
            f->orderIndex++;
            if (f->orderIndex < mod->songLength || f->needToJump) {
                f->row = 0;
                f->loopRepeating = 0;
            } else {
                f->ending = 1;
            }
        }
        *frames += rowFrames(f, rate);
        f->delay = 0;
        if (f->ending)
            return 0;
    }
}

/* The rounds that a return can start: once the flow stands at a return as
 * it stood at an earlier one, every round after it repeats the rounds
 * between them. */
#define REMEMBERED_RETURNS 16

int64_t sb_mod_song_frames(const sb_mod_file *mod, int32_t rate, int32_t extraLoops)
{
    SongFlow seen[REMEMBERED_RETURNS], f;
    int64_t at[REMEMBERED_RETURNS];
    int64_t frames = 0, cycle, rounds;
    int32_t returns = 0, k, period, left;

    if (!mod || rate <= 0)
        return -1;
    memset(&f, 0, sizeof f);
    f.speed = 6;
    f.tickHz = 50;
    f.tempo = 125;
    for (;;) {
        if (!walkToReturn(&f, mod, rate, &frames, returns > 0) || returns >= extraLoops)
            return frames;
        /* the flow at return number `returns`, from 0 */
        if (returns < REMEMBERED_RETURNS) {
            for (k = 0; k < returns; k++) {
                if (memcmp(&seen[k], &f, sizeof f) != 0)
                    continue;
                period = returns - k;
                cycle = frames - at[k];
                left = extraLoops - returns;
                rounds = left / period;
                if (rounds > (INT64_MAX - frames) / cycle)
                    return INT64_MAX;
                return frames + rounds * cycle + (at[k + left % period] - at[k]);
            }
            seen[returns] = f;
            at[returns] = frames;
        }
        returns++;
    }
}
