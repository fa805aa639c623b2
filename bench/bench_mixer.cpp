// The sample mixer with all sixteen slots busy: one block per iteration,
// mono and stereo, reported as nanoseconds per voice-frame.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "sb.h"
#include "sim.h"

namespace {

constexpr int voices = SB_MIX_SLOTS;
constexpr int frames_per_voice = 1 << 16;

struct Setup {
    std::vector<std::vector<int8_t>> data;
    std::vector<sb_sample> records;
    // The machine is reset before the mixer is initialised, and both vectors get their full size
    // up front, so the data pointers stored in the records stay valid.
    Setup() : data(voices), records(voices)
    {
        sbsim::reset_machine();
        if (sb_digi_initialize() != 0) std::abort();
        for (int v = 0; v < voices; ++v) {
            data[size_t(v)].resize(frames_per_voice);
            for (int i = 0; i < frames_per_voice; ++i) data[size_t(v)][size_t(i)] = int8_t(i * (v + 3));
            sb_sample& r = records[size_t(v)];
            r.data = data[size_t(v)].data();
            r.length = frames_per_voice;
            // The two volumes always add up to 64: voice 0 gets 8 and 56, voice 15 gets 53 and 11.
            r.leftVolume = 8 + 3 * v;
            r.rightVolume = 56 - 3 * v;
        }
    }
    ~Setup() { std::free(sb_mixing_buffer); }
    // Keeps all sixteen slots busy.
    void refill()
    {
        // Dropping the voices still mixing first lets all the records start again from frame 0
        // together.
        sb_numInMix = 0;
        for (sb_sample& r : records) sb_mix_sample(&r);
    }
};

template <void (*Mix)()>
void mix_sixteen(benchmark::State& state)
{
    Setup setup;
    setup.refill();
    int blocks = 0;
    for (auto _ : state) {
        // The mixers add to what the buffer holds, so without this reset to mid-level the sums
        // would grow from block to block; the fill is part of the measured time.
        for (int i = 0; i < 96; ++i) sb_mixing_buffer[i] = 128;
        Mix();
        benchmark::DoNotOptimize(sb_mixing_buffer[0]);
        benchmark::ClobberMemory();
        // With 24-frame blocks this is 65536 / 24 - 1 = 2729 blocks, or 65496 frames, so the
        // refill comes 40 frames before the voices would end.
        if (++blocks == frames_per_voice / SB_BLOCK_FRAMES - 1) {
            state.PauseTiming();
            setup.refill();
            blocks = 0;
            state.ResumeTiming();
        }
    }
    // Seconds per voice-frame (printed with its SI prefix: 800p is 0.8 ns).
    state.counters["per_voice_frame"] = benchmark::Counter(
        double(voices * SB_BLOCK_FRAMES),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_MixMono16(benchmark::State& state) { mix_sixteen<sb_mix_mono_samples>(state); }
void BM_MixStereo16(benchmark::State& state) { mix_sixteen<sb_mix_stereo_samples>(state); }

BENCHMARK(BM_MixMono16);
BENCHMARK(BM_MixStereo16);

}  // namespace

BENCHMARK_MAIN();
