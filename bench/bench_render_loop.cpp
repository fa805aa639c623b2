// The whole render of a module at 45454 Hz stereo, two ways:
//   direct:    the renderer, the mixer and the clip called block by block,
//              the bytes appended to memory;
//   simulated: the driver installed on a stepped DSP 4.05 machine, which is
//              advanced by all the frames at once while the capture keeps
//              what the card played;
//   step blocks: the same machine advanced one block interrupt at a time,
//              the half buffer each one filled copied out (as modplay
//              --render does).
// Arguments: MOD channels (4, or 8 for the same music widened), seconds of
// music.  Also the renderer alone, one block per iteration.
#include <chrono>

#include "bench_support.h"

namespace {

using Clock = std::chrono::steady_clock;

long frames_of(int seconds) { return long(seconds) * sbbench::rate; }

void per_second_of_music(benchmark::State& state, int seconds)
{
    // Seconds of processor time per second of music, printed with its prefix.
    state.counters["per_music_s"] =
        benchmark::Counter(double(seconds), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

inline uint8_t clip(int32_t v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

void BM_RenderDirect(benchmark::State& state)
{
    const int channels = int(state.range(0)), seconds = int(state.range(1));
    if (!sbbench::need_module(state, channels)) return;
    sb_mod_file* mod = sbbench::reference(channels);
    sbsim::reset_machine();
    if (sb_digi_initialize() != 0) {
        state.SkipWithError(sb_digi_error);
        return;
    }
    const long blocks = frames_of(seconds) / SB_BLOCK_FRAMES;
    std::vector<uint8_t> out;
    out.reserve(size_t(blocks) * 2 * SB_BLOCK_FRAMES);
    for (auto _ : state) {
        out.clear();
        sb_sample_frequency = sbbench::rate;
        sb_mod_initialize_player();
        sb_mod_play(mod);
        auto t0 = Clock::now();
        for (long b = 0; b < blocks; ++b) {
            for (int i = 0; i < 4 * SB_BLOCK_FRAMES; ++i) sb_mixing_buffer[i] = 128;
            if (sb_mod_active) sb_mod_parse_file();
            sb_mix_stereo_samples();
            for (int i = 0; i < SB_BLOCK_FRAMES; ++i) {
                out.push_back(clip(sb_left_buffer[i]));
                out.push_back(clip(sb_right_buffer[i]));
            }
        }
        benchmark::DoNotOptimize(out.data());
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
    }
    std::free(sb_mixing_buffer);
    sb_mixing_buffer = sb_left_buffer = sb_right_buffer = nullptr;
    per_second_of_music(state, seconds);
}

void BM_RenderSimulated(benchmark::State& state)
{
    const int channels = int(state.range(0)), seconds = int(state.range(1));
    if (!sbbench::need_module(state, channels)) return;
    sb_mod_file* mod = sbbench::reference(channels);
    for (auto _ : state) {
        if (!sbbench::install_stepped(state)) return;
        sbsim::capture_to_memory(true);
        sb_mod_play(mod);
        auto t0 = Clock::now();
        sbsim::step_frames(frames_of(seconds));
        auto t1 = Clock::now();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
        sb_uninstall_driver();
    }
    per_second_of_music(state, seconds);
}

// The simulated machine stepped one block interrupt at a time, the bytes of
// the half buffer each interrupt filled appended to memory: how
// modplay --render drives it.
void BM_RenderStepBlocks(benchmark::State& state)
{
    const int channels = int(state.range(0)), seconds = int(state.range(1));
    if (!sbbench::need_module(state, channels)) return;
    sb_mod_file* mod = sbbench::reference(channels);
    const long blocks = frames_of(seconds) / SB_BLOCK_FRAMES;
    std::vector<uint8_t> out;
    out.reserve(size_t(blocks) * 2 * SB_BLOCK_FRAMES);
    for (auto _ : state) {
        if (!sbbench::install_stepped(state)) return;
        out.clear();
        sb_mod_play(mod);
        const uint8_t* memory = sbsim::conventional_memory();
        auto t0 = Clock::now();
        for (long b = 0; b < blocks; ++b) {
            const uint8_t* half = memory + sb_dmaBufferLinearAddress[1 - sb_currentBlock];
            out.insert(out.end(), half, half + 2 * SB_BLOCK_FRAMES);
            sbsim::step_blocks(1);
        }
        auto t1 = Clock::now();
        benchmark::DoNotOptimize(out.data());
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
        sb_uninstall_driver();
    }
    per_second_of_music(state, seconds);
}

// One stereo block of the renderer alone, the accumulators set to 128 first.
void BM_Renderer(benchmark::State& state)
{
    const int channels = int(state.range(0));
    if (!sbbench::need_module(state, channels)) return;
    sb_mod_file* mod = sbbench::reference(channels);
    sbsim::reset_machine();
    if (sb_digi_initialize() != 0) {
        state.SkipWithError(sb_digi_error);
        return;
    }
    sb_sample_frequency = sbbench::rate;
    sb_mod_initialize_player();
    sb_mod_play(mod);
    for (auto _ : state) {
        if (!sb_mod_active) sb_mod_play(mod);
        for (int i = 0; i < 4 * SB_BLOCK_FRAMES; ++i) sb_mixing_buffer[i] = 128;
        sb_mod_parse_file();
        benchmark::DoNotOptimize(sb_left_buffer[0]);
        benchmark::ClobberMemory();
    }
    std::free(sb_mixing_buffer);
    sb_mixing_buffer = sb_left_buffer = sb_right_buffer = nullptr;
    // Seconds per output frame.
    state.counters["per_frame"] = benchmark::Counter(
        double(SB_BLOCK_FRAMES), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_RenderDirect)->Args({4, 10})->Args({8, 10})->UseManualTime()->Unit(benchmark::kMillisecond);
// Channels and seconds of music: 4 and 8 channels for 10 s, and 4 channels
// for 5 to 40 s for the growth in song length.
void channels_and_lengths(benchmark::internal::Benchmark* b)
{
    b->Args({4, 10})->Args({8, 10})->Args({4, 5})->Args({4, 20})->Args({4, 40});
}

BENCHMARK(BM_RenderSimulated)->Apply(channels_and_lengths)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenderStepBlocks)->Apply(channels_and_lengths)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Renderer)->Arg(4)->Arg(8);

}  // namespace

BENCHMARK_MAIN();
