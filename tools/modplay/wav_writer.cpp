#include "wav_writer.h"

#include <cerrno>
#include <csignal>
#include <cstring>

#include "options.h"

namespace modplay {

WavWriter::WavWriter(const std::string& path, int rate, int channels) : channels_(channels) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_U8;
    errno = 0;
    file_ = sf_open(path.c_str(), SFM_WRITE, &info);
    // The system's reason where there is one, not the sound file library's
    // wording of it.
    if (!file_) fail("cannot write " + path + ": " + (errno ? std::strerror(errno) : sf_strerror(nullptr)));
    sf_command(file_, SFC_SET_UPDATE_HEADER_AUTO, nullptr, SF_TRUE);
    // A file size limit (ulimit -f) then fails the write instead of ending
    // the program before the header counts what was written.
    std::signal(SIGXFSZ, SIG_IGN);
    buffer_.reserve(chunk_bytes);
}

bool WavWriter::add(const uint8_t* bytes, std::size_t count) {
    if (!error_.empty()) return false;
    buffer_.insert(buffer_.end(), bytes, bytes + count);
    return buffer_.size() < chunk_bytes || flush();
}

bool WavWriter::close() {
    if (!file_) return error_.empty();
    flush();
    if (sf_close(file_) != 0 && error_.empty()) error_ = "cannot finish the file";
    file_ = nullptr;
    return error_.empty();
}

bool WavWriter::flush() {
    if (buffer_.empty() || !error_.empty()) return error_.empty();
    const auto count = static_cast<sf_count_t>(buffer_.size());
    errno = 0;
    const sf_count_t written = sf_write_raw(file_, buffer_.data(), count);
    if (written > 0) bytes_written_ += written;
    if (written != count) {
        error_ = errno ? std::strerror(errno) : sf_strerror(file_);
        sf_command(file_, SFC_UPDATE_HEADER_NOW, nullptr, 0);  // it counts what did get written
    }
    buffer_.clear();
    return error_.empty();
}

}  // namespace modplay
