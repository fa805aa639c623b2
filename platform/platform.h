/* Services of the protected-mode DOS environment that the library calls:
 * memory locking, conventional memory, interrupt vectors and wrappers,
 * I/O ports, far stores and the keyboard.  Behind them stands the
 * simulated PC (see sim.h); the library never calls anything else of it.
 *
 * Records are sized for a 64-bit host: a far address's offset holds a
 * host pointer. */
#ifndef SB_PLATFORM_H
#define SB_PLATFORM_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A far address: 32-bit offset (here wide enough for a host pointer) and
 * a selector. */
typedef struct {
    uintptr_t offset32;
    unsigned short selector;
} __dpmi_paddr;

/* The handler record given to the iret wrapper operations.  Before
 * _go32_dpmi_allocate_iret_wrapper, pm_offset holds the plain function's
 * address and pm_selector code_selector; after it, pm_offset holds the
 * wrapper's entry, which goes into a vector. */
typedef struct {
    unsigned long size;
    uintptr_t pm_offset;
    unsigned short pm_selector;
    uintptr_t rm_offset;
    unsigned short rm_segment;
} _go32_dpmi_seginfo;

/* Locking: 0 on success, anything else is failure. */
int _go32_dpmi_lock_code(const void *address, unsigned long size);
int _go32_dpmi_lock_data(const void *address, unsigned long size);

/* Conventional memory: returns the real-mode segment of a new block of
 * `paragraphs` 16-byte paragraphs (linear address = segment * 16) and
 * stores the block's selector through `selector`; -1 when nothing fits. */
int __dpmi_allocate_dos_memory(int paragraphs, int *selector);
/* Gives the block back: 0 on success, -1 for a selector that names no block. */
int __dpmi_free_dos_memory(int selector);

/* Protected-mode interrupt vectors: 8 + IRQ for lines 0-7, 0x70 + IRQ - 8
 * for lines 8-15.  Both return 0, or -1 for a vector outside 0..255. */
int __dpmi_get_protected_mode_interrupt_vector(int vector, __dpmi_paddr *address);
int __dpmi_set_protected_mode_interrupt_vector(int vector, __dpmi_paddr *address);

/* Wrapping a plain function as an interrupt handler: 0 on success. */
int _go32_dpmi_allocate_iret_wrapper(_go32_dpmi_seginfo *info);
int _go32_dpmi_free_iret_wrapper(_go32_dpmi_seginfo *info);

/* One I/O cycle each, in program order.  Interrupts are taken between
 * port accesses, never inside one. */
unsigned char port_read_byte(unsigned short port);
void port_write_byte(unsigned short port, unsigned char value);

/* Selectors of the first megabyte (offsets are linear addresses) and of
 * the program's code. */
extern const unsigned short conventional_memory_selector;
extern const unsigned short code_selector;

unsigned char _farnspeekb(unsigned long offset);

/* The far segment as the processor holds it after _farsetsel, kept by the
 * machine: offsets below `plain_limit` are plain memory, the first megabyte
 * at platform_conventional_memory, and a store there is one instruction, as
 * it is through a segment register.  Every other store (the text screen,
 * outside the segment, a selector without data access) goes through
 * platform_far_store.  The memory is a block of its own, so the compiler
 * knows that a store into it leaves the limit as it was. */
typedef struct {
    unsigned long plain_limit;
} platform_far_segment;
extern platform_far_segment platform_far;
extern unsigned char platform_conventional_memory[];
void platform_far_store(unsigned long offset, unsigned char value);

/* Far stores and loads through the selector chosen by _farsetsel.  The
 * chosen selector belongs to the interrupted context: an interrupt
 * handler's own choice does not leak into the foreground.  Choosing the
 * conventional-memory selector again, as an interrupt handler does on each
 * entry, is a look at the mirror: a plain limit is there only while that
 * selector is the chosen one. */
void platform_far_choose(unsigned short selector);

static inline void _farsetsel(unsigned short selector)
{
    if (selector == conventional_memory_selector && platform_far.plain_limit != 0)
        return;
    platform_far_choose(selector);
}

static inline void _farnspokeb(unsigned long offset, unsigned char value)
{
    if (offset < platform_far.plain_limit)
        platform_conventional_memory[offset] = value;
    else
        platform_far_store(offset, value);
}

/* Keyboard: kbhit is non-zero when a key is waiting (it is not removed);
 * getch reads one key without echo, waiting for it. */
int kbhit(void);
int getch(void);

/* Waits `milliseconds` in full, as a PC's delay does; the card's interrupts
 * run during the wait.  A POSIX sleep does not wait in full while the
 * driver is installed: the machine delivers each interrupt to the thread
 * that installed the handler with a signal, and a signal ends a sleep early
 * (sleep returns the time left, usleep and nanosleep fail with EINTR). */
void delay(unsigned int milliseconds);

#ifdef __cplusplus
}
#endif

#endif
