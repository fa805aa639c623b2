// SBSIM_CAPTURE written as the card plays: each run (one format) in a WAV
// file of its own, named as CaptureStore::write_wav names them, whose header
// counts every frame the file holds whenever bytes reach it.  What is held
// back between writes (a few milliseconds of sound) is written, and the
// header brought up to date, when a fatal signal ends the program.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "chips/card.h"

namespace sbsim {

class CaptureFile {
public:
    CaptureFile() = default;
    ~CaptureFile();
    CaptureFile(const CaptureFile&) = delete;
    CaptureFile& operator=(const CaptureFile&) = delete;

    // Finishes the file being written and writes the next runs to `path`
    // (empty: nowhere).
    void set_path(const std::string& path);
    bool writing() const { return !path_.empty(); }

    // The consumer's thread (the one that drains what the card played).
    void begin_format(const OutputFormat& format);
    void append(const uint8_t* bytes, std::size_t count);

    // Writes what is held and finishes the file; false (and `error`) once a
    // write has failed, now or before.
    bool finish(std::string& error);

    // A write failed: why, or empty.  Said once on standard error by the
    // caller, as the error of a capture that cannot be written.
    const std::string& error() const { return error_; }

private:
    static constexpr std::size_t hold_bytes = 1 << 16;
    static constexpr std::chrono::milliseconds hold_time{50};

    bool open_run();
    // Writes what is held and the header's sizes; only write and pwrite, so
    // that a signal handler may call it.  False where a write failed.
    bool write_held();
    // The consumer's write_held: a failure is kept in error().
    void write_held_or_note();
    void close_run();
    // The consumer and a signal handler take turns at the file.
    void take_turn();
    static void write_held_at_signal();

    std::string path_;
    std::size_t run_index_ = 0;
    OutputFormat format_{};
    int fd_ = -1;
    uint64_t bytes_in_file_ = 0;  // sound bytes, after the header
    std::vector<uint8_t> held_;
    std::size_t held_count_ = 0;
    std::chrono::steady_clock::time_point last_write_{};
    std::atomic<bool> busy_{false};  // the consumer or a signal handler is at the file
    std::string error_;
};

}  // namespace sbsim
