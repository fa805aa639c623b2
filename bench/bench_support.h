// Fixtures shared by the benchmarks: corpus modules, the same music widened
// to eight channels, sixteen busy sample voices, and per-call timing.
#pragma once

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sb.h"
#include "sim.h"

namespace sbbench {

constexpr int rate = 45454;  // DSP 4.05 stereo, the driver's highest rate
constexpr const char* corpus = "/usr/share/games/tecnoballz/musics";
// A typical corpus module: 4 channels, 31 instruments, about three minutes.
constexpr const char* reference_module = "tecnoballz.mod";

inline std::vector<uint8_t> read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A private directory for the files a benchmark writes, removed at exit.
inline const std::string& scratch_dir()
{
    static std::string dir = [] {
        char pattern[] = "/tmp/sbbench.XXXXXX";
        const char* made = mkdtemp(pattern);
        return std::string(made ? made : "/tmp");
    }();
    return dir;
}

inline std::string write_scratch(const std::string& name, const std::vector<uint8_t>& bytes)
{
    std::string path = scratch_dir() + "/" + name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                std::streamsize(bytes.size()));
    return path;
}

// Widens a 31-instrument, 4-channel module to 8 channels: channels 4-7
// replay channels 0-3 note for note, without the song-flow effects (position
// jump, pattern break, speed, pattern loop and delay), so the song takes the
// same course and every frame sounds twice as many channels.  Empty when the
// file is not such a module.
inline std::vector<uint8_t> widen_to_eight_channels(const std::vector<uint8_t>& file)
{
    constexpr size_t header = 1084, order_at = 952, id_at = 1080;
    if (file.size() < header || std::string(file.begin() + id_at, file.begin() + header) != "M.K.") return {};
    int patterns = 1 + *std::max_element(file.begin() + order_at, file.begin() + order_at + 128);
    size_t pattern_bytes = size_t(patterns) * 1024;
    if (file.size() < header + pattern_bytes) return {};

    std::vector<uint8_t> out(file.begin(), file.begin() + header);
    std::copy_n("8CHN", 4, out.begin() + id_at);
    for (size_t row = 0; row < size_t(patterns) * 64; ++row) {
        const uint8_t* cells = &file[header + row * 16];
        out.insert(out.end(), cells, cells + 16);
        for (int c = 0; c < 4; ++c) {
            uint8_t cell[4] = {cells[4 * c], cells[4 * c + 1], cells[4 * c + 2], cells[4 * c + 3]};
            int effect = cell[2] & 0x0F, hi = cell[3] >> 4;
            if (effect == 0xB || effect == 0xD || effect == 0xF || (effect == 0xE && (hi == 6 || hi == 0xE))) {
                cell[2] &= 0xF0;
                cell[3] = 0;
            }
            out.insert(out.end(), cell, cell + 4);
        }
    }
    out.insert(out.end(), file.begin() + long(header + pattern_bytes), file.end());
    return out;
}

// The reference module as loaded (4 channels) and widened (8 channels);
// loaded once per process, null when the corpus is missing.
inline sb_mod_file* reference(int channels)
{
    static sb_mod_file* four = nullptr;
    static sb_mod_file* eight = nullptr;
    static bool tried = false;
    if (!tried) {
        tried = true;
        std::string path = std::string(corpus) + "/" + reference_module;
        four = sb_load_mod_file(path.c_str());
        std::vector<uint8_t> wide = widen_to_eight_channels(read_file(path));
        if (!wide.empty()) eight = sb_load_mod_file(write_scratch("eight.mod", wide).c_str());
    }
    return channels == 8 ? eight : four;
}

inline bool need_module(benchmark::State& state, int channels)
{
    if (reference(channels)) return true;
    state.SkipWithError("no corpus module: install tecnoballz-data");
    return false;
}

// Sixteen sample voices of 64 Ki frames each, at volumes spread over both
// sides, started together.
struct Voices {
    static constexpr int frames = 1 << 16;
    std::vector<std::vector<int8_t>> data;
    std::vector<sb_sample> records;
    Voices() : data(SB_MIX_SLOTS), records(SB_MIX_SLOTS)
    {
        for (int v = 0; v < SB_MIX_SLOTS; ++v) {
            auto& d = data[size_t(v)];
            d.resize(frames);
            for (int i = 0; i < frames; ++i) d[size_t(i)] = int8_t((i * (v + 3)) ^ (i >> 5));
            sb_sample& r = records[size_t(v)];
            r = sb_sample{};
            r.data = d.data();
            r.length = frames;
            r.leftVolume = 8 + 3 * v;
            r.rightVolume = 56 - 3 * v;
        }
    }
    Voices(const Voices&) = delete;
    Voices& operator=(const Voices&) = delete;
    // Restarts all sixteen, so that none ends inside a measurement.
    void start_all()
    {
        sb_numInMix = 0;
        sb_numInQueue = 0;
        for (sb_sample& r : records) sb_mix_sample(&r);
    }
    // Blocks after start_all before the first voice would end.
    static constexpr long blocks_before_end = frames / SB_BLOCK_FRAMES - 1;
};

// A fresh stepped machine with a DSP 4.05 card and the driver installed at
// the benchmark rate.
inline bool install_stepped(benchmark::State& state)
{
    unsetenv("BLASTER");
    sbsim::CardConfig card;
    card.dsp_version = 0x405;
    sbsim::reset_machine(card);
    sbsim::set_clock_mode(sbsim::ClockMode::stepped);
    if (sb_install_driver(rate) == 0) return true;
    state.SkipWithError(sb_driver_error);
    return false;
}

// Per-call times of a benchmark loop, reported as counters: the median and
// the 99th percentile in microseconds, and the median as a percentage of
// one block period at the benchmark rate.
struct CallTimes {
    std::vector<double> ns;
    void add(std::chrono::steady_clock::duration d)
    {
        ns.push_back(double(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count()));
    }
    void report(benchmark::State& state)
    {
        if (ns.empty()) return;
        std::sort(ns.begin(), ns.end());
        double median = ns[ns.size() / 2];
        double p99 = ns[std::min(ns.size() - 1, ns.size() * 99 / 100)];
        double period_ns = 1e9 * SB_BLOCK_FRAMES / rate;
        state.counters["median_us"] = median / 1000;
        state.counters["p99_us"] = p99 / 1000;
        state.counters["pct_of_block"] = 100 * median / period_ns;
    }
};

}  // namespace sbbench
