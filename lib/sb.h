/* The sound library's one public header: samples and the mixer, the output
 * driver, the card and its DSP and DMA layers, and MOD music.  C linkage;
 * compiles as C and as C++. */
#ifndef SB_H
#define SB_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One output block: the card interrupts once per block, and every renderer
 * and mixer adds exactly one block per call. */
#define SB_BLOCK_FRAMES 24

/* ==== samples and the mixer (sb_digi) ==================================== */

/* File formats of sb_load_sample. */
#define SB_FORMAT_RAW 0
#define SB_FORMAT_WAV 1
#define SB_FORMAT_VOC 2

/* Sixteen samples sound at once; sixteen more may wait in the queue. */
#define SB_MIX_SLOTS 16
#define SB_QUEUE_LENGTH 16
/* Results of sb_queue_sample besides 0. */
#define SB_QUEUE_FULL 7
#define SB_NO_SAMPLE 8

/* A loaded sample: `length` signed 8-bit mono frames, played one frame per
 * output frame.  Volumes run 0..64 (32 is unity); the application may change
 * the volumes and the callback at any time.  Record and data are locked. */
typedef struct {
    int8_t *data;
    int32_t length;
    int32_t spare1;          /* never read nor set by the library */
    int32_t spare2;
    int32_t leftVolume;
    int32_t rightVolume;
    void (*endCallback)(void); /* at interrupt time, when a slot ends */
} sb_sample;

/* One playing sample. */
typedef struct {
    sb_sample *sample;
    int32_t position;   /* index of the next frame to mix */
    int32_t remaining;  /* frames still to mix */
} sb_mix_slot;

/* The last failure message of the subsystem; never cleared on success. */
extern char sb_digi_error[64];

/* 0: unsigned 8-bit mono frames, no header; 1: RIFF WAVE; 2: Creative
 * Voice File.  The new record, or null with a message in sb_digi_error.
 * WAV and VOC files load from a pipe as from the disk; a raw file must
 * seek ("Seek error!"). */
sb_sample *sb_load_sample(const char *filename, int format);
/* Frees data and record; null does nothing.  The sample must be in no slot
 * and no queue entry. */
void sb_free_sample(sb_sample *sample);
/* A new record with the frames resampled from fromRate to toRate (both in
 * Hz, above 0) by repeating or skipping frames; null with a message in
 * sb_digi_error. */
sb_sample *sb_convert_frequency(sb_sample *sample, int fromRate, int toRate);

/* Row v - 1, column b: v times b read as a signed byte. */
extern int32_t sb_multTable[64][256];
/* One block of 96 accumulators: mono at element 0, left at 48, right at 72. */
extern int32_t *sb_mixing_buffer;
extern int32_t *sb_left_buffer;
extern int32_t *sb_right_buffer;
extern sb_mix_slot sb_mix[SB_MIX_SLOTS];
extern sb_sample *sb_queue[SB_QUEUE_LENGTH];
extern int32_t sb_numInMix;
extern int32_t sb_numInQueue;

/* Allocates and locks the accumulators, builds sb_multTable and empties
 * the mix and the queue: 0, or 1 with a message in sb_digi_error. */
int sb_digi_initialize(void);
/* Locks the mixer's interrupt-time code and data: 1, or 0 when a lock failed. */
int sb_digi_module_lock_your_memory(void);
/* Starts a sample in the next free slot (a full table drops its oldest
 * slot without calling its callback); null does nothing. */
void sb_mix_sample(sb_sample *sample);
/* Plays samples back to back: 0 queued, SB_QUEUE_FULL, or SB_NO_SAMPLE. */
int sb_queue_sample(sb_sample *sample);
/* One block of every active sample into the mono, or the left and right,
 * accumulators. */
void sb_mix_mono_samples(void);
void sb_mix_stereo_samples(void);
/* ==== end samples ========================================================= */

/* ==== the card: record, DSP layer, DMA layer, detection =================== */

/* The card: DSP ports already offset from the base port, the interrupt line,
 * the 8-bit DMA channel and the DSP version (major * 256 + minor). */
typedef struct {
    uint16_t resetPort;      /* base + 0x6 */
    uint16_t readDataPort;   /* base + 0xA */
    uint16_t writePort;      /* base + 0xC */
    uint16_t readStatusPort; /* base + 0xE */
    int32_t irq;
    int32_t dmaChannel;
    int32_t dspVersion;
} sb_card_info;

extern sb_card_info sb_info;

/* DSP layer.  Every wait on the DSP is bounded: a write whose port never
 * becomes ready is dropped (and the rest of that command with it), a read
 * that never becomes ready gives -1, so a card that stops answering cannot
 * hang the program. */
