// The render's sound file, written as it grows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "host/wav_file.h"
#include "sb.h"
#include "sndfile_library.h"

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
// the end where standard output is a file.  FLAC and AIFF hold the bytes as
// they are (signed); Ogg Vorbis is lossy.  A WAV file is written by the
// machine's own writer; libsndfile is loaded only for the other formats.
class WavWriter {
public:
    // The program ends with a message where the file cannot be made.
    WavWriter(const std::string& path, int rate, int channels, bool raw = false);
    ~WavWriter() { close(); }
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;

    // False once a write has failed (error() says why); nothing more is written then.
    // A block at a time: a copy into the chunk, which goes out when full.
    bool add(const uint8_t* bytes, std::size_t count) {
        if (count > chunk_bytes - used_) return add_across(bytes, count);
        if (count == stereo_block_bytes)  // the usual block, copied without a call
            std::memcpy(buffer_.get() + used_, bytes, stereo_block_bytes);
        else
            std::memcpy(buffer_.get() + used_, bytes, count);
        used_ += count;
        return error_.empty();
    }
    bool close();
    const std::string& error() const { return error_; }
    // Whole frames in the file.
    long long frames() const { return bytes_written_ / channels_; }

private:
    static constexpr std::size_t chunk_bytes = 1 << 20;
    static constexpr std::size_t stereo_block_bytes = 2 * SB_BLOCK_FRAMES;
    bool add_across(const uint8_t* bytes, std::size_t count);
    bool flush();
    bool write_plain(const uint8_t* bytes, std::size_t count);
    void open_plain(const std::string& path, int rate);
    void open_sound_file(const std::string& path, int rate);
    void write_sound_file(const uint8_t* bytes, std::size_t count);

    int channels_;
    OutputFormat format_;
    sbsim::WavFile wav_;  // a WAV file
    bool wav_open_ = false;
    const sndfile::Library* sf_ = nullptr;  // FLAC, Ogg, AIFF
    SNDFILE* file_ = nullptr;
    std::FILE* plain_ = nullptr;  // standard output, or a raw file
    bool to_stdout_ = false, header_ = false;
    std::unique_ptr<uint8_t[]> buffer_{new uint8_t[chunk_bytes]};
    std::size_t used_ = 0;
    long long bytes_written_ = 0;
    std::string error_;
};

}  // namespace modplay
