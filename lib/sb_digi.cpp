/* Digital samples: the sample record, the raw, WAV and VOC readers,
 * resampling, and the sixteen-voice mixer with its queue. */
#include "sb.h"

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "platform.h"

char sb_digi_error[64];

int32_t sb_multTable[64][256];
int32_t *sb_mixing_buffer;
int32_t *sb_left_buffer;
int32_t *sb_right_buffer;
sb_mix_slot sb_mix[SB_MIX_SLOTS];
sb_sample *sb_queue[SB_QUEUE_LENGTH];
int32_t sb_numInMix;
int32_t sb_numInQueue;

#define ACCUMULATORS 96
#define LEFT_OFFSET 48
#define RIGHT_OFFSET 72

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

static const char outOfMemory[] = "Out of memory!";
static const char couldNotLock[] = "Could not lock appropriate memory.";

static void setError(const char *message)
{
    strncpy(sb_digi_error, message, sizeof sb_digi_error - 1);
    sb_digi_error[sizeof sb_digi_error - 1] = '\0';
}

/* ---- interrupt-time code: the mixers and sb_mix_sample --------------------
 * It lives in a section of its own, between the two markers, and the lock
 * covers the whole section as the linker bounds it: the compiler does not
 * keep functions in source order, so the markers' addresses alone would not
 * bound it. */
#define INTERRUPT_CODE __attribute__((section("sb_irq_digi")))
#define MARKER __attribute__((section("sb_irq_digi"), used, noinline))
extern "C" const char __start_sb_irq_digi[], __stop_sb_irq_digi[];

/* Slots started by a queue takeover in the pass under way: they have had
 * their share of this block and the pass passes over them. */
static uint8_t freshSlot[SB_MIX_SLOTS];
/* The slot the pass is at, or -1 outside a pass; kept in step when slots
 * below it are removed during the pass. */
static int32_t passSlot = -1;

MARKER static void topOfFunctions(void) {}

/* Foreground changes to the slots and the queue are made with the card's
 * line masked at its 8259, so the block interrupt sees all of a change or
 * none of it.  Returns the mask byte as found, or -1 when nothing was
 * masked (no driver installed). */
INTERRUPT_CODE static int maskCardLine(void)
{
    unsigned short port;
    int mask;

    if (!sb_driver_installed || sb_info.irq < 0 || sb_info.irq > 15)
        return -1;
    port = sb_info.irq < 8 ? 0x21 : 0xA1;
    mask = port_read_byte(port);
    port_write_byte(port, (unsigned char)(mask | (1 << (sb_info.irq & 7))));
    return mask;
}

INTERRUPT_CODE static void restoreCardLine(int mask)
{
    if (mask < 0)
        return;
    port_write_byte(sb_info.irq < 8 ? 0x21 : 0xA1, (unsigned char)mask);
}

INTERRUPT_CODE static void removeSlot(int index)
{
    int i;

    for (i = index; i + 1 < sb_numInMix; i++) {
        sb_mix[i] = sb_mix[i + 1];
        freshSlot[i] = freshSlot[i + 1];
    }
    sb_numInMix--;
    if (passSlot > index)
        passSlot--;
}

INTERRUPT_CODE static void startSample(sb_sample *sample)
{
    int slot;

    if (sample == NULL)
        return;
    if (sb_numInMix >= SB_MIX_SLOTS)
        removeSlot(0); /* the oldest goes, without its callback */
    slot = sb_numInMix;
    sb_mix[slot].sample = sample;
    sb_mix[slot].position = 0;
    sb_mix[slot].remaining = sample->length;
    freshSlot[slot] = 0;
    sb_numInMix = slot + 1;
}

INTERRUPT_CODE void sb_mix_sample(sb_sample *sample)
{
    int mask;

    if (sample == NULL)
        return;
    mask = maskCardLine();
    startSample(sample);
    restoreCardLine(mask);
}

/* Adds `count` frames of a slot into frames first..first+count-1. */
INTERRUPT_CODE static void addMono(sb_mix_slot *slot, int first, int count)
{
    const sb_sample *sample = slot->sample;
    const uint8_t *data = (const uint8_t *)sample->data + slot->position;
    int volume = (sample->leftVolume + sample->rightVolume) >> 1;
    int32_t *out = sb_mixing_buffer + first;
    int i;

    slot->position += count;
    if (volume == 0)
        return;
    const int32_t *row = sb_multTable[volume - 1];
    for (i = 0; i < count; i++)
        out[i] += row[data[i]] >> 5;
}

