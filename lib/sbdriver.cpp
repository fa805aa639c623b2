/* The output driver: install and uninstall, and the block interrupt service
 * that builds, clips and delivers every block of 24 frames. */
#include "sb.h"

#include <stdlib.h>
#include <string.h>

#include "error_text.h"
#include "pc.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

/* ---- driver globals (shared with interrupt time) ------------------------ */

int32_t sb_sample_frequency;
int32_t sb_driver_installed;
int32_t sb_currentBlock;
uint32_t sb_dmaBufferLinearAddress[2];
uint32_t sb_miniDMABufferAddress[2];
char sb_driver_error[65];

/* ---- state kept from install to uninstall -------------------------------- */

#define DMA_BUFFER_BYTES 96
#define DOS_ALLOC_TRIES 16

static int dmaBufferSelector;
static unsigned char pic1Default;
static unsigned char pic2Default;
static int endOfDMAInterruptVector;
static __dpmi_paddr oldHandler;
static _go32_dpmi_seginfo wrapper;
static __dpmi_paddr newHandler;
static unsigned char mixerDefault;

/* Output modes by DSP version. */
#define DSP_AUTO_INIT 0x200   /* from here: auto-initialise mono */
#define DSP_HIGH_SPEED 0x203  /* from here: high-speed mono */
#define DSP_SB_PRO 0x300      /* from here: SB Pro stereo */
#define DSP_4 0x400           /* from here: DSP 4 stereo */

#define MIN_RATE 5000
#define NORMAL_RATE_CAP 22222
#define HIGH_SPEED_RATE_CAP 45454
#define SB_PRO_RATE_CAP 22727

#define MIXER_OUTPUT_REGISTER 0x0E
#define MIXER_STEREO_FILTER_OFF 0x22 /* bit 1 stereo, bit 5 output filter off */

/* ---- interrupt-time code: the block service ------------------------------ */

#define IRQ_CODE SB_IRQ_CODE(sb_irq_driver)
SB_IRQ_SECTION_BOUNDS(sb_irq_driver);

IRQ_CODE static void topOfFunctions(void) {}

/* The helpers below are inlined into the handler, and so lie in its
 * section. */

/* Every accumulator starts each block at silence (128). */
SB_PC_HELPER void fillAccumulators(void)
{
    int i;

#ifdef __SSE2__
    const __m128i silence = _mm_set1_epi32(128);
#pragma GCC unroll 24
    for (i = 0; i < 4 * SB_BLOCK_FRAMES; i += 4)
        _mm_storeu_si128((__m128i *)(sb_mixing_buffer + i), silence);
#else
    for (i = 0; i < 4 * SB_BLOCK_FRAMES; i++)
        sb_mixing_buffer[i] = 128;
#endif
}

/* clip(v): 0 below 0, 255 above 255, else v; a whole block at a time, so
 * that the stores below are nothing but stores.  Eight accumulators at a
 * time by two saturating packs (32 to signed 16 bits, then to unsigned 8),
 * which clip exactly so. */
#ifdef __SSE2__
SB_PC_HELPER __m128i clipEight(const int32_t *from)
{
    __m128i low = _mm_loadu_si128((const __m128i *)from);
    __m128i high = _mm_loadu_si128((const __m128i *)(from + 4));
    __m128i words = _mm_packs_epi32(low, high);
    return _mm_packus_epi16(words, words);
}
#endif

SB_PC_HELPER void clipBlock(const int32_t *from, unsigned char *to)
{
    int i;
#ifdef __SSE2__
#pragma GCC unroll 3
    for (i = 0; i < SB_BLOCK_FRAMES; i += 8)
        _mm_storel_epi64((__m128i *)(to + i), clipEight(from + i));
#else
    int32_t v;

    for (i = 0; i < SB_BLOCK_FRAMES; i++) {
        v = from[i];
        to[i] = (unsigned char)(v < 0 ? 0 : v > 255 ? 255 : v);
    }
#endif
}

/* The two sides clipped and interleaved, left first, as the card takes
 * them. */
