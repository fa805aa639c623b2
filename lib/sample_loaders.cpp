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

/* WAV format chunk: tag, channels, rate, byte rate, block alignment and
 * bits per sample take its first 16 bytes; the extensible form adds, at
 * 24, the sub-format whose first two bytes are a tag again. */
#define WAV_FORMAT_BYTES 16
#define WAV_EXTENSIBLE_BYTES 26
#define WAV_PCM 0x0001
#define WAV_EXTENSIBLE 0xFFFE
/* Bytes of data read, and of other chunks passed over, at a time. */
#define WAV_READ_BYTES 4096
/* Frames of the first block for data of unknown length. */
#define WAV_FIRST_FRAMES 65536

#define VOC_SIGNATURE "Creative Voice File"
#define VOC_SIGNATURE_LENGTH 19
#define VOC_HEADER_BYTES 26
#define VOC_EOF_MARK 0x1A
#define VOC_NEWEST_VERSION 0x010A
#define VOC_CHECK_BASE 0x1233
#define VOC_TERMINATOR 0
#define VOC_SOUND_DATA 1
#define VOC_CONTINUATION 2

/* ---- readers ----------------------------------------------------------------
 * Each takes the open file at its first byte and the new record; on success
 * it has set data (the file's unsigned bytes) and length and returns 1, else
 * it has set the message and returns 0.  No reader closes the file.  A header
 * that promises more bytes than the file holds gets only those present: the
 * block is sized to what is left of the file, or, where the file cannot
 * tell (a pipe), grown by what arrives.  The WAV and VOC readers read
 * forward only, so that a pipe loads as the same file from the disk. */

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

static uint32_t little16(const uint8_t *p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8;
}

static uint32_t little32(const uint8_t *p)
{
    return little16(p) | little16(p + 2) << 16;
}


int8_t *sbi_allocateFrames(long count)
{
    return (int8_t *)malloc(count > 0 ? (size_t)count : 1);
}

/* Makes the sample's block hold at least `needed` frames, growing it to at
 * least twice its capacity so that a sample gathered piece by piece is
 * copied a bounded number of times.  On failure the frames are released
 * and the message set. */
