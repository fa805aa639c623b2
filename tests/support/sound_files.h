// Sound files built from named fields, for the tests' fixtures, the tools'
// files and the fuzzers' seed corpora: RIFF WAVE, Creative Voice and MOD,
// each well formed by default so that a test changes only what it is about.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace soundfiles {

using Bytes = std::vector<uint8_t>;

inline void put8(Bytes& out, uint32_t v) { out.push_back(uint8_t(v)); }
inline void put16(Bytes& out, uint32_t v) { put8(out, v); put8(out, v >> 8); }
inline void put24(Bytes& out, uint32_t v) { put16(out, v); put8(out, v >> 16); }
inline void put32(Bytes& out, uint32_t v) { put16(out, v); put16(out, v >> 16); }
inline void put16be(Bytes& out, uint32_t v) { put8(out, v >> 8); put8(out, v); }
inline void put_text(Bytes& out, const std::string& text, size_t width)
{
    for (size_t i = 0; i < width; ++i) put8(out, i < text.size() ? uint8_t(text[i]) : 0);
}
inline Bytes ramp(size_t count, int first = 0)
{
    Bytes out;
    for (size_t i = 0; i < count; ++i) out.push_back(uint8_t(first + int(i)));
    return out;
}
inline Bytes cut(Bytes bytes, size_t length)
{
    if (bytes.size() > length) bytes.resize(length);
    return bytes;
}

// RIFF WAVE: header, format chunk, any extra chunk, data chunk.
struct Wav {
    std::string riff = "RIFF";
    std::string form = "WAVE";
    uint32_t format_size = 16;  // the format chunk's size field
    // Format body bytes written (0xEE past the fields); -1: format_size, but
    // at least the 16 bytes of the fields and at most 240.
    long format_bytes = -1;
    uint16_t tag = 1;           // 1 PCM, 3 float, 6 A-law, 0xFFFE extensible
    uint16_t channels = 1, bits = 8;
    uint32_t rate = 11025;
    Bytes extra_chunk;          // whole chunks written between the format and the data
    long data_size = -1;        // the data chunk's size field; -1: the size of `frames`
    Bytes frames = ramp(64, 100);

    Bytes bytes() const
    {
        Bytes out, body;
        put_text(out, riff, 4);
        put32(out, uint32_t(36 + frames.size()));
        put_text(out, form, 4);
        put_text(out, "fmt ", 4);
        put32(out, format_size);
        put16(body, tag);
        put16(body, channels);
        put32(body, rate);
        put32(body, rate * channels * bits / 8);
        put16(body, uint16_t(channels * bits / 8));
        put16(body, bits);
        body.resize(format_bytes >= 0 ? size_t(format_bytes)
                                      : std::max<size_t>(16, std::min<size_t>(format_size, 240)),
                    0xEE);
        out.insert(out.end(), body.begin(), body.end());
        out.insert(out.end(), extra_chunk.begin(), extra_chunk.end());
        put_text(out, "data", 4);
        put32(out, data_size < 0 ? uint32_t(frames.size()) : uint32_t(data_size));
        out.insert(out.end(), frames.begin(), frames.end());
        return out;
    }
};

