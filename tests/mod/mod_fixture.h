// Small MOD files built in code for the player's tests: named fields in,
// the file's bytes out, written to a private temporary directory.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "sb.h"

namespace modtest {

// The periods of C-1 (k = 1) to B-3 (k = 36), as a tracker writes them.
inline int period_of(int k)
{
    static const int periods[36] = {
        856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453,
        428, 404, 381, 360, 339, 320, 302, 285, 269, 254, 240, 226,
        214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120, 113,
    };
    return periods[k - 1];
}
constexpr int C2 = 13; // k of C-2, period 428

struct Instrument {
    std::string name;
    int length_words = 0;
    int fine_tune = 0;      // the raw byte
    int volume = 64;        // the raw byte
    int loop_start_words = 0;
    int loop_length_words = 1; // one word: no loop
    std::vector<int8_t> data;  // written after the patterns; padded with zeros to the length
};

// A file cell by its fields (period 0 = no note).
struct Cell {
    int sample = 0;
    int period = 0;
    int effect = 0;
    int param = 0;
};

struct Module {
    std::string title = "test";
    // Written at offset 1080 when instruments == 31; a 15-instrument file has none.
    std::string signature = "M.K.";
    int instruments = 31;
    int channels = 4;  // cells per row as written
    int song_length = 1;
    int restart = 127;
    std::array<uint8_t, 128> order{};
    std::vector<Instrument> instrument;      // missing ones are empty
    std::vector<std::vector<Cell>> patterns; // each 64 * channels cells; missing ones are empty
    int pattern_count = 1;                   // patterns written
    long truncate_at = -1;                   // file length, -1 for all of it

    Cell& cell(int pattern, int row, int channel)
    {
        if (static_cast<int>(patterns.size()) <= pattern) patterns.resize(pattern + 1);
        auto& p = patterns[pattern];
        if (p.empty()) p.resize(64 * channels);
        if (pattern_count <= pattern) pattern_count = pattern + 1;
        return p[row * channels + channel];
    }
    Instrument& ins(int number) // 1-based
    {
        if (static_cast<int>(instrument.size()) < number) instrument.resize(number);
        return instrument[number - 1];
    }

    std::vector<uint8_t> bytes() const
    {
        std::vector<uint8_t> out;
        auto text = [&](const std::string& s, size_t n) {
            for (size_t i = 0; i < n; i++) out.push_back(i < s.size() ? static_cast<uint8_t>(s[i]) : 0);
        };
        auto word = [&](int w) {
            out.push_back(static_cast<uint8_t>((w >> 8) & 0xFF));
            out.push_back(static_cast<uint8_t>(w & 0xFF));
        };
        text(title, 20);
        for (int i = 0; i < instruments; i++) {
            Instrument in = i < static_cast<int>(instrument.size()) ? instrument[i] : Instrument{};
            text(in.name, 22);
            word(in.length_words);
            out.push_back(static_cast<uint8_t>(in.fine_tune));
            out.push_back(static_cast<uint8_t>(in.volume));
            word(in.loop_start_words);
            word(in.loop_length_words);
        }
        out.push_back(static_cast<uint8_t>(song_length));
        out.push_back(static_cast<uint8_t>(restart));
        out.insert(out.end(), order.begin(), order.end());
        if (instruments == 31) text(signature, 4);
        for (int p = 0; p < pattern_count; p++)
            for (int i = 0; i < 64 * channels; i++) {
                Cell c = p < static_cast<int>(patterns.size()) && !patterns[p].empty() ? patterns[p][i]
                                                                                        : Cell{};
                out.push_back(static_cast<uint8_t>((c.sample & 0xF0) | ((c.period >> 8) & 0x0F)));
                out.push_back(static_cast<uint8_t>(c.period & 0xFF));
                out.push_back(static_cast<uint8_t>(((c.sample & 0x0F) << 4) | (c.effect & 0x0F)));
                out.push_back(static_cast<uint8_t>(c.param));
            }
        for (int i = 0; i < instruments && i < static_cast<int>(instrument.size()); i++) {
            const Instrument& in = instrument[i];
            for (int b = 0; b < in.length_words * 2; b++)
                out.push_back(b < static_cast<int>(in.data.size()) ? static_cast<uint8_t>(in.data[b]) : 0);
        }
        if (truncate_at >= 0 && truncate_at < static_cast<long>(out.size())) out.resize(truncate_at);
        return out;
    }
};

// A private directory for the files of one test process.
class TempDir {
public:
    TempDir()
    {
        char pattern[] = "/tmp/sb_mod_test_XXXXXX";
        char* made = mkdtemp(pattern);
        path_ = made ? made : "/tmp";
    }
    ~TempDir()
    {
        for (const std::string& f : files_) unlink(f.c_str());
        rmdir(path_.c_str());
    }
    std::string write(const std::string& name, const std::vector<uint8_t>& bytes)
    {
        std::string file = path_ + "/" + name;
        FILE* f = std::fopen(file.c_str(), "wb");
        if (f) {
            std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
        }
        files_.push_back(file);
        return file;
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
    std::vector<std::string> files_;
};

// Loads a module built in code (null on failure, as the loader says).
inline sb_mod_file* load(TempDir& dir, const Module& m, const std::string& name = "m.mod")
{
    return sb_load_mod_file(dir.write(name, m.bytes()).c_str());
}

// Gives back the accumulators of sb_digi_initialize, as the driver's
// removal does.
inline void release_accumulators()
{
    free(sb_mixing_buffer);
    sb_mixing_buffer = sb_left_buffer = sb_right_buffer = nullptr;
}

// One block as the block service makes it: silence, then the music.
inline void render_block(bool stereo = false)
{
    for (int i = 0; i < 4 * SB_BLOCK_FRAMES; i++) sb_mixing_buffer[i] = 128;
    if (stereo)
        sb_mod_parse_file();
    else
        sb_mod_parse_file_mono();
}

// Copies of a channel's record and of the player's position.
inline sb_mod_channel channel_copy(int c)
{
    sb_mod_channel copy{};
    sb_mod_get_channel(c, &copy);
    return copy;
}
inline sb_mod_position player_position()
{
    sb_mod_position p{};
    sb_mod_get_position(&p);
    return p;
}

// A sample of `words` words all holding `value`.
inline Instrument constant_instrument(int words, int8_t value, int volume = 64)
{
    Instrument in;
    in.name = "constant";
    in.length_words = words;
    in.volume = volume;
    in.data.assign(words * 2, value);
    return in;
}

}  // namespace modtest
