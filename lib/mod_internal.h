/* The MOD player's state, constants and helpers shared among its units:
 * the song's flow, the rules, the row decoder, the tick effects, the pitch
 * helpers, the renderer with its tick clock, player control and the
 * information display.  Private to the library; applications use sb.h.
 * Every name here that the linker sees carries the prefix sbi_, which the
 * library keeps for itself, so that no name of an application's meets one
 * of the player's. */
#ifndef SB_MOD_INTERNAL_H
#define SB_MOD_INTERNAL_H

#include "error_text.h"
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
 * is sbi_flow (mod_state.cpp); the song's length walks one of its own. */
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
    /* The tracker rules: the row's Bxx, Dxy and pattern-loop jumps as the
     * tracker's flags, settled once the row's cells are read */
    int32_t breakRow;          /* the row that Dxy or the loop's jump names */
    int32_t breakToLoop;       /* a pattern loop jumps back */
    int32_t positionJump;      /* a Bxx or Dxy */
    int32_t jumpOrder;         /* the order entry that Bxx names, -1 the next one */
    int32_t speed;             /* ticks per row */
    int32_t tickHz;            /* ticks per second (the library's rules) */
    int32_t tempo;             /* the last Fxx of 32 or more, 125 at the start */
    int32_t nextTempo;         /* the tracker rules: Fxx's tempo from the next tick, 0 none */
    int32_t tickRemainder;     /* the tracker rules' carried fraction of a tick */
    int32_t songEnding;        /* the row decoded is the last: the song ends after it */
    int32_t songStopped;       /* the tracker rules: F00, the song ends at its row */
    int32_t looped;         /* times the song has come back so far */
    uint8_t rowsPlayed[PLAYED_ROW_BYTES];
} ModFlow;


/* ---- the rules (mod_rules.cpp) ---- */

/* One rule set: what differs between the library's rules and the tracker
 * rules, each a small function or value.  `rules` names the set in force;
 * only sbi_followRules() sets it. */
typedef struct {
    void (*enter)(void);                                       /* a switch into these rules */
    void (*cell)(sb_mod_channel *c, int32_t s, int32_t e, int32_t n); /* one cell at row time */
    void (*tick)(void);                                        /* the ticks between rows */
    void (*heldRow)(void);                                     /* each repeat of a row EEy holds */
    int32_t (*tickFrames)(ModFlow *f, int32_t rate);            /* a tick's length */
    uint32_t (*loopWrap)(uint32_t position, int32_t end, const sb_mod_instrument *in);
    uint32_t (*clock)(void);                                   /* step = clock / period */
    void (*jumpPastEnd)(ModFlow *f, const sb_mod_file *mod);    /* Bxx past the last order */
    void (*speedOrTempo)(ModFlow *f, int32_t param);           /* Fxx */
    int32_t silentChannelsMove; /* at volume 0 the sample moves on unheard (else it holds) */
    int32_t loopsPerChannel;    /* E6y keeps a loop row and count per channel */
    int32_t jumpsAtRowEnd;      /* Bxx, Dxy and E6y's jump settle together after the row's cells */
    int32_t roundedVolumes;     /* a channel's level rounded to the output's step (else shifted down) */
} ModRules;

extern const ModRules sbi_libraryRules;
extern const ModRules sbi_trackerRules;

const ModRules *sbi_chosenRules(void);
void sbi_followRules(void);

/* ---- the flow's functions ---- */

void sbi_flowStartAt(ModFlow *f, const sb_mod_file *mod, int32_t orderIndex);
void sbi_flowStartSong(ModFlow *f, const sb_mod_file *mod);
void sbi_flowCell(ModFlow *f, const ModRules *r, const sb_mod_file *mod, int32_t ch, int32_t effect, int32_t param);
int32_t sbi_flowNextRow(ModFlow *f, const sb_mod_file *mod);
const uint8_t *sbi_flowRowCells(const ModFlow *f, const sb_mod_file *mod);
void sbi_flowRowDone(ModFlow *f, const ModRules *r, const sb_mod_file *mod);
int32_t sbi_flowTickFrames(ModFlow *f, const ModRules *r, int32_t rate);
int32_t sbi_flowFramesAtTickHz(ModFlow *f, int32_t rate);
int32_t sbi_flowFramesAtTempo(ModFlow *f, int32_t rate);
void sbi_flowJumpToLastOrder(ModFlow *f, const sb_mod_file *mod);
void sbi_flowEndAfterRow(ModFlow *f, const sb_mod_file *mod);
void sbi_flowSpeedOrTempo(ModFlow *f, int32_t param);
void sbi_flowTrackerSpeed(ModFlow *f, int32_t param);
/* sb_mod_song_frames in the rules named. */
int64_t sbi_songFramesIn(const sb_mod_file *mod, const ModRules *r, int32_t rate, int32_t loops);

/* ---- the tracker rules' part of a channel (mod_tracker.cpp) ---- */

