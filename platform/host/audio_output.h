// Where the card's sound goes in real time: the host's audio device through
// SDL2, whose consumption paces the card, or a null output that drops it
// (the card then keeps time by the monotonic clock).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "chips/card.h"
#include "settings.h"

namespace sbsim {

// SBSIM_AUDIO with `automatic` settled by trying the host device, whose
// sound server is asked for a target length of `server_ms`.  Exits with
// status 2 when `sdl` finds no device.
AudioSetting resolve_audio_setting(int server_ms);

class AudioOutput {
public:
    virtual ~AudioOutput() = default;
    // (Re)opens for a format with a buffer of about `buffer_frames` (the
    // device says what it took), keeping the playing state and the count of
    // frames played.
    virtual bool open(const OutputFormat& format, long buffer_frames, std::string& error) = 0;
    virtual void write(const uint8_t* bytes, std::size_t count) = 0;
    // A device that keeps time paces the card once it plays; otherwise the
    // card follows the monotonic clock.
    virtual bool keeps_time() const = 0;
    // Held while the card fills the device's lead at output start.
    virtual void set_playing(bool playing) = 0;
    // Frames the device has played since this output was made.
    virtual uint64_t frames_played() = 0;
    // Frames given to the device that it has not taken yet.
    virtual uint64_t frames_waiting() = 0;
    // Frames the device takes at once; the card must stay that far ahead.
    virtual long device_buffer_frames() const = 0;
};

// Asks the desktop's real-time service (over D-Bus, through SDL) to raise
// thread `tid`; true when it did.
bool ask_desktop_for_real_time(long tid);

std::unique_ptr<AudioOutput> make_null_output();
std::unique_ptr<AudioOutput> make_sdl_output();

}  // namespace sbsim
