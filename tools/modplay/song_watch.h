// The watch on the playing song, from a thread of its own.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "song_end.h"

namespace modplay {

// Keys of the program's own, which the song watch pushes to wake the display
// loop: values no key of the keyboard has.
constexpr int song_over_key = 0x300, round_key = 0x301, second_key = 0x302;

// Watches the playing song from a thread of its own, 50 times a second: it
// counts the song's rounds, stops the music where the song is over (its own
// end, or its last round) or is to start again, and tells the display loop
// of each new round and of the end by pushing a key, so that the foreground
// starts the next song or this one again and writes the screen.  It also
// keeps the song's music time, which stands still while paused, ends the
// song at the time limit (`seconds`, 0 for none) and pushes a key as each
// whole second of it passes.
class SongWatch {
public:
    SongWatch(int further_rounds, double seconds);
    ~SongWatch();
    SongWatch(const SongWatch&) = delete;
    SongWatch& operator=(const SongWatch&) = delete;

    // A song has been started, or moved to the place that plays at `at`
    // seconds: it is not over yet, whatever the last was.
    void follow(double at = 0);
    // The song is over, or has ended to start again (again()).
    bool over();
    bool again();
    // The foreground has started the song again.
    void started_again();
    int rounds();
    void set_paused(bool paused);
    double music_seconds();

private:
    void look();

    const int further_;
    const double limit_;
    std::mutex mutex_;
    bool paused_ = false;
    double music_ = 0;  // seconds of music of the song so far
    std::chrono::steady_clock::time_point last_look_ = std::chrono::steady_clock::now();
    bool following_ = false;
    SongRounds rounds_;
    int shown_rounds_ = 0;
    bool over_ = false;
    bool again_ = false;
    std::atomic<bool> stop_{false};
    std::thread thread_;  // last: it starts once the rest is made
};

}  // namespace modplay
