// Helpers for the card layer's tests: a fresh stepped machine with a chosen
// card, sb_info pointed at a base port, and port traces filtered and printed.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform.h"
#include "sb.h"
#include "sim.h"
#include "driver_support.h"

namespace cardtest {

// Port accesses and their printing are shared with the driver's tests.
using drvtest::Access;
using drvtest::describe;
using drvtest::R;
using drvtest::W;

inline sbsim::CardConfig card(uint16_t port = 0x220, int irq = 5, int dma = 1, uint16_t dsp = 0x405)
{
    sbsim::CardConfig config;
    config.port = port;
    config.irq = irq;
    config.dma = dma;
    config.dsp_version = dsp;
    return config;
}

inline sbsim::CardConfig no_card()
{
    sbsim::CardConfig config;
    config.present = false;
    return config;
}

// Power-on machine in stepped mode, no BLASTER, sb_info cleared.
inline void fresh_machine(const sbsim::CardConfig& config)
{
    unsetenv("BLASTER");
    sbsim::reset_machine(config);
    sbsim::set_clock_mode(sbsim::ClockMode::stepped);
    sb_info = sb_card_info{};
}

// sb_info's four DSP ports for a card at `base`.
inline void point_at(uint16_t base)
{
    sb_info.resetPort = uint16_t(base + 0x6);
    sb_info.readDataPort = uint16_t(base + 0xA);
    sb_info.writePort = uint16_t(base + 0xC);
    sb_info.readStatusPort = uint16_t(base + 0xE);
}

// Every access of the trace to the ports `keep` accepts, reads without
// their values.
template <typename Keep>
std::vector<Access> trace_of(Keep keep)
{
    std::vector<Access> out;
    for (const sbsim::PortAccess& a : sbsim::port_trace())
        if (keep(a.port))
            out.push_back(a.write ? W(a.port, a.value) : R(a.port));
    return out;
}

inline std::vector<Access> trace_at(uint16_t port)
{
    return trace_of([port](uint16_t p) { return p == port; });
}

inline std::vector<uint8_t> bytes_written_to(uint16_t port)
{
    std::vector<uint8_t> out;
    for (const sbsim::PortAccess& a : sbsim::port_trace())
        if (a.write && a.port == port) out.push_back(a.value);
    return out;
}

inline long reads_of(uint16_t port)
{
    long n = 0;
    for (const sbsim::PortAccess& a : sbsim::port_trace())
        if (!a.write && a.port == port) ++n;
    return n;
}

// Milliseconds a call takes; reported, only loosely bounded by the tests.
template <typename F>
double milliseconds_of(F&& f)
{
    auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace cardtest
