// Modules built one per effect family, and random ones, for comparing a
// player with a reference replay.  Their instruments turn pitch and
// position into level, so that a level envelope shows what a player does
// with them: a looped noise whose level follows a 20 dB triangle (a pitch
// error drifts along it), a one-shot in 16 level steps (the level says
// which part plays), a decaying one-shot (each start is seen) and a looped
// tone (two channels on one side playing it: a phase difference is level).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "sound_files.h"

namespace soundfiles {

// Instrument numbers of the family modules.  The one-word sample comes
// last: the reference reads no data for it, so that the samples after it
// would start two bytes early there.
enum FamilyInstrument { TRIANGLE_NOISE = 1, STEPS = 2, DECAY = 3, TONE = 4, SHORT_LOOP = 5, ONE_WORD = 31 };

// Noise of amplitude `level` (0..1 of full scale), reproducible by seed.
inline int8_t noise_byte(std::minstd_rand& random, double level)
{
    const double v = std::uniform_real_distribution<double>(-1, 1)(random);
    return int8_t(std::lround(v * level * 120));
}

inline ModInstrument family_instrument(int which)
{
    ModInstrument in;
    std::minstd_rand random(uint32_t(which) * 7919u);
    switch (which) {
    case TRIANGLE_NOISE: { // 16384 bytes looped whole; 20 dB up and down
        in.name = "triangle noise";
        in.length_words = in.loop_length_words = 8192;
        for (int b = 0; b < 16384; ++b) {
            const double up = b < 8192 ? b / 8192.0 : (16384 - b) / 8192.0;
            in.data.push_back(noise_byte(random, std::pow(10.0, (up - 1) * 20 / 20)));
        }
        break;
    }
    case STEPS: // 16 parts of 1024 bytes, each 2 dB above the one before, the last
                // 256 bytes fading out; no loop
        in.name = "sixteen steps";
        in.length_words = 8192;
        for (int b = 0; b < 16384; ++b) {
            const double fade = b < 16128 ? 1 : (16384 - b) / 256.0;
            in.data.push_back(noise_byte(random, fade * std::pow(10.0, -(15 - b / 1024) * 2 / 20.0)));
        }
        break;
    case DECAY: // 8192 bytes falling 40 dB; no loop
        in.name = "decay";
        in.length_words = 4096;
        for (int b = 0; b < 8192; ++b) in.data.push_back(noise_byte(random, std::pow(10.0, -b / 8192.0 * 40 / 20)));
        break;
    case TONE: // a sine of 32 bytes, looped
        in.name = "tone";
        in.length_words = in.loop_length_words = 16;
        for (int b = 0; b < 32; ++b) in.data.push_back(int8_t(std::lround(100 * std::sin(b * M_PI / 16))));
        break;
    case SHORT_LOOP: // 8192 bytes of steps, looped over its first 2048 bytes
        in = family_instrument(STEPS);
        in.name = "loop from 0";
        in.length_words = 4096;
        in.data.resize(8192);
        in.loop_start_words = 0;
        in.loop_length_words = 1024;
        for (int b = 0; b < 2048; ++b) in.data[size_t(b)] = noise_byte(random, 0.1); // quiet loop, loud rest
        break;
    case ONE_WORD:
        in.name = "one word";
        in.length_words = 1;
        in.data = {100, 100};
        break;
    default: break;
    }
    return in;
}

struct Family {
    std::string name;
    Mod mod;
};

namespace detail {

// A module with the family instruments, `patterns` patterns played in order
// and the last channel's row 0 setting speed 6 (a module without any Exy or
// Fxx reads to the reference as one of an earlier tracker's, whose pattern
// breaks go to row 0).
inline Mod family_base(int patterns = 1, int channels = 4, const std::string& signature = "M.K.")
{
    Mod m;
    m.channels = channels;
    m.restart = 0;
    m.cell(0, 0, channels - 1) = {0, 0, 0xF, 0x06};
    m.signature = signature;
    for (int i = TRIANGLE_NOISE; i <= SHORT_LOOP; ++i) m.ins(i) = family_instrument(i);
    m.ins(ONE_WORD) = family_instrument(ONE_WORD);
    m.song_length = patterns;
    for (int p = 0; p < patterns; ++p) {
        m.order[size_t(p)] = uint8_t(p);
        m.cell(p, 0, 0);
    }
    return m;
}

// Places a cell; one without an effect keeps the effect that is there.
inline void put(Mod& m, int pattern, int row, int channel, ModCell cell)
{
    ModCell& at = m.cell(pattern, row, channel);
    if (cell.effect == 0 && cell.param == 0) {
        cell.effect = at.effect;
        cell.param = at.param;
    }
    at = cell;
}

inline int note(int k) { return mod_period(k); }

// The rate the comparison renders at (bench/compare-reference).
constexpr int comparison_rate = 45454;

// The first tempo from `tempo` up (else down) whose tick at the comparison's
// rate, rate * 5 / (2 * tempo) frames, lies within a tenth of a frame above
// a whole number: the reference drops each tick's fraction of a frame where
// the tracker's timer keeps time, so that over a song its length drifts and
// two channels on a side move apart in phase (125 itself drifts 0.08).
inline int near_whole_tick(int tempo)
{
    auto near = [](int t) { return int64_t(comparison_rate) * 5 % (2 * t) * 10 < 2 * t; };
    for (int t = tempo; t < 256; ++t)
        if (near(t)) return t;
    for (int t = tempo; t > 32; --t)
        if (near(t)) return t;
    return 125;
}

}  // namespace detail

// One module per effect family.
inline std::vector<Family> effect_families()
{
    using detail::note;
    using detail::put;
    std::vector<Family> out;
    auto add = [&](const std::string& name, const Mod& m) { out.push_back({name, m}); };

    { // notes, sample numbers alone, notes without a sample number after a one-shot ended
        Mod m = detail::family_base(2);
        for (int r = 0; r < 64; r += 4) {
            put(m, 0, r, 0, {STEPS, note(13 + r / 8), 0, 0});
            put(m, 0, r + 2, 1, {r % 8 ? 0 : DECAY, note(20 - r / 8), 0, 0});
            put(m, 1, r, 0, {r % 16 ? 0 : TRIANGLE_NOISE, note(1 + r / 2), 0, 0});
            put(m, 1, r + 1, 3, {DECAY, r % 8 ? 0 : note(25), 0, 0});
        }
        put(m, 0, 0, 3, {TONE, note(13), 0, 0});
        put(m, 0, 32, 3, {TONE, 0, 0xC, 0x20});
        add("notes", m);
    }
    { // arpeggio within the table, on every channel
        Mod m = detail::family_base();
        for (int r = 0; r < 64; r += 8) {
            put(m, 0, r, 0, {TRIANGLE_NOISE, note(1 + r / 4), 0x0, 0x37});
            put(m, 0, r, 1, {STEPS, note(13), 0x0, 0x47});
            for (int k = 1; k < 8; ++k) put(m, 0, r + k, 0, {0, 0, 0x0, k % 2 ? 0x37 : 0x0C});
            for (int k = 1; k < 4; ++k) put(m, 0, r + k, 1, {0, 0, 0x0, 0x47});
        }
        add("arpeggio", m);
    }
    { // portamento up and down, to note with its memory, 5xy
        Mod m = detail::family_base();
        put(m, 0, 0, 0, {TRIANGLE_NOISE, note(13), 0x1, 0x03});
        for (int r = 1; r < 16; ++r) put(m, 0, r, 0, {0, 0, r < 8 ? 0x1 : 0x2, 0x04});
        put(m, 0, 16, 0, {TRIANGLE_NOISE, note(20), 0, 0});
        put(m, 0, 17, 0, {0, note(8), 0x3, 0x06});
        for (int r = 18; r < 32; ++r) put(m, 0, r, 0, {0, 0, 0x3, 0x00});
        put(m, 0, 32, 0, {0, note(25), 0x3, 0x10});
        for (int r = 33; r < 48; ++r) put(m, 0, r, 0, {0, 0, 0x5, r < 40 ? 0x02 : 0x20});
        put(m, 0, 0, 1, {STEPS, note(10), 0x2, 0x02});
        for (int r = 1; r < 12; ++r) put(m, 0, r, 1, {0, 0, 0x2, 0x02});
        add("slides", m);
    }
    { // vibrato and 6xy, their memories
        Mod m = detail::family_base();
        put(m, 0, 0, 0, {TRIANGLE_NOISE, note(13), 0x4, 0x48});
        for (int r = 1; r < 32; ++r) put(m, 0, r, 0, {0, 0, 0x4, r < 16 ? 0x00 : 0xC4});
        for (int r = 32; r < 48; ++r) put(m, 0, r, 0, {0, 0, 0x6, r < 40 ? 0x01 : 0x10});
        put(m, 0, 0, 1, {STEPS, note(25), 0x4, 0x26});
        for (int r = 1; r < 24; ++r) put(m, 0, r, 1, {0, 0, 0x4, 0x00});
        add("vibrato", m);
    }
    { // tremolo and its memory
        Mod m = detail::family_base();
        // (shallow: the reference ramps a change of volume over the tick)
        put(m, 0, 0, 0, {TRIANGLE_NOISE, note(13), 0x7, 0x42});
        for (int r = 1; r < 32; ++r) put(m, 0, r, 0, {0, 0, 0x7, r < 16 ? 0x00 : 0xC2});
        put(m, 0, 0, 1, {TONE, note(13), 0xC, 0x20});
        for (int r = 1; r < 32; ++r) put(m, 0, r, 1, {0, 0, 0x7, 0x82});
        add("tremolo", m);
    }
    { // set volume and the volume slides
        Mod m = detail::family_base();
        put(m, 0, 0, 0, {TRIANGLE_NOISE, note(13), 0xC, 0x40});
        for (int r = 1; r < 16; ++r) put(m, 0, r, 0, {0, 0, 0xA, 0x03});
        for (int r = 16; r < 32; ++r) put(m, 0, r, 0, {0, 0, 0xA, 0x20});
        put(m, 0, 32, 0, {0, 0, 0xC, 0x10});
        put(m, 0, 40, 0, {TRIANGLE_NOISE, 0, 0, 0});
        for (int r = 41; r < 56; ++r) put(m, 0, r, 0, {0, 0, 0xA, 0x12});
        put(m, 0, 0, 1, {STEPS, note(13), 0xC, 0x50});
        add("volume", m);
    }
    { // position jumps: forward, then back to an order already played (the end)
        Mod m = detail::family_base(4);
        m.order[2] = 3;
        m.order[3] = 2;
        put(m, 0, 0, 0, {STEPS, note(13), 0, 0});
        put(m, 0, 16, 0, {0, 0, 0xB, 0x02});
        put(m, 3, 0, 0, {DECAY, note(20), 0, 0});
        put(m, 3, 30, 1, {0, 0, 0xB, 0x01});
        put(m, 1, 0, 0, {TRIANGLE_NOISE, note(13), 0, 0});
        put(m, 1, 8, 0, {0, 0, 0xB, 0x03});
        put(m, 2, 0, 1, {DECAY, note(8), 0, 0});
        put(m, 2, 10, 2, {0, 0, 0xB, 0x00});
        add("jumps", m);
    }
    { // pattern breaks to the next order's row 0, one with a position jump (the
      // reference takes every break to row 0, so no other row is asked for)
        Mod m = detail::family_base(4);
        put(m, 0, 0, 0, {STEPS, note(13), 0, 0});
        put(m, 0, 20, 1, {0, 0, 0xD, 0x00});
        put(m, 1, 2, 0, {DECAY, note(25), 0, 0});
        put(m, 1, 40, 0, {0, 0, 0xD, 0x00});
        put(m, 2, 5, 0, {TRIANGLE_NOISE, note(13), 0, 0});
        put(m, 2, 30, 2, {0, 0, 0xD, 0x00});
        put(m, 2, 30, 1, {0, 0, 0xB, 0x03});
        put(m, 3, 0, 1, {STEPS, note(20), 0, 0});
        put(m, 3, 16, 2, {0, 0, 0xD, 0x00});
        add("breaks", m);
    }
    { // fine slides, and repeated by pattern delays
        Mod m = detail::family_base();
        put(m, 0, 0, 0, {TRIANGLE_NOISE, note(13), 0xE, 0x13});
        for (int r = 1; r < 16; ++r) put(m, 0, r, 0, {0, 0, 0xE, r < 8 ? 0x14 : 0x23});
        for (int r = 16; r < 32; ++r) put(m, 0, r, 0, {0, 0, 0xE, r < 24 ? 0xB3 : 0xA2});
        put(m, 0, 0, 1, {STEPS, note(13), 0, 0});
        put(m, 0, 20, 1, {0, 0, 0xE, 0xE3});
        put(m, 0, 36, 0, {0, 0, 0xE, 0xB4});
        put(m, 0, 36, 1, {0, 0, 0xE, 0xE2});
        add("fine-slides", m);
    }
    { // note cut at each tick of the row
        Mod m = detail::family_base();
        for (int r = 0; r < 48; r += 4) {
            put(m, 0, r, 0, {TRIANGLE_NOISE, note(13), 0xE, 0xC0 + r / 4 % 7});
            put(m, 0, r + 2, 1, {STEPS, note(20), 0xE, 0xC0 + (r / 4 + 3) % 7});
        }
        add("cut", m);
    }
    { // retrigger at several intervals, with and without a note
        Mod m = detail::family_base();
        for (int r = 0; r < 48; r += 4) {
            put(m, 0, r, 0, {DECAY, note(13), 0xE, 0x91 + r / 4 % 5});
            put(m, 0, r + 1, 0, {0, 0, 0xE, 0x92});
            put(m, 0, r + 2, 1, {STEPS, note(25), 0xE, 0x93});
        }
        add("retrigger", m);
    }
    { // a 15-instrument file
        Mod m = detail::family_base();
        m.instruments = 15;
        m.restart = 0x78; // where a 15-instrument file keeps its tempo: 125
        // the effects of the trackers that wrote such files
        put(m, 0, 0, 0, {STEPS, note(13), 0, 0});
        put(m, 0, 8, 1, {DECAY, note(17), 0xC, 0x20});
        put(m, 0, 16, 2, {TRIANGLE_NOISE, note(20), 0x0, 0x37});
        for (int r = 17; r < 24; ++r) put(m, 0, r, 2, {0, 0, 0x1, 0x02});
        put(m, 0, 32, 3, {DECAY, note(25), 0, 0});
        put(m, 0, 40, 3, {DECAY, note(13), 0x2, 0x03});
        add("fifteen-instruments", m);
    }
    for (int channels : {6, 8}) { // every channel busy
        Mod m = detail::family_base(1, channels, channels == 6 ? "6CHN" : "8CHN");
        for (int ch = 0; ch < channels; ++ch)
            for (int r = ch; r < 64; r += 8) put(m, 0, r, ch, {1 + (r + ch) % 3, note(8 + ch + r / 8), 0, 0});
        add(std::to_string(channels) + "-channels", m);
    }
    { // four channels, the same note on one side twice
        Mod m = detail::family_base();
        put(m, 0, 0, 0, {TONE, note(13), 0, 0});
        put(m, 0, 0, 3, {TONE, note(13), 0, 0});
        put(m, 0, 16, 3, {TONE, note(13), 0, 0});
        put(m, 0, 32, 0, {TONE, note(20), 0, 0});
        put(m, 0, 33, 3, {TONE, note(20), 0, 0});
        put(m, 0, 0, 1, {STEPS, note(13), 0, 0});
        put(m, 0, 0, 2, {TRIANGLE_NOISE, note(20), 0, 0});
        add("4-channels", m);
    }

    // ---- the families the tracker's replay routine decides ----
    { // EDx: a sample number's volume at tick 0, a delay past the speed, EEx repeating it
        Mod m = detail::family_base();
        put(m, 0, 0, 0, {TRIANGLE_NOISE, note(13), 0, 0});
        put(m, 0, 4, 0, {STEPS, note(20), 0xE, 0xD3});
        put(m, 0, 8, 0, {TRIANGLE_NOISE, note(13), 0xC, 0x30}); // (the reference ramps a volume's change at tick 0)
        put(m, 0, 12, 0, {TRIANGLE_NOISE, note(25), 0xE, 0xD8}); // past the speed
        put(m, 0, 20, 0, {DECAY, note(13), 0xE, 0xD2});
        put(m, 0, 20, 1, {0, 0, 0xE, 0xE2});
        put(m, 0, 28, 1, {STEPS, note(13), 0xE, 0xD1});
        add("note-delay", m);
    }
    { // E3x: portamento to note in semitone steps
        Mod m = detail::family_base();
        put(m, 0, 0, 0, {TRIANGLE_NOISE, note(13), 0xE, 0x31});
        put(m, 0, 1, 0, {0, note(25), 0x3, 0x03});
        for (int r = 2; r < 24; ++r) put(m, 0, r, 0, {0, 0, 0x3, 0x00});
        put(m, 0, 24, 0, {0, note(10), 0x3, 0x05});
        for (int r = 25; r < 40; ++r) put(m, 0, r, 0, {0, 0, 0x3, 0x00});
        put(m, 0, 40, 0, {0, 0, 0xE, 0x30});
        put(m, 0, 41, 0, {0, note(20), 0x3, 0x04});
        for (int r = 42; r < 56; ++r) put(m, 0, r, 0, {0, 0, 0x3, 0x00});
        add("glissando", m);
    }
    for (int tremolo = 0; tremolo < 2; ++tremolo) { // E4x, E7x: the waveforms, retriggered or not (not
                                                    // 3 and 7: the reference takes them for random)
        Mod m = detail::family_base();
        const int wave = tremolo ? 0x7 : 0x4, effect = tremolo ? 0x7 : 0x4;
        m.ins(7) = family_instrument(TRIANGLE_NOISE);
        m.ins(7).volume = 48;
        int r = 0;
        for (int w : {1, 2, 4, 5, 6, 0}) {
            // the waveform on the row before, the note retriggered half-way
            put(m, 0, r, 0, {0, 0, 0xE, wave * 16 + w});
            // tremolo slow and shallow about volume 48 (the reference ramps each
            // change of volume over its tick)
            put(m, 0, r + 1, 0, {tremolo ? 7 : TRIANGLE_NOISE, note(13), effect, tremolo ? 0x13 : 0x4C});
            for (int k = 2; k < 9; ++k) put(m, 0, r + k, 0, {0, k == 5 ? note(13) : 0, effect, 0x00});
            r += 9;
        }
        add(tremolo ? "tremolo-waveforms" : "vibrato-waveforms", m);
    }
    { // E5x: the channel's fine-tune, for its own row's note; a sample number
      // brings back the sample's; another channel with the same instrument
      // keeps it.  Each such note sounds beside the same note with the
      // fine-tune from its instrument, on the same side: any difference in
      // pitch is a beat in the level.
        Mod m = detail::family_base();
        for (int f : {7, 12}) {
            m.ins(f == 7 ? 7 : 8) = family_instrument(TONE);
            m.ins(f == 7 ? 7 : 8).fine_tune = f;
        }
        put(m, 0, 0, 0, {TONE, note(13), 0xE, 0x57});
        put(m, 0, 0, 3, {7, note(13), 0, 0});
        put(m, 0, 16, 0, {0, note(13), 0, 0});
        put(m, 0, 16, 3, {7, note(13), 0, 0});
        put(m, 0, 24, 0, {TONE, note(13), 0, 0});
        put(m, 0, 24, 3, {TONE, note(13), 0, 0});
        put(m, 0, 32, 0, {0, 0, 0xE, 0x5C});
        put(m, 0, 33, 0, {0, note(13), 0, 0});
        put(m, 0, 33, 3, {8, note(13), 0, 0});
        put(m, 0, 40, 1, {TONE, note(20), 0xE, 0x57});
        put(m, 0, 40, 2, {TONE, 0, 0xC, 0x00});
        put(m, 0, 48, 1, {TONE, note(20), 0, 0});
        put(m, 0, 48, 2, {0, note(20), 0xC, 0x40});
        add("fine-tune", m);
    }
    { // loops from 0 shorter than the sample; 9xx past a looped sample's end
        Mod m = detail::family_base();
        put(m, 0, 0, 0, {SHORT_LOOP, note(13), 0, 0});
        put(m, 0, 32, 0, {SHORT_LOOP, note(20), 0, 0});
        put(m, 0, 0, 1, {TRIANGLE_NOISE, note(13), 0x9, 0x50});
        put(m, 0, 16, 1, {SHORT_LOOP, note(13), 0, 0});
        put(m, 0, 20, 1, {0, 0, 0x9, 0x30}); // past the end: the notes after it play the loop alone
        put(m, 0, 24, 1, {0, note(13), 0, 0});
        put(m, 0, 32, 1, {TONE, note(13), 0x9, 0x02});
        add("loops", m);
    }
    { // 9xx: the start moves, notes without a sample number keep it
        Mod m = detail::family_base();
        put(m, 0, 0, 0, {STEPS, note(13), 0x9, 0x08});
        put(m, 0, 4, 0, {0, note(13), 0, 0});
        put(m, 0, 8, 0, {0, 0, 0x9, 0x04});
        put(m, 0, 12, 0, {0, note(13), 0, 0});
        put(m, 0, 16, 0, {STEPS, note(13), 0, 0});
        put(m, 0, 20, 0, {0, note(13), 0x9, 0x00});
        put(m, 0, 24, 0, {0, note(13), 0, 0});
        put(m, 0, 28, 0, {STEPS, note(13), 0x9, 0x10});
        put(m, 0, 32, 0, {0, note(20), 0, 0});
        add("offset", m);
    }
    { // E6x on two channels, each its own loop, a channel's loop row kept
      // into the next pattern; the song's start with no loop (where a song
      // comes back to a loop, the reference plays its repeats before it
      // stops)
        Mod m = detail::family_base(3);
        put(m, 0, 0, 0, {DECAY, note(13), 0, 0});
        put(m, 0, 8, 1, {0, 0, 0xD, 0x00});
        put(m, 1, 0, 0, {STEPS, note(13), 0xE, 0x60});
        put(m, 1, 0, 1, {0, 0, 0xE, 0x60});
        put(m, 1, 3, 0, {0, 0, 0xE, 0x62});
        put(m, 1, 3, 1, {0, 0, 0xE, 0x62});
        put(m, 1, 8, 2, {DECAY, note(20), 0xE, 0x60});
        put(m, 1, 10, 1, {0, 0, 0xE, 0x60});
        put(m, 1, 12, 2, {0, 0, 0xE, 0x61});
        put(m, 1, 14, 1, {0, 0, 0xE, 0x63});
        put(m, 2, 0, 0, {TRIANGLE_NOISE, note(13), 0, 0});
        put(m, 2, 4, 0, {0, 0, 0xE, 0x62});
        put(m, 2, 8, 1, {DECAY, note(13), 0xE, 0x61});
        add("pattern-loops", m);
    }
    { // B-3 at fine-tunes +1 to +7: no faster than period 113, as beside
      // it B-3 at fine-tune +1 (113 in the tables); the reference plays
      // fine-tune 0's B-3 a little below 113)
        Mod m = detail::family_base();
        for (int f = 1; f < 8; ++f) {
            ModInstrument in = family_instrument(TONE);
            in.fine_tune = f;
            m.ins(6 + f) = in;
            put(m, 0, f * 8 - 8, 0, {6 + f, note(36), 0, 0});
            put(m, 0, f * 8 - 8, 3, {7, note(36), 0, 0});
            put(m, 0, f * 8 - 8, 1, {TRIANGLE_NOISE, note(34), 0x0, 0x02 + f / 4});
        }
        add("period-floor", m);
    }
    { // Fxx: tempo from the row's second tick, F00 the end (where nothing
      // sounds any more: the reference plays on past F00)
        Mod m = detail::family_base(2);
        put(m, 0, 0, 0, {DECAY, note(13), 0, 0});
        put(m, 0, 0, 3, {0, 0, 0xF, 0x03});
        for (int r = 1; r < 64; r += 2) put(m, 0, r, 0, {DECAY, note(13 + r % 5), 0, 0});
        put(m, 0, 8, 1, {0, 0, 0xF, 0x40});
        put(m, 0, 16, 1, {0, 0, 0xF, 0xC8});
        put(m, 0, 24, 1, {0, 0, 0xF, 0x21});
        put(m, 0, 32, 1, {0, 0, 0xF, 0x7D});
        put(m, 1, 0, 0, {STEPS, note(13), 0xF, 0x06});
        put(m, 1, 20, 0, {DECAY, note(20), 0, 0});
        put(m, 1, 40, 1, {0, 0, 0xF, 0x00});
        add("tempo", m);
    }
    for (int channels : {6, 8}) { // the PC trackers: no period limits, arpeggio past B-3
        Mod m = detail::family_base(1, channels, channels == 6 ? "6CHN" : "8CHN");
        put(m, 0, 0, 0, {TRIANGLE_NOISE, note(34), 0x0, 0x37});
        put(m, 0, 16, 0, {TRIANGLE_NOISE, note(30), 0x1, 0x08});
        for (int r = 17; r < 24; ++r) put(m, 0, r, 0, {0, 0, 0x1, 0x08});
        put(m, 0, 32, 0, {TRIANGLE_NOISE, note(3), 0x2, 0x10});
        for (int r = 33; r < 40; ++r) put(m, 0, r, 0, {0, 0, 0x2, 0x10});
        put(m, 0, 0, channels / 2, {STEPS, note(36), 0x0, 0x5C});
        put(m, 0, 24, channels / 2, {STEPS, note(30), 0xE, 0x1F});
        for (int r = 25; r < 32; ++r) put(m, 0, r, channels / 2, {0, 0, 0xE, 0x1F});
        add("pc-tracker-" + std::to_string(channels), m);
    }
    { // a sample of one word is none
        Mod m = detail::family_base();
        put(m, 0, 0, 0, {STEPS, note(13), 0, 0});
        put(m, 0, 8, 0, {ONE_WORD, note(13), 0, 0});
        put(m, 0, 16, 0, {STEPS, note(20), 0, 0});
        put(m, 0, 24, 0, {ONE_WORD, 0, 0, 0});
        put(m, 0, 0, 1, {ONE_WORD, note(1), 0, 0});
        add("one-word", m);
    }
    return out;
}

// A random 4-channel module of two to four patterns, played in order: notes
// on the family instruments (some of them fine-tuned) and any effect with
// any parameter, but for the flow a song keeps to (speed and tempo within
// what a song would use, F00 never, a pattern break now and then, to row 0
// since the reference takes every break there, a position jump at most at
// the end, pattern delays of up to 3 rows), and without the cells that the
// reference plays otherwise than the tracker (bench/README.md): no 8xx or
// E8x (panning, which the tracker has not, and which makes the reference
// take the file for another tracker's); a note with 3xx or 5xy only on a
// channel that sounds a looped sample, its note's own; a sample number
// without a note that starts only where it keeps the volume, and only of a
// looped sample on a channel that sounds one other than the loop from 0;
// E9x not after a slide of the note's period, nor after a sample number or
// 9xx since the note; tremolo no deeper than 3; arpeggio only up to B-3
// from a note not slid away (past it the tracker reads its table on, into
// period 0, where the reference holds another byte of the sample than
// ours); no 9xx past the end with a note on the sample looped from 0 short
// of its end, no E6y jump on a row with a break, no 1xx that may slide
// past period 0 or on a negative fine-tune, no vibrato or tremolo after a
// delayed note; tempos only whose ticks come near whole frames at the
// comparison's rate.  The channels' state follows the rows played (none
// after a pattern break).
inline Mod random_module(uint32_t seed)
{
    std::mt19937 random(seed);
    auto pick = [&](int n) { return int(std::uniform_int_distribution<int>(0, n - 1)(random)); };
    Mod m = detail::family_base(2 + pick(3));
    bool looped[9] = {false, true, false, false, true, true};
    for (int i = 6; i <= 8; ++i) {
        const int kind = 1 + pick(4);
        m.ins(i) = family_instrument(kind);
        m.ins(i).fine_tune = pick(16);
        m.ins(i).volume = 16 + pick(49);
        looped[i] = kind == TRIANGLE_NOISE || kind == TONE;
    }
    m.song_length = m.pattern_count;
    struct Channel {
        int instrument = 0;
        bool sounding = false, slid = false, full_volume = false;
        bool moved = false;      // 9xx since the last note
        bool waves_kept = false; // the last note was delayed (EDy): its waves went on
        int offset = 0;          // the last 9xx that was not 900
        int left = -1;           // bytes before the loop from the start that 9xx moves (-1: no sample number yet)
        bool short_loop = false; // the note plays the loop from 0
        int note_instrument = 0; // the instrument of the last note
        int note = 0;            // semitone of the last note, 1..36
        int fine = 0;            // the channel's fine-tune, -8..7
        // 3xx and 5xy: the target's period, its way from the note's period
        // (+1 down, -1 up), the distance still to go (-1 not known)
        int period = 0;          // the channel's period where known, else 0
        int target = 0, way = 0, to_go = 0;
        int porta_speed = 0;
        bool sliding = false;    // a 3xx or 5xy on this row
        bool crossed = false;    // the period moved since the target was set
    } state[4];
    int speed = 6;
    for (int p = 0; p < m.pattern_count; ++p) {
        bool broken = false; // the rows after a pattern break are not played
        for (int row = 0; row < 64; ++row) {
            bool breaks = false;
            for (int ch = 0; ch < 4; ++ch) {
                ModCell& c = m.cell(p, row, ch);
                Channel& st = state[ch];
                int k = 0;
                if (pick(10) < 3) c.period = detail::note(k = 1 + pick(36));
                if (c.period != 0 ? pick(4) != 0 : pick(10) == 0) c.sample = 1 + pick(8);
                if (pick(10) < 4) {
                    c.effect = pick(16);
                    c.param = pick(256);
                    if (c.effect == 0xF) c.param = pick(3) ? 1 + pick(12) : detail::near_whole_tick(64 + pick(160));
                    if (c.effect == 0xB || c.effect == 0xD) {
                        if (pick(8) != 0) c.effect = 0; // rare
                        c.param = 0;
                    }
                    if (c.effect == 0xE && c.param >> 4 == 0xE) c.param = 0xE0 + pick(4);
                    // panning the tracker has not, and which makes the reference
                    // take the file for another tracker's
                    if (c.effect == 0x8) c.effect = 0;
                    // tremolo shallow: the reference ramps each change of volume
                    // over its tick
                    if (c.effect == 0x7) c.param = (c.param & 0xF0) | pick(4);
                    if (c.effect == 0xE && c.param >> 4 == 0x8) c.param &= 0x0F;
                }
                bool porta = c.effect == 0x3 || c.effect == 0x5;
                // 3xx and 5xy with a note only where a looped sample sounds,
                // the note's own (the reference drops a sample number's change
                // of the sample at such a note)
                if (porta && c.period != 0 && (!st.sounding || st.instrument != st.note_instrument)) {
                    c.effect = 0;
                    porta = false;
                }
                // 3xx and 5xy without a note not after the period moved since
                // their note found the target, while the target may be ahead
                // (the tracker keeps the way it found, the reference turns)
                if (porta && c.period == 0 && st.target != 0 && st.crossed) {
                    c.effect = c.param = 0;
                    porta = false;
                }
                const bool starts = c.period != 0 && !porta;
                // a sample number without a note that starts: only where it
                // leaves the volume as it is, and only of a looped sample on a
                // channel that sounds one, other than the loop from 0
                if (c.sample != 0 && !starts &&
                    (!(st.full_volume && m.ins(c.sample).volume == 64) || !st.sounding || st.short_loop ||
                     !looped[c.sample]))
                    c.sample = 0;
                // E9x not after a slide, and not where a sample number or 9xx
                // has changed what the sample starts with since the note
                const int instrument = c.sample != 0 ? c.sample : st.instrument;
                if (c.effect == 0xE && c.param >> 4 == 0x9 &&
                    (st.slid || (!starts && (instrument != st.note_instrument || st.moved))))
                    c.effect = 0;
                // arpeggio within the table, from a note not slid away
                const int top = std::max(c.param >> 4, c.param & 0x0F) + (k ? k : st.note);
                if (c.effect == 0x0 && c.param != 0 && (top > 36 || (!k && st.slid))) c.param = 0;
                breaks = breaks || c.effect == 0xD;
                if (broken) continue;
                if (c.sample != 0) st.instrument = c.sample;
                if (c.sample != 0) st.left = m.ins(c.sample).length_words * 2;
                if (c.sample != 0) st.fine = (m.ins(c.sample).fine_tune + 8) % 16 - 8;
                // 1xx that may wrap past period 0 (the tracker plays the low
                // notes there, the reference stops at B-3), or on a negative
                // fine-tune (the reference stops at its B-3, the tracker at 113)
                if (c.effect == 0x1 && (c.param >= 108 || st.fine < 0)) c.effect = c.param = 0;
                if (c.effect == 0xE && c.param >> 4 == 0x5) st.fine = ((c.param & 0x0F) + 8) % 16 - 8;
                // vibrato and tremolo after a delayed note: the tracker goes on
                // with the waves where they were, the reference from their start
                if (st.waves_kept && (c.effect == 0x4 || c.effect == 0x6 || c.effect == 0x7)) c.effect = c.param = 0;
                if (c.effect == 0xF && c.param < 32) speed = c.param;
                if (c.effect == 0x3 && c.param != 0) st.porta_speed = c.param;
                st.sliding = porta;
                if (porta && k) {
                    st.target = detail::note(k);
                    st.way = st.period ? (st.target > st.period) - (st.target < st.period) : 0;
                    st.to_go = st.period ? std::abs(st.target - st.period) : -1;
                    st.crossed = false;
                    st.period = 0;
                    if (st.to_go == 0) st.target = 0;
                } else if (starts) {
                    st.period = detail::note(k);
                    const int way = (st.target > st.period) - (st.target < st.period);
                    if (st.target != 0 && (st.to_go < 0 || way != st.way)) st.crossed = true;
                    if (st.target != 0) st.to_go = std::abs(st.target - st.period);
                }
                if (c.effect == 0x1 || c.effect == 0x2 || (c.effect == 0xE && (c.param >> 4 == 0x1 || c.param >> 4 == 0x2))) {
                    st.period = 0;
                    if (st.target != 0) st.crossed = true;
                }
                // 9xx past the end with a note on a sample looped from 0 short of
                // its end: the tracker plays the loop alone, the reference the
                // whole sample first
                if (c.effect == 0x9) {
                    const int offset = (c.param != 0 ? c.param : st.offset) * 256;
                    if (c.period != 0 && st.instrument == SHORT_LOOP && st.left >= 0 && offset >= st.left)
                        c.effect = c.param = 0;
                    else
                        for (int pass = c.period != 0 ? 2 : 1; pass > 0 && st.left >= 0; --pass)
                            st.left = offset < st.left ? st.left - offset : 0;
                    if (c.effect == 0x9 && c.param != 0) st.offset = c.param;
                }
                if (starts) {
                    st.waves_kept = c.effect == 0xE && c.param >> 4 == 0xD;
                    st.sounding = st.instrument != 0 && looped[st.instrument];
                    st.short_loop = st.instrument == SHORT_LOOP;
                    st.note_instrument = st.instrument;
                    st.moved = false;
                    st.slid = false;
                    st.note = k;
                }
                if (c.sample != 0) st.full_volume = m.ins(c.sample).volume == 64;
                st.moved = st.moved || c.effect == 0x9;
                const int x = c.param >> 4;
                if (c.effect == 0x5 || c.effect == 0x6 || c.effect == 0x7 || c.effect == 0xA || c.effect == 0xC ||
                    (c.effect == 0xE && (x == 0xA || x == 0xB || x == 0xC)))
                    st.full_volume = false;
                if (c.effect == 0x1 || c.effect == 0x2 || c.effect == 0x3 || c.effect == 0x5 ||
                    (c.effect == 0xE && (c.param >> 4 == 0x1 || c.param >> 4 == 0x2)))
                    st.slid = true;
            }
            // the slides of the row: a target reached ends them
            for (Channel& st : state)
                if (!broken && st.sliding && st.target != 0 && st.to_go >= 0) {
                    st.to_go -= st.porta_speed * (speed - 1);
                    if (st.to_go <= 0) {
                        st.period = st.target;
                        st.target = 0;
                    }
                }
            broken = broken || breaks;
        }
    }
    if (pick(2)) m.cell(m.pattern_count - 1, 63, pick(4)) = {0, 0, 0xB, pick(m.song_length)};
    // no pattern loop's jump on a row with a break: the tracker goes on to
    // the next order entry, the reference takes the loop
    for (int p = 0; p < m.pattern_count; ++p)
        for (int row = 0; row < 64; ++row) {
            bool breaks = false;
            for (int ch = 0; ch < 4; ++ch) breaks |= m.cell(p, row, ch).effect == 0xB || m.cell(p, row, ch).effect == 0xD;
            for (int ch = 0; ch < 4 && breaks; ++ch) {
                ModCell& c = m.cell(p, row, ch);
                if (c.effect == 0xE && c.param >> 4 == 0x6 && (c.param & 0x0F) != 0) c.effect = c.param = 0;
            }
        }
    return m;
}

}  // namespace soundfiles
