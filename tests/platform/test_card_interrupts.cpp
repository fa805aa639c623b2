// Interrupt delivery end to end with the simulated card: the DSP's 0xF2
// command raises its line at once, and the interrupt must arrive at the
// end of that port write, in both clock modes, or at the end of the write
// that unmasks the line.
#include <gtest/gtest.h>

#include <atomic>

#include "platform.h"
#include "sim.h"

namespace {

constexpr unsigned short base = 0x220;
constexpr int card_vector = 0x0D;  // line 5

std::atomic<int> handler_calls{0};

void card_handler() {
    ++handler_calls;
    _farsetsel(code_selector);  // the handler's own choice stays its own
    port_read_byte(base + 0xE);  // acknowledge the DSP
    port_write_byte(0x20, 0x20);
}

bool reset_dsp() {
    port_write_byte(base + 0x6, 1);
    for (int i = 0; i < 100; ++i) port_read_byte(base + 0xE);
    port_write_byte(base + 0x6, 0);
    for (int i = 0; i < 1000; ++i)
        if (port_read_byte(base + 0xE) & 0x80) return port_read_byte(base + 0xA) == 0xAA;
    return false;
}

TEST(CardInterrupts, DeliveredAtTheEndOfTheRaisingOrUnmaskingWrite) {
    struct Row {
        const char* name;
        sbsim::ClockMode mode;
        bool masked_at_command;
    };
    const Row rows[] = {
        {"stepped", sbsim::ClockMode::stepped, false},
        {"real time", sbsim::ClockMode::real_time, false},
        {"stepped, deferred by the mask", sbsim::ClockMode::stepped, true},
        {"real time, deferred by the mask", sbsim::ClockMode::real_time, true},
    };
    for (const Row& row : rows) {
        sbsim::reset_machine();
        sbsim::set_clock_mode(row.mode);
        ASSERT_TRUE(reset_dsp()) << row.name;

        _go32_dpmi_seginfo info{};
        info.pm_offset = reinterpret_cast<uintptr_t>(&card_handler);
        info.pm_selector = code_selector;
        ASSERT_EQ(_go32_dpmi_allocate_iret_wrapper(&info), 0);
        __dpmi_paddr entry{info.pm_offset, code_selector};
        ASSERT_EQ(__dpmi_set_protected_mode_interrupt_vector(card_vector, &entry), 0);

        const unsigned char boot = port_read_byte(0x21);
        const unsigned char open = boot & ~0x20;
        port_write_byte(0x21, row.masked_at_command ? boot : open);
        handler_calls = 0;
        _farsetsel(conventional_memory_selector);
        while (port_read_byte(base + 0xC) & 0x80) {
        }
        port_write_byte(base + 0xC, 0xF2);
        if (row.masked_at_command) {
            EXPECT_EQ(handler_calls, 0) << row.name;
            port_write_byte(0x21, open);
        }
        EXPECT_EQ(handler_calls, 1) << row.name;

        _farnspokeb(0x600, 0x5A);  // still through the foreground's selector
        EXPECT_EQ(sbsim::conventional_memory()[0x600], 0x5A) << row.name;

        const sbsim::Counters c = sbsim::counters();
        EXPECT_EQ(c.interrupts_delivered, 1u) << row.name;
        EXPECT_EQ(c.stray_vectors, 0u) << row.name;
        EXPECT_EQ(c.deliveries_inside_port_access, 0u) << row.name;
        EXPECT_EQ(c.deliveries_off_cpu_thread, 0u) << row.name;
        EXPECT_EQ(c.unsupported, 0u) << row.name;
        sbsim::set_clock_mode(sbsim::ClockMode::stepped);
    }
}

}  // namespace
