// The render's WAV file, written as it grows.
#pragma once

#include <sndfile.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace modplay {

// Streams 8-bit unsigned frames into a WAV file in chunks.  The header is
// brought up to date with every chunk, so that the file is whole at any
// moment: when the program is killed, or the disk fills up.
class WavWriter {
public:
    // The program ends with a message where the file cannot be made.
    WavWriter(const std::string& path, int rate, int channels);
    ~WavWriter() { close(); }
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;

    // False once a write has failed (error() says why); nothing more is written then.
    bool add(const uint8_t* bytes, std::size_t count);
    bool close();
    const std::string& error() const { return error_; }
    // Whole frames in the file.
    long long frames() const { return bytes_written_ / channels_; }

private:
    static constexpr std::size_t chunk_bytes = 1 << 20;
    bool flush();

    int channels_;
    SNDFILE* file_ = nullptr;
    std::vector<uint8_t> buffer_;
    long long bytes_written_ = 0;
    std::string error_;
};

}  // namespace modplay
