// A program of its own that uses the installed library: it writes a short
// ramp as a raw sample file, plays it once on the stepped machine and checks
// that the card played exactly the file's bytes.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "platform.h"
#include "sb.h"
#include "sim.h"

namespace {

constexpr int frames = 100;
constexpr const char* sample_path = "ramp.raw";

// Unsigned bytes 129..228: no frame is silence (128).
std::vector<uint8_t> ramp() {
    std::vector<uint8_t> bytes;
    for (int i = 0; i < frames; ++i) bytes.push_back(static_cast<uint8_t>(129 + i));
    return bytes;
}

bool write_sample(const std::vector<uint8_t>& bytes) {
    std::FILE* file = std::fopen(sample_path, "wb");
    if (!file) return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && written;
}

// The first channel's frames from the first sounding one on.
std::vector<uint8_t> sounding_frames(const sbsim::Capture& capture) {
    std::vector<uint8_t> played;
    for (std::size_t i = 0; i + capture.channels <= capture.bytes.size(); i += capture.channels)
        if (!played.empty() || capture.bytes[i] != 128) played.push_back(capture.bytes[i]);
    return played;
}

}  // namespace

int main() {
    const std::vector<uint8_t> expected = ramp();
    if (!write_sample(expected)) {
        std::fprintf(stderr, "cannot write %s\n", sample_path);
        return 1;
    }
    sb_sample* sample = sb_load_sample(sample_path, SB_FORMAT_RAW);
    if (!sample) {
        std::fprintf(stderr, "sb_load_sample: %s\n", sb_digi_error);
        return 1;
    }

    sbsim::set_clock_mode(sbsim::ClockMode::stepped);
    sbsim::capture_to_memory(true);
    if (sb_install_driver(11025) != 0) {
        std::fprintf(stderr, "sb_install_driver: %s\n", sb_driver_error);
        return 1;
    }
    sb_mix_sample(sample);
    sbsim::step_blocks(2 + frames / SB_BLOCK_FRAMES + 2);
    sb_uninstall_driver();
    sb_free_sample(sample);

    std::vector<uint8_t> played = sounding_frames(sbsim::captured());
    if (played.size() < expected.size()) {
        std::fprintf(stderr, "the card played %zu sounding frames of %d\n", played.size(), frames);
        return 1;
    }
    played.resize(expected.size());
    if (played != expected) {
        std::fprintf(stderr, "the card did not play the sample's bytes\n");
        return 1;
    }
    std::printf("played %d frames as written\n", frames);
    return 0;
}
