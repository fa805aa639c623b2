// The platform's own tone demo: plays two seconds of a 440 Hz tone on the
// simulated card in real time, programming the 8237 and the DSP through the
// port services directly (one single-cycle transfer of the whole tone).
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "platform.h"
#include "sim.h"

namespace {

constexpr int tone_hz = 440;
constexpr int seconds = 2;
constexpr uint8_t time_constant = 166;  // 1000000 / (256 - 166) = 11111 Hz
constexpr long rate = 1000000 / (256 - time_constant);
// One byte a sample: 11111 * 2 = 22222 bytes, which fits a single 8237 transfer of at most 64 KB.
constexpr long tone_bytes = rate * seconds;

// Page-register port of each 8-bit DMA channel.
constexpr uint16_t page_ports[4] = {0x87, 0x83, 0x81, 0x82};

// Volatile, because the interrupt handler sets it while main() polls it.
volatile int tone_done = 0;
uint16_t status_port = 0;
int card_irq = 5;

void tone_finished() {
    tone_done = 1;
    port_read_byte(status_port);  // acknowledge the DSP
    if (card_irq >= 8) port_write_byte(0xA0, 0x20);
    port_write_byte(0x20, 0x20);
}

// Pulses the reset port, then polls up to 1000 times for a waiting byte (bit 7 of base + 0xE) that
// reads 0xAA, the DSP's sign that it is ready.
bool dsp_reset(uint16_t base) {
    port_write_byte(base + 0x6, 1);
    port_write_byte(base + 0x6, 0);
    for (int i = 0; i < 1000; ++i)
        if ((port_read_byte(base + 0xE) & 0x80) && port_read_byte(base + 0xA) == 0xAA) return true;
    return false;
}

void dsp_write(uint16_t base, uint8_t value) {
    // Bit 7 is set while the DSP is busy. The wait is bounded, so a silent card cannot hang the
    // program; the byte is written even when it runs out.
    for (int i = 0; i < 100000 && (port_read_byte(base + 0xC) & 0x80); ++i) {
    }
    port_write_byte(base + 0xC, value);
}

uint8_t dsp_read(uint16_t base) {
    // Here bit 7 set means a byte is waiting; after the bounded wait the port is read in any case.
    for (int i = 0; i < 100000 && !(port_read_byte(base + 0xE) & 0x80); ++i) {
    }
    return port_read_byte(base + 0xA);
}

// A DOS block of 64 KB always holds `size` bytes within one 64 KB page.
uint32_t tone_buffer(int& selector) {
    // The size is in paragraphs: 4096 * 16 = 64 KB.
    int segment = __dpmi_allocate_dos_memory(4096, &selector);
    if (segment == -1) return 0;
    uint32_t start = static_cast<uint32_t>(segment) * 16;
    uint32_t next_page = (start | 0xFFFF) + 1;
    // From 0x23450 there are 52144 bytes to the page's end, enough for 22222, so the tone starts
    // there. From 0x2F000 there are only 4096, so it starts at 0x30000, with 61440 bytes of the
    // block left.
    return next_page - start >= tone_bytes ? start : next_page;
}

}  // namespace

constexpr const char* usage_text =
    "usage: sbsim_tone\n"
    "\n"
    "Plays two seconds of a 440 Hz tone on the simulated card by programming\n"
    "its ports directly, without the sound library: a check of the machine\n"
    "and the host's audio output.  The card is set by SBSIM_CARD, the audio\n"
    "output by SBSIM_AUDIO, a capture of what the card played by SBSIM_CAPTURE.\n";

