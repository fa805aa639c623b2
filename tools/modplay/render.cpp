#include "render.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "card_start.h"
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

// Renders in stepped mode through the whole simulated card and driver.  The
// machine keeps its capture in memory only, so the WAV file is written from
// the driver's side instead, in chunks: after each block interrupt, the
// half buffer the interrupt has just filled, which the card plays next.
void render_song(const std::string& module, const std::string& output, const Options& options) {
    sb_mod_file* mod = load_module(module, options);
    sbsim::set_clock_mode(sbsim::ClockMode::stepped);
    // One block of capture tells the card's channel count.
    sbsim::capture_to_memory(true);
    install_driver(options.rate);
    sb_mod_play(mod);
    if (sbsim::step_blocks(1) < 1) fail_without_interrupts("after output started");
    const sbsim::Capture format = sbsim::captured();
    sbsim::capture_to_memory(false);
    const int channels = format.channels;
    const int rate = sb_sample_frequency;  // the rate the card plays

    WavWriter wav(output, rate, channels);
    catch_stop_signals();
    ProgressBar bar(isatty(STDERR_FILENO) != 0);
    // Without --time, a song that neither ends nor comes back (one that
    // keeps changing its tempo, for instance) stops at the guard.
    const bool guarded = options.seconds <= 0;
    const long long frame_limit = std::llround((guarded ? render_guard_seconds : options.seconds) * rate);
    long long frames = 0;
    const uint8_t* memory = sbsim::conventional_memory();
    const char* stopped_by = nullptr;
    while (!stopped_by && !stop_signal) {
        // The block in which the song ends or comes back is written whole.
        const sb_mod_position now = position_now();
        if (now.ended) stopped_by = "end of song";
        else if (rounds_over(now, options.loops)) stopped_by = "loop";
        const int half = 1 - sb_currentBlock;
        const uint32_t address = channels == 2 ? sb_dmaBufferLinearAddress[half] : sb_miniDMABufferAddress[half];
        const long long count = std::min<long long>(SB_BLOCK_FRAMES, frame_limit - frames);
        if (!wav.add(memory + address, static_cast<std::size_t>(count * channels))) break;
        frames += count;
        if (frames >= frame_limit) stopped_by = guarded ? "30 minutes, the song goes on" : "time limit";
        if (bar.shown()) {  // the bar's text costs more than a block of music
            double fraction = mod->songLength ? static_cast<double>(now.orderIndex) / mod->songLength : 1.0;
            if (!guarded) fraction = std::max(fraction, static_cast<double>(frames) / frame_limit);
            bar.show(fraction, "order " + std::to_string(now.orderIndex + 1) + "/" + std::to_string(mod->songLength) +
                                   "  " + minutes_and_seconds(static_cast<double>(frames) / rate));
        }
        if (!stopped_by && sbsim::step_blocks(1) < 1) fail("the card stopped playing");
    }
    const bool written = wav.close();
    // The card plays what the last interrupts filled before output stops.
    sbsim::step_blocks(2);
    sb_uninstall_driver();
    sb_free_mod_file(mod);
    const std::string holds = output + " holds the first " + seconds_of(wav.frames(), rate) + " of music";
    if (!written) {
        bar.break_line();
        fail("cannot write " + output + ": " + wav.error() + "; " + holds);
    }
    if (stop_signal) {
        bar.break_line();
        std::fprintf(stderr, "modplay: stopped by %s: %s\n", signal_name(stop_signal), holds.c_str());
        die_of(stop_signal);
    }
    bar.finish(minutes_and_seconds(static_cast<double>(frames) / rate) + " at " + std::to_string(rate) + " Hz  " +
               stopped_by + ": " + output);
    if (guarded && frames >= frame_limit)
        std::fprintf(stderr, "modplay: the song neither ends nor comes back: %s holds its first 30 minutes "
                             "(--time renders more or less)\n", output.c_str());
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

}  // namespace

int render(const Options& options) {
    const std::vector<std::string> outputs = render_outputs(options);
    for (std::size_t i = 0; i < outputs.size(); ++i) render_song(options.modules[i], outputs[i], options);
    return 0;
}

}  // namespace modplay