static int growFrames(sb_sample *sample, long *capacity, long needed)
{
    long grown = *capacity > INT32_MAX / 2 ? INT32_MAX : 2 * *capacity;
    int8_t *joined;

    if (sample->data != NULL && needed <= *capacity)
        return 1;
    if (grown < needed)
        grown = needed;
    joined = sbi_allocateFrames(grown);
    if (joined == NULL) {
        free(sample->data);
        sample->data = NULL;
        sample->length = 0;
        setError(outOfMemory);
        return 0;
    }
    if (sample->length > 0)
        memcpy(joined, sample->data, (size_t)sample->length);
    free(sample->data);
    sample->data = joined;
    *capacity = grown;
    return 1;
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
    sample->data = sbi_allocateFrames(size);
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

static const char notWav[] = "Not a valid .WAV file!";

/* The PCM layout of a format chunk: 1 or 2 bytes a sample (unsigned 8-bit,
 * signed 16-bit little-endian), `channels` samples a frame. */
typedef struct {
    int channels;
    int sampleBytes;
} WavFormat;

/* Reads the next chunk's identifier and size; 0 at the end of the file. */
static int readChunkHeader(FILE *file, uint8_t id[4], uint32_t *size)
{
    uint8_t header[8];

    if (fread(header, 1, sizeof header, file) != sizeof header)
        return 0;
    memcpy(id, header, 4);
    *size = little32(header + 4);
    return 1;
}

/* Passes over `count` bytes by reading them, so that a file which cannot
 * seek is walked too; 0 when the file ends first. */
static int skipBytes(FILE *file, uint64_t count)
{
    uint8_t buffer[WAV_READ_BYTES];

    while (count > 0) {
        size_t piece = count < sizeof buffer ? (size_t)count : sizeof buffer;
        if (fread(buffer, 1, piece, file) != piece)
            return 0;
        count -= piece;
    }
    return 1;
}

/* Reads a format chunk of `size` bytes (its pad byte included).  1 with
 * `format` set for PCM of 8 or 16 bits; 0 with the message set otherwise. */
static int readWavFormat(FILE *file, uint32_t size, WavFormat *format)
{
    uint8_t body[WAV_EXTENSIBLE_BYTES];
    size_t wanted = size < sizeof body ? size : sizeof body;
    uint32_t tag, bits;

    if (size < WAV_FORMAT_BYTES || fread(body, 1, wanted, file) != wanted ||
        !skipBytes(file, (uint64_t)size - wanted + (size & 1))) {
        setError(notWav);
        return 0;
    }
    tag = little16(body);
    if (tag == WAV_EXTENSIBLE && wanted == WAV_EXTENSIBLE_BYTES)
        tag = little16(body + 24);
    format->channels = (int)little16(body + 2);
    bits = little16(body + 14);
    format->sampleBytes = (int)bits / 8;
    if (tag != WAV_PCM || (bits != 8 && bits != 16) || format->channels == 0 ||
        format->channels * format->sampleBytes > WAV_READ_BYTES) {
        setError("Unsupported .WAV encoding!");
        return 0;
    }
    return 1;
}

/* One frame as an unsigned 8-bit mono byte: the average of its channels
 * (rounded down), of 16-bit samples their high byte. */
static uint8_t monoFrame(const uint8_t *frame, const WavFormat *format)
{
    long sum = 0, mean;
    int c;

    for (c = 0; c < format->channels; c++) {
        if (format->sampleBytes == 1)
            sum += (long)frame[c] - 128;
        else
            sum += (int16_t)little16(frame + 2 * c);
    }
    mean = sum >= 0 ? sum / format->channels : -((-sum + format->channels - 1) / format->channels);
    if (format->sampleBytes == 2)
        mean = mean >= 0 ? mean / 256 : -((-mean + 255) / 256);
    return (uint8_t)(mean + 128);
}

/* Reads a data chunk of `size` bytes as mono frames.  A size beyond what
 * the file holds (as streamed files give, up to 0xFFFFFFFF) reads what is
 * there; a partial frame at the end is dropped.  When the file cannot tell
 * how much it holds (a pipe), the block starts small and grows by what
 * arrives. */
static int readWavData(FILE *file, uint32_t size, const WavFormat *format, sb_sample *sample)
{
    uint8_t buffer[WAV_READ_BYTES];
    long frameBytes = format->channels * format->sampleBytes;
    long left = bytesLeft(file);
    long frames = (left >= 0 && left < (long)size ? left : (long)size) / frameBytes;
    long capacity = 0;

    if (left >= 0 && frames > INT32_MAX) {
        setError(outOfMemory);
        return 0;
    }
    if (!growFrames(sample, &capacity, left >= 0 || frames < WAV_FIRST_FRAMES ? frames : WAV_FIRST_FRAMES))
        return 0;
    while (sample->length < frames) {
        long piece = frames - sample->length < WAV_READ_BYTES / frameBytes ? frames - sample->length
                                                                          : WAV_READ_BYTES / frameBytes;
        long got, i;
        if (sample->length + piece > capacity) {
            if (sample->length + piece > INT32_MAX) {
                setError(outOfMemory);
                return 0;
            }
            if (!growFrames(sample, &capacity, sample->length + piece))
                return 0;
        }
        got = (long)fread(buffer, (size_t)frameBytes, (size_t)piece, file);
        for (i = 0; i < got; i++)
            sample->data[sample->length + i] = (int8_t)monoFrame(buffer + i * frameBytes, format);
        sample->length += (int32_t)got;
        if (got < piece)
            break;
    }
    return 1;
}

/* Walks the chunks, each padded to an even length, to "data"; the format
 * chunk must come before it, and every other chunk is passed over. */
static int loadWav(FILE *file, sb_sample *sample)
{
    uint8_t header[12], id[4];
    uint32_t size;
    WavFormat format;
    int haveFormat = 0;

    if (fread(header, 1, sizeof header, file) != sizeof header || memcmp(header + 8, "WAVE", 4) != 0) {
        setError(notWav);
        return 0;
    }
    while (readChunkHeader(file, id, &size)) {
        if (memcmp(id, "fmt ", 4) == 0) {
            if (!readWavFormat(file, size, &format))
                return 0;
            haveFormat = 1;
        } else if (memcmp(id, "data", 4) == 0) {
            if (!haveFormat)
                break;
            return readWavData(file, size, &format, sample);
        } else if (!skipBytes(file, (uint64_t)size + (size & 1))) {
            break;
        }
    }
    setError(notWav);
    return 0;
}

/* The frames gathered from a VOC file's blocks: the size of the block that
 * holds them, and where the file ends (-1 when it cannot be told), found
 * once so that a block's length is bounded without seeking every time. */
typedef struct {
    long capacity;
    long end;
} VocGathering;

/* At most `wanted` bytes, bounded by what the file holds before `end`. */
static long presentBefore(FILE *file, long end, long wanted)
{
    long here = ftell(file);

    return end >= 0 && here >= 0 && end - here < wanted ? (end > here ? end - here : 0) : wanted;
}

/* A sound-data block: its frames replace whatever was gathered. */
static int vocSoundData(FILE *file, sb_sample *sample, long blockLength, VocGathering *gathering)
{
    long count;

    free(sample->data);
    sample->data = NULL;
    sample->length = 0;
    if (blockLength < 2) {
        setError(outOfMemory);
        return 0;
    }
    count = presentBefore(file, gathering->end, blockLength - 2);
    sample->data = sbi_allocateFrames(count);
    if (sample->data == NULL) {
        setError(outOfMemory);
        return 0;
    }
    gathering->capacity = count;
    sample->length = (int32_t)fread(sample->data, 1, (size_t)count, file);
    return 1;
}

/* A continuation block: its frames go after those gathered so far.  The
 * block grows by doubling (growFrames), so that many small continuations
 * keep loading linear in the file. */
static int vocContinuation(FILE *file, sb_sample *sample, long blockLength, VocGathering *gathering)
{
    long count = presentBefore(file, gathering->end, blockLength);

    if (count > INT32_MAX - sample->length) {
        setError(outOfMemory);
        return 0;
    }
    if (!growFrames(sample, &gathering->capacity, sample->length + count))
        return 0;
    sample->length += (int32_t)fread(sample->data + sample->length, 1, (size_t)count, file);
    return 1;
}

/* The block list ends at a terminator or at the end of the file, whichever
 * comes first; either way the frames gathered so far are the sample (none
 * at all when no sound came before it: an empty sample). */
static int loadVoc(FILE *file, sb_sample *sample)
{
    static const char notVoc[] = "Not a valid .VOC file!";
    uint8_t header[VOC_HEADER_BYTES], block[3];
    uint32_t firstBlock, version;
    VocGathering gathering;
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
    /* Read forward to the first block, so that a pipe is read too; only a
     * first block inside the header needs a seek back. */
    if (firstBlock >= VOC_HEADER_BYTES) {
        if (!skipBytes(file, firstBlock - VOC_HEADER_BYTES))
            return 1;
    } else if (fseek(file, (long)firstBlock, SEEK_SET) != 0) {
        setError("Seek error!");
        return 0;
    }
    gathering.capacity = 0;
    gathering.end = bytesLeft(file);
    if (gathering.end >= 0)
        gathering.end += (long)firstBlock;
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
            if (!vocSoundData(file, sample, length, &gathering))
                return 0;
        } else if (type == VOC_CONTINUATION) {
            if (!vocContinuation(file, sample, length, &gathering))
                return 0;
        } else if (!skipBytes(file, (uint64_t)length)) {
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
