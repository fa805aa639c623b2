// Helpers for the sample tests: a private temp directory, sound files built
// from named fields, a heap audit for the library's allocations, and the
// fresh stepped machine every suite starts from.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fresh_machine.h"
#include "heap_audit.h"
#include "sb.h"
#include "sim.h"
#include "sound_files.h"

namespace digitest {

using soundfiles::Bytes;

// A directory of its own for each test process, removed at exit.
std::string temp_dir();
// Writes `bytes` to a new file in temp_dir() and returns its path.
std::string write_file(const std::string& name, const Bytes& bytes);

// Files built from named fields, shared with the other tests.
using soundfiles::chunk;
using soundfiles::put16;
using soundfiles::put32;
using soundfiles::put_text;
using soundfiles::ramp;
using soundfiles::Voc;
using soundfiles::VocBlock;
using soundfiles::Wav;

// The frames of a loaded sample, as unsigned bytes.
Bytes frames_of(const sb_sample* sample);
// File bytes as the loader keeps them: moved to signed by adding 128.
Bytes signed_from_file(const Bytes& file_bytes);

// Heap audit of every malloc, calloc and free made by the library.
using heapaudit::HeapAudit;

using machinetest::fresh_machine;

}  // namespace digitest
