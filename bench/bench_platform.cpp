// What the simulated PC charges for the services the block service and the
// renderer use every block: a port access, the renderer's timer measurement
// (counter 2 started, latched and read: five port accesses), and the 48 far
// stores of a stereo block into the DMA buffer.  These are the costs the
// direct render loop does not pay (the timer excepted, which both pay).
#include <benchmark/benchmark.h>

#include "platform.h"
#include "sb.h"
#include "sim.h"

namespace {

constexpr unsigned short unmapped_port = 0x300;  // nothing answers: the bus floats

void BM_PortWriteUnmapped(benchmark::State& state)
{
    sbsim::reset_machine();
    for (auto _ : state) port_write_byte(unmapped_port, 0);
}

// timerOn and timerOff as the renderer runs them once per block.
void BM_TimerMeasurement(benchmark::State& state)
{
    sbsim::reset_machine();
    sb_waitInit();  // opens counter 2's gate
    for (auto _ : state) {
        port_write_byte(0x43, 0xB0);
        port_write_byte(0x42, 0x00);
        port_write_byte(0x42, 0x00);
        port_write_byte(0x43, 0x80);
        int low = port_read_byte(0x42);
        int high = port_read_byte(0x42);
        benchmark::DoNotOptimize(low + 256 * high);
    }
}

// One stereo block's bytes into the DMA buffer, as the block service stores them.
void BM_FarStoresOfABlock(benchmark::State& state)
{
    sbsim::reset_machine();
    const unsigned long base = 0x10000;
    for (auto _ : state) {
        _farsetsel(conventional_memory_selector);
        for (int i = 0; i < 2 * SB_BLOCK_FRAMES; ++i) _farnspokeb(base + i, (unsigned char)i);
        benchmark::ClobberMemory();
    }
}

BENCHMARK(BM_PortWriteUnmapped);
BENCHMARK(BM_TimerMeasurement);
BENCHMARK(BM_FarStoresOfABlock);

}  // namespace

BENCHMARK_MAIN();
