// What the card played, on its way out of the ring: into the capture and,
// in real time, to the audio device.
#include "sound_unit_impl.h"

#include <algorithm>
#include <cstdio>

namespace sbsim {

// Moves what the card played to the capture and, in real time, to the
// device.  The single consumer: the clock thread while it runs, else the
// thread that steps.
void SoundUnit::Impl::drain(AudioOutput* output) {
    uint8_t chunk[4096];
    for (;;) {
        while (const FormatChange* change = format_changes_.peek()) {
            if (change->at_byte > bytes_drained_) break;
            OutputFormat format = change->format;
            format_changes_.pop(drained_format_change_);
            capture_.begin_format(format);
            capture_file_.begin_format(format);
            drained_format_ = format;
            feed_sink(&format, nullptr, 0);
            if (output) open_output(*output, format);
        }
        std::size_t limit = sizeof chunk;
        if (const FormatChange* next = format_changes_.peek())
            limit = static_cast<std::size_t>(std::min<uint64_t>(limit, next->at_byte - bytes_drained_));
        const bool wanted = output || capturing();
        std::size_t count = wanted ? ring_.pop_some(chunk, limit) : ring_.skip(limit);
        if (count == 0) {
            bytes_handed_on_.store(bytes_drained_, std::memory_order_release);
            return;
        }
        bytes_drained_ += count;
        if (!wanted) continue;
        hand_on(chunk, count);
        if (output) output->write(chunk, count);
    }
}

void SoundUnit::Impl::open_output(AudioOutput& output, const OutputFormat& format) {
    std::string error;
    plan_ = plan_latency(latency_ms_, format.rate(), card_.frames_per_block());
    if (output.open(format, plan_.device_frames, error)) {
        // The device takes at least its buffer at a time, whatever was asked.
        burst_frames_ = std::max(burst_frames_, output.device_buffer_frames());
        if (output.keeps_time()) tell_latency_not_kept(format.rate());
        return;
    }
    std::fprintf(stderr, "sbsim: the audio device does not open at %d Hz, %d channel(s): %s; playing silently\n",
                 format.rate(), format.channels, error.c_str());
    fallback_output_ = make_null_output();
    fallback_output_->open(format, 0, error);
    audible_.store(false);
}

void SoundUnit::Impl::write_capture_file() {
    std::string error;
    const bool written = capture_file_.finish(error);
    capture_file_.set_path("");
    if (written) return;
    std::fprintf(stderr, "sbsim: SBSIM_CAPTURE: %s\n", error.c_str());
    capture_failed.store(true);
}

}  // namespace sbsim
