// Support for the reliability tests: a log of the library's own calls that
// can fail (heap allocations, locks, DOS blocks, interrupt wrappers), the
// nth such call made to fail, a heap audit of what the library holds, a
// snapshot of the interrupt masks and vectors, and files in a private
// temporary directory.
//
// The test binary links with --wrap for malloc, calloc and free and for the
// platform's lock, DOS allocation and wrapper allocation, so only calls made
// from the library's (and the test's) own objects pass through here; the C
// and C++ runtimes' internal allocations do not.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fresh_machine.h"
#include "sb.h"
#include "sim.h"
#include "sound_files.h"

namespace rel {

enum class Call { allocation, lock, dos_block, wrapper };
const char* name_of(Call kind);

struct Event {
    Call kind;
    const void* address;  // locks: the region; allocations: the new block
};

// Records every failable call from now until the log is destroyed.  At most
// one log at a time.
class CallLog {
public:
    CallLog();
    ~CallLog();
    // The nth call of `kind` from now on (1 = the next) fails; the library's
    // heap calls fail here, the others through the machine's fault injection.
    void fail(Call kind, int nth);
    const std::vector<Event>& events() const;
    int count(Call kind) const;
    // Heap blocks allocated while logging and not yet freed.
    int live_blocks() const;
};

// The masks of both 8259s and which of the 256 vectors hold their defaults.
struct InterruptState {
    uint8_t master = 0, slave = 0;
    std::vector<bool> default_vector;
    static InterruptState now();
    // Empty when equal, else what differs.
    std::string differences(const InterruptState& later) const;
};

using machinetest::fresh_machine;

std::string temp_dir();
std::string write_file(const std::string& name, const soundfiles::Bytes& bytes);

}  // namespace rel
