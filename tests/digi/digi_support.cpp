#include "digi_support.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <unistd.h>

namespace digitest {

namespace {

struct TempDir {
    std::string path;
    TempDir()
    {
        char name[] = "/tmp/sb_digi_XXXXXX";
        if (mkdtemp(name) == nullptr) std::abort();
        path = name;
    }
    ~TempDir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

}  // namespace

std::string temp_dir()
{
    static TempDir dir;
    return dir.path;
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
    for (uint8_t b : file_bytes) out.push_back(uint8_t(b + 128));
    return out;
}

}  // namespace digitest
