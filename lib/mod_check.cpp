/* MOD player: whether a loaded module looks like a real one.  A module
 * without a known signature is read as one of 15 instruments, and any file
 * reads so: this looks at the marks of other module formats, and at what
 * such a module must hold (text names, fields in range, cells that name
 * its instruments, a song); and, for every module, at whether the file
 * holds the patterns its order list names and the samples its instruments
 * give.  Foreground only. */
#include "mod_internal.h"

#include <stdio.h>
#include <string.h>

char sb_mod_check_error[96];

#define HEADER_15 600       /* title, 15 instruments, song length, restart, orders */
#define INSTRUMENT_BYTES 30 /* name 22, length 2, fine-tune 1, volume 1, loop 2 + 2 */
#define NAME_BYTES 22
#define SIGNATURE_AT 1080
/* The longest sample the loader's 16-bit byte counts hold. */
#define MAX_SAMPLE_BYTES 65534
/* A file may lack the last sixteenth of its sample data (a tail lost in
 * copying, which plays as silence); more is a module cut short. */
#define TAIL_PARTS 16

/* Formats whose files begin with a mark of their own, all of which the
 * loader would take for a 15-instrument module.  A mark counts only with
 * what the format puts beside it (its version bytes, a form type, a chunk),
 * so that a module whose title merely begins with one is still read. */
struct ByteRange {
    int16_t at; /* 0: no more ranges */
    uint8_t low, high;
};

struct FormatMark {
    int16_t at;
    const char *mark;
    int16_t moreAt;
    const char *more; /* a second mark beside it, or null */
    ByteRange version[3];
    const char *format;
};

static const FormatMark otherFormats[] = {
    {0, "Extended Module: ", 0, NULL, {{37, 0x1A, 0x1A}}, "an XM module"},
    /* the tracker's version and the version it is compatible with, 1.00 to 2.xx */
    {0, "IMPM", 0, NULL, {{41, 0x01, 0xFF}, {43, 0x01, 0x02}}, "an IT module"},
    {44, "SCRM", 0, NULL, {{28, 0x1A, 0x1A}, {29, 16, 16}}, "an S3M module"},
    {20, "!Scream!", 0, NULL, {{28, 0x1A, 0x1A}, {29, 1, 2}}, "an STM module"},
    {0, "MTM", 0, NULL, {{3, 0x10, 0x1F}}, "an MTM module"}, /* version 1.x */
    /* MMD0 to MMD3, the song's offset (big-endian) small and not 0 */
    {0, "MMD", 0, NULL, {{3, '0', '3'}, {8, 0, 0}, {11, 1, 0xFF}}, "a MED module"},
    {0, "OKTASONG", 8, "CMOD", {{0, 0, 0}}, "an Oktalyzer module"},
    {0, "FAR\xFE", 44, "\x0D\x0A\x1A", {{0, 0, 0}}, "a FAR module"},
    {0, "MAS_UTrack_V00", 0, NULL, {{14, '1', '4'}}, "a ULT module"},
    {0, "DBM0", 0, NULL, {{4, 1, 3}}, "a DigiBooster module"},
    {0, "ziRCONia", 0, NULL, {{8, 14, 14}, {9, 0, 0}}, "a packed module (MMCMP)"},
    /* the first three of its four efficiency bytes, 9 to 15 bits each */
    {0, "PP20", 0, NULL, {{4, 9, 15}, {5, 9, 15}, {6, 9, 15}}, "a packed file (PowerPacker)"},
    {0, "RIFF", 8, "WAVE", {{0, 0, 0}}, "a RIFF file (WAV or the like)"},
    {0, "RIFF", 8, "RMID", {{0, 0, 0}}, "a RIFF file (WAV or the like)"},
    {0, "RIFF", 8, "AVI ", {{0, 0, 0}}, "a RIFF file (WAV or the like)"},
};

static int fail(const char *reason)
{
    sbi_setErrorText(sb_mod_check_error, sizeof sb_mod_check_error, reason);
    return 0;
}

static int hasMark(const uint8_t *header, int32_t at, const char *mark)
{
    return mark == NULL || memcmp(header + at, mark, strlen(mark)) == 0;
}

static const char *otherFormatOf(const sb_mod_file *mod)
{
    const FormatMark *f;
    size_t i;
    int r, found;

    for (i = 0; i < sizeof otherFormats / sizeof otherFormats[0]; i++) {
        f = &otherFormats[i];
        found = hasMark(mod->fileHeader, f->at, f->mark) && hasMark(mod->fileHeader, f->moreAt, f->more);
        for (r = 0; found && r < 3 && f->version[r].at != 0; r++)
            found = mod->fileHeader[f->version[r].at] >= f->version[r].low &&
                    mod->fileHeader[f->version[r].at] <= f->version[r].high;
        if (found)
            return f->format;
    }
    return NULL;
}

/* Text up to its first 0: no control characters (bytes from 0x80 on are
 * the characters of some code page). */