SB_PC_HELPER void clipStereoBlock(const int32_t *left, const int32_t *right, unsigned char *to)
{
    int i;
#ifdef __SSE2__
#pragma GCC unroll 3
    for (i = 0; i < SB_BLOCK_FRAMES; i += 8)
        _mm_storeu_si128((__m128i *)(to + 2 * i), _mm_unpacklo_epi8(clipEight(left + i), clipEight(right + i)));
#else
    unsigned char l[SB_BLOCK_FRAMES], r[SB_BLOCK_FRAMES];

    clipBlock(left, l);
    clipBlock(right, r);
    for (i = 0; i < SB_BLOCK_FRAMES; i++) {
        to[2 * i] = l[i];
        to[2 * i + 1] = r[i];
    }
#endif
}

/* The block's bytes into the DMA buffer's half at `a`, one far store each. */
SB_PC_HELPER void storeBlock(unsigned long a, const unsigned char *bytes, int count)
{
    int i;

#pragma GCC unroll 48
    for (i = 0; i < count; i++)
        _farnspokeb(a + (unsigned long)i, bytes[i]);
}

/* Out of line, so that the clipped block is read from memory byte by byte
 * rather than picked out of vector registers. */
IRQ_CODE static void storeStereoBlock(unsigned long a, const unsigned char *bytes)
{
    storeBlock(a, bytes, 2 * SB_BLOCK_FRAMES);
}

IRQ_CODE static void storeMonoBlock(unsigned long a, const unsigned char *bytes)
{
    storeBlock(a, bytes, SB_BLOCK_FRAMES);
}

IRQ_CODE void sb_interrupt_handler(void)
{
    unsigned char block[2 * SB_BLOCK_FRAMES];

    fillAccumulators();

    _farsetsel(conventional_memory_selector);
    if (sb_info.dspVersion >= DSP_SB_PRO) {
        if (sb_mod_active)
            sb_mod_parse_file();
        if (sb_numInMix > 0) /* (the mixer's own test, without the call) */
            sb_mix_stereo_samples();
        clipStereoBlock(sb_left_buffer, sb_right_buffer, block);
        storeStereoBlock(sb_dmaBufferLinearAddress[sb_currentBlock], block);
    } else {
        if (sb_mod_active)
            sb_mod_parse_file_mono();
        if (sb_numInMix > 0)
            sb_mix_mono_samples();
        clipBlock(sb_mixing_buffer, block);
        storeMonoBlock(sb_miniDMABufferAddress[sb_currentBlock], block);
    }

    sb_currentBlock = 1 - sb_currentBlock;

    /* Without auto-initialise the card stops after each block: start the
     * half that the previous interrupt filled. */
    if (sb_info.dspVersion < DSP_AUTO_INIT) {
        sb_dma8bitReadSC(sb_miniDMABufferAddress[sb_currentBlock], SB_BLOCK_FRAMES - 1);
        sb_dspStartDMATransferSC(SB_BLOCK_FRAMES - 1);
    }

    port_read_byte(sb_info.readStatusPort); /* acknowledge the DSP */
    port_write_byte(PIC1_COMMAND, PIC_EOI); /* both 8259s, whichever line it is */
    port_write_byte(PIC2_COMMAND, PIC_EOI);
}

IRQ_CODE static void bottomOfFunctions(void) {}

/* ---- foreground ------------------------------------------------------------ */

static void setError(const char *message)
{
    sbi_setErrorText(sb_driver_error, sizeof sb_driver_error, message);
}

/* Finds `size` bytes of conventional memory that do not cross a 64 KB
 * physical page.  Blocks that cross one are held while searching, so that
 * the next allocation lands elsewhere, and given back afterwards. */
static int allocateDosMem(int size, int *segment, int *selector)
{
    int held[DOS_ALLOC_TRIES];
    int numHeld = 0;
    int paragraphs = (size + 15) / 16;
    int found = 0;

    while (numHeld < DOS_ALLOC_TRIES) {
        int sel;
        int seg = __dpmi_allocate_dos_memory(paragraphs, &sel);
        uint32_t first, last;

        if (seg == -1)
            break;
        first = (uint32_t)seg * 16;
        last = first + (uint32_t)size - 1;
        if ((first >> 16) == (last >> 16)) {
            *segment = seg;
            *selector = sel;
            found = 1;
            break;
        }
        held[numHeld++] = sel;
    }
    while (numHeld > 0)
        __dpmi_free_dos_memory(held[--numHeld]);
    return found;
}

