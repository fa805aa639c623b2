#include "digi_support.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>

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

struct HeapState {
    std::mutex lock;
    bool active = false;
    int calls = 0;
    int fail_at = 0;
    std::set<void*> live;
};

HeapState& heap()
{
    static HeapState* state = new HeapState;  // outlives every static destructor
    return *state;
}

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
    // tag 1, 1 channel, 11025 Hz, byte rate, alignment 1, 8 bits, then any rest
    Bytes body;
    put16(body, 1);
    put16(body, 1);
    put32(body, 11025);
    put32(body, 11025);
    put16(body, 1);
    put16(body, 8);
    body.resize(wav.format_bytes, 0xEE);
    out.insert(out.end(), body.begin(), body.end());
    out.insert(out.end(), wav.extra_chunk.begin(), wav.extra_chunk.end());
    put_text(out, "data");
    put32(out, wav.data_size);
    out.insert(out.end(), wav.frames.begin(), wav.frames.end());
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

HeapAudit::HeapAudit()
{
    std::lock_guard<std::mutex> guard(heap().lock);
    heap().active = true;
    heap().calls = 0;
    heap().fail_at = 0;
    heap().live.clear();
}

HeapAudit::~HeapAudit()
{
    std::lock_guard<std::mutex> guard(heap().lock);
    heap().active = false;
    heap().live.clear();
}

void HeapAudit::fail_allocation(int nth)
{
    std::lock_guard<std::mutex> guard(heap().lock);
    heap().fail_at = nth == 0 ? 0 : heap().calls + nth;
}

int HeapAudit::allocations() const
{
    std::lock_guard<std::mutex> guard(heap().lock);
    return heap().calls;
}

int HeapAudit::live_blocks() const
{
    std::lock_guard<std::mutex> guard(heap().lock);
    return int(heap().live.size());
}

void fresh_machine(const sbsim::CardConfig& card)
{
    sbsim::reset_machine(card);
    sbsim::set_clock_mode(sbsim::ClockMode::stepped);
    sb_driver_installed = 0;
    sb_numInMix = 0;
    sb_numInQueue = 0;
}

namespace {

// Counts an allocation; false when this one is to fail.
bool admit()
{
    HeapState& h = heap();
    std::lock_guard<std::mutex> guard(h.lock);
    if (!h.active) return true;
    ++h.calls;
    return h.calls != h.fail_at;
}

void record(void* block)
{
    HeapState& h = heap();
    std::lock_guard<std::mutex> guard(h.lock);
    if (h.active && block != nullptr) h.live.insert(block);
}

void forget(void* block)
{
    HeapState& h = heap();
    std::lock_guard<std::mutex> guard(h.lock);
    if (h.active) h.live.erase(block);
}

}  // namespace

}  // namespace digitest

extern "C" {
void* __real_malloc(size_t size);
void* __real_calloc(size_t count, size_t size);
void __real_free(void* block);

void* __wrap_malloc(size_t size)
{
    if (!digitest::admit()) return nullptr;
    void* block = __real_malloc(size);
    digitest::record(block);
    return block;
}

void* __wrap_calloc(size_t count, size_t size)
{
    if (!digitest::admit()) return nullptr;
    void* block = __real_calloc(count, size);
    digitest::record(block);
    return block;
}

void __wrap_free(void* block)
{
    digitest::forget(block);
    __real_free(block);
}
}
