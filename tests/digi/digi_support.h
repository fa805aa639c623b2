// Helpers for the sample tests: a private temp directory, sound files built
// from named fields, a heap audit for the library's allocations, and a
// fresh stepped machine.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "heap_audit.h"
#include "sb.h"
#include "sim.h"

namespace digitest {

using Bytes = std::vector<uint8_t>;

// A directory of its own for each test process, removed at exit.
std::string temp_dir();
// Writes `bytes` to a new file in temp_dir() and returns its path.
std::string write_file(const std::string& name, const Bytes& bytes);

void put16(Bytes& out, uint32_t value);
void put32(Bytes& out, uint32_t value);
void put_text(Bytes& out, const char* text);

// A RIFF WAVE file: header, format chunk, any chunks, data chunk.
struct WavFile {
    const char* riff = "RIFF";
    const char* form = "WAVE";
    uint32_t format_size = 16;     // the format chunk's size field
    uint32_t format_bytes = 16;    // bytes of format body actually written
    int tag = 1;                   // 1 PCM, 3 float, 6 A-law, 0xFFFE extensible
    int channels = 1;
    int bits = 8;
    Bytes extra_chunk;             // whole chunks written between format and data
    uint32_t data_size = 0;        // the data chunk's size field
    Bytes frames;                  // bytes written after the data header
};
Bytes build(const WavFile& wav);
// A chunk with its identifier, size and body, padded to an even length.
Bytes chunk(const char* id, const Bytes& body);

// One block of a VOC file's block list.
struct VocBlock {
    int type = 1;
    Bytes body;                    // for type 1 without its two leading bytes
    int pack = 0;                  // type 1 only
    long length_field = -1;        // -1: the body's true length (type 1: + 2)
};
// A Creative Voice File: header, padding to first_block, the blocks.
struct VocFile {
    const char* signature = "Creative Voice File";
    int eof_mark = 0x1A;
    uint16_t first_block = 26;
    uint16_t version = 0x010A;
    int check = -1;                // -1: the right check word for `version`
    std::vector<VocBlock> blocks;
    bool terminator = true;
};
Bytes build(const VocFile& voc);

// Bytes `count` long counting up from `first`, modulo 256.
Bytes ramp(int count, int first = 0);
// The frames of a loaded sample, as unsigned bytes.
Bytes frames_of(const sb_sample* sample);
// File bytes as the loader keeps them: moved to signed by adding 128.
Bytes signed_from_file(const Bytes& file_bytes);

// Heap audit of every malloc, calloc and free made by the library.
using heapaudit::HeapAudit;

// A power-on machine in stepped mode with no driver installed.
void fresh_machine(const sbsim::CardConfig& card = sbsim::CardConfig{});

}  // namespace digitest