/* Unmasks the card's line at the 8259s, a slave line with the cascade. */
static void unmaskLine(int irq)
{
    if (irq <= 7) {
        port_write_byte(PIC1_MASK, (unsigned char)(pic1Default & ~PIC_LINE_BIT(irq)));
    } else {
        port_write_byte(PIC1_MASK, (unsigned char)(pic1Default & ~PIC_LINE_BIT(PIC_CASCADE_LINE)));
        port_write_byte(PIC2_MASK, (unsigned char)(pic2Default & ~PIC_LINE_BIT(irq)));
    }
}

/* A failed install gives back only the mask bits it cleared; the rest of
 * each mask stays as it is now. */
static void restoreLineMask(int irq)
{
    unsigned char m;

    unsigned char cascade = PIC_LINE_BIT(PIC_CASCADE_LINE);

    if (irq <= 7) {
        m = port_read_byte(PIC1_MASK);
        port_write_byte(PIC1_MASK,
                        (unsigned char)((m & ~PIC_LINE_BIT(irq)) | (pic1Default & PIC_LINE_BIT(irq))));
    } else {
        m = port_read_byte(PIC2_MASK);
        port_write_byte(PIC2_MASK,
                        (unsigned char)((m & ~PIC_LINE_BIT(irq)) | (pic2Default & PIC_LINE_BIT(irq))));
        m = port_read_byte(PIC1_MASK);
        port_write_byte(PIC1_MASK, (unsigned char)((m & ~cascade) | (pic1Default & cascade)));
    }
}

static int lockDriverMemory(void)
{
    static const struct {
        const void *address;
        unsigned long size;
    } regions[] = {
        {&wrapper, sizeof wrapper},
        {sb_dmaBufferLinearAddress, sizeof sb_dmaBufferLinearAddress},
        {sb_miniDMABufferAddress, sizeof sb_miniDMABufferAddress},
        {&sb_currentBlock, sizeof sb_currentBlock},
        {&sb_sample_frequency, sizeof sb_sample_frequency},
        /* The block service reads the music flag before every block, in
         * programs that never lock the music player too. */
        {&sb_mod_active, sizeof sb_mod_active},
        /* sb_mix_sample reads it, also when an end callback calls it from
         * the block service. */
        {&sb_driver_installed, sizeof sb_driver_installed},
    };
    size_t i;

    /* The markers lie inside the section; referring to them keeps them. */
    (void)topOfFunctions;
    (void)bottomOfFunctions;

    if (SB_LOCK_IRQ_SECTION(sb_irq_driver) != 0)
        return 0;
    for (i = 0; i < sizeof regions / sizeof regions[0]; i++)
        if (_go32_dpmi_lock_data(regions[i].address, regions[i].size) != 0)
            return 0;
    if (!sb_dma_module_lock_your_memory())
        return 0;
    if (!sb_dsp_module_lock_your_memory())
        return 0;
    if (!sb_digi_module_lock_your_memory())
        return 0;
    return 1;
}

static int rateCap(int dspVersion)
{
    if (dspVersion < DSP_HIGH_SPEED)
        return NORMAL_RATE_CAP;
    if (dspVersion < DSP_SB_PRO)
        return HIGH_SPEED_RATE_CAP;
    if (dspVersion < DSP_4)
        return SB_PRO_RATE_CAP;
    return HIGH_SPEED_RATE_CAP;
}

/* The rate per output frame that the time constant sent for `rate` makes
 * the card play: 1000000 / (256 - constant) bytes a second, two bytes a
 * frame on the SB Pro. */
static int playedRate(int dspVersion, int rate)
{
    int constant;

    if (dspVersion < DSP_HIGH_SPEED)
        return 1000000 / (256 - ((256 - 1000000 / rate) & 0xFF));
    if (dspVersion < DSP_SB_PRO || dspVersion >= DSP_4)
        return 1000000 / (256 - (((65536 - 256000000 / rate) >> 8) & 0xFF));
    constant = ((65536 - 256000000 / (2 * rate)) >> 8) & 0xFF;
    return 1000000 / (256 - constant) / 2;
}