static int isText(const uint8_t *bytes, int32_t size)
{
    int32_t i;

    for (i = 0; i < size && bytes[i] != 0; i++)
        if (bytes[i] < 0x20 || bytes[i] == 0x7F)
            return 0;
    return 1;
}

static long wordAt(const uint8_t *bytes)
{
    return (long)bytes[0] << 8 | bytes[1];
}

/* The header of a 15-instrument module: text names, fields in range. */
static int check15(const sb_mod_file *mod)
{
    char reason[96];
    const uint8_t *header = mod->fileHeader;
    const uint8_t *in;
    int32_t i;

    if (!isText(header, 20))
        return fail("its title is not text");
    for (i = 0; i < 15; i++) {
        in = header + 20 + i * INSTRUMENT_BYTES;
        if (!isText(in, NAME_BYTES))
            snprintf(reason, sizeof reason, "the name of instrument %d is not text", (int)i + 1);
        else if (in[24] > 15)
            snprintf(reason, sizeof reason, "instrument %d has the fine-tune byte %d, not 0 to 15", (int)i + 1, in[24]);
        else if (in[25] > MAX_VOLUME)
            snprintf(reason, sizeof reason, "instrument %d has the volume %d, not 0 to 64", (int)i + 1, in[25]);
        else if (2 * wordAt(in + 22) > MAX_SAMPLE_BYTES)
            snprintf(reason, sizeof reason, "instrument %d is %ld bytes long, more than %d", (int)i + 1,
                     2 * wordAt(in + 22), MAX_SAMPLE_BYTES);
        else
            continue;
        return fail(reason);
    }
    return 1;
}

static int isSignatureText(const uint8_t *bytes)
{
    int i;

    for (i = 0; i < 4; i++)
        if (bytes[i] < 0x20 || bytes[i] > 0x7E)
            return 0;
    return 1;
}

static int32_t instrumentOfCell(const uint8_t *cell)
{
    return (cell[0] & 0xF0) | (cell[2] >> 4);
}

/* The cells of the first pattern that the header holds, from byte 600 on:
 * a module of 15 instruments names none above 15.  Bytes 1080 to 1083, a
 * cell here, are where a module of 31 instruments keeps its signature; any
 * four letters there name an instrument above 15, and say the most. */
static int check15Cells(const sb_mod_file *mod)
{
    char reason[96];
    const uint8_t *signature = mod->fileHeader + SIGNATURE_AT;
    int32_t at, end = SB_MOD_HEADER_BYTES, number;

    if (mod->fileLength >= 0 && mod->fileLength < end)
        end = mod->fileLength;
    if (end == SB_MOD_HEADER_BYTES && instrumentOfCell(signature) > 15 && isSignatureText(signature)) {
        snprintf(reason, sizeof reason, "its signature \"%.4s\" is none of M.K., M!K!, FLT4, 6CHN, 8CHN",
                 (const char *)signature);
        return fail(reason);
    }
    for (at = HEADER_15; at + 4 <= end; at += 4) {
        number = instrumentOfCell(mod->fileHeader + at);
        if (number > 15) {
            snprintf(reason, sizeof reason, "row %d, channel %d of its first pattern names instrument %d, not 0 to 15",
                     (int)(at - HEADER_15) / 16, (int)((at - HEADER_15) / 4 % 4) + 1, (int)number);
            return fail(reason);
        }
    }
    return 1;
}

/* Bytes of sample data that the file's instrument headers give. */
static long sampleBytesOf(const sb_mod_file *mod)
{
    long total = 0;
    int32_t i;

    for (i = 0; i < mod->numInstruments; i++)
        total += 2 * wordAt(mod->fileHeader + 20 + i * INSTRUMENT_BYTES + 22);
    return total;
}

int sb_mod_check(const sb_mod_file *mod)
{
    char reason[128]; /* room for any numbers; fail() keeps what fits */
    const char *format;
    int32_t patterns;
    long needed, samples, missing;

    if (mod->numInstruments == 15) {
        format = otherFormatOf(mod);
        if (format) {
            snprintf(reason, sizeof reason, "it is %s, not a MOD", format);
            return fail(reason);
        }
        if (!check15(mod) || !check15Cells(mod))
            return 0;
        if (mod->songLength == 0)
            return fail("its song length is 0, not 1 to 128");
    }
    if (mod->fileLength < 0)
        return 1;
    patterns = sb_mod_pattern_count(mod);
    needed = (mod->numInstruments == 15 ? HEADER_15 : SB_MOD_HEADER_BYTES) + (long)patterns * mod->numChannels * 256;
    if (mod->fileLength < needed) {
        snprintf(reason, sizeof reason, "the file ends at byte %ld, before the end of its %d patterns at byte %ld",
                 (long)mod->fileLength, (int)patterns, needed);
        return fail(reason);
    }
    samples = sampleBytesOf(mod);
    missing = needed + samples - mod->fileLength;
    if (missing > samples / TAIL_PARTS) {
        snprintf(reason, sizeof reason, "the file ends at byte %ld, its samples cut short by %ld of their %ld bytes",
                 (long)mod->fileLength, missing, samples);
        return fail(reason);
    }
    return 1;
}
