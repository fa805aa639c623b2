// The player's tests' fixtures: MOD files built in code (the shared
// builders of sound_files.h) written to a scratch folder and loaded, a block
// rendered as the block service renders it, and copies of the player's state.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "sb.h"
#include "scratch_dir.h"
#include "sound_files.h"

namespace modtest {

// The periods of C-1 (k = 1) to B-3 (k = 36), as a tracker writes them.
inline int period_of(int k) { return soundfiles::mod_period(k); }
constexpr int C2 = 13; // k of C-2, period 428

// Files built from named fields, shared with the other tests.
using Instrument = soundfiles::ModInstrument;
using Cell = soundfiles::ModCell;
using Module = soundfiles::Mod;

// Loads a module built in code (null on failure, as the loader says).
inline sb_mod_file* load(const ScratchDir& dir, const Module& m, const std::string& name = "m.mod")
{
    return sb_load_mod_file(dir.write(name, m.bytes()).c_str());
}

// Gives back the accumulators of sb_digi_initialize, as the driver's
// removal does.
inline void release_accumulators()
{
    free(sb_mixing_buffer);
    sb_mixing_buffer = sb_left_buffer = sb_right_buffer = nullptr;
}

// One block as the block service makes it: silence, then the music.
inline void render_block(bool stereo = false)
{
    for (int i = 0; i < 4 * SB_BLOCK_FRAMES; i++) sb_mixing_buffer[i] = 128;
    if (stereo)
        sb_mod_parse_file();
    else
        sb_mod_parse_file_mono();
}

// Copies of a channel's record and of the player's position.
inline sb_mod_channel channel_copy(int c)
{
    sb_mod_channel copy{};
    sb_mod_get_channel(c, &copy);
    return copy;
}
inline sb_mod_position player_position()
{
    sb_mod_position p{};
    sb_mod_get_position(&p);
    return p;
}

// A sample of `words` words all holding `value`.
inline Instrument constant_instrument(int words, int8_t value, int volume = 64)
{
    Instrument in;
    in.name = "constant";
    in.length_words = words;
    in.volume = volume;
    in.data.assign(words * 2, value);
    return in;
}

}  // namespace modtest
