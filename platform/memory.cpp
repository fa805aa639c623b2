/*
 * Holds the simulated first megabyte, the table that maps selectors to ranges of it, and the DOS
 * allocator on top of that table. A far access goes through resolve, which turns the chosen
 * selector and an offset into a linear address or counts a refusal. The allocator keeps no list of
 * its own: a block exists exactly as long as its descriptor is live, so allocate searches the
 * descriptors for a gap and free only removes one.
 */
#include "memory.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

extern "C" {
alignas(64) unsigned char platform_conventional_memory[sbsim::conventional_bytes];
}

namespace sbsim {

// A megabyte from calloc comes as fresh zero pages, not a memset.
ConventionalMemory::ConventionalMemory()
    : bytes_(static_cast<uint8_t*>(std::calloc(conventional_bytes, 1))), owned_(true) {
    if (!bytes_) throw std::bad_alloc();
}

ConventionalMemory::~ConventionalMemory() {
    // A block handed in by the caller stays the caller's.
    if (owned_) std::free(bytes_);
}

void ConventionalMemory::clear() { std::memset(bytes_, 0, conventional_bytes); }

// 0x0110 gives slot 2 and 0x02F8 the last, 63; 0x0104 falls between descriptors and 0x0300 lies
// past the table, so both give -1.
int Selectors::slot_of(uint16_t selector) {
    if (selector < dos_selector_first || (selector - dos_selector_first) % 8 != 0) return -1;
    const int slot = (selector - dos_selector_first) / 8;
    return slot < dos_block_slots ? slot : -1;
}

bool Selectors::resolve(uint32_t offset, uint32_t& linear) {
    uint32_t base = 0, limit = 0;
    if (far_ == conventional_selector_value) {
        limit = conventional_bytes;
    } else if (!block_of(far_, base, limit)) {
        ++unsupported_;  // the code selector, the null selector, a freed block
        return false;
    }
    // The limit is a count of bytes, so a one-paragraph block takes offsets 0 to 15 and refuses
    // 16.
    if (offset >= limit) {
        ++unsupported_;
        return false;
    }
    linear = base + offset;
    return true;
}

// poke also sends conventional-memory offsets past the megabyte here, so that resolve counts them
// rather than letting the write wrap round.
void Selectors::poke_elsewhere(uint32_t offset, uint8_t value) {
    uint32_t linear = 0;
    if (resolve(offset, linear)) memory_.write(linear, value);
}

uint8_t Selectors::peek(uint32_t offset) {
    uint32_t linear = 0;
    return resolve(offset, linear) ? memory_.read(linear) : 0;
}

int Selectors::add_block(uint32_t base, uint32_t limit) {
    // Round robin, so that a selector just freed is not handed out again at
    // once and a stale copy of it fails instead of freeing a new block.
    for (int tried = 0; tried < dos_block_slots; ++tried) {
        const int slot = (next_slot_ + tried) % dos_block_slots;
        if (blocks_[slot].live) continue;
        blocks_[slot] = {true, base, limit};
        // The search resumes after the slot just used: once 0x0100 has been given out and freed,
        // the next block gets 0x0108.
        next_slot_ = (slot + 1) % dos_block_slots;
        return dos_selector_first + 8 * slot;
    }
    return -1;
}

bool Selectors::remove_block(uint16_t selector) {
    const int slot = slot_of(selector);
    if (slot < 0 || !blocks_[slot].live) return false;
    // If the far selector still names this block, later loads and stores through it fail in
    // resolve and are counted.
    blocks_[slot] = {};
    return true;
}

bool Selectors::block_of(uint16_t selector, uint32_t& base, uint32_t& limit) const {
    const int slot = slot_of(selector);
    if (slot < 0 || !blocks_[slot].live) return false;
    base = blocks_[slot].base;
    limit = blocks_[slot].limit;
    return true;
}

int Selectors::blocks_held() const {
    return static_cast<int>(
        std::count_if(blocks_.begin(), blocks_.end(), [](const Descriptor& d) { return d.live; }));
}

void Selectors::reset() {
    blocks_.fill({});
    next_slot_ = 0;
    far_ = 0;
    // Needed after far_ changes: otherwise the window would keep the old plain limit, and inline
    // stores would still reach memory with no selector set.
    update_window();
    unsupported_ = 0;
}

int DosAllocator::allocate(int paragraphs, int& selector) {
    // The upper bound also keeps the sums below from overflowing.
    if (paragraphs <= 0 || static_cast<uint32_t>(paragraphs) > end_segment) return -1;
    const auto wanted = static_cast<uint32_t>(paragraphs);
    uint32_t candidate = start_;
    // Blocks are few; rescan after each collision until the candidate is free.
    for (bool moved = true; moved;) {
        moved = false;
        if (candidate + wanted > end_segment) return -1;
        for (int slot = 0; slot < dos_block_slots; ++slot) {
            uint32_t base = 0, limit = 0;
            if (!selectors_.block_of(static_cast<uint16_t>(dos_selector_first + 8 * slot), base, limit))
                continue;
            const uint32_t first = base / paragraph_bytes;
            const uint32_t end = first + limit / paragraph_bytes;
            if (candidate < end && first < candidate + wanted) {
                // Jumps to the end of the block in the way: with 0x1000 to 0x10FF taken, the
                // candidate becomes 0x1100. Slots are not in address order, so the new place may
                // hit a block already passed, hence the rescan. Each jump goes upward, so the
                // search ends.
                candidate = end;
                moved = true;
            }
        }
    }
    const int made = selectors_.add_block(candidate * paragraph_bytes, wanted * paragraph_bytes);
    // Memory was found but the descriptor table is full; selector is left untouched, as on every
    // failure.
    if (made < 0) return -1;
    selector = made;
    return static_cast<int>(candidate);
}

bool DosAllocator::free(int selector) {
    // Checked before narrowing, or 0x10100 would become 0x0100 and free another block.
    if (selector < 0 || selector > 0xFFFF) return false;
    return selectors_.remove_block(static_cast<uint16_t>(selector));
}

// Only the start segment is restored here; the blocks go when Selectors::reset empties the table.
void DosAllocator::reset() { start_ = default_start; }

}  // namespace sbsim