/* What a channel needs beyond its record in the tracker rules. */
typedef struct {
    int32_t volume;        /* the note's volume, before tremolo */
    int32_t cellEffect;    /* the row's effect: its digit, 0xE0 + x for Ex */
    int32_t sampleOffset;  /* the last 9xx parameter that was not 0 */
    int32_t delayedSample; /* EDy: the cell's sample number and note, for tick y */
    int32_t delayedNote;
    int32_t delayTick;     /* the tick that starts them, -1 none */
    int32_t nextPeriod;    /* EDy at or past the row's ticks: the note's period from the next row, 0 none */
    int32_t fineTune;      /* the channel's fine-tune: its sample's, or E5y's */
    int32_t start;         /* where a note starts in the sample, which 9xx moves */
    int32_t length;        /* what it plays from there before the loop (0 nothing; below 0 no sample number yet) */
    int32_t funkSpeed;     /* EFy: y, how fast the loop's bytes are inverted (0 not) */
    int32_t funkCount;     /* its count up to the next byte, 128 a byte */
    int32_t funkAt;        /* the byte of the instrument's loop last inverted */
    int32_t portaDown;     /* 3xx and 5xy slide to higher periods, as their note found the target */
} sb_mod_tracker_channel;

/* ---- the player's state, by owner (defined with its lock table in
 * mod_state.cpp) ---- */

/* The channels: written by the row decoder, the tick effects and the
 * tracker rules at row and tick time, and by the renderer (position, end,
 * sample); read by the display and sb_mod_get_channel. */
typedef struct {
    sb_mod_channel ci[8];
    sb_mod_tracker_channel tracker[8]; /* the tracker rules' part of each */
} ModChannels;

/* The tick clock: written by the renderer; the clock constants by
 * sb_mod_initialize_player, the load sum cleared by the display. */
typedef struct {
    int32_t currentTick;      /* ticks of the current row that have begun */
    int32_t framesToTick;     /* output frames until the next tick */
    int32_t mainCount;        /* timer ticks spent in the renderer */
    uint32_t positionChanges; /* ticks run, for a consistent position query */
    uint32_t magic;           /* step = magic / period (the library's rules) */
    uint32_t palMagic;        /* the PAL clock's constant (the tracker rules) */
} ModClock;

/* Player control: written by sb_mod_play, sb_mod_set_order and
 * sb_free_mod_file; songEnded also by the renderer at the song's end,
 * rules by sbi_followRules alone. */
typedef struct {
    sb_mod_file *currentMod;
    /* 1 once the player has stopped itself at the song's end, so that a
     * resume cannot decode past it; cleared by sb_mod_play. */
    int32_t songEnded;
    const ModRules *rules; /* the rule set in force */
} ModControl;

extern ModChannels sbi_channels;
extern ModFlow sbi_flow;
extern ModClock sbi_clock;
extern ModControl sbi_control;

/* sb_multTable shifted right by the music volume (sb_mod_volume) it was
 * built for, so that no frame shifts its sample: the renderer builds it
 * again when the volume changes or sb_multTable was built after it. */
typedef struct {
    int32_t builtFor; /* the shift + 1, 32 more where rounded; 0: to be built */
    /* sb_mod_volume, sb_multTable's largest entry and the rules' rounding
     * when the renderer last looked: while all stay so, the table stays as
     * it is */
    int32_t checkedVolume, checkedTop, checkedRounded;
    int32_t rows[64][256];
} ModShiftedVolumes;
extern ModShiftedVolumes sbi_shiftedVolumes;

extern const int32_t sbi_frequency[PERIOD_COUNT];
extern const int32_t sbi_sineTable[32];
extern const uint8_t sbi_invertSteps[16];

/* sb_free_mod_file: the player lets go of the module it holds. */
void sbi_modRelease(const sb_mod_file *mod);

/* ---- interrupt-time helpers shared among the units ---- */

void sbi_setStep(sb_mod_channel *c);
int32_t sbi_periodAt(int32_t index);
int32_t sbi_fineTuneOf(const sb_mod_channel *c);
void sbi_parseRow(void);
void sbi_rowEffect(sb_mod_channel *c, int32_t e, int32_t n);
void sbi_rowExtended(sb_mod_channel *c, int32_t hi, int32_t lo);
void sbi_tickPortaToNote(sb_mod_channel *c);
void sbi_tickRetrigger(sb_mod_channel *c);
void sbi_libraryCell(sb_mod_channel *c, int32_t s, int32_t e, int32_t n);
void sbi_libraryTick(void);

/* ---- the tracker rules (mod_tracker.cpp) ---- */

void sbi_resetTrackerState(void);
void sbi_enterLibraryRules(void);
void sbi_enterTrackerRules(void);
void sbi_trackerCell(sb_mod_channel *c, int32_t s, int32_t e, int32_t n);
void sbi_repeatFineSlides(void);
void sbi_trackerTick(void);
uint32_t sbi_wrapKeepingFraction(uint32_t position, int32_t end, const sb_mod_instrument *in);

#endif
