// A file that cannot seek: bytes written into a pipe by a thread while the
// code under test reads the other end through path().  The writer stops
// when the reader has gone (no SIGPIPE), so a loader may stop early.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

class PipeFeed {
public:
    // `bytes`, then `zeros` zero bytes, then the end of the file.
    explicit PipeFeed(std::vector<uint8_t> bytes, std::size_t zeros = 0)
        : bytes_(std::move(bytes)), zeros_(zeros), zero_(zeros > 0 ? 65536 : 0, 0)
    {
        if (pipe(ends_) != 0) ends_[0] = ends_[1] = -1;
        signal(SIGPIPE, SIG_IGN);
        writer_ = std::thread([this] { write_all(); });
    }
    ~PipeFeed()
    {
        if (ends_[0] >= 0) close(ends_[0]);
        writer_.join();
    }
    PipeFeed(const PipeFeed&) = delete;
    PipeFeed& operator=(const PipeFeed&) = delete;

    std::string path() const { return "/proc/self/fd/" + std::to_string(ends_[0]); }

private:
    bool put(const uint8_t* data, std::size_t size)
    {
        while (size > 0) {
            ssize_t n = write(ends_[1], data, size);
            if (n <= 0) return false;
            data += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    }
    void write_all()
    {
        if (ends_[1] < 0) return;
        bool going = put(bytes_.data(), bytes_.size());
        for (std::size_t left = zeros_; going && left > 0;) {
            const std::size_t piece = left < zero_.size() ? left : zero_.size();
            going = put(zero_.data(), piece);
            left -= piece;
        }
        close(ends_[1]);
    }

    std::vector<uint8_t> bytes_;
    std::size_t zeros_;
    std::vector<uint8_t> zero_;  // made here: the writer allocates nothing
    int ends_[2];
    std::thread writer_;
};
