// The sound unit's implementation, shared by its files by job:
// sound_unit.cpp (power-on, the card's sessions and what the card tells the
// unit), sound_stepping.cpp (stepped runs), sound_clock.cpp (the real-time
// pacing clock) and sound_drain.cpp (what the card played, on its way to the
// capture and the device).
#pragma once

#include <semaphore.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "chips/card.h"
#include "cpu.h"
#include "hold_off.h"
#include "latency_plan.h"
#include "host/audio_output.h"
#include "host/capture.h"
#include "host/capture_file.h"
#include "settings.h"
#include "sound_unit.h"
#include "spin_lock.h"
#include "spsc_ring.h"

namespace sbsim {

using Clock = std::chrono::steady_clock;
inline constexpr long idle_wait_ms = 50;
// A tick this late means the process did not run at all (stopped, or the
// host suspended): the clock is rebased rather than caught up.
inline constexpr auto long_gap = std::chrono::milliseconds(250);
// SDL names its playback threads so.
inline constexpr const char* device_thread_prefix = "SDLAudioP";
// Stepping drains the played bytes at least this often.
inline constexpr long step_chunk_frames = 4096;
// step_blocks gives up on a channel that has given nothing for this long.
inline constexpr long starvation_limit_frames = 1 << 16;

// The clock thread's target and the session it belongs to, in one word, so
// the CPU thread never runs a new output to the old output's target.
inline constexpr int session_shift = 48;
inline constexpr uint64_t frames_mask = (uint64_t{1} << session_shift) - 1;
inline uint64_t pack_target(uint32_t session, uint64_t frames) {
    return (uint64_t{session & 0xFFFF} << session_shift) | (frames & frames_mask);
}
inline uint32_t target_session(uint64_t packed) { return static_cast<uint32_t>(packed >> session_shift); }
inline uint64_t target_frames(uint64_t packed) { return packed & frames_mask; }

// A capture that could not be written ends the program with status 2, as
// a capture path refused at the start does (at exit: sound_unit.cpp).
extern std::atomic<bool> capture_failed;

struct FormatChange {
    uint64_t at_byte = 0;
    OutputFormat format;
};

class SoundUnit::Impl final : public CardListener {
public:
    Impl(PortSpace& ports, Dma8237& dma, PicPair& irq, Cpu& cpu)
        : card_(ports, dma, irq, *this), cpu_(cpu) {
        wants_acknowledgements(hold_off_.timing());
        sem_init(&wake_, 0, 0);
    }
    ~Impl() override {
        shut_down();
        sem_destroy(&wake_);
    }

    void reset(const CardConfig& config);

    void service();

    void add_counters(Counters& c) const;

    void set_clock_mode(ClockMode mode);
    ClockMode clock_mode() const { return mode_.load(); }

    void step_frames(long frames);

    int step_blocks(int count);

    bool output_is_audible() const { return audible_.load(); }

    void capture_to_memory(bool on);
    Capture captured();
    bool write_capture_wav(const std::string& path, std::string& error);
    void set_capture_sink(CaptureSink* sink);

    void shut_down();

    const int* card_port_depth() const { return card_.port_depth(); }

    // ---- CardListener: CPU thread, possibly the interrupt path ----

    void output_started(const OutputFormat& format) override;
    // Stepped, with nothing waiting in the ring, the bytes go at once where
    // the drain would take them, without passing through the ring: the
    // stepping thread is the ring's only producer and consumer then.  Inline:
    // stepping hands on every block through it.
    void bytes_played(const uint8_t* bytes, std::size_t count) override {
        if (mode_.load(std::memory_order_relaxed) == ClockMode::stepped && bytes_drained_ == bytes_pushed_) {
            if (format_changes_.peek()) drain(nullptr);  // the formats due before these bytes
            bytes_pushed_ += count;
            bytes_drained_ += count;
            hand_on(bytes, count);
            return;
        }
        push_to_ring(bytes, count);
    }
    void dsp_reset() override { end_session(); }
    void interrupt_acknowledged() override;

private:
    static constexpr std::size_t ring_capacity = std::size_t{1} << 18;

    // Brings the card up to `target`, but stops after a raise: the next
    // round comes once the handler has had its chance.  A card waiting for
    // the handler is called back by its acknowledgement or by the clock.
    void run_card_to(uint64_t target);

    void begin_session();
    void end_session();

    bool capturing() const { return keep_in_memory_.load() || capture_file_.writing() || has_sink_.load(); }

    void push_to_ring(const uint8_t* bytes, std::size_t count);

    // Hands the sink the format of the bytes that follow, once per sink and
    // per change; then the bytes.  The consumer's side of drain.
    void feed_sink(const OutputFormat* format, const uint8_t* bytes, std::size_t count) {
        if (!has_sink_.load()) return;
        std::lock_guard lock(sink_lock_);
        if (!sink_) return;
        if (format || !sink_has_format_) [[unlikely]] {
            const OutputFormat& now = format ? *format : drained_format_;
            sink_->begin_format(now.channels, now.rate());
            sink_has_format_ = true;
        }
        if (count > 0) sink_->append(bytes, count);
    }
    // What the card played, to the capture in memory, the capture file and
    // the sink: the consumer's side of drain, and of a stepped run that
    // passes the ring by.
    void hand_on(const uint8_t* bytes, std::size_t count) {
        if (keep_in_memory_.load()) capture_.append(bytes, count);
        if (capture_file_.writing()) capture_file_.append(bytes, count);
        feed_sink(nullptr, bytes, count);
    }

