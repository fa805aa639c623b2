// Helpers shared by the tests of the card layer and the driver: cards, the
// fresh stepped machine, sb_info pointed at a base port, port traces
// filtered and printed, and a small sample fixture.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fresh_machine.h"
#include "platform.h"
#include "sb.h"
#include "sim.h"

namespace drvtest {

inline sbsim::CardConfig card(uint16_t port = 0x220, int irq = 5, int dma = 1, uint16_t dsp = 0x405)
{
    sbsim::CardConfig config;
    config.port = port;
    config.irq = irq;
    config.dma = dma;
    config.dsp_version = dsp;
    return config;
}

// The card at 0x220 with DSP version `dsp`.
inline sbsim::CardConfig card_with(uint16_t dsp, int irq = 5, int dma = 1) { return card(0x220, irq, dma, dsp); }

inline sbsim::CardConfig no_card()
{
    sbsim::CardConfig config;
    config.present = false;
    return config;
}

using machinetest::fresh_machine;

// sb_info's four DSP ports for a card at `base`.
inline void point_at(uint16_t base)
{
    sb_info.resetPort = uint16_t(base + 0x6);
    sb_info.readDataPort = uint16_t(base + 0xA);
    sb_info.writePort = uint16_t(base + 0xC);
    sb_info.readStatusPort = uint16_t(base + 0xE);
}

inline std::string version_name(uint16_t dsp)
{
    char text[16];
    std::snprintf(text, sizeof text, "%d.%02x", dsp >> 8, dsp & 0xFF);
    return text;
}

// One port access, compared with what a test expects.
struct Access {
    bool write;
    uint16_t port;
    uint8_t value;
    bool operator==(const Access&) const = default;
};

inline Access W(uint16_t port, uint8_t value) { return {true, port, value}; }
inline Access R(uint16_t port) { return {false, port, 0}; }

inline std::string describe(const std::vector<Access>& list)
{
    std::string out;
    char item[32];
    for (const Access& a : list) {
        if (a.write)
            std::snprintf(item, sizeof item, " %03X<-%02X", a.port, a.value);
        else
            std::snprintf(item, sizeof item, " %03X->", a.port);
        out += item;
    }
    return out.empty() ? " (none)" : out;
}

// The DMA controller's and page registers' ports.
inline bool is_dma_port(uint16_t port)
{
    return port <= 0x0C || (port >= 0x81 && port <= 0x8F);
}

// The program's writes to the chosen ports, and its reads of `read_port`
// (reads are recorded without their value).
template <typename Keep>
std::vector<Access> filtered_trace(Keep keep_write, int read_port = -1)
{
    std::vector<Access> out;
    for (const sbsim::PortAccess& a : sbsim::port_trace()) {
        if (a.write && keep_write(a.port))
            out.push_back(W(a.port, a.value));
        else if (!a.write && a.port == read_port)
            out.push_back(R(a.port));
    }
    return out;
}

// The nine writes that program channel `n` for a read transfer.
inline std::vector<Access> dma_program(int n, uint8_t mode, uint32_t address, int count)
{
    static const uint16_t page_port[4] = {0x87, 0x83, 0x81, 0x82};
    return {
        W(0x0A, uint8_t(n | 4)),
        W(0x0C, 0),
        W(0x0B, uint8_t(mode | n)),
        W(uint16_t(n * 2), uint8_t(address & 0xFF)),
        W(uint16_t(n * 2), uint8_t((address >> 8) & 0xFF)),
        W(uint16_t(n * 2 + 1), uint8_t(count & 0xFF)),
        W(uint16_t(n * 2 + 1), uint8_t((count >> 8) & 0xFF)),
        W(page_port[n], uint8_t((address >> 16) & 0xFF)),
        W(0x0A, uint8_t(n)),
    };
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

// A mono sample record over test-owned signed frames.
struct TestSample {
    std::vector<int8_t> frames;
    sb_sample record{};
    TestSample(std::vector<int8_t> f, int left = 32, int right = 32) : frames(std::move(f))
    {
        record.data = reinterpret_cast<decltype(record.data)>(frames.data());
        record.length = static_cast<int32_t>(frames.size());
        record.leftVolume = left;
        record.rightVolume = right;
        record.endCallback = nullptr;
    }
    TestSample(const TestSample&) = delete;
    TestSample& operator=(const TestSample&) = delete;
};

}  // namespace drvtest
