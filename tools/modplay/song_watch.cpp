/*
 * Polls the player from a background thread and turns what it finds into keys for the display
 * loop. The foreground and the thread share the song's state under one mutex; only the stop flag
 * is atomic instead. After an end, look() does nothing until follow() or started_again() clears
 * over_.
 */
#include "song_watch.h"

#include <algorithm>
#include <chrono>

#include "sb.h"
#include "sim.h"
#include "song_end.h"

namespace modplay {

SongWatch::SongWatch(int further_rounds, double seconds)
    : further_(further_rounds), limit_(seconds), rounds_(further_rounds), thread_([this] {
          while (!stop_.load()) {
              std::this_thread::sleep_for(std::chrono::milliseconds(20));
              look();
          }
      }) {}

SongWatch::~SongWatch() {
    // Set before the join, or the loop would not end.
    stop_.store(true);
    thread_.join();
}

void SongWatch::follow(double at) {
    std::lock_guard lock(mutex_);
    following_ = true;
    rounds_ = SongRounds(further_);
    shown_rounds_ = 0;
    over_ = again_ = false;
    paused_ = false;
    music_ = at;
}

void SongWatch::set_paused(bool paused) {
    std::lock_guard lock(mutex_);
    paused_ = paused;
}

double SongWatch::music_seconds() {
    std::lock_guard lock(mutex_);
    return music_;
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
    // music_ is not reset here, so the time limit covers all the rounds together.
    rounds_.started_again();
    over_ = again_ = false;
}

int SongWatch::rounds() {
    std::lock_guard lock(mutex_);
    return shown_rounds_;
}

void SongWatch::look() {
    std::lock_guard lock(mutex_);
    // The music goes on between two looks, a tenth of a second at most: a
    // program stopped meanwhile (Ctrl-Z) played nothing.
    const auto clock = std::chrono::steady_clock::now();
    const double since = std::min(0.1, std::chrono::duration<double>(clock - last_look_).count());
    last_look_ = clock;
    if (!following_ || over_) return;
    const double before = music_;
    if (!paused_) music_ += since;
    const sb_mod_position now = position_now();
    // The limit goes first: a song that reaches it stops even with rounds left.
    const SongRounds::Next next = limit_ > 0 && music_ >= limit_ ? SongRounds::Next::stop : rounds_.next(now);
    if (next != SongRounds::Next::play_on) {
        sb_mod_pause();  // one 32-bit store, which the player takes from any thread
        over_ = true;
        again_ = next == SongRounds::Next::start_again;
        // A look pushes one key at most: an end goes before a new round, and that before a new
        // second.
        sbsim::push_key(song_over_key);
    } else if (rounds_.gone(now) != shown_rounds_) {
        shown_rounds_ = rounds_.gone(now);
        sbsim::push_key(round_key);
    } else if (static_cast<long>(music_) != static_cast<long>(before)) {
        sbsim::push_key(second_key);
    }
}

}  // namespace modplay
