/*
 * Moves the player between songs and between a song's order entries: a change of song goes through
 * start, which plays it and clears the pause, while seek leaves paused_ as it was.
 */
#include "play_list.h"

#include <algorithm>
#include <filesystem>

#include "song_end.h"

namespace modplay {

void PlayList::start(std::size_t index) {
    index_ = index;
    sb_mod_play(mods_[index_]);
    paused_ = false;
}

bool PlayList::go_to(std::size_t index) {
    // next() from the last song arrives here with size(), and the playing song and its pause stay
    // untouched.
    if (index >= mods_.size()) return false;
    start(index);
    return true;
}

bool PlayList::seek(int step) {
    const int order = std::max(0, position_now().orderIndex + step);
    return order < mods_[index_]->songLength && sb_mod_set_order(order);
}

void PlayList::toggle_pause() {
    paused_ = !paused_;
    if (paused_) sb_mod_pause();
    else sb_mod_resume();
}

std::string PlayList::file_text(const std::vector<std::string>& paths, bool name_only) const {
    const std::string& path = paths[index_];
    const std::string name = name_only ? std::filesystem::path(path).filename().string() : path;
    return "File " + std::to_string(index_ + 1) + " of " + std::to_string(mods_.size()) + ": " + name;
}

}  // namespace modplay