INTERRUPT_CODE static void addStereo(sb_mix_slot *slot, int first, int count)
{
    const sb_sample *sample = slot->sample;
    const uint8_t *data = (const uint8_t *)sample->data + slot->position;
    int32_t *left = sb_left_buffer + first;
    int32_t *right = sb_right_buffer + first;
    int i;

    slot->position += count;
    for (i = 0; i < count; i++) {
        int32_t l = sample->leftVolume;
        int32_t r = sample->rightVolume;
        if (l != 0)
            left[i] += sb_multTable[l - 1][data[i]] >> 5;
        if (r != 0)
            right[i] += sb_multTable[r - 1][data[i]] >> 5;
    }
}

INTERRUPT_CODE static void addFrames(sb_mix_slot *slot, int first, int count, int stereo)
{
    if (stereo)
        addStereo(slot, first, count);
    else
        addMono(slot, first, count);
}

/* The slot at `index` has mixed its last frame, which lay before block
 * frame `frame`.  The slot is removed first, so that starts made by the
 * callback or the queue never find the finished slot in their way; then
 * the callback runs and, when the slot played the queue's head, the next
 * queued sample takes over from `frame` on. */
INTERRUPT_CODE static void endSlot(int index, int frame, int stereo)
{
    sb_sample *sample = sb_mix[index].sample;
    sb_mix_slot *slot;
    int count, i;

    removeSlot(index);
    if (sample->endCallback != NULL)
        sample->endCallback();
    if (sb_numInQueue <= 0 || sb_queue[0] != sample)
        return;
    if (sb_numInQueue == 1) {
        sb_numInQueue = 0;
        return;
    }
    startSample(sb_queue[1]);
    for (i = 0; i + 1 < sb_numInQueue; i++)
        sb_queue[i] = sb_queue[i + 1];
    sb_numInQueue--;

    index = sb_numInMix - 1;
    slot = &sb_mix[index];
    count = SB_BLOCK_FRAMES - frame;
    if (count > slot->remaining)
        count = slot->remaining; /* never past the end of a short sample */
    addFrames(slot, frame, count, stereo);
    slot->remaining -= count;
    if (slot->remaining == 0 && frame + count < SB_BLOCK_FRAMES)
        endSlot(index, frame + count, stereo); /* over inside this block */
    else
        freshSlot[index] = 1;
}

INTERRUPT_CODE static void mixPass(int stereo)
{
    int i;

    passSlot = 0;
    while (passSlot < sb_numInMix) {
        sb_mix_slot *slot = &sb_mix[passSlot];
        if (freshSlot[passSlot]) {
            passSlot++;
            continue;
        }
        if (slot->remaining > SB_BLOCK_FRAMES) {
            addFrames(slot, 0, SB_BLOCK_FRAMES, stereo);
            slot->remaining -= SB_BLOCK_FRAMES;
            passSlot++;
            continue;
        }
        int count = slot->remaining > 0 ? slot->remaining : 0;
        addFrames(slot, 0, count, stereo);
        endSlot(passSlot, count, stereo);
    }
    for (i = 0; i < SB_MIX_SLOTS; i++)
        freshSlot[i] = 0;
    passSlot = -1;
}

INTERRUPT_CODE void sb_mix_mono_samples(void)
{
    mixPass(0);
}

INTERRUPT_CODE void sb_mix_stereo_samples(void)
{
    mixPass(1);
}

MARKER static void bottomOfFunctions(void) {}

/* ---- foreground mixer operations ------------------------------------------ */

int sb_queue_sample(sb_sample *sample)
{
    int mask;

    if (sample == NULL)
        return SB_NO_SAMPLE;
    mask = maskCardLine();
    if (sb_numInQueue >= SB_QUEUE_LENGTH) {
        restoreCardLine(mask);
        return SB_QUEUE_FULL;
    }
    if (sb_numInQueue == 0)
        startSample(sample);
    sb_queue[sb_numInQueue] = sample;
    sb_numInQueue++;
    restoreCardLine(mask);
    return 0;
}

