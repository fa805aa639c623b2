/* Short busy waits timed on counter 2 of the 8253/8254 interval timer. */
#include "sb.h"

#include "pc.h"

void sb_waitInit(void)
{
    unsigned char value = port_read_byte(SYSTEM_CONTROL_B);

    value = (unsigned char)((value & ~PORTB_SPEAKER_DATA) | PORTB_GATE2);
    port_write_byte(SYSTEM_CONTROL_B, value);
}

void sb_microWait(uint16_t ticks)
{
    /* A poll allowance as well as the count, so a timer that does not run
     * (gate never opened) still ends the wait. */
    unsigned long polls = (unsigned long)ticks * 10000UL + 1UL;

    pc_startCounter2(PIT_COUNT_FFFF);
    while (polls-- > 0)
        if (pc_counter2Elapsed(PIT_COUNT_FFFF) >= ticks)
            break;
}
