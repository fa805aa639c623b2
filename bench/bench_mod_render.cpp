// The MOD renderer alone: one block per iteration, on a 4-channel and an
// 8-channel module whose every channel sounds, mono and stereo, reported as
// time per channel-frame (the counter channel_frame, in seconds with its
// prefix: "5ns").  Each block also pays the renderer's fixed costs: the
// timer's five port accesses and the tick clock.  The modules loop
// forever, with notes and a vibrato, so row and tick work is included at
// its real rate.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "mod_fixture.h"
#include "sb.h"
#include "sim.h"

namespace {

constexpr int rate = 45454;

sb_mod_file* make_module(ScratchDir& dir, int channels)
{
    modtest::Module m;
    m.signature = channels == 8 ? "8CHN" : "M.K.";
    m.channels = channels;
    modtest::Instrument& in = m.ins(1);
    in.name = "loop";
    in.length_words = 1000;
    in.loop_start_words = 100;
    in.loop_length_words = 900;
    for (int i = 0; i < 2000; i++) in.data.push_back(static_cast<int8_t>((i * 37) ^ (i >> 3)));
    for (int r = 0; r < 64; r++)
        for (int c = 0; c < channels; c++) {
            modtest::Cell& cell = m.cell(0, r, c);
            if (r % 8 == 0) {
                cell = {1, modtest::period_of(1 + (r / 8 + 5 * c) % 36), 0, 0};
            } else {
                cell.effect = 0x4;
                cell.param = 0x46;
            }
        }
    m.cell(0, 63, 0) = {0, 0, 0xB, 0x00}; // round and round
    sb_mod_file* mod = modtest::load(dir, m, "bench" + std::to_string(channels) + ".mod");
    if (!mod) std::abort();
    return mod;
}

void render(benchmark::State& state, int channels, bool stereo)
{
    sbsim::reset_machine();
    if (sb_digi_initialize() != 0) std::abort();
    ScratchDir dir;
    sb_mod_file* mod = make_module(dir, channels);
    sb_sample_frequency = rate;
    sb_mod_initialize_player();
    sb_mod_play(mod);
    for (auto _ : state) {
        for (int i = 0; i < 4 * SB_BLOCK_FRAMES; i++) sb_mixing_buffer[i] = 128;
        if (stereo)
            sb_mod_parse_file();
        else
            sb_mod_parse_file_mono();
        benchmark::DoNotOptimize(sb_mixing_buffer[0]);
    }
    state.counters["channel_frame"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * channels * SB_BLOCK_FRAMES,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    sb_mod_pause();
    sb_free_mod_file(mod);
}

void BM_ModRender4Mono(benchmark::State& s) { render(s, 4, false); }
void BM_ModRender4Stereo(benchmark::State& s) { render(s, 4, true); }
void BM_ModRender8Mono(benchmark::State& s) { render(s, 8, false); }
void BM_ModRender8Stereo(benchmark::State& s) { render(s, 8, true); }
BENCHMARK(BM_ModRender4Mono);
BENCHMARK(BM_ModRender4Stereo);
BENCHMARK(BM_ModRender8Mono);
BENCHMARK(BM_ModRender8Stereo);

}  // namespace

BENCHMARK_MAIN();
