/*
 * Keeps one process-wide log of failable calls, which a CallLog object switches on for its
 * lifetime. Platform calls reach it through the linker's __wrap_ functions at the end, which
 * record the call and then pass it on; heap allocations reach it through a callback from the heap
 * audit. Both append to the same event list under one mutex, so the list shows the order across
 * kinds. The rest takes snapshots of interrupt state to compare and writes input files for the
 * tests.
 */
#include "rel_support.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>

#include "heap_audit.h"
#include "platform.h"
#include "scratch_dir.h"

namespace rel {

namespace {

struct LogState {
    std::mutex lock;
    bool active = false;
    std::vector<Event> events;
    int counts[4] = {};    // the heap's count is the audit's
    std::optional<heapaudit::HeapAudit> heap;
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

// The heap audit's report of an allocation, as an event of the log.
void note_allocation(void* block)
{
    LogState& s = state();
    // The mutex is not recursive. Growing the vector below must not come back here, and it does
    // not, because the C++ runtime's own allocations are not wrapped.
    std::lock_guard<std::mutex> guard(s.lock);
    if (s.active) s.events.push_back({Call::allocation, block});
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
    s.heap.emplace(note_allocation);
}

CallLog::~CallLog()
{
    LogState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.active = false;
    s.heap.reset();
    // Disarms failures that were requested but never reached, so they cannot hit calls made after
    // this log; one armed for the heap goes with the audit above.
    for (Call k : {Call::lock, Call::dos_block, Call::wrapper}) sbsim::fail_nth(fault_of(k), 0);
}

void CallLog::fail(Call kind, int nth)
{
    LogState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    if (kind == Call::allocation)
        s.heap->fail_allocation(nth);
    else
        sbsim::fail_nth(fault_of(kind), nth);
}

// Refers to the live list: further calls append to it and the next CallLog empties it, so copy it
// to keep a run's events, as the fault sweep does.
const std::vector<Event>& CallLog::events() const { return state().events; }

// Asking for allocations needs a living log, since the audit exists only between constructor and
// destructor.
int CallLog::count(Call kind) const
{
    std::lock_guard<std::mutex> guard(state().lock);
    if (kind == Call::allocation) return state().heap->allocations();
    return state().counts[int(kind)];
}

int CallLog::live_blocks() const
{
    std::lock_guard<std::mutex> guard(state().lock);
    return state().heap->live_blocks();
}

InterruptState InterruptState::now()
{
    InterruptState s;
    s.master = sbsim::pic_mask(0);
    s.slave = sbsim::pic_mask(1);
    for (int v = 0; v < 256; ++v) s.default_vector.push_back(sbsim::vector_is_default(v));
    return s;
}

// Both sides must come from now(), which fills all 256 entries; a default-constructed state has an
// empty vector. A master mask going from B8 to 98 gives " master mask B8 -> 98".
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
    // Sees only a vector moving to or from its default, not one custom handler replacing another.
    for (int v = 0; v < 256; ++v)
        if (default_vector[size_t(v)] != later.default_vector[size_t(v)]) {
            snprintf(text, sizeof text, " vector 0x%02X changed", v);
            out += text;
        }
    return out;
}

std::string temp_dir()
{
    static ScratchDir dir;
    return dir.path();
}

std::string write_file(const std::string& name, const soundfiles::Bytes& bytes)
{
    std::string path = temp_dir() + "/" + name;
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) abort();
    // An empty vector's data() may be null, so the write is skipped and an empty file remains.
    if (!bytes.empty()) fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
    return path;
}

namespace {

// Counts one of the platform's failable calls.
void admit(Call kind, const void* address)
{
    LogState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    if (!s.active) return;
    // Counted before the real call runs, so a call that then fails is in the log too.
    ++s.counts[int(kind)];
    s.events.push_back({kind, address});
}

}  // namespace

}  // namespace rel

extern "C" {
int __real__go32_dpmi_lock_code(const void* address, unsigned long size);
int __real__go32_dpmi_lock_data(const void* address, unsigned long size);
int __real___dpmi_allocate_dos_memory(int paragraphs, int* selector);
int __real__go32_dpmi_allocate_iret_wrapper(_go32_dpmi_seginfo* info);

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
    // No address yet: the block exists only once the real call returns.
    rel::admit(rel::Call::dos_block, nullptr);
    return __real___dpmi_allocate_dos_memory(paragraphs, selector);
}

int __wrap__go32_dpmi_allocate_iret_wrapper(_go32_dpmi_seginfo* info)
{
    rel::admit(rel::Call::wrapper, nullptr);
    return __real__go32_dpmi_allocate_iret_wrapper(info);
}
}
