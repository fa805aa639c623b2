// The render's sound file, written as it grows.
#pragma once

#include <sndfile.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace modplay {

// What a render writes, from the output's name: "-" is standard output;
// a name ending in .flac, .ogg or .oga, .aiff or .aif gets that format
// through libsndfile, any other name a WAV file.  With `raw`, the card's
// bytes alone, without a header.
enum class OutputFormat { wav, flac, ogg, aiff, raw };
OutputFormat output_format(const std::string& path, bool raw);

// Streams 8-bit unsigned frames into the render's file in chunks.  A WAV or
// AIFF file's header is brought up to date with every chunk, so that the
// file is whole at any moment: when the program is killed, or the disk
// fills up.  On standard output a WAV file's header is open-ended (its
// data size the one that says the length is not known), and set right at
// the end where standard output is a file.  FLAC and AIFF hold the bytes as they are (signed);
// Ogg Vorbis is lossy.
class WavWriter {
public:
    // The program ends with a message where the file cannot be made.
    WavWriter(const std::string& path, int rate, int channels, bool raw = false);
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
    bool write_plain(const uint8_t* bytes, std::size_t count);
    void open_plain(const std::string& path, int rate);

    int channels_;
    OutputFormat format_;
    SNDFILE* file_ = nullptr;
    std::FILE* plain_ = nullptr;  // standard output, or a raw file
    bool to_stdout_ = false, header_ = false;
    std::vector<uint8_t> buffer_;
    long long bytes_written_ = 0;
    std::string error_;
};

}  // namespace modplay
