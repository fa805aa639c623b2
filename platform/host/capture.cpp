/*
 * Keeps the card's sound in memory as a list of runs and writes it out as WAV files on request. A
 * format opens a run, appended bytes go to the last run, and writing turns the runs that hold
 * bytes into numbered files. One mutex guards the list, so an append waits while files are being
 * written.
 */
#include "capture.h"

#include "wav_file.h"

namespace sbsim {

namespace {

bool write_run(const std::string& path, const OutputFormat& format, const std::vector<uint8_t>& bytes,
               std::string& error) {
    WavFile file;
    std::string why;
    if (!file.open(path, format.rate(), format.channels, why)) {
        error = "cannot write capture " + path + ": " + why;
        return false;
    }
    // Whole frames only: a stereo output reset between its two bytes leaves
    // one byte that no frame can hold.
    std::size_t usable = bytes.size() - bytes.size() % static_cast<std::size_t>(format.channels);
    // The first failure is the one reported. The file is closed even after a failed write, but a
    // failing close sets the error only if the write went well.
    bool ok = file.write(bytes.data(), usable, why);
    if (!ok) error = "cannot write capture " + path + ": " + why;
    if (!file.close() && ok) {
        error = "cannot write capture " + path;
        ok = false;
    }
    return ok;
}

}  // namespace

// Index 1 turns "out.wav" into "out-2.wav". In "a.b/out" the dot belongs to the directory, so the
// suffix goes at the end: "a.b/out-2".
std::string capture_run_path(const std::string& path, std::size_t index) {
    if (index == 0) return path;
    std::size_t slash = path.find_last_of('/');
    std::size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) dot = path.size();
    return path.substr(0, dot) + "-" + std::to_string(index + 1) + path.substr(dot);
}

void CaptureStore::begin_format(const OutputFormat& format) {
    std::lock_guard lock(mutex_);
    if (!runs_.empty() && runs_.back().format == format) return;
    // A run without bytes takes the new format, so changes of format with no sound between them
    // leave no empty runs.
    if (!runs_.empty() && runs_.back().bytes.empty()) {
        runs_.back().format = format;
        return;
    }
    runs_.push_back(Run{format, {}});
}

void CaptureStore::append(const uint8_t* bytes, std::size_t count) {
    std::lock_guard lock(mutex_);
    if (runs_.empty()) return;  // bytes always follow a format
    runs_.back().bytes.insert(runs_.back().bytes.end(), bytes, bytes + count);
}

void CaptureStore::clear() {
    std::lock_guard lock(mutex_);
    runs_.clear();
}

bool CaptureStore::empty() const {
    std::lock_guard lock(mutex_);
    for (const Run& run : runs_)
        if (!run.bytes.empty()) return false;
    return true;
}

Capture CaptureStore::latest() const {
    std::lock_guard lock(mutex_);
    Capture capture;
    if (runs_.empty()) return capture;
    capture.bytes = runs_.back().bytes;
    capture.channels = runs_.back().format.channels;
    capture.rate = runs_.back().format.rate();
    return capture;
}

bool CaptureStore::write_wav(const std::string& path, std::string& error) const {
    std::lock_guard lock(mutex_);
    std::size_t index = 0;
    bool any = false;
    for (const Run& run : runs_) {
        if (run.bytes.empty()) continue;
        any = true;
        // The index advances only for runs with bytes, so file numbers have no gaps.
        if (!write_run(capture_run_path(path, index++), run.format, run.bytes, error)) return false;
    }
    if (!any) {
        error = "nothing was captured: the card has not played";
        return false;
    }
    return true;
}

}  // namespace sbsim
