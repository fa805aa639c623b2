/*
 * Streams the card's sound to WAV files while it plays, one file per run. Bytes gather in a buffer
 * that goes to disk when it is full or the hold time has passed, and each such write also renews
 * the header, so the file on disk matches the sound written so far. The busy flag keeps the normal
 * path and the fatal-signal path from writing at once. The first error is kept and stops further
 * writing until a new path is set.
 */
#include "capture_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "capture.h"
#include "fatal_signals.h"
#include "wav_file.h"
#include "write_all.h"

namespace sbsim {

namespace {

constexpr int header_bytes = wav_header_bytes;

// The file a fatal signal finishes: one at a time, the one last opened.
std::atomic<CaptureFile*> finished_at_signal{nullptr};

}  // namespace

CaptureFile::~CaptureFile() {
    std::string ignored;
    finish(ignored);
}

void CaptureFile::set_path(const std::string& path) {
    close_run();
    path_ = path;
    run_index_ = 0;
    error_.clear();
}

void CaptureFile::begin_format(const OutputFormat& format) {
    if (format == format_) return;
    // A new run where the last one holds sound; else the format is replaced.
    if (fd_ >= 0 && (bytes_in_file_ > 0 || held_count_ > 0)) {
        // The run closes before the format changes, because closing rewrites the header from the
        // current format.
        close_run();
        ++run_index_;
    }
    format_ = format;
}

void CaptureFile::append(const uint8_t* bytes, std::size_t count) {
    if (path_.empty() || !error_.empty() || count == 0) return;
    // The file is created at the first sound, so a format that plays nothing leaves no file.
    if (fd_ < 0 && !open_run()) return;
    take_turn();
    while (count > 0) {
        const std::size_t taken = std::min(count, held_.size() - held_count_);
        std::memcpy(held_.data() + held_count_, bytes, taken);
        held_count_ += taken;
        bytes += taken;
        count -= taken;
        if (held_count_ == held_.size()) write_held_or_note();
    }
    const auto now = std::chrono::steady_clock::now();
    if (now - last_write_ >= hold_time) {
        write_held_or_note();
        last_write_ = now;
    }
    busy_.store(false);
}

void CaptureFile::take_turn() {
    while (busy_.exchange(true)) {
    }
}

bool CaptureFile::finish(std::string& error) {
    close_run();
    error = error_;
    return error_.empty();
}

bool CaptureFile::open_run() {
    const std::string path = capture_run_path(path_, run_index_);
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0) {
        error_ = "cannot write capture " + path + ": " + std::strerror(errno);
        return false;
    }
    held_.resize(hold_bytes);
    held_count_ = 0;
    bytes_in_file_ = 0;
    uint8_t header[header_bytes];
    // A header for zero bytes reserves the space; the sound follows it and later headers overwrite
    // it in place.
    make_wav_header(header, format_.rate(), format_.channels, 0);
    if (!write_all(fd_, header, sizeof header)) {
        error_ = "cannot write capture " + path + ": " + std::strerror(errno);
        ::close(fd_);
        fd_ = -1;
        return false;
    }
    last_write_ = std::chrono::steady_clock::now();
    static bool registered = false;
    if (!registered) restore_on_fatal_signal(write_held_at_signal);
    registered = true;
    // Published last, once the descriptor, buffer and counts are ready for a signal to use.
    finished_at_signal.store(this);
    return true;
}

bool CaptureFile::write_held() {
    if (fd_ < 0 || !error_.empty()) return true;
    bool ok = write_all(fd_, held_.data(), held_count_);
    if (ok) bytes_in_file_ += held_count_;
    // Emptied even when the write failed: those bytes are not tried again.
    held_count_ = 0;
    // Whole frames only: a stereo output reset between its two bytes leaves
    // one byte that no frame holds.
    const uint64_t counted = bytes_in_file_ - bytes_in_file_ % static_cast<uint64_t>(format_.channels);
    uint8_t header[header_bytes];
    make_wav_header(header, format_.rate(), format_.channels,
                    static_cast<uint32_t>(std::min<uint64_t>(counted, UINT32_MAX - 36)));
    // Writing at offset 0 with pwrite leaves the file position at the end, where the next sound
    // goes.
    return ::pwrite(fd_, header, sizeof header, 0) == static_cast<ssize_t>(sizeof header) && ok;
}

void CaptureFile::write_held_or_note() {
    if (!write_held() && error_.empty())
        error_ = "cannot write capture " + capture_run_path(path_, run_index_) + ": " + std::strerror(errno);
}

void CaptureFile::close_run() {
    if (fd_ < 0) return;
    // Withdrawn first so that a later signal finds no file; taking the turn then waits for a
    // handler already writing on another thread.
    finished_at_signal.store(nullptr);
    take_turn();
    write_held_or_note();
    ::close(fd_);
    fd_ = -1;
    busy_.store(false);
}

void CaptureFile::write_held_at_signal() {
    CaptureFile* file = finished_at_signal.load();
    // Gives up instead of waiting: the signal may have interrupted the very thread that holds the
    // turn, which could then never release it.
    if (!file || file->busy_.exchange(true)) return;  // the consumer is in the middle of a write
    file->write_held();
    file->busy_.store(false);
}

}  // namespace sbsim
