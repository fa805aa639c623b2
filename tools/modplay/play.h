// Playing in real time: with the display on a terminal, or each song to its
// end without one.
#pragma once

#include "options.h"

namespace modplay {

int play(const Options& options);

}  // namespace modplay