void sb_dspWrite(int value);
/* The next byte from the DSP, 0..255; -1 when none comes. */
int sb_dspRead(void);
/* 1 when a DSP answered the reset and its version was read into
 * sb_info.dspVersion; 0 otherwise, dspVersion unchanged. */
int sb_dspReset(void);
/* Normal (DSP up to 2.02) and high-speed time constants for a rate in Hz;
 * a rate of 0 or below sends nothing. */
void sb_dspSetTimeConstant(int rate);
void sb_dspSetHighSpeedTimeConstant(int rate);
/* Start 8-bit output; `length` is the block length in bytes minus one. */
void sb_dspStartDMATransferAI(int length);
void sb_dspStartHighSpeedDMATransferAI(int length);
void sb_dspStartDMATransferSC(int length);
/* 1 when the layer's interrupt-time code is locked, 0 when a lock failed. */
int sb_dsp_module_lock_your_memory(void);

/* Timing on counter 2 of the interval timer: open its gate once, then wait
 * `ticks` timer input clocks (about 0.838 us each). */
void sb_waitInit(void);
void sb_microWait(uint16_t ticks);

/* DMA layer: program sb_info.dmaChannel for one (SC) or repeating (AI)
 * memory-to-card transfer of count + 1 bytes at a linear address.  A
 * channel outside 0..3 is not one of the first controller's: nothing is
 * programmed. */
void sb_dma8bitReadAI(uint32_t address, int count);
void sb_dma8bitReadSC(uint32_t address, int count);
/* 1 when the layer's interrupt-time code and data are locked, else 0. */
int sb_dma_module_lock_your_memory(void);

/* Detection: fills sb_info from BLASTER or by probing.  0 found; 1 general
 * failure or no card; 2 BLASTER lacks A, I or D (or is too long to be a
 * setting); 3 bad port or no DSP there; 4 bad or wrong interrupt line;
 * 5 bad DMA channel (also a channel outside 0..3 given to
 * sb_change_dma_channel when probing). */
int sb_is_present(void);
/* Use this DMA channel instead of the default 1 when probing; call before
 * sb_install_driver.  A BLASTER D value still overrides it. */
void sb_change_dma_channel(int channel);

/* ==== end card ============================================================ */

/* ==== output driver (sbdriver) =========================================== */

/* Output rate per channel in Hz, after clamping to the mode's limits. */
extern int32_t sb_sample_frequency;
/* 1 from a successful sb_install_driver to sb_uninstall_driver, else 0.
 * Foreground changes to shared mixer state mask the card's line only then. */
extern int32_t sb_driver_installed;
/* The half of the DMA buffer that the next block interrupt fills: 0 or 1. */
extern int32_t sb_currentBlock;
/* Linear addresses of the two stereo halves (base, base + 48) and of the two
 * mono halves (base, base + 24) of the 96-byte DMA buffer. */
extern uint32_t sb_dmaBufferLinearAddress[2];
extern uint32_t sb_miniDMABufferAddress[2];
/* The last install failure's message; never cleared on success. */
extern char sb_driver_error[65];

/* Detects the card and starts endless output at `rate` Hz (clamped to the
 * mode's limits).  0 when output runs; 1 to 5 with a message in
 * sb_driver_error otherwise. */
int sb_install_driver(int rate);
/* Stops output and gives back what install took.  Only after an install
 * that returned 0, and once. */
void sb_uninstall_driver(void);
/* The card's block interrupt service; run through the installed wrapper. */
void sb_interrupt_handler(void);
/* ==== end driver ========================================================== */

/* ==== MOD music (sb_mod) ================================================== */
/* A 16-bit view that may alias a wider object: a channel's `index` reads the
 * integer half of its own 32-bit `position` through it. */
#if defined(__GNUC__) || defined(__clang__)
typedef uint16_t __attribute__((__may_alias__)) sb_alias_uint16;
#else
typedef uint16_t sb_alias_uint16;
#endif

/* Bytes of a module's header up to its patterns: with 31 instruments and
 * the signature; one with 15 instruments ends at 600. */
#define SB_MOD_HEADER_BYTES 1084

/* One instrument of a loaded module.  Byte counts are 16-bit (twice the
 * file's word counts, modulo 65536). */
typedef struct {
    int8_t *sample;      /* `length` signed bytes, as in the file */
    char name[22];       /* always terminated: the 22nd byte is 0 */
    uint16_t length;     /* sample length in bytes */
    int8_t fineTune;     /* eighths of a semitone, -8..7 */
    uint8_t volume;      /* default volume, limited to 0..64 at load */
    uint16_t loopStart;  /* loop start in bytes */
    uint16_t loopLength; /* loop length in bytes; 0 or 1: no loop */
} sb_mod_instrument;

/* A loaded module.  Pattern cells are converted at load: byte 0 sample
 * number (0 none), byte 1 effect << 4 | note code bits 11..8, byte 2 note
 * code bits 7..0 (8 * semitone 1..36, 0xFFF no note), byte 3 parameter. */
