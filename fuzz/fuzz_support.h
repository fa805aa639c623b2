// Shared by the fuzz drivers: the input bytes as a file the loaders can
// open, a quiet stepped machine, and a hard stop for a broken rule.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sb.h"
#include "sim.h"

namespace fuzz {

// Writes the input into one in-memory file per process and returns a path
// to it (/proc/self/fd/N); the same file is rewritten for every input.
const char* input_file(const uint8_t* data, size_t size);

// The input as a pipe that holds all of it, its writing end closed, and a
// path to its reading end: a file that cannot seek.  Null when the input is
// larger than a pipe can be made to hold.  The pipe of the call before is
// closed.
const char* input_pipe(const uint8_t* data, size_t size);

// A power-on machine in stepped mode, no audio, no terminal screen.
void quiet_machine(const sbsim::CardConfig& card = sbsim::CardConfig{});

// True when `text` is a terminated string found in `known`.
bool is_one_of(const char* text, size_t room, const char* const* known);

// Stops the run with a message; libFuzzer keeps the input.
[[noreturn]] void broken(const char* rule);

}  // namespace fuzz

#define FUZZ_CHECK(condition) \
    do {                      \
        if (!(condition)) ::fuzz::broken(#condition); \
    } while (0)
