// The block service at 45454 Hz stereo (DSP 4.05) on a stepped machine,
// with music playing and sample voices busy.  Each block is timed on its
// own: the counters give the median and 99th percentile per block and the
// median as a share of one block period (528 us).
//   handler: sb_interrupt_handler called directly, the card standing still;
//   stepped: the machine advanced by one block, so the card's fetch of 48
//            bytes, the interrupt's delivery and the handler all count.
// Arguments: MOD channels (4 or 8), active sample voices (0 or 16).
#include <chrono>

#include "bench_support.h"

namespace {

using Clock = std::chrono::steady_clock;

template <bool Stepped>
void block_service(benchmark::State& state)
{
    const int channels = int(state.range(0));
    const bool with_voices = state.range(1) > 0;
    if (!sbbench::need_module(state, channels) || !sbbench::install_stepped(state)) return;
    sb_mod_file* mod = sbbench::reference(channels);
    sbbench::Voices voices;
    sbbench::CallTimes times;
    sb_mod_play(mod);
    if (with_voices) voices.start_all();
    long blocks = 0;
    for (auto _ : state) {
        if (!sb_mod_active) sb_mod_play(mod);
        if (with_voices && ++blocks == sbbench::Voices::blocks_before_end) {
            voices.start_all();
            blocks = 0;
        }
        auto t0 = Clock::now();
        if (Stepped)
            sbsim::step_blocks(1);
        else
            sb_interrupt_handler();
        auto t1 = Clock::now();
        times.add(t1 - t0);
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    times.report(state);
    sb_uninstall_driver();
}

void BM_BlockServiceHandler(benchmark::State& state) { block_service<false>(state); }
void BM_BlockServiceStepped(benchmark::State& state) { block_service<true>(state); }

BENCHMARK(BM_BlockServiceHandler)->Args({8, 16})->Args({4, 0})->UseManualTime();
BENCHMARK(BM_BlockServiceStepped)->Args({8, 16})->Args({4, 0})->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
