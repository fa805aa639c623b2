#include "song_end.h"

#include "options.h"

namespace modplay {

sb_mod_position position_now() {
    sb_mod_position p{};
    sb_mod_get_position(&p);
    return p;
}

bool rounds_over(const sb_mod_position& p, int further_rounds) {
    return further_rounds != loop_forever && p.looped > further_rounds;
}

bool song_is_over(const sb_mod_position& p, int further_rounds) { return p.ended || rounds_over(p, further_rounds); }

}  // namespace modplay
