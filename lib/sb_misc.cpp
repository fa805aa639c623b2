/* Short busy waits timed on counter 2 of the 8253/8254 interval timer. */
#include "sb.h"

#include "platform.h"

#define PIT_COUNTER2 0x42
#define PIT_CONTROL 0x43
#define SYSTEM_CONTROL_B 0x61

/* Control words: counter 2, low then high byte, mode 0, binary; and the
 * latch command for counter 2. */
#define PIT_COUNTER2_MODE0 0xB0
#define PIT_COUNTER2_LATCH 0x80

/* Port B: bit 0 gates counter 2, bit 1 drives the speaker from it. */
#define PORTB_GATE2 0x01
#define PORTB_SPEAKER_DATA 0x02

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
    unsigned int count, elapsed;

    port_write_byte(PIT_CONTROL, PIT_COUNTER2_MODE0);
    port_write_byte(PIT_COUNTER2, 0xFF);
    port_write_byte(PIT_COUNTER2, 0xFF);

    while (polls-- > 0) {
        port_write_byte(PIT_CONTROL, PIT_COUNTER2_LATCH);
        count = port_read_byte(PIT_COUNTER2);
        count |= (unsigned int)port_read_byte(PIT_COUNTER2) << 8;
        elapsed = (0xFFFFu - count) & 0xFFFFu;
        if (elapsed >= ticks)
            break;
    }
}
