/* The DSP command layer: the card record, the byte handshake with the DSP,
 * reset with version query, time constants and the three commands that
 * start 8-bit DMA output. */
#include "sb.h"

#include "pc.h"

sb_card_info sb_info;

/* Polls of a DSP port before a write or read is given up.  A DSP takes a
 * byte within microseconds; this is tens of milliseconds of ISA cycles, so
 * only a card that has stopped answering ever reaches it. */
#define DSP_WAIT_POLLS 65536L

/* Reset: at most this many status reads, then this many data reads. */
#define RESET_POLLS 1000

/* The DSP's answer to a reset. */
#define DSP_READY_BYTE 0xAA

/* ---- interrupt-time code: the single-cycle restart ------------------------ */
#define IRQ_CODE SB_IRQ_CODE(sb_irq_dsp)
SB_IRQ_SECTION_BOUNDS(sb_irq_dsp);

IRQ_CODE static void topOfFunctions(void) {}

/* Waits until the DSP can take a byte and writes it; 0 when the port never
 * became ready (the byte is then dropped). */
IRQ_CODE static int writeWhenReady(int value)
{
    long polls;

    for (polls = 0; polls < DSP_WAIT_POLLS; polls++) {
        if ((port_read_byte(sb_info.writePort) & 0x80) == 0) {
            port_write_byte(sb_info.writePort, (unsigned char)(value & 0xFF));
            return 1;
        }
    }
    return 0;
}

IRQ_CODE void sb_dspStartDMATransferSC(int length)
{
    /* A dropped byte abandons the command rather than sending its tail. */
    if (writeWhenReady(0x14) && writeWhenReady(length & 0xFF))
        writeWhenReady((length >> 8) & 0xFF);
}

IRQ_CODE static void bottomOfFunctions(void) {}

/* ---- foreground ------------------------------------------------------------ */

/* Waits until a byte is waiting and reads it; 0 when none came. */
static int readWhenReady(int *value)
{
    long polls;

    for (polls = 0; polls < DSP_WAIT_POLLS; polls++) {
        if (port_read_byte(sb_info.readStatusPort) & 0x80) {
            *value = port_read_byte(sb_info.readDataPort);
            return 1;
        }
    }
    return 0;
}

void sb_dspWrite(int value)
{
    writeWhenReady(value);
}

int sb_dspRead(void)
{
    int value;

    if (!readWhenReady(&value))
        return -1;
    return value;
}

int sb_dspReset(void)
{
    int polls, major, minor;

    port_write_byte(sb_info.resetPort, 1);
    sb_microWait(4);
    port_write_byte(sb_info.resetPort, 0);

    for (polls = 0; polls < RESET_POLLS; polls++)
        if (port_read_byte(sb_info.readStatusPort) & 0x80)
            break;
    if (polls == RESET_POLLS)
        return 0;

    for (polls = 0; polls < RESET_POLLS; polls++)
        if (port_read_byte(sb_info.readDataPort) == DSP_READY_BYTE)
            break;
    if (polls == RESET_POLLS)
        return 0;

    /* The version is stored only once both bytes have come, so a DSP that
     * stops answering here leaves the old one in place. */
    if (!writeWhenReady(0xE1) || !readWhenReady(&major) || !readWhenReady(&minor))
        return 0;
    sb_info.dspVersion = (major << 8) | minor;
    return 1;
}

void sb_dspSetTimeConstant(int rate)
{
    if (rate <= 0)
        return;
    if (writeWhenReady(0x40))
        writeWhenReady((256 - 1000000 / rate) & 0xFF);
}

void sb_dspSetHighSpeedTimeConstant(int rate)
{
    if (rate <= 0)
        return;
    /* Only bits 8-15 of the 16-bit constant are sent. */
    if (writeWhenReady(0x40))
        writeWhenReady((int)(((unsigned int)(65536 - 256000000 / rate) >> 8) & 0xFF));
}

/* 0x48 sets the block length for the auto-initialise commands that follow. */
static void startAutoInit(int length, int command)
{
    if (writeWhenReady(0x48) && writeWhenReady(length & 0xFF) && writeWhenReady((length >> 8) & 0xFF))
        writeWhenReady(command);
}

void sb_dspStartDMATransferAI(int length)
{
    startAutoInit(length, 0x1C);
}

void sb_dspStartHighSpeedDMATransferAI(int length)
{
    startAutoInit(length, 0x90);
}

int sb_dsp_module_lock_your_memory(void)
{
    if (SB_LOCK_IRQ_SECTION(sb_irq_dsp) != 0)
        return 0;
    return 1;
}
