// Files written by sox and by libsndfile: every frame the loader keeps
// equals sox's own decoding of the same file brought to 8-bit mono, the
// encodings the loader does not read are refused, and a sample mixed alone
// at unity gives back the file's bytes.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "digi_support.h"

using namespace digitest;

namespace {

// Runs a shell command and returns its standard output.
Bytes run(const std::string& command)
{
    Bytes out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    uint8_t buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.insert(out.end(), buffer, buffer + got);
    EXPECT_EQ(pclose(pipe), 0) << command;
    return out;
}

void make_tone(const std::string& path, const std::string& format)
{
    std::string command = "sox -n " + format + " '" + path + "' synth 0.3 sine 440 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// sox's signed 16-bit decoding of a file of `channels` channels, brought
// to unsigned 8-bit mono: the channels' mean rounded down, its high byte.
Bytes mono_bytes(const Bytes& s16, int channels)
{
    Bytes out;
    const size_t frame = 2 * size_t(channels);
    for (size_t at = 0; at + frame <= s16.size(); at += frame) {
        long sum = 0;
        for (int c = 0; c < channels; ++c)
            sum += int16_t(uint16_t(s16[at + 2 * size_t(c)] | s16[at + 2 * size_t(c) + 1] << 8));
        long mean = long(std::floor(double(sum) / channels));
        out.push_back(uint8_t((mean >> 8) + 128));
    }
    return out;
}

// Writes a tone with libsndfile, which puts a LIST chunk of the strings
// between the format and the data chunk (and pads odd chunks).
void write_with_libsndfile(const std::string& path, int format, int channels, int frames)
{
    SF_INFO info{};
    info.samplerate = 11025;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    sf_set_string(file, SF_STR_SOFTWARE, "sound tests");
    sf_set_string(file, SF_STR_COMMENT, "a short game sound");
    std::vector<short> tone;
    for (int i = 0; i < frames; ++i) {
        for (int c = 0; c < channels; ++c) tone.push_back(short(9000 * std::sin(i * (0.05 + 0.03 * c))));
    }
    sf_writef_short(file, tone.data(), frames);
    sf_close(file);
}

// True when the file holds a chunk `id` before its data chunk.
bool has_chunk_before_data(const std::string& path, const char* id)
{
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return false;
    uint8_t header[8];
    bool found = false;
    std::fseek(file, 12, SEEK_SET);
    while (std::fread(header, 1, 8, file) == 8 && std::memcmp(header, "data", 4) != 0) {
        found = found || std::memcmp(header, id, 4) == 0;
        uint32_t size = header[4] | header[5] << 8 | header[6] << 16 | uint32_t(header[7]) << 24;
        std::fseek(file, long(size + (size & 1)), SEEK_CUR);
    }
    std::fclose(file);
    return found;
}

TEST(Sox, LoadedFramesEqualSoxsDecodingInMono)
{
    sbsim::reset_machine();
    struct Row {
        const char* name;
        const char* file;
        int format;
        std::string make;  // sox's options, or "" when libsndfile writes it
        int channels;
        int sndfile_format = 0;
        const char* chunk = nullptr;  // a chunk the file must hold before its data
    } rows[] = {
        {"sox 8-bit mono WAV", "tone8.wav", SB_FORMAT_WAV, "-r 11025 -b 8 -c 1", 1},
        {"sox 16-bit mono WAV", "tone16m.wav", SB_FORMAT_WAV, "-r 11025 -b 16 -c 1", 1},
        {"sox 8-bit stereo WAV", "tone8s.wav", SB_FORMAT_WAV, "-r 11025 -b 8 -c 2", 2},
        {"sox 16-bit stereo WAV", "tone16.wav", SB_FORMAT_WAV, "-r 11025 -b 16 -c 2", 2},
        {"sox 16-bit 6-channel extensible WAV", "tone6.wav", SB_FORMAT_WAV, "-r 11025 -b 16 -c 6", 6, 0, "fact"},
        {"libsndfile 8-bit mono WAV", "list8.wav", SB_FORMAT_WAV, "", 1, SF_FORMAT_PCM_U8, "LIST"},
        {"libsndfile 16-bit stereo WAV", "list16.wav", SB_FORMAT_WAV, "", 2, SF_FORMAT_PCM_16, "LIST"},
        {"sox 8-bit mono VOC", "tone.voc", SB_FORMAT_VOC, "-r 11025 -b 8 -c 1", 1},
    };
    for (const Row& r : rows) {
        std::string path = temp_dir() + "/" + r.file;
        if (r.make.empty()) {
            write_with_libsndfile(path, r.sndfile_format, r.channels, 11643);  // odd: the data chunk is padded
        } else {
            make_tone(path, r.make);
        }
        if (r.chunk) {
            ASSERT_TRUE(has_chunk_before_data(path, r.chunk)) << r.name << ": no " << r.chunk << " chunk";
        }
        Bytes decoded = run("sox '" + path + "' -t s16 -L -");
        Bytes expected = mono_bytes(decoded, r.channels);
        ASSERT_GT(expected.size(), 3000u) << r.name;
        sb_sample* sample = sb_load_sample(path.c_str(), r.format);
        ASSERT_NE(sample, nullptr) << r.name << ": " << sb_digi_error;
        EXPECT_EQ(frames_of(sample), signed_from_file(expected)) << r.name;
        sb_free_sample(sample);
    }
}

// Through a pipe: sox writes a WAV into one with a data size it cannot
// know yet (0x7FFFF000), and a VOC file that sox wrote is read from one by
// cat.  Without dither sox writes the same tone into the pipe as into the
// file it decodes.  Each loads as sox decodes it, in a block no larger than a few times
// the frames that came.
TEST(Sox, ThroughAPipeAsSoxDecodes)
{
    sbsim::reset_machine();
    const std::string tone = " synth 0.3 sine 440 2>/dev/null";
    struct Row {
        const char* name;
        const char* file;
        int format;
        std::string make;
        int channels;
        bool sox_writes_the_pipe;  // else cat reads the file into it
    } rows[] = {
        {"8-bit mono WAV", "pipe8.wav", SB_FORMAT_WAV, "-D -r 11025 -b 8 -c 1", 1, true},
        {"16-bit stereo WAV", "pipe16.wav", SB_FORMAT_WAV, "-D -r 11025 -b 16 -c 2", 2, true},
        {"8-bit mono VOC", "pipe.voc", SB_FORMAT_VOC, "-D -r 11025 -b 8 -c 1", 1, false},
    };
    for (const Row& r : rows) {
        const std::string path = temp_dir() + "/" + r.file;
        make_tone(path, r.make);
        const Bytes expected = mono_bytes(run("sox '" + path + "' -t s16 -L -"), r.channels);
        ASSERT_GT(expected.size(), 3000u) << r.name;
        const std::string command = r.sox_writes_the_pipe
                                        ? "sox -n " + r.make + " -t wav -" + tone
                                        : "cat '" + path + "'";
        FILE* pipe = popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr) << command;
        const std::string from = "/proc/self/fd/" + std::to_string(fileno(pipe));
        sb_sample* sample;
        {
            HeapAudit heap;
            sample = sb_load_sample(from.c_str(), r.format);
            EXPECT_LE(heap.bytes_allocated(), 4 * expected.size() + 65536 + sizeof(sb_sample)) << r.name;
        }
        pclose(pipe);
        ASSERT_NE(sample, nullptr) << r.name << ": " << sb_digi_error;
        // The pad byte after an odd data chunk is a frame to the loader
        // when the data size says nothing.
        Bytes frames = frames_of(sample);
        if (r.sox_writes_the_pipe && expected.size() % 2 == 1 && frames.size() == expected.size() + 1) frames.pop_back();
        EXPECT_EQ(frames, signed_from_file(expected)) << r.name;
        sb_free_sample(sample);
    }
}

TEST(Sox, EncodingsOtherThanPcmAreRefused)
{
    sbsim::reset_machine();
    for (const char* make : {"-r 11025 -e a-law", "-r 11025 -e mu-law", "-r 11025 -e floating-point -b 32",
                             "-r 11025 -b 24", "-r 11025 -e ms-adpcm"}) {
        std::string path = temp_dir() + "/refused.wav";
        make_tone(path, make);
        std::strcpy(sb_digi_error, "untouched");
        EXPECT_EQ(sb_load_sample(path.c_str(), SB_FORMAT_WAV), nullptr) << make;
        EXPECT_STREQ(sb_digi_error, "Unsupported .WAV encoding!") << make;
    }
}

TEST(Sox, UnityMixGivesBackTheFileBytes)
{
    sbsim::reset_machine();
    std::string path = temp_dir() + "/unity.wav";
    make_tone(path, "-r 11025 -b 8 -c 1");
    Bytes decoded = run("sox '" + path + "' -t u8 -");
    sb_sample* sample = sb_load_sample(path.c_str(), SB_FORMAT_WAV);
    ASSERT_NE(sample, nullptr) << sb_digi_error;
    ASSERT_EQ(sb_digi_initialize(), 0);
    for (int stereo = 0; stereo < 2; ++stereo) {
        Bytes played;
        sb_mix_sample(sample);
        while (sb_numInMix > 0) {
            for (int i = 0; i < 96; ++i) sb_mixing_buffer[i] = 128;
            if (stereo) {
                sb_mix_stereo_samples();
                for (int j = 0; j < SB_BLOCK_FRAMES; ++j) {
                    ASSERT_EQ(sb_left_buffer[j], sb_right_buffer[j]);
                    played.push_back(uint8_t(sb_left_buffer[j]));
                }
            } else {
                sb_mix_mono_samples();
                for (int j = 0; j < SB_BLOCK_FRAMES; ++j) played.push_back(uint8_t(sb_mixing_buffer[j]));
            }
        }
        played.resize(decoded.size());  // the last block's tail is silence
        EXPECT_EQ(played, decoded) << (stereo ? "stereo" : "mono");
    }
    sb_free_sample(sample);
    std::free(sb_mixing_buffer);
    sb_mixing_buffer = sb_left_buffer = sb_right_buffer = nullptr;
}

}  // namespace
