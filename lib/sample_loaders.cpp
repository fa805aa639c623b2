/* Digital samples: the raw, WAV and VOC readers and the sample record
 * (load, free).  Also the error text they share with the mixer and the
 * frequency conversion. */
#include "digi_internal.h"

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "platform.h"

char sb_digi_error[64];

/* The largest format chunk body the WAV reader takes apart; a bigger size
 * is read as this one. */
#define WAV_FORMAT_LIMIT 240
/* The format chunk's first four 16-bit values. */
#define WAV_FORMAT_FIELDS 8

#define VOC_SIGNATURE "Creative Voice File"
#define VOC_SIGNATURE_LENGTH 19
#define VOC_EOF_MARK 0x1A
#define VOC_NEWEST_VERSION 0x010A
#define VOC_CHECK_BASE 0x1233
#define VOC_TERMINATOR 0
#define VOC_SOUND_DATA 1
#define VOC_CONTINUATION 2

const char outOfMemory[] = "Out of memory!";
const char couldNotLock[] = "Could not lock appropriate memory.";

void setError(const char *message)
{
    strncpy(sb_digi_error, message, sizeof sb_digi_error - 1);
    sb_digi_error[sizeof sb_digi_error - 1] = '\0';
}

/* ---- readers ----------------------------------------------------------------
 * Each takes the open file at its first byte and the new record; on success
 * it has set data (the file's unsigned bytes) and length and returns 1, else
 * it has set the message and returns 0.  No reader closes the file.  A header
 * that promises more bytes than the file holds gets only those present: the
 * block is sized to what is left of the file. */

/* Bytes from the current position to the end of the file, or -1. */
static long bytesLeft(FILE *file)
{
    long here = ftell(file);
    long end;

    if (here < 0 || fseek(file, 0, SEEK_END) != 0)
        return -1;
    end = ftell(file);
    if (fseek(file, here, SEEK_SET) != 0 || end < here)
        return -1;
    return end - here;
}

/* At most `wanted` bytes, bounded by what the file still holds. */
static long presentBytes(FILE *file, long wanted)
{
    long left = bytesLeft(file);

    return left >= 0 && left < wanted ? left : wanted;
}

static uint32_t little16(const uint8_t *p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8;
}

static uint32_t little32(const uint8_t *p)
{
    return little16(p) | little16(p + 2) << 16;
}


int8_t *allocateFrames(long count)
{
    return (int8_t *)malloc(count > 0 ? (size_t)count : 1);
}

static int loadRaw(FILE *file, sb_sample *sample)
{
    long size;

    if (fseek(file, 0, SEEK_END) != 0) {
        setError("Seek error!");
        return 0;
    }
    size = ftell(file);
    if (size == -1) {
        setError("Tell error!");
        return 0;
    }
    if (fseek(file, 0, SEEK_SET) != 0) {
        setError("Seek error!");
        return 0;
    }
    if (size > INT32_MAX) {
        setError(outOfMemory);
        return 0;
    }
    sample->length = (int32_t)size;
    sample->data = allocateFrames(size);
    if (sample->data == NULL) {
        setError(outOfMemory);
        return 0;
    }
    if (size == 0 || fread(sample->data, (size_t)size, 1, file) != 1) {
        setError("Error reading file!");
        return 0;
    }
    return 1;
}

static int loadWav(FILE *file, sb_sample *sample)
{
    static const char notWav[] = "Not a valid .WAV file!";
    uint8_t header[12], chunk[8], fields[WAV_FORMAT_FIELDS];
    uint8_t rest[WAV_FORMAT_LIMIT - WAV_FORMAT_FIELDS];
    uint32_t formatSize, dataSize;
    long count;

    if (fread(header, 1, sizeof header, file) != sizeof header || memcmp(header + 8, "WAVE", 4) != 0) {
        setError(notWav);
        return 0;
    }
    if (fread(chunk, 1, sizeof chunk, file) != sizeof chunk ||
        fread(fields, 1, sizeof fields, file) != sizeof fields) {
        setError(notWav);
        return 0;
    }
    formatSize = little32(chunk + 4);
    if (formatSize > WAV_FORMAT_LIMIT)
        formatSize = WAV_FORMAT_LIMIT;
    /* A format chunk too small for the four values just read is no format
     * chunk: the file is refused rather than read on from a guessed place. */
    if (formatSize < WAV_FORMAT_FIELDS) {
        setError(notWav);
        return 0;
    }
    /* The data chunk's header must be there; without it there is no length. */
    if (fread(rest, 1, formatSize - WAV_FORMAT_FIELDS, file) != formatSize - WAV_FORMAT_FIELDS ||
        fread(chunk, 1, sizeof chunk, file) != sizeof chunk) {
        setError(notWav);
        return 0;
    }
    dataSize = little32(chunk + 4);
    if (dataSize > INT32_MAX) {
        setError(outOfMemory);
        return 0;
    }
    count = presentBytes(file, (long)dataSize);
    sample->data = allocateFrames(count);
    if (sample->data == NULL) {
        setError(outOfMemory);
        return 0;
    }
    sample->length = (int32_t)fread(sample->data, 1, (size_t)count, file);
    return 1;
}

