// Where the song is, and whether it is over: ended, or gone its rounds.
// Inline: the render asks at every block.
#pragma once

#include "options.h"
#include "sb.h"

namespace modplay {

inline sb_mod_position position_now() {
    sb_mod_position p{};
    sb_mod_get_position(&p);
    return p;
}

// The rounds of the song playing.  The player counts the times a song comes
// back on itself (row by row, a pattern loop's own repeats aside); a song
// that ends is started again from its start while rounds are left, as the
// peer players' loop options do, and each start again counts a round.
class SongRounds {
public:
    explicit SongRounds(int further_rounds) : further_(further_rounds) {}
    enum class Next { play_on, start_again, stop };
    // What the song at `p` asks for: stop where it has ended or come back
    // with no round left; start again where it has ended with one left.
    Next next(const sb_mod_position& p) const {
        const bool forever = further_ == loop_forever;
        if (p.ended) return forever || gone(p) < further_ ? Next::start_again : Next::stop;
        return !forever && gone(p) > further_ ? Next::stop : Next::play_on;
    }
    // The caller has started the song again.
    void started_again() { ++restarts_; }
    // Rounds gone so far, as "Loop 1 of 2" counts them.
    int gone(const sb_mod_position& p) const { return restarts_ + p.looped; }

private:
    int further_;
    int restarts_ = 0;
};

}  // namespace modplay