typedef struct {
    char name[20];                 /* title as stored: no terminator added */
    sb_mod_instrument *instrument; /* numInstruments records */
    uint8_t songLength;            /* order entries played, 0..128 */
    uint8_t restartByte;           /* stored, never used */
    uint8_t order[128];
    char id[4];                    /* the four bytes at offset 1080 */
    uint8_t *patternBuffer;        /* 64 rows of numChannels 4-byte cells each */
    int32_t numInstruments;        /* 31, or 15 without a known signature */
    int32_t numChannels;           /* 4, 6 or 8 */
    /* What the loader saw of the file, for sb_mod_check: its length (-1
     * when it has none, as a device has not), and its first bytes as they
     * are in the file (zeros past its end), 600 of them the header of 15
     * instruments, all 1084 that of 31. */
    int32_t fileLength;
    uint8_t fileHeader[SB_MOD_HEADER_BYTES];
} sb_mod_file;

/* The effect a channel runs on the ticks between its rows (a channel's
 * `effect`), as the row decoder sets it from the cell's effect. */
enum {
    SB_MOD_NO_EFFECT = -1,
    SB_MOD_ARPEGGIO = 0,
    SB_MOD_PORTA_UP = 1,
    SB_MOD_PORTA_DOWN = 2,
    SB_MOD_PORTA_TO_NOTE = 3,
    SB_MOD_NOTE_CUT = 4,
    SB_MOD_VOLUME_SLIDE = 5,
    SB_MOD_VIBRATO = 6,
    SB_MOD_PORTA_VOLUME_SLIDE = 7,
    SB_MOD_VIBRATO_VOLUME_SLIDE = 8,
    SB_MOD_TREMOLO = 9,
    SB_MOD_RETRIGGER = 10,
    SB_MOD_EFFECT_CODES /* how many codes there are from 0 on */
};

/* The playback state of one channel. */
typedef struct {
    int32_t instrumentIndex;  /* 0-based instrument of the module */
    int8_t *sampleData;       /* that instrument's sample */
    uint32_t position;        /* 16.16 read position in the sample */
    sb_alias_uint16 *index;   /* the integer half of `position` */
    uint32_t step;            /* 16.16 advance per output frame */
    int32_t end;              /* integer index at which the sample ends */
    int32_t volume;           /* 0..64 */
    int32_t delay;            /* note delay in ticks; silent while not 0 */
    int32_t period;           /* Amiga period */
    int32_t noteCode;         /* last note code, without fine-tune */
    int32_t effect;           /* running effect, SB_MOD_NO_EFFECT or SB_MOD_ARPEGGIO... */
    int32_t count;            /* arpeggio phase, cut countdown, retrigger interval */
    int32_t param;            /* latest row's parameter byte */
    int32_t portaSpeed;
    int32_t portaTarget;
    int32_t glissando;
    int32_t vibratoDepth;
    int32_t vibratoPos;
    int32_t vibratoNeg;
    int32_t vibratoSpeed;
    int32_t vibratoWave;
    int32_t tremoloDepth;
    int32_t tremoloPos;
    int32_t tremoloNeg;
    int32_t tremoloSpeed;
    int32_t tremoloWave;
} sb_mod_channel;

/* Where the player stands: read-only, for tools and tests. */
typedef struct {
    int32_t orderIndex; /* index into the order list */
    int32_t pattern;    /* pattern number at that index */
    int32_t row;        /* next row to decode, 0..63 (64 during a pattern's last row);
                           orderIndex and pattern name the entry being played */
    int32_t tick;       /* ticks of the current row that have begun */
    int32_t speed;      /* ticks per row */
    int32_t tickHz;     /* ticks per second */
    int32_t ended;      /* 1 once the song has played to its end */
    int32_t looped;     /* times the song has come back to a row it had played
                           (a pattern loop's own repeats aside); 0 until then */
} sb_mod_position;

/* The last failure message of the loader. */
extern char sb_mod_error[64];
/* Non-zero while music plays: the block service then calls the renderer. */
extern int32_t sb_mod_active;
/* Master attenuation: each channel's product is shifted right by this many
 * bits (7 after sb_mod_initialize_player; used limited to 0..31). */
extern int32_t sb_mod_volume;
/* The rules the player reads a module by: SB_MOD_LIBRARY_RULES (0, the
 * default) are this library's own; SB_MOD_TRACKER_RULES play it as the
 * trackers that wrote such modules did (notes restart their sample, effects
 * act in their own row, the PAL clock, exact tempo).  Read at the start of
 * every block and at every row and tick, so a change takes effect while the
 * music plays. */