// A RIFF chunk: its identifier, size and body, padded to an even length.
inline Bytes chunk(const std::string& id, const Bytes& body)
{
    Bytes out;
    put_text(out, id, 4);
    put32(out, uint32_t(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    if (body.size() % 2) put8(out, 0);
    return out;
}

// A canonical WAV file (44-byte header) of 8-bit unsigned mono frames.
inline Bytes wav_of(const Bytes& frames, uint32_t rate = 11025)
{
    Wav wav;
    wav.rate = rate;
    wav.frames = frames;
    return wav.bytes();
}

// One block of a VOC block list.
struct VocBlock {
    int type = 1;
    Bytes body;         // sound data: the frames after time constant and pack
    int pack = 0;       // sound data only
    long length = -1;   // the length field; -1: the true length

    void write(Bytes& out) const
    {
        put8(out, uint32_t(type));
        uint32_t true_length = uint32_t(body.size() + (type == 1 ? 2 : 0));
        put24(out, length < 0 ? true_length : uint32_t(length));
        if (type == 1) {
            put8(out, 0xA5);  // time constant: 11111 Hz
            put8(out, uint32_t(pack));
        }
        out.insert(out.end(), body.begin(), body.end());
    }
};

struct Voc {
    std::string signature = "Creative Voice File";
    int eof_mark = 0x1A;
    uint16_t first_block = 26;
    uint16_t version = 0x010A;
    long check = -1;  // -1: the right check word for `version`
    std::vector<VocBlock> blocks = {VocBlock{.body = ramp(64, 100)}};
    bool terminator = true;

    Bytes bytes() const
    {
        Bytes out;
        put_text(out, signature, 19);
        put8(out, uint32_t(eof_mark));
        put16(out, first_block);
        put16(out, version);
        put16(out, check < 0 ? uint32_t((0x1233 - version) & 0xFFFF) : uint32_t(check));
        // padding up to the first block that reads as no block type
        while (out.size() < first_block) put8(out, 0x55);
        for (const VocBlock& b : blocks) b.write(out);
        if (terminator) put8(out, 0);
        return out;
    }
};

// The periods of C-1 (k = 1) to B-3 (k = 36), as a tracker writes them.
inline int mod_period(int k)
{
    static const int periods[36] = {
        856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453,
        428, 404, 381, 360, 339, 320, 302, 285, 269, 254, 240, 226,
        214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120, 113,
    };
    return periods[k - 1];
}

// A MOD file cell by its fields (period 0: no note).
struct ModCell {
    int sample = 0, period = 0, effect = 0, param = 0;
};

struct ModInstrument {
    std::string name;
    int length_words = 0;
    int fine_tune = 0;          // the raw byte
    int volume = 64;            // the raw byte
    int loop_start_words = 0;
    int loop_length_words = 1;  // one word: no loop
    std::vector<int8_t> data;   // written after the patterns; padded with zeros to the length
};

struct Mod {
    std::string title = "test";
    // Written at offset 1080 when instruments == 31; a 15-instrument file has none.
    std::string signature = "M.K.";
    int instruments = 31;
    int channels = 4;  // cells per row as written
    int song_length = 1;
    int restart = 127;
    std::array<uint8_t, 128> order{};
    std::vector<ModInstrument> instrument;      // missing ones are empty
    std::vector<std::vector<ModCell>> patterns; // each 64 * channels cells; missing ones are empty
    int pattern_count = 1;                      // patterns written
    long truncate_at = -1;                      // file length, -1 for all of it

    ModCell& cell(int pattern, int row, int channel)
    {
        if (int(patterns.size()) <= pattern) patterns.resize(size_t(pattern) + 1);
        auto& p = patterns[size_t(pattern)];
        if (p.empty()) p.resize(size_t(64 * channels));
        if (pattern_count <= pattern) pattern_count = pattern + 1;
        return p[size_t(row * channels + channel)];
    }
    ModInstrument& ins(int number)  // 1-based
    {
        if (int(instrument.size()) < number) instrument.resize(size_t(number));
        return instrument[size_t(number - 1)];
    }

    Bytes bytes() const
    {
        Bytes out;
        put_text(out, title, 20);
        for (int i = 0; i < instruments; ++i) {
            const ModInstrument in = i < int(instrument.size()) ? instrument[size_t(i)] : ModInstrument{};
            put_text(out, in.name, 22);
            put16be(out, uint32_t(in.length_words));
            put8(out, uint32_t(in.fine_tune));
            put8(out, uint32_t(in.volume));
            put16be(out, uint32_t(in.loop_start_words));
            put16be(out, uint32_t(in.loop_length_words));
        }
        put8(out, uint32_t(song_length));
        put8(out, uint32_t(restart));
        out.insert(out.end(), order.begin(), order.end());
        if (instruments == 31) put_text(out, signature, 4);
        for (int p = 0; p < pattern_count; ++p)
            for (int c = 0; c < 64 * channels; ++c) {
                const bool written = p < int(patterns.size()) && !patterns[size_t(p)].empty();
                const ModCell x = written ? patterns[size_t(p)][size_t(c)] : ModCell{};
                put8(out, uint32_t((x.sample & 0xF0) | ((x.period >> 8) & 0x0F)));
                put8(out, uint32_t(x.period & 0xFF));
                put8(out, uint32_t(((x.sample & 0x0F) << 4) | (x.effect & 0x0F)));
                put8(out, uint32_t(x.param));
            }
        for (int i = 0; i < instruments && i < int(instrument.size()); ++i) {
            const ModInstrument& in = instrument[size_t(i)];
            for (size_t b = 0; b < size_t(in.length_words) * 2; ++b) put8(out, b < in.data.size() ? uint8_t(in.data[b]) : 0);
        }
        if (truncate_at >= 0 && truncate_at < long(out.size())) out.resize(size_t(truncate_at));
        return out;
    }
};

// A short tune that uses every kind of effect the player knows: notes on
// all channels, slides, vibrato, tremolo, a loop, a break and a tempo change.
inline Mod busy_mod(int channels = 4, const std::string& signature = "M.K.")
{
    Mod m;
    m.channels = channels;
    m.signature = signature;
    m.song_length = 3;
    m.order[0] = 0;
    m.order[1] = 1;
    m.order[2] = 0;
    for (int i = 1; i <= 3; ++i) {
        ModInstrument& in = m.ins(i);
        in.name = "wave " + std::to_string(i);
        in.length_words = 200;
        in.loop_start_words = i == 1 ? 0 : 50;
        in.loop_length_words = i == 3 ? 1 : 150;
        in.volume = 40 + i * 8;
        in.fine_tune = i == 2 ? 15 : 0;
        for (int b = 0; b < 400; ++b) in.data.push_back(int8_t((b * (i + 3)) & 0xFF));
    }
    static const int periods[] = {856, 428, 214, 113, 640, 320};
    static const ModCell effects[] = {
        {0, 0, 0x0, 0x37}, {0, 0, 0x1, 0x04}, {0, 0, 0x2, 0x04}, {0, 0, 0x3, 0x08},
        {0, 0, 0x4, 0x46}, {0, 0, 0x5, 0x21}, {0, 0, 0x6, 0x12}, {0, 0, 0x7, 0x34},
        {0, 0, 0x9, 0x10}, {0, 0, 0xA, 0x0F}, {0, 0, 0xC, 0x30}, {0, 0, 0xE, 0x93},
        {0, 0, 0xE, 0xC2}, {0, 0, 0xE, 0xD1}, {0, 0, 0xE, 0x12}, {0, 0, 0xE, 0x60},
    };
    for (int p = 0; p < 2; ++p)
        for (int row = 0; row < 64; ++row)
            for (int ch = 0; ch < channels; ++ch) {
                ModCell& c = m.cell(p, row, ch);
                if ((row + ch) % 4 == 0) {
                    c.sample = 1 + (row + ch) % 3;
                    c.period = periods[(row / 4 + ch) % 6];
                }
                const ModCell& e = effects[size_t((row + 3 * ch + p) % 16)];
                c.effect = e.effect;
                c.param = e.param;
            }
    m.cell(0, 8, 0).effect = 0xF;
    m.cell(0, 8, 0).param = 0x03;  // speed 3
    m.cell(0, 16, 1).effect = 0xF;
    m.cell(0, 16, 1).param = 0x7D; // tempo 125
    m.cell(0, 20, 2).effect = 0xE;
    m.cell(0, 20, 2).param = 0x60; // loop start
    m.cell(0, 24, 2).effect = 0xE;
    m.cell(0, 24, 2).param = 0x62; // loop twice
    m.cell(1, 40, 0).effect = 0xD;
    m.cell(1, 40, 0).param = 0x10; // break to row 10
    m.cell(1, 30, 3 % channels).effect = 0xE;
    m.cell(1, 30, 3 % channels).param = 0xE2; // pattern delay
    return m;
}

}  // namespace soundfiles
