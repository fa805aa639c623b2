// Files written by sox: every frame the loader keeps equals sox's own
// decoding of the same file, and a sample mixed alone at unity gives back
// the file's bytes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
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

TEST(Sox, LoadedFramesEqualSoxsDecoding)
{
    sbsim::reset_machine();
    // The loader keeps the data chunk's bytes as they stand: for 16-bit
    // stereo, the low and high bytes of left and right in turn, which is
    // sox's own signed 16-bit little-endian decoding of the file.
    struct Row {
        const char* name;
        const char* file;
        int format;
        std::string make;
        std::string decode;
    } rows[] = {
        {"8-bit mono WAV", "tone8.wav", SB_FORMAT_WAV, "-r 11025 -b 8 -c 1", "-t u8 -"},
        {"16-bit stereo WAV", "tone16.wav", SB_FORMAT_WAV, "-r 11025 -b 16 -c 2", "-t s16 -L -"},
        {"8-bit mono VOC", "tone.voc", SB_FORMAT_VOC, "-r 11025 -b 8 -c 1", "-t u8 -"},
    };
    for (const Row& r : rows) {
        std::string path = temp_dir() + "/" + r.file;
        make_tone(path, r.make);
        Bytes decoded = run("sox '" + path + "' " + r.decode);
        ASSERT_GT(decoded.size(), 3000u) << r.name;
        sb_sample* sample = sb_load_sample(path.c_str(), r.format);
        ASSERT_NE(sample, nullptr) << r.name << ": " << sb_digi_error;
        EXPECT_EQ(frames_of(sample), signed_from_file(decoded)) << r.name;
        sb_free_sample(sample);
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
