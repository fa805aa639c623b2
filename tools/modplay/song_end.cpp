/*
 * Reads the player's position and decides from it, and from the rounds gone, whether the song
 * plays on, starts again or stops.
 */
#include "song_end.h"

#include "options.h"

namespace modplay {

sb_mod_position position_now() {
    sb_mod_position p{};
    sb_mod_get_position(&p);
    return p;
}

SongRounds::Next SongRounds::next(const sb_mod_position& p) const {
    const bool forever = further_ == loop_forever;
    if (p.ended) return forever || gone(p) < further_ ? Next::start_again : Next::stop;
    return !forever && gone(p) > further_ ? Next::stop : Next::play_on;
}

}  // namespace modplay
