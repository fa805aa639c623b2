/*
 * Gives each fuzz input a path that loaders can open, sets the simulated machine to a known start
 * and aborts on a broken rule. Both path functions keep their descriptor and path text in statics,
 * so the next call of the same function replaces what its earlier path led to. Failed system calls
 * end in broken(), except a refused pipe size, which gives null.
 */
#include "fuzz_support.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace fuzz {

const char* input_file(const uint8_t* data, size_t size)
{
    static int fd = -1;
    static char path[64];
    if (fd < 0) {
        fd = memfd_create("sb_fuzz_input", 0);
        if (fd < 0) broken("memfd_create");
        snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    }
    // Emptied first, or a shorter input would keep the tail of a longer one before it.
    if (ftruncate(fd, 0) != 0) broken("ftruncate");
    size_t done = 0;
    while (done < size) {
        ssize_t n = pwrite(fd, data + done, size - done, static_cast<off_t>(done));
        if (n <= 0) broken("pwrite");
        done += static_cast<size_t>(n);
    }
    return path;
}

const char* input_pipe(const uint8_t* data, size_t size)
{
    static int reading = -1;
    static char path[64];
    int ends[2];
    if (reading >= 0) close(reading);
    reading = -1;
    if (pipe(ends) != 0) broken("pipe");
    // All bytes are written before anyone reads, so a pipe too small would block write() for good;
    // 65536 is the usual Linux capacity.
    if (size > 65536 && fcntl(ends[1], F_SETPIPE_SZ, static_cast<int>(size)) < static_cast<int>(size)) {
        close(ends[0]);
        close(ends[1]);
        return nullptr;
    }
    size_t done = 0;
    while (done < size) {
        ssize_t n = write(ends[1], data + done, size - done);
        if (n <= 0) broken("write to the pipe");
        done += static_cast<size_t>(n);
    }
    // With no writer left, the reader meets end of file after the last byte instead of waiting.
    close(ends[1]);
    reading = ends[0];
    snprintf(path, sizeof path, "/proc/self/fd/%d", reading);
    return path;
}

void quiet_machine(const sbsim::CardConfig& card)
{
    setenv("SBSIM_AUDIO", "null", 1);
    setenv("SBSIM_SCREEN", "off", 1);
    sbsim::reset_machine(card);
    sbsim::set_clock_mode(sbsim::ClockMode::stepped);
}

bool is_one_of(const char* text, size_t room, const char* const* known)
{
    // strcmp may run only once a terminator is known to lie within `room`.
    if (memchr(text, 0, room) == nullptr) return false;
    for (; *known; ++known)
        if (strcmp(text, *known) == 0) return true;
    return false;
}

void broken(const char* rule)
{
    fprintf(stderr, "fuzz rule broken: %s\n", rule);
    abort();
}

}  // namespace fuzz
