// Writes the example program's "test.wav": a short phrase of our own (about
// three seconds), 8-bit unsigned mono PCM at 11025 Hz.
//
//   make_test_wav <output path>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "sound_files.h"

namespace {

constexpr int sample_rate = 11025;
constexpr double pi = 3.14159265358979323846;

struct Note {
    int midi;        // pitch, 69 = A4 = 440 Hz
    double start;    // seconds
    double length;   // seconds until release
    double loudness; // 0..1
};

// A rising arpeggio that turns and settles on the tonic, over a soft bass.
const std::vector<Note> phrase = {
    {72, 0.00, 0.22, 0.8}, {76, 0.25, 0.22, 0.7}, {79, 0.50, 0.22, 0.7}, {84, 0.75, 0.45, 0.8},
    {83, 1.25, 0.22, 0.6}, {79, 1.50, 0.22, 0.6}, {81, 1.75, 0.22, 0.6}, {77, 2.00, 0.22, 0.6},
    {76, 2.25, 0.22, 0.6}, {74, 2.50, 0.18, 0.6}, {72, 2.70, 0.30, 0.8},
    {48, 0.00, 1.20, 0.5}, {53, 1.25, 0.70, 0.45}, {55, 2.00, 0.45, 0.45}, {48, 2.50, 0.50, 0.5},
};
constexpr double total_seconds = 3.1;

double frequency(int midi) { return 440.0 * std::pow(2.0, (midi - 69) / 12.0); }

// A plucked, slightly bright tone: three harmonics, fast attack,
// exponential decay, and a short release so nothing clicks.
double voice(const Note& note, double t)
{
    const double attack = 0.006, release = 0.06;
    double local = t - note.start;
    if (local < 0 || local > note.length + release) return 0.0;
    double envelope = local < attack ? local / attack : std::exp(-(local - attack) * 4.0);
    if (local > note.length) envelope *= 1.0 - (local - note.length) / release;
    double phase = 2 * pi * frequency(note.midi) * local;
    double tone = std::sin(phase) + 0.35 * std::sin(2 * phase) + 0.12 * std::sin(3 * phase);
    return note.loudness * envelope * tone / 1.47;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_test_wav <output.wav>\n");
        return 2;
    }
    const int frames = static_cast<int>(total_seconds * sample_rate) & ~1;  // even: no pad byte
    std::vector<uint8_t> data(frames);
    for (int i = 0; i < frames; i++) {
        double t = static_cast<double>(i) / sample_rate, sum = 0.0;
        for (const Note& note : phrase) sum += voice(note, t);
        long v = std::lround(128.0 + 70.0 * sum);
        data[i] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
    }

    std::FILE* f = std::fopen(argv[1], "wb");
    if (!f) {
        std::perror(argv[1]);
        return 1;
    }
    const std::vector<uint8_t> file = soundfiles::wav_of(data, sample_rate);
    std::fwrite(file.data(), 1, file.size(), f);
    if (std::fclose(f) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
