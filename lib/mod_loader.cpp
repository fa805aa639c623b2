/* MOD player: the module loader (15 or 31 instruments, 4, 6 or 8
 * channels).  It converts the patterns into the decoder's cell layout. */
#include "mod_internal.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "platform.h"

char sb_mod_error[64];

static void setError(const char *message)
{
    sbi_setErrorText(sb_mod_error, sizeof sb_mod_error, message);
}

/* A big-endian word count as a byte count, modulo 65536.  At the end of the
 * file each byte reads as 255, so the result is 0xFFFE. */
static uint16_t readHiLoWord(FILE *f)
{
    unsigned high = (unsigned char)fgetc(f);
    unsigned low = (unsigned char)fgetc(f);

    return (uint16_t)(((high << 8) | low) << 1);
}

/* A single header byte; 255 at the end of the file. */
static uint8_t readByte(FILE *f)
{
    return (uint8_t)fgetc(f);
}

/* Reads up to `size` bytes; what the file does not supply reads as zeros. */
static void readZeroFilled(void *to, size_t size, FILE *f)
{
    size_t got = fread(to, 1, size, f);

    memset((char *)to + got, 0, size - got);
}

struct KnownSignature {
    char id[4];
    int32_t numChannels;
};

static const KnownSignature knownSignatures[] = {
    {{'M', '.', 'K', '.'}, 4}, {{'F', 'L', 'T', '4'}, 4}, {{'M', '!', 'K', '!'}, 4},
    {{'6', 'C', 'H', 'N'}, 6}, {{'8', 'C', 'H', 'N'}, 8},
};

/* The 36 periods the file's notes are matched against, C-1 to B-3. */
static const int32_t notePeriods[36] = {
    856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453,
    428, 404, 381, 360, 339, 320, 302, 285, 269, 254, 240, 226,
    214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120, 113,
};

static int32_t noteCodeOf(int32_t period)
{
    int32_t k;

    /* The periods fall from note to note: past the window of one, a period
     * is in none of the later ones.  Most cells hold no note at all. */
    if (period == 0)
        return NO_NOTE;
    for (k = 0; k < 36 && period < notePeriods[k] + 2; k++)
        if (period > notePeriods[k] - 2)
            return 8 * (k + 1);
    return NO_NOTE;
}

static void readInstrument(sb_mod_instrument *in, FILE *f)
{
    uint8_t fineTune, volume;

    readZeroFilled(in->name, sizeof in->name, f);
    in->name[21] = 0;
    in->length = readHiLoWord(f);
    /* the low four bits as a signed nibble; the high bits are unused */
    fineTune = readByte(f) & 0x0F;
    in->fineTune = (int8_t)(fineTune < 8 ? fineTune : fineTune - 16);
    /* limited here so that no volume above 64 ever reaches the table */
    volume = readByte(f);
    in->volume = volume > MAX_VOLUME ? MAX_VOLUME : volume;
    in->loopStart = readHiLoWord(f);
    in->loopLength = readHiLoWord(f);
    if (in->loopLength == 2)
        in->loopLength = 0;
    if (in->loopStart + in->loopLength > in->length) {
        if (in->loopLength <= in->length) {
            in->loopStart = (uint16_t)(in->length - in->loopLength);
        } else {
            in->loopLength = in->length;
            in->loopStart = 0;
        }
    }
}

/* Rewrites every cell from the file's layout into the converted one.  A
 * sample number above the module's instruments becomes 0, no instrument. */
static void convertPatterns(sb_mod_file *mod, int32_t cells)
{
    uint8_t *p = mod->patternBuffer;
    int32_t i, sample, period, effect, note;

    for (i = 0; i < cells; i++, p += 4) {
        sample = (p[0] & 0xF0) | (p[2] >> 4);
        period = ((p[0] & 0x0F) << 8) | p[1];
        effect = p[2] & 0x0F;
        note = noteCodeOf(period);
        if (sample > mod->numInstruments)
            sample = 0;
        p[0] = (uint8_t)sample;
        p[1] = (uint8_t)((effect << 4) | (note >> 8));
        p[2] = (uint8_t)(note & 0xFF);
    }
}

static void freeSamples(sb_mod_file *mod, int32_t count)
{
    int32_t i;

    for (i = count - 1; i >= 0; i--)
        free(mod->instrument[i].sample);
}

/* The file's first bytes and its length, for sb_mod_check; the file is
 * back at offset 0 afterwards.  A length below what was read is no file's
 * (a device reads on for ever): unknown. */
static void keepFileFacts(sb_mod_file *mod, FILE *f)
{
    size_t got = fread(mod->fileHeader, 1, sizeof mod->fileHeader, f);
    long length;

    memset(mod->fileHeader + got, 0, sizeof mod->fileHeader - got);
    length = fseek(f, 0, SEEK_END) == 0 ? ftell(f) : -1;
    if (length < (long)got)
        length = -1;
    mod->fileLength = length > INT32_MAX ? INT32_MAX : (int32_t)length;
    fseek(f, 0, SEEK_SET);
}

static sb_mod_file *failLoad(sb_mod_file *mod, FILE *f, const char *message)
{
    setError(message);
    if (f)
        fclose(f);
    if (mod) {
        free(mod->patternBuffer);
        free(mod->instrument);
        free(mod);
    }
    return NULL;
}

