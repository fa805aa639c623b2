#include "wav_writer.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <vector>

#include "options.h"

namespace modplay {

namespace {

bool ends_with(const std::string& text, const char* ending) {
    const std::size_t n = std::strlen(ending);
    if (text.size() < n) return false;
    return std::equal(text.end() - n, text.end(), ending,
                      [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

int sndfile_format(OutputFormat format) {
    switch (format) {
    case OutputFormat::flac: return SF_FORMAT_FLAC | SF_FORMAT_PCM_S8;
    case OutputFormat::ogg: return SF_FORMAT_OGG | SF_FORMAT_VORBIS;
    case OutputFormat::aiff: return SF_FORMAT_AIFF | SF_FORMAT_PCM_S8;
    default: return SF_FORMAT_WAV | SF_FORMAT_PCM_U8;
    }
}

// The data size that tells a reader the length is not known: the reader
// reads to the end of the stream.
constexpr uint32_t unknown_size = 0x7FFFF000;

}  // namespace

OutputFormat output_format(const std::string& path, bool raw) {
    if (raw) return OutputFormat::raw;
    if (ends_with(path, ".flac")) return OutputFormat::flac;
    if (ends_with(path, ".ogg") || ends_with(path, ".oga")) return OutputFormat::ogg;
    if (ends_with(path, ".aiff") || ends_with(path, ".aif")) return OutputFormat::aiff;
    return OutputFormat::wav;
}

WavWriter::WavWriter(const std::string& path, int rate, int channels, bool raw)
    : channels_(channels), format_(output_format(path, raw)) {
    // A file size limit (ulimit -f) then fails the write instead of ending
    // the program before the header counts what was written.
    std::signal(SIGXFSZ, SIG_IGN);
    if (path == "-" || format_ == OutputFormat::raw) {
        open_plain(path, rate);
    } else if (format_ == OutputFormat::wav) {
        std::string why;
        if (!wav_.open(path, rate, channels, why)) fail("cannot write " + path + ": " + why);
        wav_open_ = true;
    } else {
        open_sound_file(path, rate);
    }
}

void WavWriter::open_sound_file(const std::string& path, int rate) {
    std::string why;
    sf_ = sndfile::library(why);
    if (!sf_) fail("cannot write " + path + ": " + why);
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels_;
    info.format = sndfile_format(format_);
    errno = 0;
    file_ = sf_->open(path.c_str(), SFM_WRITE, &info);
    // The system's reason where there is one, not the sound file library's
    // wording of it.
    if (!file_) fail("cannot write " + path + ": " + (errno ? std::strerror(errno) : sf_->strerror(nullptr)));
    if (format_ == OutputFormat::aiff) sf_->command(file_, SFC_SET_UPDATE_HEADER_AUTO, nullptr, SF_TRUE);
}

void WavWriter::open_plain(const std::string& path, int rate) {
    to_stdout_ = path == "-";
    if (to_stdout_) {
        plain_ = stdout;
    } else {
        plain_ = std::fopen(path.c_str(), "wb");
        if (!plain_) fail("cannot write " + path + ": " + std::strerror(errno));
    }
    if (format_ == OutputFormat::raw) return;
    header_ = true;
    uint8_t header[sbsim::wav_header_bytes];
    sbsim::make_wav_header(header, rate, channels_, unknown_size);
    if (std::fwrite(header, 1, sizeof header, plain_) != sizeof header) error_ = std::strerror(errno);
}

// Fills the chunk, writes it, and goes on with the rest.  After a failed
// write nothing more is kept.
bool WavWriter::add_across(const uint8_t* bytes, std::size_t count) {
    while (count > 0 && error_.empty()) {
        const std::size_t part = std::min(count, chunk_bytes - used_);
        std::memcpy(buffer_.get() + used_, bytes, part);
        used_ += part;
        bytes += part;
        count -= part;
        if (used_ == chunk_bytes) flush();
    }
    return error_.empty();
}

bool WavWriter::close() {
    if (!wav_open_ && !file_ && !plain_) return error_.empty();
    flush();
    if (wav_open_) {
        if (!wav_.close() && error_.empty()) error_ = "cannot finish the file";
        wav_open_ = false;
        return error_.empty();
    }
    if (file_) {
        if (sf_->close(file_) != 0 && error_.empty()) error_ = "cannot finish the file";
        file_ = nullptr;
        return error_.empty();
    }
    // Where standard output is a file, its header gets the sizes after all.
    if (header_ && error_.empty() && std::fflush(plain_) == 0 &&
        lseek(fileno(plain_), 0, SEEK_CUR) == static_cast<off_t>(sbsim::wav_header_bytes + bytes_written_) &&
        bytes_written_ <= 0xFFFFFFFFll - 36 - 1) {
        uint8_t header[sbsim::wav_header_bytes];
        sbsim::make_wav_header(header, 0, channels_, static_cast<uint32_t>(bytes_written_));
        // The sizes only: RIFF's at 4, data's at 40.
        if (pwrite(fileno(plain_), header + 4, 4, 4) != 4 || pwrite(fileno(plain_), header + 40, 4, 40) != 4)
            error_ = std::strerror(errno);
    }
    if ((to_stdout_ ? std::fflush(plain_) : std::fclose(plain_)) != 0 && error_.empty()) error_ = std::strerror(errno);
    plain_ = nullptr;
    return error_.empty();
}

bool WavWriter::write_plain(const uint8_t* bytes, std::size_t count) {
    errno = 0;
    const std::size_t written = std::fwrite(bytes, 1, count, plain_);
    bytes_written_ += static_cast<long long>(written);
    if (written != count || std::fflush(plain_) != 0) {
        error_ = errno ? std::strerror(errno) : "the write failed";
        return false;
    }
    return true;
}

void WavWriter::write_sound_file(const uint8_t* bytes, std::size_t count) {
    // The card's unsigned bytes as the library's 16-bit samples, which it
    // writes back as signed 8-bit ones exactly.
    std::vector<short> samples(count);
    for (std::size_t i = 0; i < count; ++i) samples[i] = static_cast<short>((bytes[i] - 128) * 256);
    errno = 0;
    const auto wanted = static_cast<sf_count_t>(count);
    const sf_count_t written = sf_->write_short(file_, samples.data(), wanted);
    if (written > 0) bytes_written_ += written;
    if (written != wanted) {
        error_ = errno ? std::strerror(errno) : sf_->strerror(file_);
        sf_->command(file_, SFC_UPDATE_HEADER_NOW, nullptr, 0);  // it counts what did get written
    }
}

// A WAV file's header counts what did get written, also after a failed write.
bool WavWriter::flush() {
    if (used_ == 0 || !error_.empty()) return error_.empty();
    if (plain_) {
        write_plain(buffer_.get(), used_);
    } else if (wav_open_) {
        wav_.write(buffer_.get(), used_, error_);
        bytes_written_ = wav_.bytes_written();
    } else {
        write_sound_file(buffer_.get(), used_);
    }
    used_ = 0;
    return error_.empty();
}

}  // namespace modplay