static void setTimeConstant(int dspVersion)
{
    if (dspVersion < DSP_HIGH_SPEED)
        sb_dspSetTimeConstant(sb_sample_frequency);
    else if (dspVersion < DSP_SB_PRO || dspVersion >= DSP_4)
        sb_dspSetHighSpeedTimeConstant(sb_sample_frequency);
    else
        sb_dspSetHighSpeedTimeConstant(2 * sb_sample_frequency); /* two bytes per frame */
}

static void startOutput(int dspVersion)
{
    if (dspVersion < DSP_AUTO_INIT) {
        sb_dma8bitReadSC(sb_miniDMABufferAddress[0], SB_BLOCK_FRAMES - 1);
        sb_dspStartDMATransferSC(SB_BLOCK_FRAMES - 1);
    } else if (dspVersion < DSP_HIGH_SPEED) {
        sb_dma8bitReadAI(sb_miniDMABufferAddress[0], 2 * SB_BLOCK_FRAMES - 1);
        sb_dspStartDMATransferAI(SB_BLOCK_FRAMES - 1);
    } else if (dspVersion < DSP_SB_PRO) {
        sb_dma8bitReadAI(sb_miniDMABufferAddress[0], 2 * SB_BLOCK_FRAMES - 1);
        sb_dspStartHighSpeedDMATransferAI(SB_BLOCK_FRAMES - 1);
    } else if (dspVersion < DSP_4) {
        unsigned short mixerAddress = (unsigned short)(sb_info.resetPort - 2);
        unsigned short mixerData = (unsigned short)(sb_info.resetPort - 1);

        port_write_byte(mixerAddress, MIXER_OUTPUT_REGISTER);
        mixerDefault = port_read_byte(mixerData);
        port_write_byte(mixerAddress, MIXER_OUTPUT_REGISTER);
        port_write_byte(mixerData, (unsigned char)(mixerDefault | MIXER_STEREO_FILTER_OFF));
        sb_dma8bitReadAI(sb_dmaBufferLinearAddress[0], 4 * SB_BLOCK_FRAMES - 1);
        sb_dspStartHighSpeedDMATransferAI(2 * SB_BLOCK_FRAMES - 1);
    } else {
        sb_dma8bitReadAI(sb_dmaBufferLinearAddress[0], 4 * SB_BLOCK_FRAMES - 1);
        sb_dspWrite(0xC4); /* 8-bit output, auto-initialise */
        sb_dspWrite(0x20); /* stereo, unsigned */
        sb_dspWrite((2 * SB_BLOCK_FRAMES - 1) & 0xFF);
        sb_dspWrite((2 * SB_BLOCK_FRAMES - 1) >> 8);
    }
}

static void freeAccumulators(void)
{
    free(sb_mixing_buffer);
    sb_mixing_buffer = NULL;
    sb_left_buffer = NULL;
    sb_right_buffer = NULL;
}

