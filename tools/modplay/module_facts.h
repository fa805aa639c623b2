// A module as modplay takes it (refused where it does not look like one,
// unless forced), and --info's facts about it.
#pragma once

#include <string>

#include "options.h"
#include "sb.h"

namespace modplay {

// The module, or null after a message on standard error saying why it is
// refused.
sb_mod_file* load_module(const std::string& path, const Options& options);

// The name of the rules the player follows now: "library" or "tracker".
const char* rules_name();

// --info: each module's facts, its song's time and its instruments; a file
// refused is reported and the others shown.  The exit status: 1 where one
// was refused.
int show_facts(const Options& options);

}  // namespace modplay
