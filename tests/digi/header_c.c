/* The public header compiled as C: its records and entry points are usable
 * from a C program. */
#include "sb.h"

int digi_header_c_check(void)
{
    sb_sample sample = {0, 0, 0, 0, 32, 32, 0};
    sb_mix_slot slot = {&sample, 0, 0};
    int (*queue)(sb_sample *) = sb_queue_sample;
    return (int)sizeof slot + SB_MIX_SLOTS + SB_QUEUE_LENGTH + SB_QUEUE_FULL + SB_NO_SAMPLE + SB_FORMAT_VOC +
           (queue != 0);
}