    // Moves what the card played to the capture and, in real time, to the
    // device.  The single consumer: the clock thread while it runs, else the
    // thread that steps.
    void drain(AudioOutput* output);

    // CPU thread: what the card has played so far is in the capture.
    void settle_capture();

    void open_output(AudioOutput& output, const OutputFormat& format);

    // Finishes SBSIM_CAPTURE's file; a capture that could not be written is
    // said on standard error and ends the program with status 2 at exit.
    void write_capture_file();

    // ---- the clock thread ----

    void start_clock();

    void stop_clock();

    // Paces the card: from output start it follows the monotonic clock at the
    // card's exact rate, as hardware would.  A device that keeps time is held
    // until the card has filled its lead, then the card follows what the
    // device plays, that lead ahead.
    void run_clock();

    // Frames of an output at `rate` (numerator << 32 | denominator) that fall
    // between two instants.
    static uint64_t frames_between(Clock::time_point from, Clock::time_point to, uint64_t rate);

    // The card's lead over what the device has taken: the latency plan's,
    // or more once the device is seen to take more at a time.
    long lead_frames() const { return lead_for(plan_, burst_frames_); }

    // Follows what the device takes between two ticks of the clock; says
    // once when the lead grows past the latency asked for.
    void watch_device_burst(uint64_t taken, int64_t tick_ns, long rate);

    // Real-time scheduling for the threads that feed the device; what they
    // got is printed with SBSIM_STATS.
    void tell_latency_not_kept(long rate);
    void raise_feeding_threads();
    void raise_device_threads() const;
    void print_scheduling() const;

    // CPU thread: the clock looks at the card again no later than `deadline`.
    void wake_clock_at(int64_t deadline);

    // Another thread: the clock ticks now, not at the end of its tick (a
    // new session starts its pacing, a reader of the capture waits for it).
    void tick_now();

    // One clock tick of `tick_ns`, or less when a card waiting for its
    // handler must be looked at sooner, or another thread asks.
    void sleep_through_tick(int64_t tick_ns);

    void wait_for_wake(long milliseconds);

    Card card_;
    Cpu& cpu_;
    std::atomic<ClockMode> mode_{ClockMode::real_time};
    bool present_ = false;

    // CPU-thread state.
    bool in_service_ = false;
    bool in_session_ = false;
    uint32_t session_ = 0;
    uint64_t card_frames_ = 0;
    uint64_t bytes_pushed_ = 0;
    bool have_format_ = false;
    OutputFormat last_format_{};
    uint64_t overflows_ = 0;
    HoldOff hold_off_;
    uint64_t held_blocks_ = 0;

    // Shared with the clock thread.
    SpscRing<uint8_t, ring_capacity> ring_;
    SpscRing<FormatChange, 64> format_changes_;
    std::atomic<uint64_t> target_{0};
    std::atomic<uint64_t> card_frames_shared_{0};
    std::atomic<uint32_t> session_shared_{0};
    std::atomic<bool> in_session_shared_{false};
    std::atomic<int> frames_per_block_{24};
    std::atomic<uint64_t> rate_shared_{0};  // numerator << 32 | denominator
    std::atomic<bool> stop_requested_{false};
    std::atomic<int64_t> hold_deadline_{0};  // monotonic ns; 0: none
    std::atomic<bool> tick_asked_{false};
    std::atomic<uint64_t> device_ran_dry_{0};
    std::atomic<uint64_t> bytes_handed_on_{0};  // by the drain, to the capture, sink and device
    std::atomic<bool> keep_in_memory_{false};
    std::atomic<bool> audible_{false};
    sem_t wake_{};

    // Consumer state (clock thread, or the stepping thread).
    uint64_t bytes_drained_ = 0;
    FormatChange drained_format_change_{};
    std::unique_ptr<AudioOutput> fallback_output_;
    CaptureStore capture_;        // in memory, for capture_to_memory
    CaptureFile capture_file_;    // SBSIM_CAPTURE, written as it grows
    OutputFormat drained_format_{};
    SpinLock sink_lock_;  // a sink is not replaced while it is being fed (a lock at every block)
    CaptureSink* sink_ = nullptr;
    bool sink_has_format_ = false;
    std::atomic<bool> has_sink_{false};

    std::thread clock_;
    AudioSetting audio_setting_ = AudioSetting::null;
    int latency_ms_ = default_latency_ms;
    bool latency_asked_ = false;

    // Clock-thread state: the plan for the open device and what it was seen
    // to take at once.
    LatencyPlan plan_{};
    long burst_frames_ = 0;
    bool told_latency_ = false;
    bool raise_directly_ = false;
};

}  // namespace sbsim
