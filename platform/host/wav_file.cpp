/*
 * Writes 8-bit PCM sound to a file whose header is rewritten in place as the data grows. open
 * truncates the file and puts down a header for no data; each write appends at an offset worked
 * out from data_bytes_, then has write_header store the new sizes at offset 0. Failures travel
 * through errno, which system_error turns into text, so errno has to be saved or read before
 * another call can change it.
 */
#include "wav_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace sbsim {

namespace {

constexpr std::size_t header_bytes = wav_header_bytes;
// The largest data chunk whose RIFF size still fits its 32 bits.
constexpr long long largest_data = 0xFFFFFFFFll - (header_bytes - 8);

void put32(uint8_t* at, uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

void put16(uint8_t* at, uint16_t value) {
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}

// A short write can fail without setting errno; the writing calls clear it first, so that case
// reads as EIO and not as some older error.
std::string system_error() { return std::strerror(errno ? errno : EIO); }

}  // namespace

bool WavFile::open(const std::string& path, int rate, int channels, std::string& error) {
    close();
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0) {
        error = system_error();
        return false;
    }
    rate_ = rate;
    channels_ = channels;
    data_bytes_ = 0;
    if (write_header()) return true;
    // The text is taken before close, which may overwrite errno.
    error = system_error();
    close();
    return false;
}

void make_wav_header(uint8_t* header, int rate, int channels, uint32_t data_bytes) {
    std::memcpy(header, "RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: 1000 sound bytes give 36 + 1000 = 1036.
    put32(header + 4, static_cast<uint32_t>(wav_header_bytes - 8) + data_bytes);
    std::memcpy(header + 8, "WAVEfmt ", 8);
    put32(header + 16, 16);                                      // the format chunk's size
    put16(header + 20, 1);                                       // PCM
    put16(header + 22, static_cast<uint16_t>(channels));
    put32(header + 24, static_cast<uint32_t>(rate));
    put32(header + 28, static_cast<uint32_t>(rate * channels));  // bytes a second
    put16(header + 32, static_cast<uint16_t>(channels));         // bytes a frame
    put16(header + 34, 8);                                       // bits a sample
    std::memcpy(header + 36, "data", 4);
    put32(header + 40, data_bytes);
}

// The data size is held at 4294967259 (0xFFFFFFFF - 36); past that the file still grows, but the
// sizes in its header stay put instead of wrapping.
bool WavFile::write_header() {
    uint8_t header[header_bytes];
    make_wav_header(header, rate_, channels_,
                    static_cast<uint32_t>(data_bytes_ < largest_data ? data_bytes_ : largest_data));
    errno = 0;
    return pwrite(fd_, header, header_bytes, 0) == static_cast<ssize_t>(header_bytes);
}

bool WavFile::write(const uint8_t* bytes, std::size_t count, std::string& error) {
    std::size_t done = 0;
    while (done < count) {
        errno = 0;
        // The explicit offset makes the header rewrites harmless to appending, and moves on with
        // data_bytes_ after a short write.
        const ssize_t wrote =
            pwrite(fd_, bytes + done, count - done, static_cast<off_t>(header_bytes + data_bytes_));
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) break;
        done += static_cast<std::size_t>(wrote);
        data_bytes_ += wrote;
    }
    // write_header clears errno, so the data's own error is kept aside and wins when the data fell
    // short. The header is written even then, to cover the bytes that did land.
    const int write_errno = errno;
    const bool header_written = write_header();
    errno = done < count ? write_errno : errno;
    if (done == count && header_written) return true;
    error = system_error();
    return false;
}

bool WavFile::close() {
    if (fd_ < 0) return true;
    const bool closed = ::close(fd_) == 0;
    // Forgotten even when ::close fails, so that the destructor does not close the same number
    // again.
    fd_ = -1;
    return closed;
}

}  // namespace sbsim
