// The platform services as the library calls them, on the machine itself.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "platform.h"
#include "sim.h"

namespace {

using sbsim::Fault;

// Each test begins on a machine just reset, and several depend on that: they expect the
// unsupported counter to start at 0 and no wrapper to be held. Teardown adds one check to every
// test, that no interrupt was delivered inside a port access.
class Services : public ::testing::Test {
protected:
    void SetUp() override { sbsim::reset_machine(); }
    void TearDown() override { EXPECT_EQ(sbsim::counters().deliveries_inside_port_access, 0u); }
};

TEST_F(Services, UnmappedPortsReadFloatingBus) {
    // Writing 0x12 first shows that an unmapped port keeps nothing: the read still gives 0xFF.
    // Port 0x40 belongs in this list although the timer tests below use 0x42, 0x43 and 0x61.
    for (unsigned short port : {0x300, 0x3F0, 0x80, 0x40, 0xFFFF}) {
        port_write_byte(port, 0x12);
        EXPECT_EQ(port_read_byte(port), 0xFF) << std::hex << port;
    }
    // The boot masks, read without going through the ports, show that the stray writes reached
    // neither interrupt controller.
    EXPECT_EQ(sbsim::pic_mask(0), 0xF8);
    EXPECT_EQ(sbsim::pic_mask(1), 0xFF);
}

TEST_F(Services, DosAllocatorIsFirstFitFromTheStartSegment) {
    // Sizes are in 16-byte paragraphs, and the return value is the segment. Ten paragraphs from
    // 0x2000 end at 0x2009, so the next five start at 0x200A and end at 0x200E. Freeing the first
    // block leaves a hole of ten; four go into it, and twenty do not fit the remaining six, so
    // they land at 0x200F.
    sbsim::set_dos_alloc_start(0x2000);
    int a = 0, b = 0, c = 0, d = 0;
    EXPECT_EQ(__dpmi_allocate_dos_memory(10, &a), 0x2000);
    EXPECT_EQ(__dpmi_allocate_dos_memory(5, &b), 0x200A);
    EXPECT_EQ(sbsim::dos_blocks_held(), 2);
    EXPECT_EQ(__dpmi_free_dos_memory(a), 0);
    EXPECT_EQ(__dpmi_allocate_dos_memory(4, &c), 0x2000);   // into the hole
    EXPECT_EQ(__dpmi_allocate_dos_memory(20, &d), 0x200F);  // the hole's rest is too small
    // The block at 0x2000 is in use again by now, under the selector in c. This free fails only if
    // that selector differs from the old one in a; a reused value would release c's block here.
    EXPECT_EQ(__dpmi_free_dos_memory(a), -1);               // already given back
    EXPECT_EQ(__dpmi_free_dos_memory(12345), -1);
    EXPECT_EQ(sbsim::dos_blocks_held(), 3);
}

TEST_F(Services, DosAllocatorStopsBelowVideoMemory) {
    sbsim::set_dos_alloc_start(0x9FF0);
    int sel = -7;
    // Sixteen paragraphs from 0x9FF0 end exactly at segment 0xA000, where video memory begins, so
    // the largest block that fits is granted and not one paragraph more.
    EXPECT_EQ(__dpmi_allocate_dos_memory(16, &sel), 0x9FF0);
    int other = -7;
    EXPECT_EQ(__dpmi_allocate_dos_memory(1, &other), -1);
    // A refused request leaves the caller's selector variable as it was.
    EXPECT_EQ(other, -7);
    EXPECT_EQ(__dpmi_allocate_dos_memory(0, &other), -1);
    EXPECT_EQ(__dpmi_allocate_dos_memory(-3, &other), -1);
}

TEST_F(Services, FarStoresGoThroughTheChosenSelector) {
    sbsim::set_dos_alloc_start(0x3000);
    int block = 0;
    ASSERT_EQ(__dpmi_allocate_dos_memory(2, &block), 0x3000);
    uint8_t* memory = sbsim::conventional_memory();

    struct Row {
        const char* name;
        unsigned short selector;
        unsigned long offset;
        uint32_t linear;  // where it lands, or 0 when ignored
    };
    // The block holds two paragraphs, 32 bytes at 0x30000, so offset 31 is its last byte, at
    // 0x3001F, and offset 32 is the first one refused. Offsets count from the start of the chosen
    // selector's region, and for the conventional selector they equal the linear address.
    const Row rows[] = {
        {"conventional", conventional_memory_selector, 0x12345, 0x12345},
        {"text screen", conventional_memory_selector, 0xB8000 + 3998, 0xB8000 + 3998},
        {"block start", static_cast<unsigned short>(block), 0, 0x30000},
        {"block last byte", static_cast<unsigned short>(block), 31, 0x3001F},
        {"past the block", static_cast<unsigned short>(block), 32, 0},
        {"past the megabyte", conventional_memory_selector, 0x100000, 0},
        {"code selector", code_selector, 0x100, 0},
        {"null selector", 0, 0x100, 0},
    };
    // Running total of refused stores. Comparing it after every row shows that a refused store
    // adds exactly one to the unsupported counter, and that a good store and its read back add
    // nothing.
    uint64_t ignored = 0;
    for (const Row& row : rows) {
        _farsetsel(row.selector);
        _farnspokeb(row.offset, 0xA5);
        if (row.linear) {
            EXPECT_EQ(memory[row.linear], 0xA5) << row.name;
            EXPECT_EQ(_farnspeekb(row.offset), 0xA5) << row.name;
        } else {
            ++ignored;
        }
        EXPECT_EQ(sbsim::counters().unsupported, ignored) << row.name;
    }
    EXPECT_EQ(memory[0x30020], 0);  // the write past the block changed nothing

    // A selector kept after its block is freed must stop working. The store of 1 is ignored and
    // counted, and the byte still holds the 0xA5 written by the "block start" row.
    __dpmi_free_dos_memory(block);
    _farsetsel(static_cast<unsigned short>(block));
    _farnspokeb(0, 1);
    EXPECT_EQ(memory[0x30000], 0xA5);
    EXPECT_EQ(sbsim::counters().unsupported, ignored + 1);
}

TEST_F(Services, TraceAndHookSeeEveryAccessInOrder) {
    std::vector<sbsim::PortAccess> hooked;
    // The hook makes a port access of its own, which would recurse without end if it were hooked
    // too. That access still enters the trace, so three foreground accesses give six trace entries
    // but only three hook calls.
    sbsim::set_port_hook([&](const sbsim::PortAccess& a) {
        hooked.push_back(a);
        port_read_byte(0x3F0);  // the hook's own accesses are not hooked again
    });
    sbsim::trace_ports(true);
    port_write_byte(0x21, 0xFB);
    const unsigned char mask = port_read_byte(0x21);
    port_read_byte(0x300);
    // The hook refers to the local vector above, so it has to be removed before the test returns.
    sbsim::set_port_hook(nullptr);
    sbsim::trace_ports(false);
    port_write_byte(0x21, 0xF8);  // not traced

    struct Expect {
        uint16_t port;
        uint8_t value;
        bool write;
    };
    // Each foreground access stands before the hook's read of 0x3F0, because an access is recorded
    // before the hook runs for it.
    const Expect expected[] = {{0x21, 0xFB, true}, {0x3F0, 0xFF, false}, {0x21, 0xFB, false},
                               {0x3F0, 0xFF, false}, {0x300, 0xFF, false}, {0x3F0, 0xFF, false}};
    EXPECT_EQ(mask, 0xFB);
    const auto trace = sbsim::port_trace();
    ASSERT_EQ(trace.size(), std::size(expected));
    for (size_t i = 0; i < trace.size(); ++i) {
        EXPECT_EQ(trace[i].port, expected[i].port) << i;
        EXPECT_EQ(trace[i].value, expected[i].value) << i;
        EXPECT_EQ(trace[i].write, expected[i].write) << i;
    }
    ASSERT_EQ(hooked.size(), 3u);
    EXPECT_EQ(hooked[1].port, 0x21);
    EXPECT_FALSE(hooked[1].write);
    sbsim::clear_port_trace();
    EXPECT_TRUE(sbsim::port_trace().empty());
}

void plain_handler() {}
void other_handler() {}

TEST_F(Services, WrappersAndVectors) {
    __dpmi_paddr original{};
    // The original entry is kept so that it can be written back below, which must make the vector
    // count as default again.
    ASSERT_EQ(__dpmi_get_protected_mode_interrupt_vector(0x0D, &original), 0);
    EXPECT_TRUE(sbsim::vector_is_default(0x0D));
    EXPECT_EQ(__dpmi_get_protected_mode_interrupt_vector(256, &original), -1);
    EXPECT_EQ(__dpmi_set_protected_mode_interrupt_vector(-1, &original), -1);

    _go32_dpmi_seginfo info{};
    info.pm_offset = reinterpret_cast<uintptr_t>(&plain_handler);
    info.pm_selector = code_selector;
    ASSERT_EQ(_go32_dpmi_allocate_iret_wrapper(&info), 0);
    // Allocation replaces pm_offset with the wrapper's own entry point. That new value goes into
    // the vector, and the same structure is needed later to free the wrapper.
    EXPECT_NE(info.pm_offset, reinterpret_cast<uintptr_t>(&plain_handler));
    EXPECT_EQ(sbsim::wrappers_held(), 1);

    __dpmi_paddr entry{info.pm_offset, code_selector};
    ASSERT_EQ(__dpmi_set_protected_mode_interrupt_vector(0x0D, &entry), 0);
    EXPECT_TRUE(sbsim::vector_is_live_wrapper(0x0D));
    EXPECT_FALSE(sbsim::vector_is_default(0x0D));

    // The vector is restored before the wrapper is freed. The other order leaves it pointing at a
    // dead wrapper, the case tried with vector 0x0F below.
    ASSERT_EQ(__dpmi_set_protected_mode_interrupt_vector(0x0D, &original), 0);
    EXPECT_TRUE(sbsim::vector_is_default(0x0D));
    EXPECT_EQ(_go32_dpmi_free_iret_wrapper(&info), 0);
    EXPECT_EQ(_go32_dpmi_free_iret_wrapper(&info), -1);
    EXPECT_EQ(sbsim::wrappers_held(), 0);

    // A freed wrapper left in a vector is no longer live.
    _go32_dpmi_seginfo again{};
    again.pm_offset = reinterpret_cast<uintptr_t>(&other_handler);
    ASSERT_EQ(_go32_dpmi_allocate_iret_wrapper(&again), 0);
    __dpmi_paddr stale{again.pm_offset, code_selector};
    __dpmi_set_protected_mode_interrupt_vector(0x0F, &stale);
    _go32_dpmi_free_iret_wrapper(&again);
    EXPECT_FALSE(sbsim::vector_is_live_wrapper(0x0F));
    // Freeing a wrapper does not touch the vectors that name it, so this one is neither live nor
    // default until the machine is reset.
    EXPECT_FALSE(sbsim::vector_is_default(0x0F));

    sbsim::reset_machine();
    EXPECT_TRUE(sbsim::vector_is_default(0x0F));
}

TEST_F(Services, WrapperPoolRunsOut) {
    int made = 0;
    // Only successful allocations are counted, as the loop breaks before the increment. The limit
    // of 1000 ends the test if the pool never refuses.
    for (;; ++made) {
        _go32_dpmi_seginfo info{};
        info.pm_offset = reinterpret_cast<uintptr_t>(&plain_handler);
        if (_go32_dpmi_allocate_iret_wrapper(&info) != 0) break;
        ASSERT_LT(made, 1000);
    }
    EXPECT_GE(made, 6);  // detection's five probes and the driver's handler
    // The refused call must not take a slot. The wrappers stay held here, so later tests that
    // allocate one rely on the reset to empty the pool.
    EXPECT_EQ(sbsim::wrappers_held(), made);
}

TEST_F(Services, LocksAuditTheUnionOfRegions) {
    static char data[64];
    ASSERT_EQ(_go32_dpmi_lock_data(data, 10), 0);
    ASSERT_EQ(_go32_dpmi_lock_code(data + 10, 10), 0);
    ASSERT_EQ(_go32_dpmi_lock_data(data + 30, 4), 0);
    struct Row {
        int first, size;
        bool locked;
    };
    // The locked bytes are 0 to 19, joined from a data lock and a code lock, and 30 to 33. A range
    // passes only if every byte is locked: 5+10 crosses the join and passes, while 0+21 fails on
    // byte 20 alone.
    const Row rows[] = {{0, 20, true}, {5, 10, true}, {0, 21, false}, {19, 1, true},
                        {20, 1, false}, {30, 4, true}, {29, 2, false}, {15, 20, false}};
    for (const Row& row : rows)
        EXPECT_EQ(sbsim::is_locked(data + row.first, row.size), row.locked) << row.first << "+" << row.size;
    sbsim::reset_machine();
    EXPECT_FALSE(sbsim::is_locked(data, 1));
}

TEST_F(Services, FaultInjectionFailsTheNthCallOfItsKind) {
    static char data[8];
    struct Row {
        const char* name;
        Fault kind;
        std::function<bool()> call;  // true on success
    };
    const Row rows[] = {
        {"lock code", Fault::lock, [] { return _go32_dpmi_lock_code(data, 8) == 0; }},
        {"lock data", Fault::lock, [] { return _go32_dpmi_lock_data(data, 8) == 0; }},
        {"dos", Fault::dos_alloc, [] {
             int sel = 0;
             return __dpmi_allocate_dos_memory(1, &sel) != -1;
         }},
        {"wrapper", Fault::wrapper_alloc, [] {
             _go32_dpmi_seginfo info{};
             info.pm_offset = reinterpret_cast<uintptr_t>(&plain_handler);
             return _go32_dpmi_allocate_iret_wrapper(&info) == 0;
         }},
    };
    for (const Row& row : rows) {
        sbsim::reset_machine();
        // The failure strikes once: with 2, the first call succeeds, the second fails and the
        // third succeeds again. Code and data locks share one kind.
        sbsim::fail_nth(row.kind, 2);
        EXPECT_TRUE(row.call()) << row.name;
        EXPECT_FALSE(row.call()) << row.name;
        EXPECT_TRUE(row.call()) << row.name;
        sbsim::fail_nth(row.kind, 1);
        // Zero cancels a failure that was armed but has not struck yet, so the next call succeeds.
        sbsim::fail_nth(row.kind, 0);
        EXPECT_TRUE(row.call()) << row.name;
    }
    sbsim::reset_machine();
    sbsim::fail_nth(Fault::lock, 1);
    EXPECT_NE(_go32_dpmi_lock_data(data, 8), 0);
    EXPECT_FALSE(sbsim::is_locked(data, 8));  // a failed lock records nothing
}

// ---- counter 2 of the interval timer -------------------------------------------

uint16_t latched_count() {
    // Latches counter 2, then reads the low byte and the high byte. The low byte is read in its
    // own statement because the order of two reads within one expression is not fixed. Both must
    // be read, or the latch stays held and the next caller gets an old count.
    port_write_byte(0x43, 0x80);
    const uint8_t low = port_read_byte(0x42);
    return static_cast<uint16_t>(low | port_read_byte(0x42) << 8);
}

void load_count(uint16_t count) {
    // Selects counter 2, loaded low byte first, in mode 0. A count of 0x1234 goes out as 0x34,
    // then 0x12.
    port_write_byte(0x43, 0xB0);
    port_write_byte(0x42, count & 0xFF);
    port_write_byte(0x42, count >> 8);
}

void pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Whether a count that has gone `down` from where it was loaded fits a time
// between `least` and `most` seconds at 1,193,182 Hz (1% either way), modulo
// the count's 65536.  A host that holds the test past a whole turn of the
// count leaves every count possible.
bool counted_for(uint32_t down, double least, double most) {
    // For 5 to 6 ms the bounds are 5906 and 7232 ticks, a window of 1326. A count down by 6000
    // lies 94 past the lower bound and fits; one down by 100 wraps round to 59730 and does not.
    // Adding 65536 before subtracting keeps the unsigned value from going below zero.
    const auto low = static_cast<uint64_t>(least * 1193182 * 0.99);
    const auto high = static_cast<uint64_t>(most * 1193182 * 1.01) + 2;
    if (high - low >= 65536) return true;
    return (down + 65536 - low % 65536) % 65536 <= high - low;
}

TEST_F(Services, TimerStandsWhileTheGateIsClosed) {
    port_write_byte(0x61, 0x00);
    load_count(0xFFFF);
    pause_ms(5);
    EXPECT_EQ(latched_count(), 0xFFFF);
    port_write_byte(0x61, 0x02);  // speaker data alone opens nothing
    pause_ms(5);
    EXPECT_EQ(latched_count(), 0xFFFF);
    EXPECT_EQ(port_read_byte(0x61), 0x02);
}

TEST_F(Services, TimerCountsDownWhileTheGateIsOpen) {
    port_write_byte(0x61, 0x01);
    EXPECT_EQ(port_read_byte(0x61), 0x01);
    // The clock is read before the load and again after the latch, so the measured time encloses
    // the counted time and is a true upper bound. The pause lies wholly inside the count and gives
    // the lower bound.
    const auto loaded = std::chrono::steady_clock::now();
    load_count(0xFFFF);
    pause_ms(5);
    const auto latched = std::chrono::steady_clock::now();
    const uint16_t first = latched_count();
    EXPECT_TRUE(counted_for(0xFFFF - first, 0.005, seconds_since(loaded))) << first;  // 5 ms is about 6000 ticks
    pause_ms(2);
    const uint16_t second = latched_count();
    // The cast takes the difference modulo 65536, so it stays right if the count passes zero
    // between the two latches.
    EXPECT_TRUE(counted_for(static_cast<uint16_t>(first - second), 0.002, seconds_since(latched)))
        << first << " then " << second;

    port_write_byte(0x61, 0x00);  // closing the gate freezes the count
    const uint16_t frozen = latched_count();
    pause_ms(3);
    EXPECT_EQ(latched_count(), frozen);
    EXPECT_EQ(sbsim::counters().unsupported, 0u);
}

TEST_F(Services, TimerLatchHoldsTheCountUntilBothBytesAreRead) {
    port_write_byte(0x61, 0x01);
    load_count(0xFFFF);
    port_write_byte(0x43, 0x80);
    pause_ms(10);
    port_write_byte(0x43, 0x80);  // a second latch before the reads changes nothing
    const uint8_t low = port_read_byte(0x42);
    const uint16_t held = static_cast<uint16_t>(low | port_read_byte(0x42) << 8);
    const uint16_t fresh = latched_count();
    // The held value dates from the first latch, before the pause, and the fresh one from after
    // both bytes were read. Had the second latch replaced the first, the two would be nearly
    // equal.
    EXPECT_GT(held - fresh, 11000);  // 10 ms are 11932 ticks
}

// Some time after the machine starts, the timer reads the host clock a
// cheaper way (the processor's counter, scaled); it must still count at
// 1,193,182 Hz of real time.
TEST_F(Services, TimerKeepsRealTimeLongAfterTheStart) {
    // This pause comes before the load, so it is not part of the time being checked.
    pause_ms(30);
    port_write_byte(0x61, 0x01);
    const auto before = std::chrono::steady_clock::now();
    load_count(0xFFFF);
    pause_ms(20);
    const uint16_t left = latched_count();
    const double spent = seconds_since(before);
    EXPECT_TRUE(counted_for(0xFFFF - left, 0.020, spent)) << left << " left after " << spent << " s";
}

TEST_F(Services, TimerInitialCountZeroMeans65536) {
    port_write_byte(0x61, 0x00);
    load_count(0);
    EXPECT_EQ(latched_count(), 0);
    // The count was loaded with the gate closed, so it starts when the gate opens, and the clock
    // is read just before that. After 5 ms about 59570 is left; a count stuck at 0 would look like
    // no ticks at all and fall outside the window.
    const auto before = std::chrono::steady_clock::now();
    port_write_byte(0x61, 0x01);
    pause_ms(5);
    const uint16_t count = latched_count();
    const double spent = seconds_since(before);
    // Counted down from 65536 for the time that passed, not stuck at 0.
    EXPECT_TRUE(counted_for(65536 - count, 0.005, spent)) << count << " after " << spent << " s";
}

// ---- keys ------------------------------------------------------------------------

TEST_F(Services, PushedKeysComeFirstAndKbhitKeepsThem) {
    sbsim::push_key('q');
    sbsim::push_key(0x1B);
    // Asking twice and then reading 'q' shows that kbhit() only looks: the key stays queued until
    // getch() takes it, in the order pushed.
    EXPECT_TRUE(kbhit());
    EXPECT_TRUE(kbhit());
    EXPECT_EQ(getch(), 'q');
    EXPECT_EQ(getch(), 0x1B);
}

}  // namespace
