// What the card's DAC played, kept in memory and written as 8-bit unsigned
// WAV files.  Consecutive outputs in the same format append to one run; a
// change of rate or channel count starts a new run.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "chips/card.h"
#include "sim.h"

namespace sbsim {

class CaptureStore {
public:
    void begin_format(const OutputFormat& format);
    void append(const uint8_t* bytes, std::size_t count);
    void clear();
    bool empty() const;
    // The latest run (the one being appended to).
    Capture latest() const;
    // The first run goes to `path`; run k (k >= 2) to the same name with
    // "-k" before the extension, so nothing played is lost.
    bool write_wav(const std::string& path, std::string& error) const;

private:
    struct Run {
        OutputFormat format;
        std::vector<uint8_t> bytes;
    };
    mutable std::mutex mutex_;
    std::vector<Run> runs_;
};

// The name of run `index` (0-based) of a capture written to `path`.
std::string capture_run_path(const std::string& path, std::size_t index);

}  // namespace sbsim