#define SB_MOD_LIBRARY_RULES 0
#define SB_MOD_TRACKER_RULES 1
extern int32_t sb_mod_rules;
/* Channels played unheard: bit n set mutes channel n (0..7), which goes on
 * through its sample as before, so that unmuted it is where it would be.
 * 0 at program start; the application may write it at any time. */
extern int32_t sb_mod_muted;

/* Loads a module and locks its blocks; null with sb_mod_error on failure.
 * A file that cannot seek (a pipe) is read up to the largest module, the
 * header, 256 patterns of 8 channels and 31 samples of 128 KiB; one that
 * goes on past it is "Bad .MOD file!". */
sb_mod_file *sb_load_mod_file(const char *fileName);
/* The patterns a loaded module holds: one more than its highest order
 * entry, all 128 entries counted (also those past songLength). */
int sb_mod_pattern_count(const sb_mod_file *mod);
/* Frees a loaded module; null does nothing.  The player lets go of a
 * module it plays or holds paused: it stops, and until the next play
 * there is nothing to resume, move or query. */
void sb_free_mod_file(sb_mod_file *mod);
/* Why sb_mod_check last found a module not to be one. */
extern char sb_mod_check_error[96];
/* Whether a loaded module looks like a real one: 1, or 0 with the reason
 * in sb_mod_check_error.  A 15-instrument module has no signature, so the
 * loader takes any file for one; this tells a module from a text, a file
 * of zeros, a module of another format (a 31-instrument one with a
 * signature the loader does not know among them) or a file cut short (in
 * its patterns, or missing more than a sixteenth of its sample data). */
int sb_mod_check(const sb_mod_file *mod);

/* Player defaults for the current sb_sample_frequency: tempo 50 ticks per
 * second, attenuation 7, music off, the clock constant. */
void sb_mod_initialize_player(void);
/* Starts a module from its first order entry; null does nothing. */
void sb_mod_play(sb_mod_file *mod);
void sb_mod_pause(void);
/* Goes on where the pause left off; does nothing before any play or after
 * the song has ended. */
void sb_mod_resume(void);
/* Moves the playing module to row 0 of order entry `orderIndex` (0 to
 * songLength - 1), as one step for the block interrupt: the next block
 * begins with that row.  Channels, speed and tempo go on as they were; the
 * jumps, loops and delays pending, the end and the loop detection (rows
 * played, times come back) start afresh, as if the song had started there.
 * It plays on if it played, else it stays stopped (also after its end) and
 * a resume plays from there.  1, or 0 (nothing changed) before any play or
 * for an entry outside the song. */
int sb_mod_set_order(int orderIndex);
/* The song's length in output frames at `rate` frames a second, as the
 * player plays it from sb_mod_play on, found from its rows alone without
 * rendering: to its end, or to the row tick at which it comes back on
 * itself for the (loops + 1)-th time, the position's `looped` counting the
 * times it has, in the rules sb_mod_rules names at the call.  -1 for a null
 * module or a rate of 0 or below. */
int64_t sb_mod_song_frames(const sb_mod_file *mod, int32_t rate, int32_t loops);
/* The order entry that plays at output frame `frame` of the song at `rate`,
 * as sb_mod_song_frames walks it from sb_mod_play on (to its end, or its
 * return after loops further rounds; below 0 for ever), with the frames
 * at which the flow came to that entry and left it in *entryStart and
 * *entryEnd.  -1 once the song is over by then, for a null module, a rate of
 * 0 or below or a frame below 0. */
int32_t sb_mod_order_at_frame(const sb_mod_file *mod, int32_t rate, int32_t loops, int64_t frame,
                              int64_t *entryStart, int64_t *entryEnd);
/* Locks the player's interrupt-time code and data: 1 on success, else 0. */
int sb_mod_module_lock_your_memory(void);

/* Renderers: one block of 24 frames into the stereo or the mono
 * accumulators, with the tick clock; each returns its timer ticks. */
int32_t sb_mod_parse_file(void);
int32_t sb_mod_parse_file_mono(void);
/* One tick of the running effects of every channel. */
void updateEffects(void);

/* The player's position; 1 once a module has been started, else 0 (and
 * nothing written). */
int sb_mod_get_position(sb_mod_position *position);
/* A count that moves on whenever the position may change: at every tick, at
 * a start and at a move to another order entry.  While it reads as it did
 * before a sb_mod_get_position, that position still holds. */
uint32_t sb_mod_position_changes(void);
/* A copy of channel `channel` (0..7); 1, or 0 for a channel outside 0..7. */
int sb_mod_get_channel(int channel, sb_mod_channel *copy);
/* Shows the playing module, its channels, its position and the music's
 * processor load on the colour text screen until a key is waiting (the key
 * is left unread).  Returns at once before any module was started. */
void sb_mod_show_info(void);
/* ==== end MOD music ======================================================= */

#ifdef __cplusplus
}
#endif

#endif
