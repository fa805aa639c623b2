#include "render.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "card_start.h"
#include "instruments_and_time.h"
#include "module_facts.h"
#include "progress_bar.h"
#include "sb.h"
#include "sim.h"
#include "song_end.h"
#include "stop_signals.h"
#include "wav_writer.h"

namespace modplay {

namespace {

constexpr double render_guard_seconds = 30 * 60;  // --render without --time

// What the card plays, handed on by the machine, into the WAV file: from
// the first block of music on (the two blocks before it are the silence
// the driver starts with) up to the frames the render keeps.
class PlayedMusic final : public sbsim::CaptureSink {
public:
    void begin_format(int channels, int /*rate*/) override {
        if (channels_ != 0) return;  // the driver keeps one format from start to end
        channels_ = channels;
        silence_left_ = std::size_t{2} * SB_BLOCK_FRAMES * static_cast<std::size_t>(channels);
    }
    void append(const uint8_t* bytes, std::size_t count) override {
        if (silence_left_ != 0) {
            const std::size_t silence = std::min(count, silence_left_);
            silence_left_ -= silence;
            bytes += silence;
            count -= silence;
        }
        if (!wav_ || count == 0) return;
        const long long room = kept_limit_ - kept_;
        count = static_cast<std::size_t>(std::min<long long>(static_cast<long long>(count), room));
        if (count == 0) return;
        kept_ += static_cast<long long>(count);
        wav_->add(bytes, count);
    }

