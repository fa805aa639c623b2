/* Digital samples: the sixteen-voice mixer with its queue, run inside the
 * block interrupt, and its foreground operations (start, queue, set up,
 * lock). */
#include "digi_internal.h"

#include <stdlib.h>

#include "pc.h"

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

/* ---- interrupt-time code: the mixers and sb_mix_sample -------------------- */
#define IRQ_CODE SB_IRQ_CODE(sb_irq_digi)
SB_IRQ_SECTION_BOUNDS(sb_irq_digi);

/* Slots started by a queue takeover in the pass under way: they have had
 * their share of this block and the pass passes over them. */
static uint8_t freshSlot[SB_MIX_SLOTS];
/* The slot the pass is at, or -1 outside a pass; kept in step when slots
 * below it are removed during the pass. */
static int32_t passSlot = -1;

IRQ_CODE static void topOfFunctions(void) {}

/* Foreground changes to the slots and the queue are made with the card's
 * line masked at its 8259, so the block interrupt sees all of a change or
 * none of it.  Returns the mask byte as found, or -1 when nothing was
 * masked (no driver installed). */
IRQ_CODE static int maskCardLine(void)
{
    unsigned short port;
    int mask;

    if (!sb_driver_installed || sb_info.irq < 0 || sb_info.irq > 15)
        return -1;
    port = PIC_MASK_PORT(sb_info.irq);
    mask = port_read_byte(port);
    port_write_byte(port, (unsigned char)(mask | PIC_LINE_BIT(sb_info.irq)));
    return mask;
}

IRQ_CODE static void restoreCardLine(int mask)
{
    if (mask < 0)
        return;
    port_write_byte(PIC_MASK_PORT(sb_info.irq), (unsigned char)mask);
}

IRQ_CODE static void removeSlot(int index)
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

IRQ_CODE static void startSample(sb_sample *sample)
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

IRQ_CODE void sb_mix_sample(sb_sample *sample)
{
    int mask;

    if (sample == NULL)
        return;
    mask = maskCardLine();
    startSample(sample);
    restoreCardLine(mask);
}

/* Adds `count` frames of a slot into frames first..first+count-1. */
IRQ_CODE static void addMono(sb_mix_slot *slot, int first, int count)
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

IRQ_CODE static void addStereo(sb_mix_slot *slot, int first, int count)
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

IRQ_CODE static void addFrames(sb_mix_slot *slot, int first, int count, int stereo)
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
IRQ_CODE static void endSlot(int index, int frame, int stereo)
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

IRQ_CODE static void mixPass(int stereo)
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

IRQ_CODE void sb_mix_mono_samples(void)
{
    mixPass(0);
}

IRQ_CODE void sb_mix_stereo_samples(void)
{
    mixPass(1);
}

IRQ_CODE static void bottomOfFunctions(void) {}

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
    if (SB_LOCK_IRQ_SECTION(sb_irq_digi) != 0)
        return 0;
    return 1;
}
