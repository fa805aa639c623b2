#include "digi_support.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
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

void put16(Bytes& out, uint32_t value)
{
    out.push_back(uint8_t(value));
    out.push_back(uint8_t(value >> 8));
}

void put32(Bytes& out, uint32_t value)
{
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

void put_text(Bytes& out, const char* text)
{
    out.insert(out.end(), text, text + std::strlen(text));
}

Bytes build(const WavFile& wav)
{
    Bytes out;
    put_text(out, wav.riff);
    put32(out, 0);
    put_text(out, wav.form);
    put_text(out, "fmt ");
    put32(out, wav.format_size);
    // tag, channels, 11025 Hz, byte rate, alignment, bits, then any rest
    const uint32_t align = uint32_t(wav.channels * wav.bits / 8);
    Bytes body;
    put16(body, uint32_t(wav.tag));
    put16(body, uint32_t(wav.channels));
    put32(body, 11025);
    put32(body, 11025 * align);
    put16(body, align);
    put16(body, uint32_t(wav.bits));
    body.resize(wav.format_bytes, 0xEE);
    out.insert(out.end(), body.begin(), body.end());
    out.insert(out.end(), wav.extra_chunk.begin(), wav.extra_chunk.end());
    put_text(out, "data");
    put32(out, wav.data_size);
    out.insert(out.end(), wav.frames.begin(), wav.frames.end());
    return out;
}

Bytes chunk(const char* id, const Bytes& body)
{
    Bytes out;
    put_text(out, id);
    put32(out, uint32_t(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    if (body.size() % 2) out.push_back(0);
    return out;
}

Bytes build(const VocFile& voc)
{
    Bytes out;
    put_text(out, voc.signature);
    out.push_back(uint8_t(voc.eof_mark));
    put16(out, voc.first_block);
    put16(out, voc.version);
    put16(out, voc.check >= 0 ? uint32_t(voc.check) : uint32_t((0x1233 - voc.version) & 0xFFFF));
    while (out.size() < voc.first_block) out.push_back(0x55);
    for (const VocBlock& block : voc.blocks) {
        out.push_back(uint8_t(block.type));
        Bytes body;
        if (block.type == 1) {
            body.push_back(0xA5);  // time constant for 11025 Hz
            body.push_back(uint8_t(block.pack));
        }
        body.insert(body.end(), block.body.begin(), block.body.end());
        uint32_t length = block.length_field >= 0 ? uint32_t(block.length_field) : uint32_t(body.size());
        out.push_back(uint8_t(length));
        out.push_back(uint8_t(length >> 8));
        out.push_back(uint8_t(length >> 16));
        out.insert(out.end(), body.begin(), body.end());
    }
    if (voc.terminator) out.push_back(0);
    return out;
}

Bytes ramp(int count, int first)
{
    Bytes out;
    for (int i = 0; i < count; ++i) out.push_back(uint8_t(first + i));
    return out;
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

void fresh_machine(const sbsim::CardConfig& card)
{
    sbsim::reset_machine(card);
    sbsim::set_clock_mode(sbsim::ClockMode::stepped);
    sb_driver_installed = 0;
    sb_numInMix = 0;
    sb_numInQueue = 0;
}

}  // namespace digitest
