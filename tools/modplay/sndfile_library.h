// libsndfile, loaded with dlopen for a render to FLAC, Ogg or AIFF only, so
// that a WAV render or --help does not load it and the codec libraries it
// needs.
#pragma once

#include <sndfile.h>

#include <string>

namespace modplay::sndfile {

struct Library {
    decltype(&::sf_open) open;
    decltype(&::sf_strerror) strerror;
    decltype(&::sf_command) command;
    decltype(&::sf_close) close;
    decltype(&::sf_write_raw) write_raw;
    decltype(&::sf_write_short) write_short;
};

// Loaded on the first call and kept; nullptr, with the reason in `why`,
// where the library does not load.
const Library* library(std::string& why);

}  // namespace modplay::sndfile
