#include "audio_output.h"

#include <SDL.h>
#include <sched.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

// Last: from here on each SDL_* name stands for the loaded function.
#include "sdl_library.h"

namespace sbsim {

namespace {


// Drops what it is given; the card keeps time by itself.
class NullOutput final : public AudioOutput {
public:
    bool open(const OutputFormat&, long, std::string&) override { return true; }
    void write(const uint8_t*, std::size_t) override {}
    bool keeps_time() const override { return false; }
    void set_playing(bool) override {}
    uint64_t frames_played() override { return 0; }
    uint64_t frames_waiting() override { return 0; }
    long device_buffer_frames() const override { return 0; }
};

bool init_sdl_audio(std::string& error) {
    // SDL's own device thread asks for real-time scheduling where the host
    // grants it, as the machine's feeding threads do.
    SDL_SetHint(SDL_HINT_THREAD_FORCE_REALTIME_TIME_CRITICAL, "1");
    if (SDL_WasInit(SDL_INIT_AUDIO) || SDL_InitSubSystem(SDL_INIT_AUDIO) == 0) return true;
    error = SDL_GetError();
    return false;
}

// Queues what the card played to the device; SDL converts rate and format.
class SdlOutput final : public AudioOutput {
public:
    ~SdlOutput() override { close(); }
    bool open(const OutputFormat& format, long buffer_frames, std::string& error) override {
        uint64_t played = frames_played();
        close();
        if (!init_sdl_audio(error)) return false;
        SDL_AudioSpec wanted{};
        wanted.freq = format.rate();
        wanted.format = AUDIO_U8;
        wanted.channels = static_cast<Uint8>(format.channels);
        wanted.samples = static_cast<Uint16>(std::clamp(buffer_frames, 64L, 32768L));
        SDL_AudioSpec obtained{};
        device_ = SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained, 0);
        if (device_ == 0) {
            error = SDL_GetError();
            return false;
        }
        bytes_per_frame_ = format.channels;
        buffer_frames_ = obtained.samples;
        played_before_ = played;
        queued_frames_ = 0;
        SDL_PauseAudioDevice(device_, playing_ ? 0 : 1);
        return true;
    }
    bool keeps_time() const override { return true; }
    void set_playing(bool playing) override {
        playing_ = playing;
        if (device_ != 0) SDL_PauseAudioDevice(device_, playing_ ? 0 : 1);
    }
    void write(const uint8_t* bytes, std::size_t count) override {
        if (device_ == 0 || count == 0) return;
        if (SDL_QueueAudio(device_, bytes, static_cast<Uint32>(count)) == 0)
            queued_frames_ += count / static_cast<std::size_t>(bytes_per_frame_);
    }
    uint64_t frames_played() override { return played_before_ + queued_frames_ - frames_waiting(); }
    uint64_t frames_waiting() override {
        return device_ == 0 ? 0 : SDL_GetQueuedAudioSize(device_) / static_cast<unsigned>(bytes_per_frame_);
    }
    long device_buffer_frames() const override { return buffer_frames_; }

private:
    // Zeroing the id makes a second close harmless and turns write() into a no-op until a device
    // opens.
    void close() {
        if (device_ != 0) SDL_CloseAudioDevice(device_);
        device_ = 0;
    }
    SDL_AudioDeviceID device_ = 0;
    bool playing_ = false;
    int bytes_per_frame_ = 1;
    long buffer_frames_ = 0;
    uint64_t played_before_ = 0;
    uint64_t queued_frames_ = 0;
};

bool sdl_device_opens(std::string& error) {
    if (!init_sdl_audio(error)) return false;
    SDL_AudioSpec wanted{};
    wanted.freq = 22050;
    wanted.format = AUDIO_U8;
    wanted.channels = 1;
    wanted.samples = 256;
    SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &wanted, nullptr, 0);
    if (device == 0) {
        error = SDL_GetError();
        // The message is copied before the subsystem goes down. After a successful trial the
        // subsystem stays up for the real open.
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return false;
    }
    SDL_CloseAudioDevice(device);
    return true;
}

// Runs a device probe with the standard error stream silenced: the host's
// sound libraries report a missing device at length, line after line, before
// the machine can say it in one (or, in `auto` mode, need not say it).
bool quietly(bool (*probe)(std::string&), std::string& error) {
    // Flushed first so that text already buffered still reaches the real stream; the flush after
    // the probe sends its leftovers to the null device before the descriptor is restored.
    std::fflush(stderr);
    int saved = dup(STDERR_FILENO);
    int null_device = open("/dev/null", O_WRONLY);
    // Without both descriptors the probe still runs, only unsilenced.
    if (saved < 0 || null_device < 0) {
        if (saved >= 0) close(saved);
        if (null_device >= 0) close(null_device);
        return probe(error);
    }
    dup2(null_device, STDERR_FILENO);
    close(null_device);
    bool opened = probe(error);
    std::fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    return opened;
}

}  // namespace

AudioSetting resolve_audio_setting(int server_ms) {
    const AudioSetting setting = audio_setting();
    std::string error;
    if (setting == AudioSetting::null) return setting;
    // The sound server's target length for the machine's stream, unless the
    // environment names one; set before any device opens (the server's
    // client library reads it when a stream connects).
    if (!std::getenv("PULSE_LATENCY_MSEC")) setenv("PULSE_LATENCY_MSEC", std::to_string(server_ms).c_str(), 1);
    if (quietly(sdl_device_opens, error)) return AudioSetting::sdl;
    if (setting == AudioSetting::sdl) {
        std::fprintf(stderr, "sbsim: SBSIM_AUDIO=sdl but no audio device opens: %s\n", error.c_str());
        std::exit(2);
    }
    return AudioSetting::null;
}

bool ask_desktop_for_real_time(long tid) {
    return SDL_LinuxSetThreadPriorityAndPolicy(tid, SDL_THREAD_PRIORITY_TIME_CRITICAL, SCHED_RR) == 0;
}

std::unique_ptr<AudioOutput> make_null_output() { return std::make_unique<NullOutput>(); }
std::unique_ptr<AudioOutput> make_sdl_output() { return std::make_unique<SdlOutput>(); }

}  // namespace sbsim