int sb_digi_initialize(void)
{
    int v, b, mask;

    sb_mixing_buffer = (int32_t *)calloc(ACCUMULATORS, sizeof(int32_t));
    if (sb_mixing_buffer == NULL) {
        setError(outOfMemory);
        return 1;
    }
    sb_left_buffer = sb_mixing_buffer + LEFT_OFFSET;
    sb_right_buffer = sb_mixing_buffer + RIGHT_OFFSET;
    if (_go32_dpmi_lock_data(sb_mixing_buffer, ACCUMULATORS * sizeof(int32_t)) != 0) {
        setError(couldNotLock);
        return 1;
    }
    for (b = 0; b < 256; b++) {
        int s = b < 128 ? b : b - 256;
        for (v = 1; v <= 64; v++)
            sb_multTable[v - 1][b] = v * s;
    }
    mask = maskCardLine();
    sb_numInQueue = 0;
    sb_numInMix = 0;
    restoreCardLine(mask);
    return 0;
}

int sb_digi_module_lock_your_memory(void)
{
    if (_go32_dpmi_lock_data(&sb_mixing_buffer, sizeof sb_mixing_buffer) != 0)
        return 0;
    if (_go32_dpmi_lock_data(&sb_left_buffer, sizeof sb_left_buffer) != 0)
        return 0;
    if (_go32_dpmi_lock_data(&sb_right_buffer, sizeof sb_right_buffer) != 0)
        return 0;
    if (_go32_dpmi_lock_data(sb_queue, sizeof sb_queue) != 0)
        return 0;
    if (_go32_dpmi_lock_data(sb_mix, sizeof sb_mix) != 0)
        return 0;
    if (_go32_dpmi_lock_data(&sb_numInQueue, sizeof sb_numInQueue) != 0)
        return 0;
    if (_go32_dpmi_lock_data(&sb_numInMix, sizeof sb_numInMix) != 0)
        return 0;
    if (_go32_dpmi_lock_data(sb_multTable, sizeof sb_multTable) != 0)
        return 0;
    if (_go32_dpmi_lock_data(freshSlot, sizeof freshSlot) != 0)
        return 0;
    if (_go32_dpmi_lock_data(&passSlot, sizeof passSlot) != 0)
        return 0;
    (void)topOfFunctions;
    (void)bottomOfFunctions;
    if (_go32_dpmi_lock_code(__start_sb_irq_digi,
                             (unsigned long)(__stop_sb_irq_digi - __start_sb_irq_digi)) != 0)
        return 0;
    return 1;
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

/* A block of at least one byte, so that an empty sample still has one. */
static int8_t *allocateFrames(long count)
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

sb_sample *sb_convert_frequency(sb_sample *sample, int fromRate, int toRate)
{
    sb_sample *converted;
    double ratio, frames;
    int64_t step, position;
    int32_t length, i;

    /* Checked before anything is allocated, so a refusal leaves nothing. */
    if (sample == NULL) {
        setError("No sample to convert!");
        return NULL;
    }
    if (fromRate <= 0 || toRate <= 0) {
        setError("Invalid sample rate!");
        return NULL;
    }
    ratio = (double)fromRate / (double)toRate;
    frames = (double)(sample->length > 0 ? sample->length : 0) / ratio;
    if (frames >= (double)INT32_MAX + 1.0) {
        setError("Converted sample too long!");
        return NULL;
    }
    length = (int32_t)frames;
    step = (int64_t)(ratio * 4294967296.0);
    /* Rounding of the division must never let the last frame read past the
     * source. */
    while (length > 0 && ((int64_t)(length - 1) * step >> 32) >= sample->length)
        length--;

    converted = (sb_sample *)calloc(1, sizeof *converted);
    if (converted == NULL) {
        setError(outOfMemory);
        return NULL;
    }
    if (_go32_dpmi_lock_data(converted, sizeof *converted) != 0) {
        setError(couldNotLock);
        free(converted);
        return NULL;
    }
    converted->data = allocateFrames(length);
    if (converted->data == NULL) {
        setError(outOfMemory);
        free(converted);
        return NULL;
    }
    if (_go32_dpmi_lock_data(converted->data, (unsigned long)length) != 0) {
        setError(couldNotLock);
        free(converted->data);
        free(converted);
        return NULL;
    }
    converted->length = length;
    position = 0;
    for (i = 0; i < length; i++) {
        converted->data[i] = sample->data[position >> 32];
        position += step;
    }
    converted->spare1 = sample->spare1;
    converted->spare2 = sample->spare2;
    converted->leftVolume = sample->leftVolume;
    converted->rightVolume = sample->rightVolume;
    converted->endCallback = sample->endCallback;
    return converted;
}
