// The modules being played, one after the other, and the moves between and
// within them that the keys make.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "sb.h"

namespace modplay {

class PlayList {
public:
    explicit PlayList(const std::vector<sb_mod_file*>& mods) : mods_(mods) {}

    void start(std::size_t index);
    bool go_to(std::size_t index);
    void start_again() { start(index_); }
    bool next() { return go_to(index_ + 1); }
    bool previous() { return index_ > 0 && go_to(index_ - 1); }
    // To the next or previous order entry of the song (`step` +1 or -1);
    // the first entry's previous is its own start, the last has no next
    // (false: nothing moved).
    bool seek(int step);
    sb_mod_file* mod() const { return mods_[index_]; }
    void toggle_pause();
    bool paused() const { return paused_; }
    // "File 2 of 3: PATH", or with the file's name alone
    std::string file_text(const std::vector<std::string>& paths, bool name_only = false) const;

private:
    const std::vector<sb_mod_file*>& mods_;
    std::size_t index_ = 0;
    bool paused_ = false;
};

}  // namespace modplay
