#include "song_watch.h"

#include <chrono>

#include "sb.h"
#include "sim.h"
#include "song_end.h"

namespace modplay {

SongWatch::SongWatch(int further_rounds)
    : further_(further_rounds), rounds_(further_rounds), thread_([this] {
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
    rounds_ = SongRounds(further_);
    shown_rounds_ = 0;
    over_ = again_ = false;
}

bool SongWatch::over() {
    std::lock_guard lock(mutex_);
    return over_;
}

bool SongWatch::again() {
    std::lock_guard lock(mutex_);
    return again_;
}

void SongWatch::started_again() {
    std::lock_guard lock(mutex_);
    rounds_.started_again();
    over_ = again_ = false;
}

int SongWatch::rounds() {
    std::lock_guard lock(mutex_);
    return shown_rounds_;
}

void SongWatch::look() {
    std::lock_guard lock(mutex_);
    if (!following_ || over_) return;
    const sb_mod_position now = position_now();
    const SongRounds::Next next = rounds_.next(now);
    if (next != SongRounds::Next::play_on) {
        sb_mod_pause();  // one 32-bit store, which the player takes from any thread
        over_ = true;
        again_ = next == SongRounds::Next::start_again;
        sbsim::push_key(song_over_key);
    } else if (rounds_.gone(now) != shown_rounds_) {
        shown_rounds_ = rounds_.gone(now);
        sbsim::push_key(round_key);
    }
}

}  // namespace modplay
