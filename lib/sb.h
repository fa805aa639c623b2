/* The sound library's one public header: samples and the mixer, the output
 * driver, the card and its DSP and DMA layers, and MOD music.  C linkage;
 * compiles as C and as C++. */
#ifndef SB_H
#define SB_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One output block: the card interrupts once per block, and every renderer
 * and mixer adds exactly one block per call. */
#define SB_BLOCK_FRAMES 24

/* ==== samples and the mixer (sb_digi) ==================================== */
/* ==== end samples ========================================================= */

/* ==== the card: record, DSP layer, DMA layer, detection =================== */

/* The card: DSP ports already offset from the base port, the interrupt line,
 * the 8-bit DMA channel and the DSP version (major * 256 + minor). */
typedef struct {
    uint16_t resetPort;      /* base + 0x6 */
    uint16_t readDataPort;   /* base + 0xA */
    uint16_t writePort;      /* base + 0xC */
    uint16_t readStatusPort; /* base + 0xE */
    int32_t irq;
    int32_t dmaChannel;
    int32_t dspVersion;
} sb_card_info;

extern sb_card_info sb_info;

/* ==== end card ============================================================ */

/* ==== output driver (sbdriver) =========================================== */

/* Output rate per channel in Hz, after clamping to the mode's limits. */
extern int32_t sb_sample_frequency;
/* 1 from a successful sb_install_driver to sb_uninstall_driver, else 0.
 * Foreground changes to shared mixer state mask the card's line only then. */
extern int32_t sb_driver_installed;
/* ==== end driver ========================================================== */

/* ==== MOD music (sb_mod) ================================================== */
/* ==== end MOD music ======================================================= */

#ifdef __cplusplus
}
#endif

#endif