    int channels() const { return channels_; }
    // From here on the music goes to `wav` (before it, the card has played
    // only the silence).
    void write_to(WavWriter& wav) { wav_ = &wav; }
    // Keeps `frames` frames of music in all, the rest the card plays is left out.
    void keep(long long frames) { kept_limit_ = frames * channels_; }
    long long frames() const { return kept_ / channels_; }
    bool failed() const { return !wav_->error().empty(); }

private:
    int channels_ = 0;
    std::size_t silence_left_ = 0;
    WavWriter* wav_ = nullptr;
    long long kept_ = 0;  // bytes
    long long kept_limit_ = std::numeric_limits<long long>::max();
};

// Renders in stepped mode through the whole simulated card and driver: the
// machine hands what the card plays to the WAV file as it plays it.  The
// render follows the music the driver has made, two blocks ahead of what
// the card has played, and decides there where it stops.  False for a
// module refused.
bool render_song(const std::string& module, const std::string& output, const Options& options) {
    sb_mod_file* mod = load_module(module, options);
    if (!mod) return false;
    sbsim::set_clock_mode(sbsim::ClockMode::stepped);
    PlayedMusic music;
    sbsim::set_capture_sink(&music);
    install_driver(options.rate);
    sb_mod_play(mod);
    // One block tells the card's channel count.
    if (sbsim::step_blocks(1) < 1) fail_without_interrupts("after output started");
    const int rate = sb_sample_frequency;  // the rate the card plays

    WavWriter wav(output, rate, music.channels(), options.raw);
    music.write_to(wav);
    catch_stop_signals();
    ProgressBar bar(isatty(STDERR_FILENO) != 0);
    // Without --time, a song that neither ends nor comes back (one that
    // keeps changing its tempo, for instance) stops at the guard.
    const bool guarded = options.seconds <= 0;
    const long long frame_limit = std::llround((guarded ? render_guard_seconds : options.seconds) * rate);
    // The bar counts in frames of the song's rounds, as --info tells them;
    // the song is walked for its length only when the bar is shown.
    const int64_t song = bar.shown() ? song_frames(mod, rate, options.loops) : -1;
    const double bar_frames = static_cast<double>(song > 0 ? std::min<int64_t>(song, frame_limit) : frame_limit);
    long long frames = 0;
    const char* stopped_by = nullptr;
    SongRounds rounds(options.loops);
    // The position is read again only when the player says it may have moved.
    sb_mod_position now{};
    uint32_t position_read_at = sb_mod_position_changes() - 1;
    while (!stopped_by && !stop_signal && !music.failed()) {
        // The block in which the song ends or comes back is written whole;
        // a song started again starts with the next block.
        const uint32_t changes = sb_mod_position_changes();
        if (changes != position_read_at) {
            now = position_now();
            position_read_at = changes;
        }
        switch (rounds.next(now)) {
        case SongRounds::Next::stop: stopped_by = now.ended ? "end of song" : "loop"; break;
        case SongRounds::Next::start_again:
            sb_mod_play(mod);
            rounds.started_again();
            break;
        case SongRounds::Next::play_on: break;
        }
        frames += std::min<long long>(SB_BLOCK_FRAMES, frame_limit - frames);
        if (frames >= frame_limit) stopped_by = guarded ? "30 minutes, the song goes on" : "time limit";
        if (bar.shown()) {  // the bar's text costs more than a block of music
            bar.show(static_cast<double>(frames) / bar_frames,
                     "order " + std::to_string(now.orderIndex + 1) + "/" + std::to_string(mod->songLength) + "  " +
                         minutes_and_seconds(static_cast<double>(frames) / rate));
        }
        if (!stopped_by && sbsim::step_blocks(1) < 1) fail("the card stopped playing");
    }
    // The card plays what the last interrupts made before output stops.
    music.keep(frames);
    for (int block = 0; block < 2 && music.frames() < frames && !music.failed(); ++block) sbsim::step_blocks(1);
    sbsim::set_capture_sink(nullptr);
    const bool written = wav.close();
    sb_uninstall_driver();
    sb_free_mod_file(mod);
    const std::string shown = output == "-" ? "standard output" : output;
    const std::string holds = shown + " holds the first " + seconds_of(wav.frames(), rate) + " of music";
    if (!written) {
        bar.break_line();
        fail("cannot write " + shown + ": " + wav.error() + "; " + holds);
    }
    if (stop_signal) {
        bar.break_line();
        std::fprintf(stderr, "modplay: stopped by %s: %s\n", signal_name(stop_signal), holds.c_str());
        die_of(stop_signal);
    }
    bar.finish(minutes_and_seconds(static_cast<double>(frames) / rate) + " at " + std::to_string(rate) + " Hz  " +
               stopped_by + ": " + shown);
    if (guarded && frames >= frame_limit)
        std::fprintf(stderr, "modplay: the song neither ends nor comes back: %s holds its first 30 minutes "
                             "(--time renders more or less)\n", shown.c_str());
    return true;
}

// Where each module renders to: the outputs given, one per module, or one
// folder (one that exists, or a name ending in /) with NAME.wav for each.
std::vector<std::string> render_outputs(const Options& options) {
    namespace fs = std::filesystem;
    const std::vector<std::string>& given = options.render_paths;
    std::vector<std::string> outputs;
    std::error_code error;
    if (given.size() == 1 && !given[0].empty() && (given[0].back() == '/' || fs::is_directory(given[0], error))) {
        fs::create_directories(given[0], error);
        if (error) fail("cannot make the folder " + given[0] + ": " + error.message());
        for (const std::string& module : options.modules)
            outputs.push_back((fs::path(given[0]) / fs::path(module).stem()).string() + ".wav");
    } else if (given.size() == options.modules.size()) {
        outputs = given;
        if (outputs.size() > 1 && std::count(outputs.begin(), outputs.end(), "-") > 0)
            fail_usage("--render - writes one file to standard output, not " + std::to_string(outputs.size()));
    } else {
        fail_usage("--render needs one output per file (" + std::to_string(options.modules.size()) +
                   "), or one folder; it was given " + std::to_string(given.size()));
    }
    for (std::size_t i = 0; i < outputs.size(); ++i)
        for (std::size_t j = 0; j < i; ++j)
            if (fs::path(outputs[i]).lexically_normal() == fs::path(outputs[j]).lexically_normal())
                fail_usage("two files would render to " + outputs[i]);
    return outputs;
}

// Whether the file begins as a render does: a WAV file ("RIFF", its size,
// "WAVE"), an AIFF, FLAC or Ogg file.
bool holds_wav(const std::string& path) {
    char start[12] = {};
    std::ifstream(path, std::ios::binary).read(start, sizeof start);
    return (std::memcmp(start, "RIFF", 4) == 0 && std::memcmp(start + 8, "WAVE", 4) == 0) ||
           (std::memcmp(start, "FORM", 4) == 0 && std::memcmp(start + 8, "AIFF", 4) == 0) ||
           std::memcmp(start, "fLaC", 4) == 0 || std::memcmp(start, "OggS", 4) == 0;
}

// A render replaces a WAV file (an earlier render) or an empty file; never
// one of the modules, and another file only with --overwrite.  Checked for
// every output before the first render starts.
void refuse_what_must_stay(const std::vector<std::string>& outputs, const Options& options) {
    namespace fs = std::filesystem;
    for (const std::string& output : outputs) {
        std::error_code error;
        if (!fs::is_regular_file(output, error)) continue;
        for (const std::string& module : options.modules)
            if (fs::equivalent(output, module, error))
                fail_usage("--render would write over " + output + ", one of the modules (the output comes first: "
                           "--render OUT.wav FILE.mod)");
        if (!options.overwrite && !fs::is_empty(output, error) && !holds_wav(output))
            fail_usage("--render would write over " + output + ", which is no WAV file; --overwrite replaces it");
    }
}

}  // namespace

int render(const Options& options) {
    const std::vector<std::string> outputs = render_outputs(options);
    refuse_what_must_stay(outputs, options);
    int status = 0;
    for (std::size_t i = 0; i < outputs.size(); ++i)
        if (!render_song(options.modules[i], outputs[i], options)) status = 1;
    return status;
}

}  // namespace modplay
