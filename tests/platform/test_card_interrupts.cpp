// Interrupt delivery end to end with the simulated card: the DSP's 0xF2
// command raises its line at once, and the interrupt must arrive at the
// end of that port write, in both clock modes, or at the end of the write
// that unmasks the line.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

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

void dsp_write(unsigned char value) {
    while (port_read_byte(base + 0xC) & 0x80) {
    }
    port_write_byte(base + 0xC, value);
}

// The handler in an iret wrapper, on the card's vector; false when either
// service fails.
bool install_handler(void (*handler)()) {
    _go32_dpmi_seginfo info{};
    info.pm_offset = reinterpret_cast<uintptr_t>(handler);
    info.pm_selector = code_selector;
    if (_go32_dpmi_allocate_iret_wrapper(&info) != 0) return false;
    __dpmi_paddr entry{info.pm_offset, code_selector};
    return __dpmi_set_protected_mode_interrupt_vector(card_vector, &entry) == 0;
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

        ASSERT_TRUE(install_handler(&card_handler)) << row.name;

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

// A handler's accesses go straight to the chips while nothing observes
// them; a trace switched on inside the handler sees the accesses that
// follow at once, and none after it is switched off again.
void tracing_handler() {
    ++handler_calls;
    port_read_byte(0x61);
    sbsim::trace_ports(true);
    port_read_byte(base + 0xE);  // acknowledge the DSP
    port_write_byte(0x20, 0x20);
    sbsim::trace_ports(false);
    port_read_byte(0x61);
}

TEST(CardInterrupts, ATraceSwitchedInsideTheHandlerSeesTheAccessesThatFollow) {
    sbsim::reset_machine();
    sbsim::set_clock_mode(sbsim::ClockMode::stepped);
    ASSERT_TRUE(reset_dsp());
    ASSERT_TRUE(install_handler(&tracing_handler));
    port_write_byte(0x21, port_read_byte(0x21) & ~0x20);
    handler_calls = 0;

    dsp_write(0xF2);  // the card raises its line at once
    ASSERT_EQ(handler_calls, 1);
    const auto trace = sbsim::port_trace();
    ASSERT_EQ(trace.size(), 2u);
    EXPECT_EQ(trace[0].port, base + 0xE);
    EXPECT_FALSE(trace[0].write);
    EXPECT_EQ(trace[1].port, 0x20);
    EXPECT_TRUE(trace[1].write);
    EXPECT_EQ(sbsim::pic_mask(0) & 0x20, 0);

    // The next interrupt, with nothing observing from its start, is taken
    // and ended as well: the handler's first accesses went straight through.
    sbsim::clear_port_trace();
    dsp_write(0xF2);
    EXPECT_EQ(handler_calls, 2);
    EXPECT_EQ(sbsim::port_trace().size(), 2u);
    EXPECT_EQ(sbsim::counters().interrupts_delivered, 2u);
}

// Real time: the card's clock thread asks for service by signal while the
// foreground is anywhere, often inside a port access.  Every block interrupt
// must still start between accesses and on the thread that set the vector.
TEST(CardInterrupts, RealTimeBlocksArriveBetweenPortAccessesOnTheCpuThread) {
    sbsim::reset_machine();
    sbsim::set_clock_mode(sbsim::ClockMode::real_time);
    ASSERT_TRUE(reset_dsp());
    int block_selector = 0;
    const int segment = __dpmi_allocate_dos_memory(6, &block_selector);
    ASSERT_GT(segment, 0);

    ASSERT_TRUE(install_handler(&card_handler));
    port_write_byte(0x21, port_read_byte(0x21) & ~0x20);
    handler_calls = 0;

    // Channel 1, auto-initialised, 48 bytes; the DSP plays 24-byte blocks.
    const uint32_t linear = static_cast<uint32_t>(segment) * 16;
    for (auto [port, value] : std::initializer_list<std::pair<unsigned short, unsigned>>{
             {0x0A, 0x05}, {0x0C, 0}, {0x0B, 0x59}, {0x02, linear & 0xFF}, {0x02, (linear >> 8) & 0xFF},
             {0x03, 47}, {0x03, 0}, {0x83, linear >> 16}, {0x0A, 0x01}})
        port_write_byte(port, static_cast<unsigned char>(value));
    dsp_write(0xD1);
    dsp_write(0x40);
    dsp_write(166);
    dsp_write(0x48);
    dsp_write(23);
    dsp_write(0);
    dsp_write(0x1C);

    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    while (std::chrono::steady_clock::now() < until) port_read_byte(0x61);
    reset_dsp();
    sbsim::set_clock_mode(sbsim::ClockMode::stepped);

    const sbsim::Counters c = sbsim::counters();
    EXPECT_GT(handler_calls, 20) << "raised " << c.interrupts_raised << " blocks " << c.blocks_completed << " starved " << c.starved_frames << " late " << c.late_blocks << " ignored " << c.dsp_commands_ignored;  // about 460 blocks a second
    EXPECT_EQ(c.interrupts_delivered, static_cast<uint64_t>(handler_calls.load()));
    EXPECT_EQ(c.deliveries_inside_port_access, 0u);
    EXPECT_EQ(c.deliveries_off_cpu_thread, 0u);
    EXPECT_EQ(c.stray_vectors, 0u);
    EXPECT_EQ(c.unsupported, 0u);
}

}  // namespace
