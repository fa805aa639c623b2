/* Card detection: the BLASTER variable, or probing the base ports and
 * finding the interrupt line by making the DSP raise an interrupt. */
#include "sb.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include "pc.h"

/* Base ports probed, in this order. */
static const uint16_t ioaddr[] = {0x220, 0x240, 0x210, 0x230, 0x250, 0x260, 0x280};
#define IOADDR_COUNT (sizeof(ioaddr) / sizeof(ioaddr[0]))

/* Values a BLASTER setting may give. */
static const unsigned long acceptedPorts[] = {0x210, 0x220, 0x230, 0x240, 0x250, 0x260, 0x280};
static const long acceptedLines[] = {2, 3, 5, 7, 10};
static const long acceptedChannels[] = {0, 1, 3};

/* BLASTER, upper-cased in a copy of our own: the environment's storage is
 * not ours to write.  Real settings are a few dozen characters; a longer
 * one is refused rather than read cut short. */
#define BLASTER_COPY_SIZE 256
static char blasterCopy[BLASTER_COPY_SIZE];
static const char *blaster;

/* The line a probe handler saw; 0 = none yet.  Written at interrupt time. */
static volatile int32_t testCount;
static int32_t dontSetDMA;

/* Probed lines 2, 3, 5, 7 and 10: their vectors, the vectors as found, and
 * the wrappers of the probe handlers. */
#define PROBE_LINES 5
static const int probeVectors[PROBE_LINES] = {0x0A, 0x0B, 0x0D, 0x0F, 0x72};
static __dpmi_paddr probeOldVectors[PROBE_LINES];
static _go32_dpmi_seginfo probeWrappers[PROBE_LINES];

/* Unmask lines 2, 3, 5 and 7 on the master, line 10 on the slave. */
#define PIC1_PROBE_KEEP 0x53
#define PIC2_PROBE_KEEP 0xFB

/* The wait for a probe interrupt: about 50 ms on counter 2 of the timer
 * (a DSP answers 0xF2 within microseconds), and a poll cap in case the
 * timer does not run. */
#define PROBE_WAIT_TICKS 59659u
#define PROBE_WAIT_POLLS 500000L

/* ---- interrupt-time code: the probe handlers ------------------------------- */
#define IRQ_CODE SB_IRQ_CODE(sb_irq_detect)
SB_IRQ_SECTION_BOUNDS(sb_irq_detect);

IRQ_CODE static void topOfFunctions(void) {}

IRQ_CODE static void noteProbe(int line)
{
    testCount = line;
    port_read_byte(sb_info.readStatusPort); /* acknowledges the DSP */
    port_write_byte(PIC1_COMMAND, PIC_EOI);
}

IRQ_CODE static void testInt2(void) { noteProbe(2); }
IRQ_CODE static void testInt3(void) { noteProbe(3); }
IRQ_CODE static void testInt5(void) { noteProbe(5); }
IRQ_CODE static void testInt7(void) { noteProbe(7); }

IRQ_CODE static void testInt10(void)
{
    noteProbe(10);
    port_write_byte(PIC2_COMMAND, PIC_EOI);
}

IRQ_CODE static void bottomOfFunctions(void) {}

/* ---- foreground ------------------------------------------------------------ */

static void (*const probeHandlers[PROBE_LINES])(void) = {testInt2, testInt3, testInt5, testInt7, testInt10};

static int isPortAccepted(unsigned long port)
{
    unsigned int i;

    for (i = 0; i < sizeof(acceptedPorts) / sizeof(acceptedPorts[0]); i++)
        if (acceptedPorts[i] == port)
            return 1;
    return 0;
}

static int isInList(long value, const long *list, unsigned int count)
{
    unsigned int i;

    for (i = 0; i < count; i++)
        if (list[i] == value)
            return 1;
    return 0;
}

static void setPorts(unsigned int base)
{
    sb_info.resetPort = (uint16_t)(base + 0x6);
    sb_info.readDataPort = (uint16_t)(base + 0xA);
    sb_info.writePort = (uint16_t)(base + 0xC);
    sb_info.readStatusPort = (uint16_t)(base + 0xE);
}

/* Decimal after a letter into *field, which keeps its value when the text
 * does not parse.  A number too large for the field is stored as the
 * nearest limit, which no list accepts. */
static void parseDecimal(const char *text, int32_t *field)
{
    char *end;
    long value = strtol(text, &end, 10);

    if (end == text)
        return;
    if (value < INT32_MIN)
        value = INT32_MIN;
    if (value > INT32_MAX)
        value = INT32_MAX;
    *field = (int32_t)value;
}

static void waitForProbe(void)
{
    long polls;

    pc_startCounter2(PIT_COUNT_FFFF);
    for (polls = 0; polls < PROBE_WAIT_POLLS && testCount == 0; polls++)
        if (pc_counter2Elapsed(PIT_COUNT_FFFF) >= PROBE_WAIT_TICKS)
            break;
}

/* The line the card interrupts on (2, 3, 5, 7 or 10), or 0 when the locks
 * or a wrapper failed or no interrupt came.  Masks and vectors are left as
 * found, and no vector ever points at a wrapper that is not there. */
