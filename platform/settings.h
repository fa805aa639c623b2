// The machine's settings, from the SBSIM_* environment variables.  Each
// variable is read and checked here and nowhere else; a bad value ends the
// program with a message naming the variable and what it accepts (exit
// status 2).  The units are handed the values, never the variables.
#pragma once

#include <string>

#include "sim.h"

namespace sbsim {

enum class AudioSetting { automatic, sdl, null };
enum class ScreenSetting { automatic, off };

// The values' rules (the card's is in sim.h): an empty value is the
// default; on a bad value false, with the message in `error`.
bool parse_audio_setting(const std::string& text, AudioSetting& out, std::string& error);
bool parse_screen_setting(const std::string& text, ScreenSetting& out, std::string& error);
bool parse_latency_setting(const std::string& text, int& milliseconds, std::string& error);

// SBSIM_LATENCY's default: the latency that holds on a busy host.
inline constexpr int default_latency_ms = 100;
inline constexpr int least_latency_ms = 1, most_latency_ms = 1000;

// Each variable's value now, or its default when it is not set.
AudioSetting audio_setting();    // SBSIM_AUDIO: auto, sdl or null
ScreenSetting screen_setting();  // SBSIM_SCREEN: auto or off
bool stats_setting();            // SBSIM_STATS: 1, or 0
// SBSIM_LATENCY: milliseconds from sb_mix_sample to the device playing it.
int latency_setting();
// True when SBSIM_LATENCY is set (the machine then says when the host
// cannot keep it).
bool latency_was_asked();
// SBSIM_CAPTURE: the path the capture is written to, or empty for none.  A
// path that cannot be written is refused when it is read, not found out at
// exit when the whole run is lost.
std::string capture_setting();
// card_setting(), SBSIM_CARD: sim.h.

}  // namespace sbsim