int sb_install_driver(int rate)
{
    static const char *const detectionMessages[6] = {
        "",
        "General failure/No sound card detected.",
        "BLASTER environment variable incomplete!",
        "Incorrect address specified in BLASTER environment variable!",
        "Incorrect IRQ specified in BLASTER environment variable!",
        "Incorrect DMA channel specified in BLASTER environment variable!",
    };
    int result, segment, i;
    uint32_t base;
    int version;

    result = sb_is_present();
    if (result != 0) {
        setError(result >= 1 && result <= 5 ? detectionMessages[result]
                                            : detectionMessages[1]);
        return result >= 1 && result <= 5 ? result : 1;
    }
    version = sb_info.dspVersion;

    if (!allocateDosMem(DMA_BUFFER_BYTES, &segment, &dmaBufferSelector)) {
        setError("Unable to allocate DOS memory buffer!");
        return 1;
    }
    base = (uint32_t)segment * 16;
    sb_dmaBufferLinearAddress[0] = base;
    sb_dmaBufferLinearAddress[1] = base + 2 * SB_BLOCK_FRAMES;
    sb_miniDMABufferAddress[0] = base;
    sb_miniDMABufferAddress[1] = base + SB_BLOCK_FRAMES;

    /* The first two blocks the card plays are the buffer as it stands:
     * make them silence rather than whatever the block held before. */
    _farsetsel(conventional_memory_selector);
    for (i = 0; i < DMA_BUFFER_BYTES; i++)
        _farnspokeb(base + i, 128);

    pic1Default = port_read_byte(PIC1_MASK);
    pic2Default = port_read_byte(PIC2_MASK);
    endOfDMAInterruptVector = sb_info.irq <= 7 ? sb_info.irq + 8 : sb_info.irq + 0x68;
    unmaskLine(sb_info.irq);

    memset(&wrapper, 0, sizeof wrapper);
    wrapper.pm_offset = (uintptr_t)sb_interrupt_handler;
    wrapper.pm_selector = code_selector;
    if (_go32_dpmi_allocate_iret_wrapper(&wrapper) != 0) {
        restoreLineMask(sb_info.irq);
        __dpmi_free_dos_memory(dmaBufferSelector);
        setError("Unable to allocate the interrupt handler's wrapper.");
        return 1;
    }
    newHandler.offset32 = wrapper.pm_offset;
    newHandler.selector = wrapper.pm_selector;

    if (!lockDriverMemory()) {
        _go32_dpmi_free_iret_wrapper(&wrapper);
        restoreLineMask(sb_info.irq);
        __dpmi_free_dos_memory(dmaBufferSelector);
        setError("Unable to lock appropriate memory.");
        return 1;
    }

    sb_currentBlock = 0;
    sb_sample_frequency = rate;
    if (sb_sample_frequency < MIN_RATE)
        sb_sample_frequency = MIN_RATE;
    if (sb_sample_frequency > rateCap(version))
        sb_sample_frequency = rateCap(version);

    __dpmi_get_protected_mode_interrupt_vector(endOfDMAInterruptVector, &oldHandler);
    __dpmi_set_protected_mode_interrupt_vector(endOfDMAInterruptVector, &newHandler);

    setTimeConstant(version);
    /* From here on the rate is the one the card plays, which the tick clock,
     * the pitch constant and conversions to it must follow. */
    sb_sample_frequency = playedRate(version, sb_sample_frequency);

    /* The block service needs the accumulators: without them no output. */
    if (sb_digi_initialize() != 0) {
        __dpmi_set_protected_mode_interrupt_vector(endOfDMAInterruptVector, &oldHandler);
        restoreLineMask(sb_info.irq);
        _go32_dpmi_free_iret_wrapper(&wrapper);
        __dpmi_free_dos_memory(dmaBufferSelector);
        freeAccumulators();
        setError(sb_digi_error);
        return 1;
    }
    sb_mod_initialize_player();

    sb_dspWrite(0xD1); /* speaker on */
    startOutput(version);

    sb_driver_installed = 1;
    return 0;
}

void sb_uninstall_driver(void)
{
    /* Without an install there is nothing of the driver's to give back. */
    if (!sb_driver_installed)
        return;
    sb_driver_installed = 0;
    sb_mod_pause();

    if (sb_info.dspVersion <= 0x202) {
        if (sb_info.dspVersion == 0x200)
            sb_dspWrite(0xDA); /* leave auto-initialise */
        sb_dspWrite(0xD0);     /* halt DMA */
    }
    sb_dspReset(); /* ends any transfer, high speed included */
    sb_dspWrite(0xD3); /* speaker off */

    __dpmi_set_protected_mode_interrupt_vector(endOfDMAInterruptVector, &oldHandler);
    port_write_byte(PIC1_MASK, pic1Default);
    port_write_byte(PIC2_MASK, pic2Default);

    if (sb_info.dspVersion >= DSP_SB_PRO && sb_info.dspVersion < DSP_4) {
        port_write_byte((unsigned short)(sb_info.resetPort - 2), MIXER_OUTPUT_REGISTER);
        port_write_byte((unsigned short)(sb_info.resetPort - 1), mixerDefault);
    }

    _go32_dpmi_free_iret_wrapper(&wrapper);
    __dpmi_free_dos_memory(dmaBufferSelector);
    freeAccumulators();
}
