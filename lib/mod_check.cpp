/* MOD player: whether a loaded module looks like a real one.  A module
 * without a known signature is read as one of 15 instruments, and any file
 * reads so: this looks at what such a header must hold, at the marks of
 * other module formats, and, for every module, at whether the file holds
 * the patterns its order list names.  Foreground only. */
#include "mod_internal.h"

#include <stdio.h>
#include <string.h>

char sb_mod_check_error[96];

#define HEADER_15 600       /* title, 15 instruments, song length, restart, orders */
#define INSTRUMENT_BYTES 30 /* name 22, length 2, fine-tune 1, volume 1, loop 2 + 2 */
#define NAME_BYTES 22

/* Formats whose files begin with a mark of their own, all of which the
 * loader would take for a 15-instrument module. */
struct FormatMark {
    int32_t offset;
    const char *mark;
    const char *format;
};

static const FormatMark otherFormats[] = {
    {0, "Extended Module:", "an XM module"},
    {0, "IMPM", "an IT module"},
    {44, "SCRM", "an S3M module"},
    {20, "!Scream!", "an STM module"},
    {0, "MTM", "an MTM module"},
    {0, "MMD", "a MED module"},
    {0, "OKTASONG", "an Oktalyzer module"},
    {0, "FAR\xFE", "a FAR module"},
    {0, "MAS_UTrack_V00", "a ULT module"},
    {0, "DBM0", "a DigiBooster module"},
    {0, "ziRCONia", "a packed module (MMCMP)"},
    {0, "PP20", "a packed file (PowerPacker)"},
    {0, "RIFF", "a RIFF file (WAV or the like)"},
};

static int fail(const char *reason)
{
    strncpy(sb_mod_check_error, reason, sizeof sb_mod_check_error - 1);
    sb_mod_check_error[sizeof sb_mod_check_error - 1] = 0;
    return 0;
}

static const char *otherFormatOf(const sb_mod_file *mod)
{
    size_t i, length;

    for (i = 0; i < sizeof otherFormats / sizeof otherFormats[0]; i++) {
        length = strlen(otherFormats[i].mark);
        if (memcmp(mod->fileHeader + otherFormats[i].offset, otherFormats[i].mark, length) == 0)
            return otherFormats[i].format;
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

/* The header of a 15-instrument module: text names, fields in range, a
 * song of 1 to 128 order entries. */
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
        else
            continue;
        return fail(reason);
    }
    if (mod->songLength == 0)
        return fail("its song length is 0, not 1 to 128");
    return 1;
}

static int32_t patternsOf(const sb_mod_file *mod)
{
    int32_t i, highest = 0;

    for (i = 0; i < ORDER_ENTRIES; i++)
        if (mod->order[i] > highest)
            highest = mod->order[i];
    return highest + 1;
}

int sb_mod_check(const sb_mod_file *mod)
{
    char reason[96];
    const char *format;
    int32_t patterns;
    long needed;

    if (mod->numInstruments == 15) {
        format = otherFormatOf(mod);
        if (format) {
            snprintf(reason, sizeof reason, "it is %s, not a MOD", format);
            return fail(reason);
        }
        if (!check15(mod))
            return 0;
    }
    patterns = patternsOf(mod);
    needed = (mod->numInstruments == 15 ? HEADER_15 : SB_MOD_HEADER_BYTES) + (long)patterns * mod->numChannels * 256;
    if (mod->fileLength >= 0 && mod->fileLength < needed) {
        snprintf(reason, sizeof reason, "the file ends at byte %ld, before the end of its %d patterns at byte %ld",
                 (long)mod->fileLength, (int)patterns, needed);
        return fail(reason);
    }
    return 1;
}
