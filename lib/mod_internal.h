/* The MOD player's state, constants and helpers shared among its units:
 * the row decoder, the tick effects, the pitch helpers, the renderer with
 * its tick clock, player control and the information display.  Private to
 * the library; applications use sb.h. */
#ifndef SB_MOD_INTERNAL_H
#define SB_MOD_INTERNAL_H

#include "pc.h"
#include "sb.h"

#define NO_NOTE 0xFFF
#define PERIOD_COUNT 296
#define ROWS_PER_PATTERN 64
#define ORDER_ENTRIES 128
#define MAX_VOLUME 64

/* Everything the block interrupt runs of the player, in whichever of its
 * units, lies in this one section. */
#define IRQ_CODE SB_IRQ_CODE(sb_irq_mod)
SB_IRQ_SECTION_BOUNDS(sb_irq_mod);

/* ---- player state (defined with player control; the display reads it) ---- */

extern sb_mod_channel ci[8];

extern sb_mod_file *currentMod;
extern int32_t currentOrderIndex;
extern int32_t currentPattern;
extern int32_t currentRow;
extern uint8_t *currentNote;
extern int32_t needToJump;
extern int32_t indexToJumpTo;
extern int32_t rowToJumpTo;
extern int32_t patternLoopRow;
extern int32_t patternLoopTimes;
extern int32_t patternDelay;
extern int32_t speed;
extern int32_t tickHz;
extern int32_t currentTick;
extern int32_t bytesLeft;
extern uint32_t magic;
extern int32_t mainCount;
/* 1 once the player has stopped itself at the song's end, so that a
 * resume cannot decode past it; cleared by sb_mod_play. */
extern int32_t songEnded;
/* 1 once the last row has been decoded (the last pattern's end, or a break
 * past the last order): the song ends at the next row tick, when that row
 * has played all its ticks. */
extern int32_t songEnding;
extern uint32_t positionChanges;

/* Loop detection: one bit per order entry and row, set as the row is
 * decoded; a row found set again has been played before and the song has
 * come back on itself.  A pattern loop's own repeats (rows reached by its
 * jump while it has repeats to run) are not looked at. */
#define PLAYED_ROW_BYTES (ORDER_ENTRIES * ROWS_PER_PATTERN / 8)
extern uint8_t rowsPlayed[PLAYED_ROW_BYTES];
extern int32_t songLoops;      /* times the song has come back so far */
extern int32_t jumpIsLoop;     /* the pending jump is a pattern loop's */
extern int32_t loopRepeating;  /* the rows since the last jump follow a pattern loop's */
/* The last Fxx tempo of 32 or more, in beats per minute (125 at the start). */
extern int32_t tempo;

extern const int32_t frequency[PERIOD_COUNT];
extern const int32_t sineTable[32];

/* sb_free_mod_file: the player lets go of the module it holds. */
void sbi_modRelease(const sb_mod_file *mod);

/* ---- interrupt-time helpers shared among the units ---- */

void setStep(sb_mod_channel *c);
int32_t periodAt(int32_t index);
int32_t fineTuneOf(const sb_mod_channel *c);
void parseRow(void);
void endOfPattern(void);
int32_t songComesBack(uint8_t *played, int32_t order, int32_t row);
void rowEffect(sb_mod_channel *c, int32_t e, int32_t n);
void rowExtended(sb_mod_channel *c, int32_t hi, int32_t lo);
void tickPortaToNote(sb_mod_channel *c);
void tickRetrigger(sb_mod_channel *c);

/* ---- the tracker rules (mod_tracker.cpp) ---- */

/* What a channel needs beyond its record in the tracker rules. */
typedef struct {
    int32_t volume;        /* the note's volume, before tremolo */
    int32_t cellEffect;    /* the row's effect: its digit, 0xE0 + x for Ex */
    int32_t sampleOffset;  /* the last 9xx parameter that was not 0 */
    int32_t delayedSample; /* EDy: the cell's sample number and note, for tick y */
    int32_t delayedNote;
    int32_t delayTick;     /* the tick that starts them, -1 none */
} sb_mod_tracker_channel;

extern sb_mod_tracker_channel tc[8];
extern int32_t trackerTickRemainder;
extern uint32_t palMagic;
extern int32_t rulesInForce;

void followRules(void);
void resetTrackerState(void);
int32_t carriedTickFrames(int32_t rate, int32_t beats, int32_t *remainder);
int32_t trackerTickFrames(void);
void trackerCell(sb_mod_channel *c, int32_t s, int32_t e, int32_t n);
void repeatFineSlides(void);
void trackerTick(void);
uint32_t wrapKeepingFraction(uint32_t position, int32_t end, const sb_mod_instrument *in);

#endif
