/* The PC's own chips as the library drives them: the two 8259 interrupt
 * controllers, counter 2 of the 8253/8254 interval timer with its gate on
 * port B, and the mark of interrupt-time code.  Private to the library. */
#ifndef SB_PC_H
#define SB_PC_H

#include "platform.h"

/* ---- interrupt-time code ----------------------------------------------------
 * Each unit puts everything the block interrupt (or a probe interrupt) runs
 * of it into a section of its own, named once:
 *
 *     #define IRQ_CODE SB_IRQ_CODE(sb_irq_dsp)
 *     SB_IRQ_SECTION_BOUNDS(sb_irq_dsp);
 *
 * and its lock operation locks the whole section as the linker bounds it,
 * SB_LOCK_IRQ_SECTION(sb_irq_dsp): the compiler does not keep functions in
 * source order, so the addresses of the unit's top and bottom markers alone
 * would not bound it.  Integer arithmetic only; nothing allocates, prints
 * or waits. */
#define SB_IRQ_CODE(name) __attribute__((section(#name), noinline, used))
#define SB_IRQ_SECTION_BOUNDS(name) extern "C" char __start_##name[], __stop_##name[]
/* 0 on success, as _go32_dpmi_lock_code. */
#define SB_LOCK_IRQ_SECTION(name) \
    _go32_dpmi_lock_code(__start_##name, (unsigned long)(__stop_##name - __start_##name))

/* The helpers below are always inlined, so that their code lies in the
 * section of the function that calls them. */
#define SB_PC_HELPER static inline __attribute__((always_inline))

/* ---- 8259 pair --------------------------------------------------------------- */

#define PIC1_COMMAND 0x20
#define PIC1_MASK 0x21
#define PIC2_COMMAND 0xA0
#define PIC2_MASK 0xA1
#define PIC_EOI 0x20          /* non-specific end of interrupt */
#define PIC_CASCADE_LINE 2    /* the master's input the slave is wired to */

/* The mask register of line `irq` (0..15), and the line's bit in it. */
#define PIC_MASK_PORT(irq) ((irq) < 8 ? PIC1_MASK : PIC2_MASK)
#define PIC_LINE_BIT(irq) (1 << ((irq) & 7))

/* ---- counter 2 of the interval timer ------------------------------------------ */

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

/* Initial counts: the largest one, and 0, which the counter takes as 65536. */
#define PIT_COUNT_FFFF 0xFFFFu
#define PIT_COUNT_65536 0u

/* Counter 2 counting down from `start` in mode 0 (it runs while port B's
 * gate bit is set: sb_waitInit). */
SB_PC_HELPER void pc_startCounter2(unsigned int start)
{
    port_write_byte(PIT_CONTROL, PIT_COUNTER2_MODE0);
    port_write_byte(PIT_COUNTER2, (unsigned char)(start & 0xFF));
    port_write_byte(PIT_COUNTER2, (unsigned char)((start >> 8) & 0xFF));
}

/* Timer ticks since pc_startCounter2(start), modulo 65536. */
SB_PC_HELPER unsigned int pc_counter2Elapsed(unsigned int start)
{
    unsigned int count;

    port_write_byte(PIT_CONTROL, PIT_COUNTER2_LATCH);
    count = port_read_byte(PIT_COUNTER2);
    count |= (unsigned int)port_read_byte(PIT_COUNTER2) << 8;
    return (start - count) & 0xFFFFu;
}

#endif
