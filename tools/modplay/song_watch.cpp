#include "song_watch.h"

#include <chrono>

#include "sb.h"
#include "sim.h"
#include "song_end.h"

namespace modplay {

SongWatch::SongWatch(int further_rounds)
    : further_(further_rounds), thread_([this] {
          while (!stop_.load()) {
              std::this_thread::sleep_for(std::chrono::milliseconds(20));
              look();
          }
      }) {}

SongWatch::~SongWatch() {
    stop_.store(true);
    thread_.join();
}

void SongWatch::follow() {
    std::lock_guard lock(mutex_);
    following_ = true;
    shown_rounds_ = 0;
    over_ = false;
}

bool SongWatch::over() {
    std::lock_guard lock(mutex_);
    return over_;
}

int SongWatch::rounds() {
    std::lock_guard lock(mutex_);
    return shown_rounds_;
}

void SongWatch::look() {
    std::lock_guard lock(mutex_);
    if (!following_ || over_) return;
    const sb_mod_position now = position_now();
    if (song_is_over(now, further_)) {
        sb_mod_pause();  // one 32-bit store, which the player takes from any thread
        over_ = true;
        sbsim::push_key(song_over_key);
    } else if (now.looped != shown_rounds_) {
        shown_rounds_ = now.looped;
        sbsim::push_key(round_key);
    }
}

}  // namespace modplay
