// An 8-bit unsigned PCM WAV file written as it grows.  The header is
// brought up to date after every write, so that the file is whole at any
// moment: when the program is killed, or the disk fills up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace sbsim {

// The header of an 8-bit unsigned PCM WAV file of `data_bytes` sound bytes.
constexpr std::size_t wav_header_bytes = 44;
void make_wav_header(uint8_t* header, int rate, int channels, uint32_t data_bytes);

class WavFile {
public:
    WavFile() = default;
    ~WavFile() { close(); }
    WavFile(const WavFile&) = delete;
    WavFile& operator=(const WavFile&) = delete;

    // False with the reason in `error` (the system's text) when the file
    // cannot be made.
    bool open(const std::string& path, int rate, int channels, std::string& error);
    // Appends the bytes: false, with the reason, when not all of them went.
    bool write(const uint8_t* bytes, std::size_t count, std::string& error);
    // False when the file could not be finished.
    bool close();
    long long bytes_written() const { return data_bytes_; }

private:
    bool write_header();

    int fd_ = -1;
    int rate_ = 0;
    int channels_ = 1;
    long long data_bytes_ = 0;
};

}  // namespace sbsim
