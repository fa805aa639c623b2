// --render: each module through the card and the driver, as fast as the
// machine allows, into a WAV file.
#pragma once

#include "options.h"

namespace modplay {

// Renders every module to its output; the program ends at the first failure.
int render(const Options& options);

}  // namespace modplay
