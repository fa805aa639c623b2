/* Digital samples: a sample's frequency converted into a new record. */
#include "digi_internal.h"

#include <limits.h>
#include <stdlib.h>

#include "platform.h"

// Resamples by stepping through the source at a fixed stride and copying the frame it lands on,
// with no interpolation: raising the rate repeats frames, lowering it skips them. The source stays
// unchanged; the result has its own data block and is released with sb_free_sample. Each failure
// returns NULL with the message set.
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
    // Tested while still a double, because converting a value beyond INT32_MAX to int32_t is
    // undefined.
    if (frames >= (double)INT32_MAX + 1.0) {
        setError("Converted sample too long!");
        return NULL;
    }
    length = (int32_t)frames;
    // Source frames per output frame, in 32.32 fixed point: 22050 to 11025 gives 2 << 32, reading
    // frames 0, 2, 4; 11025 to 22050 gives 1 << 31, reading 0, 0, 1, 1.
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
    // An empty result still gets a one-byte block, so NULL means only that the allocation failed.
    converted->data = sbi_allocateFrames(length);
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
        // The high 32 bits of the position are the whole frame index; the fraction below them
        // carries over to later steps.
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
