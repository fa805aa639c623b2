/*
 * Puts test files into one shared scratch directory and turns loaded samples and file bytes into
 * byte vectors that a test can compare.
 */
#include "digi_support.h"

#include <cstdio>
#include <cstdlib>

#include "scratch_dir.h"

namespace digitest {

std::string temp_dir()
{
    static ScratchDir dir;
    return dir.path();
}

std::string write_file(const std::string& name, const Bytes& bytes)
{
    std::string path = temp_dir() + "/" + name;
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) std::abort();
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
    return path;
}

Bytes frames_of(const sb_sample* sample)
{
    const uint8_t* data = reinterpret_cast<const uint8_t*>(sample->data);
    return Bytes(data, data + sample->length);
}

Bytes signed_from_file(const Bytes& file_bytes)
{
    Bytes out;
    // The sum is an int cut back to eight bits: 0xFF + 128 = 383 becomes 127.
    for (uint8_t b : file_bytes) out.push_back(uint8_t(b + 128));
    return out;
}

}  // namespace digitest
