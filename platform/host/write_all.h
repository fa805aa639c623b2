// Every byte to a file descriptor, through short writes and interrupted
// ones; only write(2), so that a signal handler may call it.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace sbsim {

inline bool write_all(int fd, const void* data, std::size_t count) {
    const char* bytes = static_cast<const char*>(data);
    while (count > 0) {
        const ssize_t written = ::write(fd, bytes, count);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        bytes += written;
        count -= static_cast<std::size_t>(written);
    }
    return true;
}

}  // namespace sbsim
