// What the card's tests share: a card of a given DSP version, the DSP's
// ports, the 8237 programmed by hand, a DOS buffer, a block handler, the
// output modes with a double buffer played the way the driver plays it,
// and the capture read back from its WAV file.
#pragma once

#include <gtest/gtest.h>
#include <sndfile.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "platform.h"
#include "sim.h"

namespace cardtest {

using sbsim::CardConfig;

inline CardConfig card_with(uint16_t dsp_version) {
    CardConfig card;
    card.dsp_version = dsp_version;
    return card;
}

// The DSP's four ports of a card at `base`.
struct Dsp {
    uint16_t base = 0x220;
    void reset() const {
        port_write_byte(base + 0x6, 1);
        port_write_byte(base + 0x6, 0);
    }
    void write(uint8_t value) const { port_write_byte(base + 0xC, value); }
    void write(std::initializer_list<uint8_t> bytes) const {
        for (uint8_t b : bytes) write(b);
    }
    bool data_waiting() const { return (port_read_byte(base + 0xE) & 0x80) != 0; }
    uint8_t read() const { return port_read_byte(base + 0xA); }
    void mixer_write(uint8_t reg, uint8_t value) const {
        port_write_byte(base + 0x4, reg);
        port_write_byte(base + 0x5, value);
    }
    uint8_t mixer_read(uint8_t reg) const {
        port_write_byte(base + 0x4, reg);
        return port_read_byte(base + 0x5);
    }
};

// Programs 8237 channel `channel` for a memory-to-device transfer.
inline void program_dma(int channel, uint32_t address, uint16_t count, bool auto_init) {
    static const uint16_t page_port[4] = {0x87, 0x83, 0x81, 0x82};
    port_write_byte(0x0A, static_cast<uint8_t>(channel | 4));
    port_write_byte(0x0C, 0);
    port_write_byte(0x0B, static_cast<uint8_t>((auto_init ? 0x58 : 0x48) | channel));
    port_write_byte(static_cast<uint16_t>(channel * 2), address & 0xFF);
    port_write_byte(static_cast<uint16_t>(channel * 2), (address >> 8) & 0xFF);
    port_write_byte(static_cast<uint16_t>(channel * 2 + 1), count & 0xFF);
    port_write_byte(static_cast<uint16_t>(channel * 2 + 1), count >> 8);
    port_write_byte(page_port[channel], (address >> 16) & 0xFF);
    port_write_byte(0x0A, static_cast<uint8_t>(channel));
}

// A DOS block for the output buffer, within one 64 KB page.
inline uint32_t dos_buffer(int bytes) {
    int selector = 0;
    int segment = __dpmi_allocate_dos_memory((bytes + 15) / 16, &selector);
    EXPECT_NE(segment, -1);
    uint32_t address = static_cast<uint32_t>(segment) * 16;
    EXPECT_EQ(address >> 16, (address + bytes - 1) >> 16);
    return address;
}

inline void poke(uint32_t address, uint8_t value) {
    _farsetsel(conventional_memory_selector);
    _farnspokeb(address, value);
}

// The card's block interrupt, with what the handler does between the
// acknowledge and the end of interrupt left to the test.
struct BlockHandler {
    static inline std::function<void()> on_block;
    static inline bool acknowledge = true;
    static inline std::atomic<int> calls{0};
    static inline uint16_t status_port = 0x22E;
    static inline int irq = 5;

    static void entry() {
        ++calls;
        if (on_block) on_block();
        if (acknowledge) port_read_byte(status_port);
        port_write_byte(0x20, 0x20);
        port_write_byte(0xA0, 0x20);
    }

