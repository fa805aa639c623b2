#include "wav_writer.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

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

void put_le(std::vector<uint8_t>& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// The data size that tells a reader the length is not known: the reader
// reads to the end of the stream.
constexpr uint32_t unknown_size = 0x7FFFF000;

// A WAV header of 8-bit PCM whose data size is `data_bytes`.
std::vector<uint8_t> wav_header(int rate, int channels, uint32_t data_bytes) {
    std::vector<uint8_t> h;
    const uint32_t riff = data_bytes + 36;
    h.insert(h.end(), {'R', 'I', 'F', 'F'});
    put_le(h, riff, 4);
    h.insert(h.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put_le(h, 16, 4);
    put_le(h, 1, 2);  // PCM
    put_le(h, static_cast<uint32_t>(channels), 2);
    put_le(h, static_cast<uint32_t>(rate), 4);
    put_le(h, static_cast<uint32_t>(rate * channels), 4);  // bytes a second
    put_le(h, static_cast<uint32_t>(channels), 2);         // bytes a frame
    put_le(h, 8, 2);
    h.insert(h.end(), {'d', 'a', 't', 'a'});
    put_le(h, data_bytes, 4);
    return h;
}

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
    buffer_.reserve(chunk_bytes);
    if (path == "-" || format_ == OutputFormat::raw) {
        open_plain(path, rate);
        return;
    }
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = sndfile_format(format_);
    errno = 0;
    file_ = sf_open(path.c_str(), SFM_WRITE, &info);
    // The system's reason where there is one, not the sound file library's
    // wording of it.
    if (!file_) fail("cannot write " + path + ": " + (errno ? std::strerror(errno) : sf_strerror(nullptr)));
    if (format_ == OutputFormat::wav || format_ == OutputFormat::aiff)
        sf_command(file_, SFC_SET_UPDATE_HEADER_AUTO, nullptr, SF_TRUE);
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
    const std::vector<uint8_t> header = wav_header(rate, channels_, unknown_size);
    if (std::fwrite(header.data(), 1, header.size(), plain_) != header.size())
        error_ = std::strerror(errno);
}

bool WavWriter::add(const uint8_t* bytes, std::size_t count) {
    if (!error_.empty()) return false;
    buffer_.insert(buffer_.end(), bytes, bytes + count);
    return buffer_.size() < chunk_bytes || flush();
}

bool WavWriter::close() {
    if (!file_ && !plain_) return error_.empty();
    flush();
    if (file_) {
        if (sf_close(file_) != 0 && error_.empty()) error_ = "cannot finish the file";
        file_ = nullptr;
        return error_.empty();
    }
    // Where standard output is a file, its header gets the sizes after all.
    if (header_ && error_.empty() && std::fflush(plain_) == 0 &&
        lseek(fileno(plain_), 0, SEEK_CUR) == static_cast<off_t>(44 + bytes_written_) &&
        bytes_written_ <= 0xFFFFFFFFll - 36 - 1) {
        const std::vector<uint8_t> header = wav_header(0, channels_, static_cast<uint32_t>(bytes_written_));
        // The sizes only: RIFF's at 4, data's at 40.
        if (pwrite(fileno(plain_), header.data() + 4, 4, 4) != 4 || pwrite(fileno(plain_), header.data() + 40, 4, 40) != 4)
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

bool WavWriter::flush() {
    if (buffer_.empty() || !error_.empty()) return error_.empty();
    if (plain_) {
        write_plain(buffer_.data(), buffer_.size());
        buffer_.clear();
        return error_.empty();
    }
    const auto count = static_cast<sf_count_t>(buffer_.size());
    errno = 0;
    sf_count_t written = 0;
    if (format_ == OutputFormat::wav) {
        written = sf_write_raw(file_, buffer_.data(), count);
    } else {
        // The card's unsigned bytes as the library's 16-bit samples, which
        // it writes back as signed 8-bit ones exactly.
        std::vector<short> samples(buffer_.size());
        for (std::size_t i = 0; i < buffer_.size(); ++i) samples[i] = static_cast<short>((buffer_[i] - 128) * 256);
        written = sf_write_short(file_, samples.data(), count);
    }
    if (written > 0) bytes_written_ += written;
    if (written != count) {
        error_ = errno ? std::strerror(errno) : sf_strerror(file_);
        sf_command(file_, SFC_UPDATE_HEADER_NOW, nullptr, 0);  // it counts what did get written
    }
    buffer_.clear();
    return error_.empty();
}

}  // namespace modplay
