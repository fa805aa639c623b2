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

/* ---- the song's flow (mod_flow.cpp) ---- */

/* Loop detection: one bit per order entry and row, set as the row is
 * decoded; a row found set again has been played before and the song has
 * come back on itself. */
#define PLAYED_ROW_BYTES (ORDER_ENTRIES * ROWS_PER_PATTERN / 8)

/* Which row comes next and how long each row lasts.  The player's record
 * is `flow`, written by the row decoder and player control; the song's
 * length walks one of its own. */
typedef struct {
    int32_t currentOrderIndex; /* the order entry of the row playing */
    int32_t currentPattern;    /* its pattern */
    int32_t currentRow;        /* the next row to decode (64 during a pattern's last) */
    int32_t needToJump;        /* a Bxx, Dxy or E6y jump waits for the next row */
    int32_t indexToJumpTo;
    int32_t rowToJumpTo;
    int32_t jumpIsLoop;        /* the pending jump is a pattern loop's */
    int32_t loopRepeating;     /* the rows since the last jump follow a pattern loop's */
    int32_t loopJumps;         /* pattern-loop jumps since a row was last looked at */
    int32_t patternLoopRow[8]; /* E6y per channel in the tracker rules; [0] in the library's */
    int32_t patternLoopTimes[8];
    int32_t patternDelay;      /* EEy: passes of the row still to come */
    int32_t speed;             /* ticks per row */
    int32_t tickHz;            /* ticks per second (the library's rules) */
    int32_t tempo;             /* the last Fxx of 32 or more, 125 at the start */
    int32_t tickRemainder;     /* the tracker rules' carried fraction of a tick */
    int32_t songEnding;        /* the row decoded is the last: the song ends after it */
    int32_t songLoops;         /* times the song has come back so far */
    uint8_t rowsPlayed[PLAYED_ROW_BYTES];
} ModFlow;

extern ModFlow flow;

/* ---- the rules (mod_rules.cpp) ---- */

/* One rule set: what differs between the library's rules and the tracker
 * rules, each a small function or value.  `rules` names the set in force;
 * only followRules() sets it. */
typedef struct {
    void (*enter)(void);                                       /* a switch into these rules */
    void (*cell)(sb_mod_channel *c, int32_t s, int32_t e, int32_t n); /* one cell at row time */
    void (*tick)(void);                                        /* the ticks between rows */
    void (*heldRow)(void);                                     /* each repeat of a row EEy holds */
    int32_t (*tickFrames)(ModFlow *f, int32_t rate);            /* a tick's length */
    uint32_t (*loopWrap)(uint32_t position, int32_t end, const sb_mod_instrument *in);
    uint32_t (*clock)(void);                                   /* step = clock / period */
    void (*jumpPastEnd)(ModFlow *f, const sb_mod_file *mod);    /* Bxx past the last order */
    int32_t silentChannelsMove; /* at volume 0 the sample moves on unheard (else it holds) */
    int32_t loopsPerChannel;    /* E6y keeps a loop row and count per channel */
} ModRules;

extern const ModRules libraryRules;
extern const ModRules trackerRules;
extern const ModRules *rules;

const ModRules *chosenRules(void);
void followRules(void);

/* ---- the flow's functions ---- */

void flowStartAt(ModFlow *f, const sb_mod_file *mod, int32_t orderIndex);
void flowStartSong(ModFlow *f, const sb_mod_file *mod);
void flowCell(ModFlow *f, const ModRules *r, const sb_mod_file *mod, int32_t ch, int32_t effect, int32_t param);
int32_t flowNextRow(ModFlow *f, const sb_mod_file *mod);
const uint8_t *flowRowCells(const ModFlow *f, const sb_mod_file *mod);
void flowRowDone(ModFlow *f, const sb_mod_file *mod);
int32_t flowTickFrames(ModFlow *f, const ModRules *r, int32_t rate);
int32_t flowTicksPerSecond(ModFlow *f, int32_t rate);
int32_t flowTempoTicks(ModFlow *f, int32_t rate);
void flowJumpToLastOrder(ModFlow *f, const sb_mod_file *mod);
void flowEndAfterRow(ModFlow *f, const sb_mod_file *mod);
/* sb_mod_song_frames in the rules named. */
int64_t songFramesIn(const sb_mod_file *mod, const ModRules *r, int32_t rate, int32_t extraLoops);

/* ---- player state (defined with player control; the display reads it) ---- */

extern sb_mod_channel ci[8];

extern sb_mod_file *currentMod;
extern int32_t currentTick;
extern int32_t bytesLeft;
extern uint32_t magic;
extern int32_t mainCount;
/* 1 once the player has stopped itself at the song's end, so that a
 * resume cannot decode past it; cleared by sb_mod_play. */
extern int32_t songEnded;
extern uint32_t positionChanges;

extern const int32_t frequency[PERIOD_COUNT];
extern const int32_t sineTable[32];

/* sb_free_mod_file: the player lets go of the module it holds. */
void sbi_modRelease(const sb_mod_file *mod);

/* ---- interrupt-time helpers shared among the units ---- */

void setStep(sb_mod_channel *c);
int32_t periodAt(int32_t index);
int32_t fineTuneOf(const sb_mod_channel *c);
void parseRow(void);
void rowEffect(sb_mod_channel *c, int32_t e, int32_t n);
void rowExtended(sb_mod_channel *c, int32_t hi, int32_t lo);
void tickPortaToNote(sb_mod_channel *c);
void tickRetrigger(sb_mod_channel *c);
void libraryCell(sb_mod_channel *c, int32_t s, int32_t e, int32_t n);
void libraryTick(void);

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
extern uint32_t palMagic;

void resetTrackerState(void);
void enterLibraryRules(void);
void enterTrackerRules(void);
void trackerCell(sb_mod_channel *c, int32_t s, int32_t e, int32_t n);
void repeatFineSlides(void);
void trackerTick(void);
uint32_t wrapKeepingFraction(uint32_t position, int32_t end, const sb_mod_instrument *in);

#endif