/* A sound-data block: its frames replace whatever was gathered. */
static int vocSoundData(FILE *file, sb_sample *sample, long blockLength)
{
    long count;

    free(sample->data);
    sample->data = NULL;
    sample->length = 0;
    if (blockLength < 2) {
        setError(outOfMemory);
        return 0;
    }
    count = presentBytes(file, blockLength - 2);
    sample->data = allocateFrames(count);
    if (sample->data == NULL) {
        setError(outOfMemory);
        return 0;
    }
    sample->length = (int32_t)fread(sample->data, 1, (size_t)count, file);
    return 1;
}

/* A continuation block: its frames go after those gathered so far. */
static int vocContinuation(FILE *file, sb_sample *sample, long blockLength)
{
    long count = presentBytes(file, blockLength);
    int8_t *joined;

    if (count > INT32_MAX - sample->length) {
        setError(outOfMemory);
        return 0;
    }
    joined = allocateFrames(sample->length + count);
    if (joined == NULL) {
        free(sample->data);
        sample->data = NULL;
        sample->length = 0;
        setError(outOfMemory);
        return 0;
    }
    if (sample->length > 0)
        memcpy(joined, sample->data, (size_t)sample->length);
    sample->length += (int32_t)fread(joined + sample->length, 1, (size_t)count, file);
    free(sample->data);
    sample->data = joined;
    return 1;
}

/* The block list ends at a terminator or at the end of the file, whichever
 * comes first; either way the frames gathered so far are the sample (none
 * at all when no sound came before it: an empty sample). */
static int loadVoc(FILE *file, sb_sample *sample)
{
    static const char notVoc[] = "Not a valid .VOC file!";
    uint8_t header[VOC_SIGNATURE_LENGTH + 7], block[3];
    uint32_t firstBlock, version;
    int type;

    if (fread(header, 1, VOC_SIGNATURE_LENGTH + 5, file) != VOC_SIGNATURE_LENGTH + 5 ||
        memcmp(header, VOC_SIGNATURE, VOC_SIGNATURE_LENGTH) != 0 ||
        header[VOC_SIGNATURE_LENGTH] != VOC_EOF_MARK) {
        setError(notVoc);
        return 0;
    }
    firstBlock = little16(header + 20);
    version = little16(header + 22);
    if (version > VOC_NEWEST_VERSION) {
        setError("Unsupported .VOC file version!");
        return 0;
    }
    if (fread(header + 24, 1, 2, file) != 2 ||
        little16(header + 24) != ((VOC_CHECK_BASE - version) & 0xFFFF)) {
        setError(notVoc);
        return 0;
    }
    if (fseek(file, (long)firstBlock, SEEK_SET) != 0)
        return 1;
    for (;;) {
        long length;
        type = fgetc(file);
        if (type == EOF || type == VOC_TERMINATOR)
            return 1;
        if (fread(block, 1, 3, file) != 3)
            return 1;
        length = (long)(little16(block) | (uint32_t)block[2] << 16);
        if (type == VOC_SOUND_DATA) {
            int timeConstant = fgetc(file);
            int pack = fgetc(file);
            if (timeConstant == EOF || pack == EOF)
                return 1; /* cut off inside the block's own header */
            if (pack != 0) {
                setError("Can't handle packed .VOCs!");
                return 0;
            }
            if (!vocSoundData(file, sample, length))
                return 0;
        } else if (type == VOC_CONTINUATION) {
            if (!vocContinuation(file, sample, length))
                return 0;
        } else if (fseek(file, length, SEEK_CUR) != 0) {
            return 1;
        }
    }
}

/* ---- records ------------------------------------------------------------- */

sb_sample *sb_load_sample(const char *filename, int format)
{
    FILE *file;
    sb_sample *sample;
    int loaded;
    int32_t i;

    file = fopen(filename, "rb");
    if (file == NULL) {
        setError("File not found!");
        return NULL;
    }
    sample = (sb_sample *)calloc(1, sizeof *sample);
    if (sample == NULL) {
        setError(outOfMemory);
        fclose(file);
        return NULL;
    }
    if (_go32_dpmi_lock_data(sample, sizeof *sample) != 0) {
        setError(couldNotLock);
        free(sample);
        fclose(file);
        return NULL;
    }
    sample->endCallback = NULL;
    sample->leftVolume = 32;
    sample->rightVolume = 32;
    switch (format) {
    case SB_FORMAT_RAW: loaded = loadRaw(file, sample); break;
    case SB_FORMAT_WAV: loaded = loadWav(file, sample); break;
    case SB_FORMAT_VOC: loaded = loadVoc(file, sample); break;
    default:
        setError("Invalid file format!");
        fclose(file);
        free(sample);
        return NULL;
    }
    fclose(file);
    if (loaded != 1) {
        free(sample->data);
        free(sample);
        return NULL;
    }
    for (i = 0; i < sample->length; i++)
        sample->data[i] = (int8_t)(uint8_t)((uint8_t)sample->data[i] + 128);
    if (_go32_dpmi_lock_data(sample->data, (unsigned long)sample->length) != 0) {
        free(sample->data);
        free(sample);
        setError(couldNotLock);
        return NULL;
    }
    return sample;
}

void sb_free_sample(sb_sample *sample)
{
    if (sample == NULL)
        return;
    free(sample->data);
    free(sample);
}
