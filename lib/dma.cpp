/* Programming the first 8237 DMA controller for 8-bit memory-to-card
 * ("read") transfers, once or auto-initialised. */
#include "sb.h"

#include "pc.h"

/* Page register (address bits 16-23) of each channel; 4 is the cascade and
 * has none.  Only 0-3 are ever read: the register ports below are those of
 * the first controller. */
static const int32_t pagePort[8] = {0x87, 0x83, 0x81, 0x82, -1, 0x8B, 0x89, 0x8A};

#define DMA_SINGLE_MASK 0x0A /* bit 2 set masks, bits 0-1 channel */
#define DMA_MODE 0x0B
#define DMA_CLEAR_FLIPFLOP 0x0C
#define DMA_MASK_ON 0x04

/* Mode bytes, OR-ed with the channel:
 *   bits 7-6  01  single transfer
 *   bit  5     0  address increment
 *   bit  4        auto-initialise
 *   bits 3-2  10  read (memory to device) */
#define DMA_MODE_READ_AI 0x58
#define DMA_MODE_READ_SC 0x48

/* ---- interrupt-time code: the single-cycle restart runs in the block
 * interrupt. ------------------------------------------------------------------ */
#define IRQ_CODE SB_IRQ_CODE(sb_irq_dma)
SB_IRQ_SECTION_BOUNDS(sb_irq_dma);

IRQ_CODE static void topOfFunctions(void) {}

IRQ_CODE static void programRead(uint32_t address, int count, int mode)
{
    int n = sb_info.dmaChannel;

    if (n < 0 || n > 3)
        return;
    port_write_byte(DMA_SINGLE_MASK, (unsigned char)(n | DMA_MASK_ON));
    port_write_byte(DMA_CLEAR_FLIPFLOP, 0);
    port_write_byte(DMA_MODE, (unsigned char)(n | mode));
    port_write_byte((unsigned short)(n * 2), (unsigned char)(address & 0xFF));
    port_write_byte((unsigned short)(n * 2), (unsigned char)((address >> 8) & 0xFF));
    port_write_byte((unsigned short)(n * 2 + 1), (unsigned char)(count & 0xFF));
    port_write_byte((unsigned short)(n * 2 + 1), (unsigned char)((count >> 8) & 0xFF));
    port_write_byte((unsigned short)(pagePort[n] & 0xFFFF), (unsigned char)((address >> 16) & 0xFF));
    port_write_byte(DMA_SINGLE_MASK, (unsigned char)n);
}

IRQ_CODE void sb_dma8bitReadAI(uint32_t address, int count)
{
    programRead(address, count, DMA_MODE_READ_AI);
}

IRQ_CODE void sb_dma8bitReadSC(uint32_t address, int count)
{
    programRead(address, count, DMA_MODE_READ_SC);
}

IRQ_CODE static void bottomOfFunctions(void) {}

/* ---- foreground ------------------------------------------------------------ */

int sb_dma_module_lock_your_memory(void)
{
    if (SB_LOCK_IRQ_SECTION(sb_irq_dma) != 0)
        return 0;
    if (_go32_dpmi_lock_data(pagePort, sizeof(pagePort)) != 0)
        return 0;
    return 1;
}
