/*
 * Hands fuzz drivers their input as a path and puts the simulated machine in a known state before
 * a run. System call failures here end in broken, whose abort libFuzzer sees as a crash.
 */
#include "fuzz_support.h"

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
    // Drops the previous input's tail: 10 bytes written over 100 would otherwise leave 90 stale
    // ones.
    if (ftruncate(fd, 0) != 0) broken("ftruncate");
    size_t done = 0;
    while (done < size) {
        ssize_t n = pwrite(fd, data + done, size - done, static_cast<off_t>(done));
        if (n <= 0) broken("pwrite");
        done += static_cast<size_t>(n);
    }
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
    // Proves a terminator lies within room, so strcmp cannot read past the buffer.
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