static int findInterrupt(void)
{
    unsigned char pic1Mask, pic2Mask;
    __dpmi_paddr entry;
    int i, wrapped;

    testCount = 0;
    if (SB_LOCK_IRQ_SECTION(sb_irq_detect) != 0)
        return 0;
    if (_go32_dpmi_lock_data((const void *)&testCount, sizeof(testCount)) != 0)
        return 0;

    for (i = 0; i < PROBE_LINES; i++)
        __dpmi_get_protected_mode_interrupt_vector(probeVectors[i], &probeOldVectors[i]);

    for (wrapped = 0; wrapped < PROBE_LINES; wrapped++) {
        memset(&probeWrappers[wrapped], 0, sizeof(probeWrappers[wrapped]));
        probeWrappers[wrapped].pm_offset = (uintptr_t)probeHandlers[wrapped];
        probeWrappers[wrapped].pm_selector = code_selector;
        if (_go32_dpmi_allocate_iret_wrapper(&probeWrappers[wrapped]) != 0)
            break;
    }
    if (wrapped < PROBE_LINES) {
        /* Nothing has been pointed at them yet: give back what was made. */
        while (wrapped-- > 0)
            _go32_dpmi_free_iret_wrapper(&probeWrappers[wrapped]);
        return 0;
    }

    pic1Mask = port_read_byte(PIC1_MASK);
    pic2Mask = port_read_byte(PIC2_MASK);
    port_write_byte(PIC1_MASK, (unsigned char)(pic1Mask & PIC1_PROBE_KEEP));
    port_write_byte(PIC2_MASK, (unsigned char)(pic2Mask & PIC2_PROBE_KEEP));

    for (i = 0; i < PROBE_LINES; i++) {
        entry.offset32 = probeWrappers[i].pm_offset;
        entry.selector = probeWrappers[i].pm_selector;
        __dpmi_set_protected_mode_interrupt_vector(probeVectors[i], &entry);
    }

    sb_dspWrite(0xF2);
    waitForProbe();

    port_write_byte(PIC1_MASK, pic1Mask);
    port_write_byte(PIC2_MASK, pic2Mask);
    for (i = 0; i < PROBE_LINES; i++)
        __dpmi_set_protected_mode_interrupt_vector(probeVectors[i], &probeOldVectors[i]);
    for (i = 0; i < PROBE_LINES; i++)
        _go32_dpmi_free_iret_wrapper(&probeWrappers[i]);

    return testCount;
}

/* No BLASTER: the first base port whose DSP answers, then its line. */
static int findSoundBlaster(void)
{
    unsigned int i;
    int result = 1;

    for (i = 0; i < IOADDR_COUNT; i++) {
        setPorts(ioaddr[i]);
        if (sb_dspReset() == 1) {
            sb_info.irq = findInterrupt();
            if (sb_info.irq != 0) {
                if (!dontSetDMA)
                    sb_info.dmaChannel = 1;
                result = 0;
            }
            break;
        }
    }
    return result;
}

/* Copies BLASTER upper-cased into blasterCopy; 0 when it does not fit. */
static int copyBlaster(const char *value)
{
    size_t i, length = strlen(value);

    if (length >= sizeof(blasterCopy))
        return 0;
    for (i = 0; i <= length; i++)
        blasterCopy[i] = (char)toupper((unsigned char)value[i]);
    return 1;
}

int sb_is_present(void)
{
    const char *value;
    const char *letter;
    char *end;
    unsigned long port;
    int result;

    sb_waitInit();
    value = getenv("BLASTER");
    blaster = NULL;

    if (_go32_dpmi_lock_data(&sb_info, sizeof(sb_info)) != 0)
        return 1;

    if (value == NULL) {
        result = findSoundBlaster();
        /* A channel given to sb_change_dma_channel that the first DMA
         * controller does not have is never programmed. */
        if (result == 0 && (sb_info.dmaChannel < 0 || sb_info.dmaChannel > 3))
            return 5;
        return result;
    }

    if (!copyBlaster(value))
        return 2;
    blaster = blasterCopy;

    /* Each letter counts at its last occurrence, wherever it stands. */
    letter = strrchr(blaster, 'A');
    if (letter == NULL)
        return 2;
    port = strtoul(letter + 1, &end, 16);
    if (end == letter + 1 || !isPortAccepted(port))
        return 3;
    setPorts((unsigned int)port);

    letter = strrchr(blaster, 'I');
    if (letter == NULL)
        return 2;
    parseDecimal(letter + 1, &sb_info.irq);
    if (!isInList(sb_info.irq, acceptedLines, sizeof(acceptedLines) / sizeof(acceptedLines[0])))
        return 4;

    letter = strrchr(blaster, 'D');
    if (letter == NULL)
        return 2;
    parseDecimal(letter + 1, &sb_info.dmaChannel);
    if (!isInList(sb_info.dmaChannel, acceptedChannels, sizeof(acceptedChannels) / sizeof(acceptedChannels[0])))
        return 5;

    if (sb_dspReset() == 0)
        return 3;
    if (findInterrupt() != sb_info.irq)
        return 4;
    return 0;
}

void sb_change_dma_channel(int channel)
{
    sb_info.dmaChannel = channel;
    dontSetDMA = 1;
}