    static void install(const CardConfig& card) {
        calls = 0;
        acknowledge = true;
        status_port = card.port + 0xE;
        irq = card.irq;
        _go32_dpmi_seginfo info{};
        info.pm_offset = reinterpret_cast<uintptr_t>(&entry);
        info.pm_selector = code_selector;
        ASSERT_EQ(_go32_dpmi_allocate_iret_wrapper(&info), 0);
        __dpmi_paddr address{info.pm_offset, info.pm_selector};
        int vector = irq < 8 ? irq + 8 : irq - 8 + 0x70;
        ASSERT_EQ(__dpmi_set_protected_mode_interrupt_vector(vector, &address), 0);
        if (irq < 8) {
            port_write_byte(0x21, port_read_byte(0x21) & ~(1 << irq));
        } else {
            port_write_byte(0x21, port_read_byte(0x21) & ~(1 << 2));
            port_write_byte(0xA1, port_read_byte(0xA1) & ~(1 << (irq - 8)));
        }
    }
};

class CardTest : public ::testing::Test {
protected:
    void start_machine(const CardConfig& card) {
        sbsim::reset_machine(card);
        sbsim::set_clock_mode(sbsim::ClockMode::stepped);
        sbsim::capture_to_memory(true);
        dsp.base = card.port;
        BlockHandler::on_block = nullptr;
    }
    void TearDown() override {
        BlockHandler::on_block = nullptr;
        sbsim::reset_machine();
    }
    Dsp dsp;
};

// ---- the output modes, and a double buffer played in each ----------------------

enum class Start { single_cycle, auto_init, high_speed, sb_pro_stereo, dsp4_stereo };

struct ModeCase {
    const char* name;
    uint16_t version;
    Start start;
    uint8_t time_constant;  // what the library sends for its rate
    int block_bytes;        // 24 frames: 24 bytes mono, 48 stereo
    int channels;
    int rate;               // frames per second: 1000000 / (256 - tc), halved for SB Pro stereo
};

inline const ModeCase mode_cases[] = {
    {"single-cycle, DSP 1.05, 11025 Hz", 0x105, Start::single_cycle, 166, 24, 1, 11111},
    {"auto-initialise, DSP 2.00, 11025 Hz", 0x200, Start::auto_init, 166, 24, 1, 11111},
    {"high speed, DSP 2.03, 44100 Hz", 0x203, Start::high_speed, 233, 24, 1, 43478},
    {"SB Pro stereo, DSP 3.02, 22050 Hz", 0x302, Start::sb_pro_stereo, 233, 48, 2, 21739},
    {"DSP 4 stereo, DSP 4.05, 22050 Hz", 0x405, Start::dsp4_stereo, 210, 48, 2, 21739},
};

// What the test handler writes into block k (the k-th interrupt's half).
inline uint8_t handler_byte(int k, int j) { return static_cast<uint8_t>(0x40 + k * 5 + j); }
inline uint8_t initial_byte(int j) { return static_cast<uint8_t>(j); }

// A double buffer of two blocks, filled and restarted the way the driver
// does it: the handler refills the half that has just played.
struct DoubleBuffer {
    const ModeCase& mode;
    CardConfig card;
    Dsp dsp;
    uint32_t address = 0;
    int blocks_handled = 0;

    void install() {
        address = dos_buffer(2 * mode.block_bytes);
        rewind();
        BlockHandler::install(card);
        BlockHandler::on_block = [this] { refill(); };
    }
    // The buffer as at install, for a new start.
    void rewind() {
        for (int j = 0; j < 2 * mode.block_bytes; ++j) poke(address + j, initial_byte(j));
        blocks_handled = 0;
    }
    void refill() {
        int half = blocks_handled % 2;
        for (int j = 0; j < mode.block_bytes; ++j)
            poke(address + half * mode.block_bytes + j, handler_byte(blocks_handled, j));
        ++blocks_handled;
        if (mode.start == Start::single_cycle) {
            program_dma(card.dma, address + (blocks_handled % 2) * mode.block_bytes,
                        static_cast<uint16_t>(mode.block_bytes - 1), false);
            dsp.write({0x14, static_cast<uint8_t>(mode.block_bytes - 1), 0x00});
        }
    }
    void start() {
        const uint8_t length = static_cast<uint8_t>(mode.block_bytes - 1);
        const uint16_t whole = static_cast<uint16_t>(2 * mode.block_bytes - 1);
        dsp.reset();
        dsp.read();
        dsp.write({0x40, mode.time_constant, 0xD1});
        switch (mode.start) {
        case Start::single_cycle:
            program_dma(card.dma, address, length, false);
            dsp.write({0x14, length, 0x00});
            break;
        case Start::auto_init:
            program_dma(card.dma, address, whole, true);
            dsp.write({0x48, length, 0x00, 0x1C});
            break;
        case Start::high_speed:
            program_dma(card.dma, address, whole, true);
            dsp.write({0x48, length, 0x00, 0x90});
            break;
        case Start::sb_pro_stereo:
            dsp.mixer_write(0x0E, dsp.mixer_read(0x0E) | 0x22);
            program_dma(card.dma, address, whole, true);
            dsp.write({0x48, length, 0x00, 0x90});
            break;
        case Start::dsp4_stereo:
            program_dma(card.dma, address, whole, true);
            dsp.write({0xC4, 0x20, length, 0x00});
            break;
        }
    }
    // The bytes the card must have played in `blocks` blocks: the buffer as
    // it was for the first two, then what the handler wrote.
    std::vector<uint8_t> expected(int blocks) const {
        std::vector<uint8_t> bytes;
        for (int b = 0; b < blocks; ++b)
            for (int j = 0; j < mode.block_bytes; ++j)
                bytes.push_back(b < 2 ? initial_byte(b * mode.block_bytes + j) : handler_byte(b - 2, j));
        return bytes;
    }
};

// ---- the capture as a WAV file ---------------------------------------------------

struct WavContents {
    SF_INFO info{};
    std::vector<uint8_t> bytes;
};

inline WavContents read_wav(const std::string& path) {
    WavContents wav;
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &wav.info);
    EXPECT_NE(file, nullptr) << path;
    if (!file) return wav;
    wav.bytes.resize(static_cast<std::size_t>(wav.info.frames * wav.info.channels));
    EXPECT_EQ(sf_read_raw(file, wav.bytes.data(), static_cast<sf_count_t>(wav.bytes.size())),
              static_cast<sf_count_t>(wav.bytes.size()));
    sf_close(file);
    return wav;
}

}  // namespace cardtest