/* The largest file the loader reads all of: the header, 256 patterns of 8
 * channels and 31 samples of 128 KiB (the most a length word gives). */
#define LARGEST_MODULE (SB_MOD_HEADER_BYTES + 256L * 8 * 256 + 31L * 131072)

/* The signature lies past the header that is read before it, so the file
 * is read twice.  A stream that cannot go back (a pipe) is copied into a
 * temporary file first, up to the largest module: a stream that goes on
 * past it is no module.  Null when the copy cannot be made or the stream
 * is longer. */
static FILE *rereadable(FILE *f)
{
    FILE *copy;
    char buffer[4096];
    size_t got;
    long copied = 0;

    if (fseek(f, 0, SEEK_SET) == 0)
        return f;
    copy = tmpfile();
    if (copy) {
        while (copied <= LARGEST_MODULE && (got = fread(buffer, 1, sizeof buffer, f)) > 0) {
            copied += (long)got;
            if (fwrite(buffer, 1, got, copy) != got)
                break;
        }
        if (copied > LARGEST_MODULE || ferror(f) || ferror(copy) || fseek(copy, 0, SEEK_SET) != 0) {
            fclose(copy);
            copy = NULL;
        }
    }
    fclose(f);
    return copy;
}

sb_mod_file *sb_load_mod_file(const char *fileName)
{
    sb_mod_file *mod;
    FILE *f;
    char check[4];
    int32_t i, patterns, size;
    size_t k;
    sb_mod_instrument *in;

    mod = (sb_mod_file *)calloc(1, sizeof *mod);
    if (!mod)
        return failLoad(NULL, NULL, "Out of memory!");
    if (_go32_dpmi_lock_data(mod, sizeof *mod) != 0)
        return failLoad(mod, NULL, "Could not lock appropriate memory (sb_mod_file)");
    f = fopen(fileName, "rb");
    if (!f)
        return failLoad(mod, NULL, "File not found!");
    f = rereadable(f);
    if (!f)
        return failLoad(mod, NULL, "Bad .MOD file!");

    fseek(f, 1080, SEEK_SET);
    readZeroFilled(mod->id, 4, f);
    fseek(f, 0, SEEK_SET);
    keepFileFacts(mod, f);
    mod->numInstruments = 15;
    mod->numChannels = 4;
    for (k = 0; k < sizeof knownSignatures / sizeof knownSignatures[0]; k++) {
        if (memcmp(mod->id, knownSignatures[k].id, 4) == 0) {
            mod->numInstruments = 31;
            mod->numChannels = knownSignatures[k].numChannels;
            break;
        }
    }

    mod->instrument = (sb_mod_instrument *)calloc(mod->numInstruments, sizeof *mod->instrument);
    if (!mod->instrument)
        return failLoad(mod, f, "Out of memory!");
    if (_go32_dpmi_lock_data(mod->instrument, mod->numInstruments * sizeof *mod->instrument) != 0)
        return failLoad(mod, f, "Could not lock appropriate memory (mod->instrument)");

    readZeroFilled(mod->name, sizeof mod->name, f);
    for (i = 0; i < mod->numInstruments; i++)
        readInstrument(&mod->instrument[i], f);

    mod->songLength = readByte(f);
    if (mod->songLength > ORDER_ENTRIES)
        return failLoad(mod, f, "Bad .MOD file!");
    mod->restartByte = readByte(f);
    readZeroFilled(mod->order, sizeof mod->order, f);
    if (mod->numInstruments == 31) {
        readZeroFilled(check, 4, f);
        if (memcmp(check, mod->id, 4) != 0)
            return failLoad(mod, f, "Bad .MOD file!");
    }

    patterns = sb_mod_pattern_count(mod);

    size = patterns * mod->numChannels * 256;
    mod->patternBuffer = (uint8_t *)malloc(size);
    if (!mod->patternBuffer)
        return failLoad(mod, f, "Out of memory!");
    if (_go32_dpmi_lock_data(mod->patternBuffer, size) != 0)
        return failLoad(mod, f, "Could not lock appropriate memory (mod->patternBuffer)");
    readZeroFilled(mod->patternBuffer, size, f);
    convertPatterns(mod, size / 4);

    for (i = 0; i < mod->numInstruments; i++) {
        in = &mod->instrument[i];
        /* a zero-length instrument still gets its own (empty) block */
        in->sample = (int8_t *)malloc(in->length ? in->length : 1);
        if (!in->sample) {
            freeSamples(mod, i);
            return failLoad(mod, f, "Out of memory!");
        }
        if (_go32_dpmi_lock_data(in->sample, in->length) != 0) {
            freeSamples(mod, i + 1);
            return failLoad(mod, f, "Could not lock appropriate memory (mod->instrument.sample)");
        }
        readZeroFilled(in->sample, in->length, f);
    }

    fclose(f);
    return mod;
}

int sb_mod_pattern_count(const sb_mod_file *mod)
{
    int32_t i, highest = 0;

    for (i = 0; i < ORDER_ENTRIES; i++)
        if (mod->order[i] > highest)
            highest = mod->order[i];
    return highest + 1;
}

void sb_free_mod_file(sb_mod_file *mod)
{
    int32_t i;

    if (!mod)
        return;
    sbi_modRelease(mod);
    for (i = 0; i < mod->numInstruments; i++)
        free(mod->instrument[i].sample);
    free(mod->instrument);
    free(mod->patternBuffer);
    free(mod);
}
