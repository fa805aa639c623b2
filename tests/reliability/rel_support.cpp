#include "rel_support.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>

#include "platform.h"

namespace rel {

namespace {

struct LogState {
    std::mutex lock;
    bool active = false;
    std::vector<Event> events;
    int counts[4] = {};
    int heap_fail_at = 0;  // allocation number that fails, 0 none
    std::set<void*> live;
};

LogState& state()
{
    static LogState* s = new LogState;  // outlives every static destructor
    return *s;
}

sbsim::Fault fault_of(Call kind)
{
    switch (kind) {
    case Call::lock: return sbsim::Fault::lock;
    case Call::dos_block: return sbsim::Fault::dos_alloc;
    default: return sbsim::Fault::wrapper_alloc;
    }
}

}  // namespace

const char* name_of(Call kind)
{
    switch (kind) {
    case Call::allocation: return "allocation";
    case Call::lock: return "lock";
    case Call::dos_block: return "DOS block";
    case Call::wrapper: return "wrapper";
    }
    return "?";
}

CallLog::CallLog()
{
    LogState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.active = true;
    s.events.clear();
    for (int& c : s.counts) c = 0;
    s.heap_fail_at = 0;
    s.live.clear();
}

CallLog::~CallLog()
{
    LogState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.active = false;
    s.heap_fail_at = 0;
    s.live.clear();
    for (Call k : {Call::lock, Call::dos_block, Call::wrapper}) sbsim::fail_nth(fault_of(k), 0);
}

void CallLog::fail(Call kind, int nth)
{
    LogState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    if (kind == Call::allocation)
        s.heap_fail_at = nth == 0 ? 0 : s.counts[int(kind)] + nth;
    else
        sbsim::fail_nth(fault_of(kind), nth);
}

const std::vector<Event>& CallLog::events() const { return state().events; }

int CallLog::count(Call kind) const
{
    std::lock_guard<std::mutex> guard(state().lock);
    return state().counts[int(kind)];
}

int CallLog::live_blocks() const
{
    std::lock_guard<std::mutex> guard(state().lock);
    return int(state().live.size());
}

InterruptState InterruptState::now()
{
    InterruptState s;
    s.master = sbsim::pic_mask(0);
    s.slave = sbsim::pic_mask(1);
    for (int v = 0; v < 256; ++v) s.default_vector.push_back(sbsim::vector_is_default(v));
    return s;
}

std::string InterruptState::differences(const InterruptState& later) const
{
    std::string out;
    char text[64];
    if (master != later.master) {
        snprintf(text, sizeof text, " master mask %02X -> %02X", master, later.master);
        out += text;
    }
    if (slave != later.slave) {
        snprintf(text, sizeof text, " slave mask %02X -> %02X", slave, later.slave);
        out += text;
    }
    for (int v = 0; v < 256; ++v)
        if (default_vector[size_t(v)] != later.default_vector[size_t(v)]) {
            snprintf(text, sizeof text, " vector 0x%02X changed", v);
            out += text;
        }
    return out;
}

void fresh_machine(const sbsim::CardConfig& card)
{
    unsetenv("BLASTER");
    sbsim::reset_machine(card);
    sbsim::set_clock_mode(sbsim::ClockMode::stepped);
    memset(&sb_info, 0, sizeof sb_info);
    sb_driver_installed = 0;
    sb_numInMix = 0;
    sb_numInQueue = 0;
}

std::string temp_dir()
{
    static std::string dir;
    if (dir.empty()) {
        char pattern[] = "/tmp/sb_reliability_XXXXXX";
        if (!mkdtemp(pattern)) abort();
        dir = pattern;
        atexit([] {
            std::string command = "rm -rf '" + dir + "'";
            if (system(command.c_str()) != 0) {
            }
        });
    }
    return dir;
}

std::string write_file(const std::string& name, const soundfiles::Bytes& bytes)
{
    std::string path = temp_dir() + "/" + name;
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) abort();
    if (!bytes.empty()) fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
    return path;
}

namespace {

// Counts one call; false when it is the heap call that is to fail.
bool admit(Call kind, const void* address)
{
    LogState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    if (!s.active) return true;
    ++s.counts[int(kind)];
    s.events.push_back({kind, address});
    return !(kind == Call::allocation && s.counts[int(kind)] == s.heap_fail_at);
}

void keep(void* block)
{
    LogState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    if (s.active && block) {
        s.live.insert(block);
        s.events.back().address = block;
    }
}

void drop(void* block)
{
    LogState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    if (s.active) s.live.erase(block);
}

}  // namespace

}  // namespace rel

extern "C" {
void* __real_malloc(size_t size);
void* __real_calloc(size_t count, size_t size);
void __real_free(void* block);
int __real__go32_dpmi_lock_code(const void* address, unsigned long size);
int __real__go32_dpmi_lock_data(const void* address, unsigned long size);
int __real___dpmi_allocate_dos_memory(int paragraphs, int* selector);
int __real__go32_dpmi_allocate_iret_wrapper(_go32_dpmi_seginfo* info);

void* __wrap_malloc(size_t size)
{
    if (!rel::admit(rel::Call::allocation, nullptr)) return nullptr;
    void* block = __real_malloc(size);
    rel::keep(block);
    return block;
}

void* __wrap_calloc(size_t count, size_t size)
{
    if (!rel::admit(rel::Call::allocation, nullptr)) return nullptr;
    void* block = __real_calloc(count, size);
    rel::keep(block);
    return block;
}

void __wrap_free(void* block)
{
    rel::drop(block);
    __real_free(block);
}

int __wrap__go32_dpmi_lock_code(const void* address, unsigned long size)
{
    rel::admit(rel::Call::lock, address);
    return __real__go32_dpmi_lock_code(address, size);
}

int __wrap__go32_dpmi_lock_data(const void* address, unsigned long size)
{
    rel::admit(rel::Call::lock, address);
    return __real__go32_dpmi_lock_data(address, size);
}

int __wrap___dpmi_allocate_dos_memory(int paragraphs, int* selector)
{
    rel::admit(rel::Call::dos_block, nullptr);
    return __real___dpmi_allocate_dos_memory(paragraphs, selector);
}

int __wrap__go32_dpmi_allocate_iret_wrapper(_go32_dpmi_seginfo* info)
{
    rel::admit(rel::Call::wrapper, nullptr);
    return __real__go32_dpmi_allocate_iret_wrapper(info);
}
}
