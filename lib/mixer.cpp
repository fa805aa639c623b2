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

/* Slots started during a pass (by a queue takeover or an end callback)
 * sound in the same block.  Where one begins:
 *   - a queued sample taking over, the sample whose slot has just ended
 *     started again, and any sample of SB_BLOCK_FRAMES frames or fewer
 *     begin on the frame after the ended slot's last one: the slots that
 *     follow on from one another mix no block frame twice, and a sample
 *     restarted from its own callback sounds as one unbroken tone;
 *   - any other sample begins at frame 0, as a start between blocks does.
 * One that begins at the block's end waits for the next block, and so
 * does an empty sample restarted from its own callback (it would end
 * again at once).  At most PASS_STARTS starts sound in one pass, the rest
 * waiting too: however the callbacks start one another, a pass ends after
 * a bounded amount of work. */
#define PASS_STARTS (SB_MIX_SLOTS * SB_BLOCK_FRAMES)

/* The block frame each slot begins at in the pass under way (0 for the
 * slots that were there before it; SB_BLOCK_FRAMES: waits for the next
 * block).  Moves with its slot. */
static uint8_t firstFrame[SB_MIX_SLOTS];

/* The pass under way: the slot it is at (-1 outside a pass; kept in step
 * when slots below it are removed), the starts it may still sound, and,
 * while an ended slot's callback and takeover run, the frame after that
 * slot's last one and its sample. */
static struct {
    int32_t slot;
    int32_t startsLeft;
    int32_t endFrame;
    sb_sample *endedSample;
} pass = {-1, 0, 0, NULL};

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
        firstFrame[i] = firstFrame[i + 1];
    }
    sb_numInMix--;
    if (pass.slot > index)
        pass.slot--;
}

/* The block frame a slot started now begins at (see above); `takeover`
 * for the queue's next sample. */
IRQ_CODE static int startFrame(const sb_sample *sample, int takeover)
{
    if (pass.slot < 0)
        return 0;
    if (pass.startsLeft <= 0)
        return SB_BLOCK_FRAMES;
    pass.startsLeft--;
    if (sample == pass.endedSample && sample->length <= 0)
        return SB_BLOCK_FRAMES;
    if (takeover || sample == pass.endedSample || sample->length <= SB_BLOCK_FRAMES)
        return pass.endFrame;
    return 0;
}

IRQ_CODE static void startSample(sb_sample *sample, int takeover)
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
    firstFrame[slot] = (uint8_t)startFrame(sample, takeover);
    sb_numInMix = slot + 1;
}

IRQ_CODE void sb_mix_sample(sb_sample *sample)
{
    int mask;

    if (sample == NULL)
        return;
    mask = maskCardLine();
    startSample(sample, 0);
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
 * queued sample takes over from `frame` on.  The pass mixes the slots so
 * started when it reaches them. */
IRQ_CODE static void endSlot(int index, int frame)
{
    sb_sample *sample = sb_mix[index].sample;
    sb_sample *next;
    int i;

    removeSlot(index);
    pass.endFrame = frame;
    pass.endedSample = sample;
    if (sample->endCallback != NULL)
        sample->endCallback();
    if (sb_numInQueue <= 0 || sb_queue[0] != sample)
        return;
    if (sb_numInQueue == 1) {
        sb_numInQueue = 0;
        return;
    }
    next = sb_queue[1];
    for (i = 0; i + 1 < sb_numInQueue; i++)
        sb_queue[i] = sb_queue[i + 1];
    sb_numInQueue--;
    startSample(next, 1);
}

/* One pass over the slots: each mixes from its first frame to the end of
 * the block or of its sample (a negative `remaining` counts as none). */
IRQ_CODE static void mixPass(int stereo)
{
    int i;

    pass.slot = 0;
    pass.startsLeft = PASS_STARTS;
    while (pass.slot < sb_numInMix) {
        int index = pass.slot;
        sb_mix_slot *slot = &sb_mix[index];
        int first = firstFrame[index];
        int room = SB_BLOCK_FRAMES - first;
        int count = slot->remaining > 0 ? slot->remaining : 0;

        if (room == 0) {
            pass.slot++; /* waits for the next block */
        } else if (count > room) {
            addFrames(slot, first, room, stereo);
            slot->remaining -= room;
            pass.slot++;
        } else {
            addFrames(slot, first, count, stereo);
            endSlot(index, first + count);
        }
    }
    for (i = 0; i < SB_MIX_SLOTS; i++)
        firstFrame[i] = 0;
    pass.slot = -1;
}

/* With nothing sounding there is no pass: every slot's first frame is
 * already 0. */
IRQ_CODE void sb_mix_mono_samples(void)
{
    if (sb_numInMix > 0)
        mixPass(0);
}

IRQ_CODE void sb_mix_stereo_samples(void)
{
    if (sb_numInMix > 0)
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
        startSample(sample, 0);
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
    static const struct {
        const void *address;
        unsigned long size;
    } regions[] = {
        {&sb_mixing_buffer, sizeof sb_mixing_buffer},
        {&sb_left_buffer, sizeof sb_left_buffer},
        {&sb_right_buffer, sizeof sb_right_buffer},
        {sb_queue, sizeof sb_queue},
        {sb_mix, sizeof sb_mix},
        {&sb_numInQueue, sizeof sb_numInQueue},
        {&sb_numInMix, sizeof sb_numInMix},
        {sb_multTable, sizeof sb_multTable},
        {firstFrame, sizeof firstFrame},
        {&pass, sizeof pass},
    };
    size_t i;

    for (i = 0; i < sizeof regions / sizeof regions[0]; i++)
        if (_go32_dpmi_lock_data(regions[i].address, regions[i].size) != 0)
            return 0;
    (void)topOfFunctions;
    (void)bottomOfFunctions;
    if (SB_LOCK_IRQ_SECTION(sb_irq_digi) != 0)
        return 0;
    return 1;
}
