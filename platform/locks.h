// Record of the regions the program has locked.  Nothing is ever unlocked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sbsim {

class LockRecord {
public:
    enum class Kind { code, data };
    void lock(uintptr_t address, std::size_t size, Kind kind);
    // True when every byte of the range lies in the union of locked regions.
    bool covers(uintptr_t address, std::size_t size) const;
    void clear() { regions_.clear(); }

private:
    struct Region {
        uintptr_t first;
        uintptr_t end;  // one past the last byte
        Kind kind;
    };
    std::vector<Region> regions_;
};

}  // namespace sbsim