int main(int argc, char** argv) {
    if (argc > 1) {
        const std::string arg = argv[1];
        const bool help = arg == "--help" || arg == "-h";
        if (!help) std::fprintf(stderr, "sbsim_tone: takes no arguments, not \"%s\"\n", arg.c_str());
        std::fputs(usage_text, help ? stdout : stderr);
        return help ? 0 : 1;
    }
    const sbsim::CardConfig card = sbsim::card_setting();
    if (!card.present) {
        std::fprintf(stderr, "sbsim_tone: SBSIM_CARD says there is no card\n");
        return 1;
    }
    const uint16_t base = card.port;
    // The handler reads these two globals, so they are set before it is installed.
    status_port = base + 0xE;
    card_irq = card.irq;
    if (!dsp_reset(base)) {
        std::fprintf(stderr, "sbsim_tone: no DSP answers at 0x%X\n", base);
        return 1;
    }
    // Asks for the DSP's version, which comes back as the major byte, then the minor.
    dsp_write(base, 0xE1);
    int major = dsp_read(base);
    int minor = dsp_read(base);
    std::printf("sbsim_tone: DSP %d.%02d at 0x%X, line %d, channel %d: %d Hz tone for %d s at %ld Hz\n", major,
                minor, base, card.irq, card.dma, tone_hz, seconds, rate);
    std::fflush(stdout);

    int selector = 0;
    uint32_t address = tone_buffer(selector);
    if (address == 0) {
        std::fprintf(stderr, "sbsim_tone: no DOS memory for the tone\n");
        return 1;
    }
    _farsetsel(conventional_memory_selector);
    for (long i = 0; i < tone_bytes; ++i) {
        double wave = std::sin(2.0 * M_PI * tone_hz * static_cast<double>(i) / rate);
        // Unsigned samples centred on 128, from 32 to 224.
        _farnspokeb(address + i, static_cast<uint8_t>(128 + std::lround(96 * wave)));
    }

    // The handler that notes the end of the one transfer.
    int vector = card.irq < 8 ? card.irq + 8 : card.irq - 8 + 0x70;
    __dpmi_paddr old_handler{};
    __dpmi_get_protected_mode_interrupt_vector(vector, &old_handler);
    _go32_dpmi_seginfo wrapper{};
    wrapper.pm_offset = reinterpret_cast<uintptr_t>(&tone_finished);
    wrapper.pm_selector = code_selector;
    // The wrapper lets an ordinary function serve as an interrupt handler, which must return with
    // IRET.
    if (_go32_dpmi_allocate_iret_wrapper(&wrapper) != 0) {
        std::fprintf(stderr, "sbsim_tone: no interrupt wrapper\n");
        return 1;
    }
    __dpmi_paddr entry{wrapper.pm_offset, wrapper.pm_selector};
    // Installed before the line is unmasked, so that no interrupt of the card reaches the old
    // handler.
    __dpmi_set_protected_mode_interrupt_vector(vector, &entry);
    uint8_t master_mask = port_read_byte(0x21), slave_mask = port_read_byte(0xA1);
    if (card.irq < 8) {
        port_write_byte(0x21, master_mask & ~(1 << card.irq));
    } else {
        port_write_byte(0x21, master_mask & ~(1 << 2));
        port_write_byte(0xA1, slave_mask & ~(1 << (card.irq - 8)));
    }

    // 8237: single-cycle memory-to-device transfer of the whole tone.
    const int channel = card.dma;
    // The 8237 and the DSP both take the length less one: 22221, or 0x56CD, sent as 0xCD and then
    // 0x56.
    const uint16_t count = tone_bytes - 1;
    // The channel stays masked while its registers are half written.
    port_write_byte(0x0A, channel | 4);
    // Resets the byte flip-flop, so that the next write to a 16-bit register is taken as its low
    // byte.
    port_write_byte(0x0C, 0);
    port_write_byte(0x0B, 0x48 | channel);
    port_write_byte(channel * 2, address & 0xFF);
    port_write_byte(channel * 2, (address >> 8) & 0xFF);
    port_write_byte(channel * 2 + 1, count & 0xFF);
    port_write_byte(channel * 2 + 1, count >> 8);
    // The 8237 counts only the low 16 address bits and does not carry into the page, hence the
    // buffer within one page.
    port_write_byte(page_ports[channel], (address >> 16) & 0xFF);
    port_write_byte(0x0A, channel);

    // DSP: rate, speaker, then one single-cycle block of the whole tone.
    dsp_write(base, 0x40);
    dsp_write(base, time_constant);
    dsp_write(base, 0xD1);
    // The 8-bit single-cycle output command; its two length bytes follow, low byte first, and
    // start the transfer.
    dsp_write(base, 0x14);
    dsp_write(base, count & 0xFF);
    dsp_write(base, count >> 8);

    // Gives up after 5000 sleeps of a millisecond, three seconds beyond the tone's length.
    for (int waited = 0; !tone_done && waited < (seconds + 3) * 1000; ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));

    // Stops a transfer that may still be running before the handler and the buffer go away.
    dsp_reset(base);
    dsp_write(base, 0xD3);
    // The masks go back before the vector, and the wrapper is freed only once no vector points to
    // it.
    port_write_byte(0x21, master_mask);
    port_write_byte(0xA1, slave_mask);
    __dpmi_set_protected_mode_interrupt_vector(vector, &old_handler);
    _go32_dpmi_free_iret_wrapper(&wrapper);
    __dpmi_free_dos_memory(selector);
    if (!tone_done) {
        std::fprintf(stderr, "sbsim_tone: the card never reported the end of the tone\n");
        return 1;
    }
    std::printf("sbsim_tone: done\n");
    return 0;
}
