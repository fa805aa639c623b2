// Conventional memory (the first megabyte), the descriptor table of the
// selectors the program uses, far loads and stores, and the DOS allocator.
#pragma once

#include <array>
#include <cstdint>

#include "platform.h"
#include "sim.h"

namespace sbsim {

constexpr uint32_t conventional_bytes = 1u << 20;
constexpr uint32_t paragraph_bytes = 16;

// Zero until written.  The machine's is platform_conventional_memory, whose
// pages the system gives as they are first touched; any other (a test's rig)
// gets zeroed pages of its own the same way.
class ConventionalMemory {
public:
    ConventionalMemory();
    explicit ConventionalMemory(uint8_t* block) : bytes_(block) {}
    ~ConventionalMemory();
    ConventionalMemory(const ConventionalMemory&) = delete;
    ConventionalMemory& operator=(const ConventionalMemory&) = delete;

    uint8_t* data() { return bytes_; }
    uint8_t read(uint32_t linear) const { return bytes_[linear % conventional_bytes]; }
    void write(uint32_t linear, uint8_t value) { bytes_[linear % conventional_bytes] = value; }
    void clear();

private:
    uint8_t* bytes_;
    bool owned_ = false;
};

// Selector values.  DOS blocks get dos_selector_first + 8 * slot.
constexpr uint16_t code_selector_value = 0x0008;
constexpr uint16_t conventional_selector_value = 0x0010;
constexpr uint16_t dos_selector_first = 0x0100;
constexpr int dos_block_slots = 64;

// The descriptors, the far selector chosen by _farsetsel and the DOS
// blocks (each block owns one descriptor).
class Selectors {
public:
    explicit Selectors(ConventionalMemory& memory) : memory_(memory) {}

    // The far segment is mirrored into `window` (the processor's view that
    // the inline far store reads): conventional memory below the text
    // screen is plain memory; every other selector takes poke().  Only the
    // selectors of platform_conventional_memory mirror theirs.
    void mirror_far_segment(platform_far_segment* window) {
        window_ = window;
        update_window();
    }
    void set_far(uint16_t selector) {
        far_ = selector;
        update_window();
    }
    uint16_t far() const { return far_; }
    // Through the far selector; outside its limit or through a selector
    // without data access: ignored (a load gives 0) and counted.
    // Stores through the conventional-memory selector, the block service's
    // 48 per block among them, take the short way here.
    void poke(uint32_t offset, uint8_t value) {
        if (far_ == conventional_selector_value && offset < conventional_bytes) memory_.write(offset, value);
        else poke_elsewhere(offset, value);
    }
    uint8_t peek(uint32_t offset);

    // A DOS block's descriptor; -1 when the table is full.
    int add_block(uint32_t base, uint32_t limit);
    bool remove_block(uint16_t selector);
    bool block_of(uint16_t selector, uint32_t& base, uint32_t& limit) const;
    int blocks_held() const;

    void reset();
    uint64_t unsupported() const { return unsupported_; }

private:
    struct Descriptor {
        bool live = false;
        uint32_t base = 0;
        uint32_t limit = 0;  // bytes reachable
    };
    bool resolve(uint32_t offset, uint32_t& linear);
    void poke_elsewhere(uint32_t offset, uint8_t value);
    static int slot_of(uint16_t selector);

    void update_window() {
        if (!window_) return;
        window_->plain_limit = far_ == conventional_selector_value ? text_screen : 0;
    }

    ConventionalMemory& memory_;
    platform_far_segment* window_ = nullptr;
    std::array<Descriptor, dos_block_slots> blocks_{};
    int next_slot_ = 0;
    uint16_t far_ = 0;
    uint64_t unsupported_ = 0;
};

// First fit in paragraphs, upward from a start segment, below the video
// memory at segment 0xA000.
class DosAllocator {
public:
    static constexpr uint16_t default_start = 0x1000;
    static constexpr uint32_t end_segment = 0xA000;

    explicit DosAllocator(Selectors& selectors) : selectors_(selectors) {}
    // The block's segment, or -1 when nothing fits.
    int allocate(int paragraphs, int& selector);
    bool free(int selector);
    void set_start(uint16_t segment) { start_ = segment; }
    void reset();

private:
    Selectors& selectors_;
    uint16_t start_ = default_start;
};

}  // namespace sbsim
