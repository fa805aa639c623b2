/* MOD player: the period table and the pitch helpers that the row decoder
 * and the tick effects share (a note's period, a period's step). */
#include "mod_internal.h"

/* Periods in eighths of a semitone: entry 8k is semitone k (1..36, C-1 to
 * B-3) at fine-tune 0; the entries around them serve fine-tunes -8..7.
 * Kept as they are, bumps and repeats included. */
const int32_t sbi_frequency[PERIOD_COUNT] = {
    907, 900, 894, 887, 881, 875, 868, 862,
    856, 850, 844, 838, 832, 826, 820, 814,
    808, 802, 796, 791, 785, 779, 774, 768,
    762, 757, 752, 746, 741, 736, 730, 725,
    720, 715, 709, 704, 699, 694, 689, 684,
    678, 675, 670, 665, 660, 655, 651, 646,
    640, 636, 632, 628, 623, 619, 614, 610,
    604, 601, 597, 592, 588, 584, 580, 575,
    570, 567, 563, 559, 555, 551, 547, 543,
    538, 535, 532, 528, 524, 520, 516, 513,
    508, 505, 502, 498, 494, 491, 487, 484,
    480, 477, 474, 470, 467, 463, 460, 457,
    453, 450, 447, 444, 441, 437, 434, 431,
    428, 425, 422, 419, 416, 413, 410, 407,
    404, 401, 398, 395, 392, 390, 387, 384,
    381, 379, 376, 373, 370, 368, 365, 363,
    360, 357, 355, 352, 350, 347, 345, 342,
    339, 337, 335, 332, 330, 328, 325, 323,
    320, 318, 316, 314, 312, 309, 307, 305,
    302, 300, 298, 296, 294, 292, 290, 288,
    285, 284, 282, 280, 278, 276, 274, 272,
    269, 268, 266, 264, 262, 260, 258, 256,
    254, 253, 251, 249, 247, 245, 244, 242,
    240, 238, 237, 235, 233, 232, 230, 228,
    226, 225, 223, 222, 220, 219, 217, 216,
    214, 212, 211, 209, 208, 206, 205, 203,
    202, 200, 199, 198, 196, 195, 193, 192,
    190, 189, 188, 187, 185, 184, 183, 181,
    180, 179, 177, 176, 175, 174, 172, 171,
    170, 169, 167, 166, 165, 164, 163, 161,
    160, 159, 158, 157, 156, 155, 154, 152,
    151, 150, 149, 148, 147, 146, 145, 144,
    143, 142, 141, 140, 139, 138, 137, 136,
    135, 134, 133, 132, 131, 130, 129, 128,
    127, 126, 125, 125, 123, 123, 122, 121,
    120, 119, 118, 118, 117, 116, 115, 114,
    113, 113, 112, 111, 110, 109, 109, 108,
};

/* step = magic / period (the PAL clock's constant in the tracker rules).  A
 * period of 0 or below (fine slides and deep vibrato can get there) has no
 * pitch: the channel then stands still. */
IRQ_CODE void sbi_setStep(sb_mod_channel *c)
{
    c->step = c->period > 0 ? sbi_control.rules->clock() / (uint32_t)c->period : 0;
}

/* The period of a note code plus an offset in eighths of a semitone, the
 * index held inside the table (a high note with a large arpeggio offset,
 * or no note yet with a negative fine-tune, would fall outside it). */
IRQ_CODE int32_t sbi_periodAt(int32_t index)
{
    if (index < 0)
        index = 0;
    if (index > PERIOD_COUNT - 1)
        index = PERIOD_COUNT - 1;
    return sbi_frequency[index];
}

IRQ_CODE int32_t sbi_fineTuneOf(const sb_mod_channel *c)
{
    return sbi_control.currentMod->instrument[c->instrumentIndex].fineTune;
}
