#include "sound_unit.h"

#include <semaphore.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <thread>

#include "host/audio_output.h"
#include "settings.h"
#include "host/capture.h"
#include "chips/card.h"
#include "spsc_ring.h"

namespace sbsim {

namespace {

// While a host device paces it, the card runs this many blocks ahead of what
// the device has played (on top of the device's own buffer), but no less
// than 4 ms and no more than 15 ms: enough that the device never runs dry
// between two clock ticks, little enough to keep the latency low whatever the
// block size.
constexpr long lead_blocks = 3;
constexpr long minimum_lead_divisor = 250;  // rate / 250 = 4 ms
constexpr long maximum_lead_divisor = 66;   // rate / 66 = 15 ms
using Clock = std::chrono::steady_clock;
// Each tick wakes this thread and signals the CPU thread: their cost, not the
// blocks', is most of what real-time playback spends.
constexpr int64_t clock_tick_ns = 2000000;
constexpr long idle_wait_ms = 50;
// Stepping drains the played bytes at least this often.
constexpr long step_chunk_frames = 4096;
// step_blocks gives up on a channel that has given nothing for this long.
constexpr long starvation_limit_frames = 1 << 16;

// The clock thread's target and the session it belongs to, in one word, so
// the CPU thread never runs a new output to the old output's target.
constexpr int session_shift = 48;
constexpr uint64_t frames_mask = (uint64_t{1} << session_shift) - 1;
uint64_t pack_target(uint32_t session, uint64_t frames) {
    return (uint64_t{session & 0xFFFF} << session_shift) | (frames & frames_mask);
}
uint32_t target_session(uint64_t packed) { return static_cast<uint32_t>(packed >> session_shift); }
uint64_t target_frames(uint64_t packed) { return packed & frames_mask; }

struct FormatChange {
    uint64_t at_byte = 0;
    OutputFormat format;
};

// SBSIM_STATS=1: how far the card ran ahead of its output, sampled at every
// clock tick, printed when the clock stops.  Against a device the output's
// place is what it has played; against the null output, the clock's own
// schedule (so the figure is how far the card kept up with the clock).
class LeadRecord {
public:
    void add(int64_t frames) {
        min_ = samples_ ? std::min(min_, frames) : frames;
        max_ = samples_ ? std::max(max_, frames) : frames;
        sum_ += static_cast<double>(frames);
        ++samples_;
    }
    void print(const char* against, double rate, long device_buffer) const {
        if (samples_ == 0 || rate <= 0) return;
        const double ms = 1000.0 / rate;
        std::fprintf(stderr,
                     "sbsim: lead of the card over %s, %ld clock ticks: min %lld, mean %.1f, max %lld frames "
                     "(%.2f, %.2f, %.2f ms at %.0f Hz); device buffer %ld frames (%.2f ms)\n",
                     against, samples_, static_cast<long long>(min_), sum_ / static_cast<double>(samples_),
                     static_cast<long long>(max_), static_cast<double>(min_) * ms,
                     sum_ / static_cast<double>(samples_) * ms, static_cast<double>(max_) * ms, rate, device_buffer,
                     static_cast<double>(device_buffer) * ms);
    }

private:
    long samples_ = 0;
    int64_t min_ = 0, max_ = 0;
    double sum_ = 0;
};

int64_t nanoseconds_now(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);  // async-signal-safe
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

timespec monotonic_timespec(int64_t nanoseconds) {
    return timespec{static_cast<time_t>(nanoseconds / 1000000000), static_cast<long>(nanoseconds % 1000000000)};
}

// Real time runs the card in bursts: at each clock tick it catches up with
// the clock, block end after block end, each interrupt handled before the
// next block starts.  A foreground that masks the card's line for a few port
// accesses may be caught in the middle of such a burst.  A PC's card would
// go on playing the other half while its interrupt waits, and the handler,
// once unmasked, would be in time for the next block end.  So while the
// interrupt is unacknowledged the card plays on up to the frame before each
// block end, and the block end itself waits until its time, counted from the
// raise, has passed on the CPU's own clock: the CPU thread's running time
// (time the host gives to other processes does not pass for the simulated
// PC), or the wall clock once the thread has blocked, asleep or waiting for
// input, with the interrupt held off.  Then the block is late, as on a PC.
class HoldOff {
public:
    // Of the `due` frames from `card_frames` on, how many the card may play
    // now; 0 while it waits for the handler.
    long allowed(const Card& card, uint64_t card_frames, long due) {
        if (!card.playing() || !card.interrupt_unacknowledged()) {
            clear();
            return due;
        }
        const uint64_t raised = card.counters().interrupts_raised;
        if (!timing_ || raised != raise_) start(card, raised, card_frames);
        const long before_end = card.frames_before_block_end();
        if (before_end >= due) return due;
        if (before_end > 0) return before_end;
        waiting_ = !block_end_due(card, card_frames + 1 - raise_frame_);
        return waiting_ ? 0 : 1;
    }
    // The handler acknowledged: true when the card was waiting for it.
    bool acknowledged() {
        const bool was_waiting = waiting_;
        clear();
        return was_waiting;
    }
    void clear() { timing_ = waiting_ = false; }
    // While waiting: when (monotonic clock, ns) to look again.
    int64_t deadline() const { return deadline_; }
    uint64_t waits_run_out_asleep() const { return asleep_waits_; }

private:
    static int64_t nanoseconds_of(const Card& card, uint64_t frames) {
        const OutputFormat& format = card.format();
        return static_cast<int64_t>(frames * 1000000000 * format.rate_denominator /
                                    std::max<uint32_t>(format.rate_numerator, 1));
    }
    void start(const Card& card, uint64_t raised, uint64_t card_frames) {
        raise_ = raised;
        raise_frame_ = card_frames;
        timing_ = true;
        waiting_ = asleep_ = false;
        cpu_since_ = nanoseconds_now(CLOCK_THREAD_CPUTIME_ID);
        wall_since_ = nanoseconds_now(CLOCK_MONOTONIC);
        blocked_since_ = times_blocked();
        block_ = nanoseconds_of(card, static_cast<uint64_t>(card.frames_per_block()));
    }
    // The CPU thread's voluntary context switches: it slept or waited.
    static long times_blocked() {
        rusage usage{};
        getrusage(RUSAGE_THREAD, &usage);  // a plain system call
        return usage.ru_nvcsw;
    }
    // Whether the block end `frames` after the raise is due; if not, sets
    // the deadline.
    bool block_end_due(const Card& card, uint64_t frames) {
        const int64_t end = nanoseconds_of(card, frames);
        const int64_t cpu = nanoseconds_now(CLOCK_THREAD_CPUTIME_ID) - cpu_since_;
        if (cpu >= end) return true;
        const int64_t now = nanoseconds_now(CLOCK_MONOTONIC);
        const bool blocked = times_blocked() != blocked_since_;
        if (blocked && now - wall_since_ >= end) {
            if (!asleep_) ++asleep_waits_;
            asleep_ = true;
            return true;
        }
        // Looked at again once the CPU thread could have run the rest, but
        // no sooner than a block from now: a thread the host keeps off the
        // processor must not spend its time on these looks.
        deadline_ = now + std::max(end - cpu, block_);
        if (blocked) deadline_ = std::min(deadline_, wall_since_ + end);
        return false;
    }

    uint64_t raise_ = 0;        // the raise count of the interrupt being timed
    uint64_t raise_frame_ = 0;  // the card's frame count at that raise
    bool timing_ = false;
    bool waiting_ = false;
    bool asleep_ = false;
    int64_t cpu_since_ = 0, wall_since_ = 0, deadline_ = 0, block_ = 0;
    long blocked_since_ = 0;
    uint64_t asleep_waits_ = 0;
};

SoundUnit* unit_for_exit = nullptr;
// A capture that could not be written ends the program with status 2, as
// a capture path refused at the start does.
std::atomic<bool> capture_failed{false};

void shut_down_at_exit() {
    if (unit_for_exit) unit_for_exit->shut_down();
    if (capture_failed.load()) {
        std::fflush(nullptr);
        std::_Exit(2);
    }
}

}  // namespace

class SoundUnit::Impl final : public CardListener {
public:
    Impl(PortSpace& ports, DmaDevicePort& dma, InterruptLines& irq, ServiceRequester& cpu)
        : card_(ports, dma, irq, *this), cpu_(cpu) {
        sem_init(&wake_, 0, 0);
    }
    ~Impl() override {
        shut_down();
        sem_destroy(&wake_);
    }

    void reset(const CardConfig& config) {
        stop_clock();
        drain(nullptr);
        write_capture_file();
        capture_.clear();
        capture_path_ = capture_setting();
        keep_in_memory_ = false;
        ring_.clear();
        format_changes_.clear();
        have_format_ = false;
        bytes_pushed_ = bytes_drained_ = 0;
        overflows_ = 0;
        hold_off_ = HoldOff{};
        held_blocks_ = 0;
        device_ran_dry_.store(0);
        end_session();
        present_ = config.present;
        card_.reset(config);
        if (mode_.load() == ClockMode::real_time) audio_setting();  // a bad value stops here
    }

    void service() {
        if (mode_.load(std::memory_order_relaxed) != ClockMode::real_time || in_service_) return;
        in_service_ = true;
        uint64_t packed = target_.load(std::memory_order_acquire);
        if (in_session_ && target_session(packed) == (session_ & 0xFFFF)) run_card_to(target_frames(packed));
        in_service_ = false;
    }

    void add_counters(Counters& c) const {
        const CardCounters& card = card_.counters();
        c.interrupts_raised += card.interrupts_raised;
        c.blocks_completed += card.blocks_completed;
        c.late_blocks += card.late_blocks;
        c.dsp_commands_ignored += card.dsp_commands_ignored;
        c.unsupported += card.unsupported + overflows_;
        c.bytes_played += card.bytes_played;
        c.starved_frames += card.starved_frames;
        c.held_blocks += held_blocks_;
        c.hold_offs_asleep += hold_off_.waits_run_out_asleep();
        c.device_ran_dry += device_ran_dry_.load(std::memory_order_relaxed);
    }

    void set_clock_mode(ClockMode mode) {
        if (mode == mode_.load()) return;
        if (mode == ClockMode::stepped) {
            stop_clock();
            mode_.store(mode);
            drain(nullptr);
        } else {
            drain(nullptr);  // what stepping played does not go to the device
            mode_.store(mode);
            audio_setting();
            if (in_session_) start_clock();
        }
    }
    ClockMode clock_mode() const { return mode_.load(); }

    void step_frames(long frames) {
        if (mode_.load() != ClockMode::stepped) return;
        while (frames > 0 && card_.playing()) {
            uint64_t raised_before = card_.counters().interrupts_raised;
            long ran = card_.advance(std::min(frames, step_chunk_frames), true);
            frames -= ran;
            if (card_.counters().interrupts_raised != raised_before) cpu_.deliver_pending();
            drain(nullptr);
        }
    }

    int step_blocks(int count) {
        if (mode_.load() != ClockMode::stepped) return 0;
        const CardCounters& counters = card_.counters();
        uint64_t blocks_before = counters.blocks_completed;
        uint64_t raised_total = 0;
        long starved_run = 0;
        while (counters.blocks_completed - blocks_before < static_cast<uint64_t>(count) && card_.playing() &&
               starved_run < starvation_limit_frames) {
            uint64_t raised_before = counters.interrupts_raised;
            uint64_t bytes_before = counters.bytes_played;
            // Frames that surely play go in one step; the others one by one,
            // so that starvation is followed frame by frame.
            card_.advance_certain(step_chunk_frames);
            starved_run = counters.bytes_played == bytes_before ? starved_run + 1 : 0;
            if (counters.interrupts_raised != raised_before) {
                raised_total += counters.interrupts_raised - raised_before;
                cpu_.deliver_pending();
            }
            if (ring_.size() > ring_capacity / 2) drain(nullptr);
        }
        // What the card played stays in the ring until something looks at
        // it: the capture, a change of capture or of clock mode, a reset.
        return static_cast<int>(raised_total);
    }

    bool output_is_audible() const { return audible_.load(); }

    void capture_to_memory(bool on) {
        // The bytes played so far go where the old setting sent them.
        if (mode_.load() == ClockMode::stepped) drain(nullptr);
        keep_in_memory_ = on;
    }
    Capture captured() {
        if (mode_.load() == ClockMode::stepped) drain(nullptr);
        return capture_.latest();
    }
    bool write_capture_wav(const std::string& path, std::string& error) {
        if (mode_.load() == ClockMode::stepped) drain(nullptr);
        return capture_.write_wav(path, error);
    }

    void shut_down() {
        stop_clock();
        mode_.store(ClockMode::stepped);  // a service signal still queued finds nothing to do
        drain(nullptr);
        write_capture_file();
        capture_path_.clear();  // written once
    }

    bool inside_card_port_access() const { return card_.inside_port_access(); }

    // ---- CardListener: CPU thread, possibly the interrupt path ----

    void output_started(const OutputFormat& format) override {
        if (!have_format_ || format != last_format_) {
            if (!format_changes_.push(FormatChange{bytes_pushed_, format})) ++overflows_;
            last_format_ = format;
            have_format_ = true;
        }
        frames_per_block_.store(card_.frames_per_block(), std::memory_order_relaxed);
        rate_shared_.store((uint64_t{format.rate_numerator} << 32) | format.rate_denominator,
                           std::memory_order_relaxed);
        if (!in_session_) begin_session();
    }
    void byte_played(uint8_t byte) override {
        if (!ring_.push(byte)) {
            ++overflows_;
            return;
        }
        ++bytes_pushed_;
    }
    void bytes_played(const uint8_t* bytes, std::size_t count) override {
        const std::size_t pushed = ring_.push_some(bytes, count);
        overflows_ += count - pushed;
        bytes_pushed_ += pushed;
    }
    void dsp_reset() override { end_session(); }
    void interrupt_acknowledged() override {
        if (!hold_off_.acknowledged()) return;
        ++held_blocks_;
        cpu_.request_service();  // the card goes on from where it waited
    }

private:
    static constexpr std::size_t ring_capacity = std::size_t{1} << 18;

    // Brings the card up to `target`, but stops after a raise: the next
    // round comes once the handler has had its chance.  A card waiting for
    // the handler is called back by its acknowledgement or by the clock.
    void run_card_to(uint64_t target) {
        while (card_frames_ < target) {
            const long due = static_cast<long>(std::min<uint64_t>(target - card_frames_, step_chunk_frames));
            const long allowed = hold_off_.allowed(card_, card_frames_, due);
            if (allowed == 0) {
                wake_clock_at(hold_off_.deadline());
                return;
            }
            const uint64_t raised_before = card_.counters().interrupts_raised;
            card_frames_ += static_cast<uint64_t>(card_.advance(allowed, true));
            card_frames_shared_.store(card_frames_, std::memory_order_release);
            if (card_.counters().interrupts_raised != raised_before) {
                cpu_.request_service();
                return;
            }
        }
    }

    void begin_session() {
        in_session_ = true;
        ++session_;
        card_frames_ = 0;
        card_frames_shared_.store(0, std::memory_order_release);
        session_shared_.store(session_, std::memory_order_release);
        in_session_shared_.store(true, std::memory_order_release);
        // The clock and the audio device start with the first output, so a
        // program that never plays in real time (an offline render) never
        // waits for a device to be probed.
        if (mode_.load() == ClockMode::real_time) start_clock();
        sem_post(&wake_);
    }
    void end_session() {
        hold_off_.clear();
        in_session_ = false;
        in_session_shared_.store(false, std::memory_order_release);
    }

    bool capturing() const { return keep_in_memory_.load() || !capture_path_.empty(); }

    // Moves what the card played to the capture and, in real time, to the
    // device.  The single consumer: the clock thread while it runs, else the
    // thread that steps.
    void drain(AudioOutput* output) {
        uint8_t chunk[4096];
        for (;;) {
            while (const FormatChange* change = format_changes_.peek()) {
                if (change->at_byte > bytes_drained_) break;
                OutputFormat format = change->format;
                format_changes_.pop(drained_format_change_);
                capture_.begin_format(format);
                if (output) open_output(*output, format);
            }
            std::size_t limit = sizeof chunk;
            if (const FormatChange* next = format_changes_.peek())
                limit = static_cast<std::size_t>(std::min<uint64_t>(limit, next->at_byte - bytes_drained_));
            const bool wanted = output || capturing();
            std::size_t count = wanted ? ring_.pop_some(chunk, limit) : ring_.skip(limit);
            if (count == 0) return;
            bytes_drained_ += count;
            if (!wanted) continue;
            if (capturing()) capture_.append(chunk, count);
            if (output) output->write(chunk, count);
        }
    }

    void open_output(AudioOutput& output, const OutputFormat& format) {
        std::string error;
        if (output.open(format, error)) return;
        std::fprintf(stderr, "sbsim: the audio device does not open at %d Hz, %d channel(s): %s; playing silently\n",
                     format.rate(), format.channels, error.c_str());
        fallback_output_ = make_null_output();
        fallback_output_->open(format, error);
        audible_.store(false);
    }

    void write_capture_file() {
        if (capture_path_.empty() || capture_.empty()) return;
        std::string error;
        if (capture_.write_wav(capture_path_, error)) return;
        std::fprintf(stderr, "sbsim: SBSIM_CAPTURE: %s\n", error.c_str());
        capture_failed.store(true);
    }

    // ---- the clock thread ----

    void start_clock() {
        if (clock_.joinable() || !present_) return;
        audio_setting_ = resolve_audio_setting();
        audible_.store(audio_setting_ == AudioSetting::sdl);
        stop_requested_.store(false);
        clock_ = std::thread([this] { run_clock(); });
    }

    void stop_clock() {
        if (!clock_.joinable()) return;
        stop_requested_.store(true);
        sem_post(&wake_);
        clock_.join();
    }

    // Paces the card: from output start it follows the monotonic clock at the
    // card's exact rate, as hardware would.  A device that keeps time is held
    // until the card has filled its lead, then the card follows what the
    // device plays, that lead ahead.
    void run_clock() {
        std::unique_ptr<AudioOutput> device =
            audio_setting_ == AudioSetting::sdl ? make_sdl_output() : make_null_output();
        bool pacing = false, following_device = false;
        uint32_t paced_session = 0;
        uint64_t paced_rate = 0, frames_before = 0, played_at_switch = 0, target_at_switch = 0;
        Clock::time_point rate_since{};
        const bool stats = stats_setting();
        LeadRecord lead;
        while (!stop_requested_.load()) {
            AudioOutput& output = fallback_output_ ? *fallback_output_ : *device;
            // A device that has taken all it was given since the last tick
            // has run dry, or is about to.
            if (following_device && in_session_shared_.load(std::memory_order_acquire) && output.keeps_time() &&
                output.frames_waiting() == 0)
                device_ran_dry_.fetch_add(1, std::memory_order_relaxed);
            drain(&output);
            if (!in_session_shared_.load(std::memory_order_acquire)) {
                pacing = false;
                wait_for_wake(idle_wait_ms);
                continue;
            }
            uint32_t session = session_shared_.load(std::memory_order_acquire);
            uint64_t rate = rate_shared_.load(std::memory_order_relaxed);
            Clock::time_point now = Clock::now();
            if (!pacing || session != paced_session) {
                pacing = true;
                following_device = false;
                paced_session = session;
                paced_rate = rate;
                frames_before = 0;
                rate_since = now;
                output.set_playing(false);
            } else if (rate != paced_rate) {
                frames_before += frames_between(rate_since, now, paced_rate);
                paced_rate = rate;
                rate_since = now;
            }
            uint64_t card_frames = card_frames_shared_.load(std::memory_order_acquire);
            if (following_device && !output.keeps_time()) {
                // The device failed to reopen: carry on by the clock from here.
                following_device = false;
                frames_before = card_frames;
                rate_since = now;
            }
            uint64_t target = frames_before + frames_between(rate_since, now, paced_rate);
            if (output.keeps_time()) {
                if (!following_device && card_frames >= static_cast<uint64_t>(lead_frames(output))) {
                    following_device = true;
                    output.set_playing(true);
                    played_at_switch = output.frames_played();
                    target_at_switch = target;
                }
                if (following_device) target = target_at_switch + (output.frames_played() - played_at_switch);
            }
            target_.store(pack_target(session, target), std::memory_order_release);
            if (stats) {
                const uint64_t output_at =
                    !output.keeps_time() ? target : following_device ? output.frames_played() - played_at_switch : 0;
                lead.add(static_cast<int64_t>(card_frames) - static_cast<int64_t>(output_at));
            }
            if (card_frames < target) cpu_.request_service();
            sleep_through_tick();
        }
        if (stats) {
            AudioOutput& output = fallback_output_ ? *fallback_output_ : *device;
            const uint64_t packed = rate_shared_.load(std::memory_order_relaxed);
            const double rate = static_cast<double>(packed >> 32) / static_cast<double>(std::max<uint64_t>(packed & 0xFFFFFFFF, 1));
            lead.print(output.keeps_time() ? "what the device played" : "the clock", rate, output.device_buffer_frames());
        }
        drain(fallback_output_ ? fallback_output_.get() : device.get());
        fallback_output_.reset();
    }

    // Frames of an output at `rate` (numerator << 32 | denominator) that fall
    // between two instants.
    static uint64_t frames_between(Clock::time_point from, Clock::time_point to, uint64_t rate) {
        auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(to - from).count();
        if (nanoseconds <= 0 || (rate & 0xFFFFFFFF) == 0) return 0;
        unsigned __int128 product = static_cast<unsigned __int128>(nanoseconds) * (rate >> 32);
        return static_cast<uint64_t>(product / (static_cast<unsigned __int128>(rate & 0xFFFFFFFF) * 1000000000u));
    }

    long lead_frames(const AudioOutput& output) const {
        long blocks = lead_blocks * frames_per_block_.load(std::memory_order_relaxed);
        uint64_t packed = rate_shared_.load(std::memory_order_relaxed);
        long rate = static_cast<long>((packed >> 32) / std::max<uint64_t>(packed & 0xFFFFFFFF, 1));
        return output.device_buffer_frames() +
               std::clamp(blocks, rate / minimum_lead_divisor, rate / maximum_lead_divisor);
    }

    // CPU thread: the clock looks at the card again no later than `deadline`.
    void wake_clock_at(int64_t deadline) {
        if (hold_deadline_.exchange(deadline, std::memory_order_acq_rel) != deadline) sem_post(&wake_);
    }

    // One clock tick, or less when a card waiting for its handler must be
    // looked at sooner.
    void sleep_through_tick() {
        const int64_t tick_end = nanoseconds_now(CLOCK_MONOTONIC) + clock_tick_ns;
        while (!stop_requested_.load()) {
            int64_t deadline = hold_deadline_.load(std::memory_order_acquire);
            const bool for_hold = deadline > 0 && deadline < tick_end;
            const timespec until = monotonic_timespec(for_hold ? deadline : tick_end);
            if (sem_clockwait(&wake_, CLOCK_MONOTONIC, &until) == 0 || errno != ETIMEDOUT) continue;
            if (for_hold) hold_deadline_.compare_exchange_strong(deadline, 0);
            return;
        }
    }

    void wait_for_wake(long milliseconds) {
        timespec until{};
        clock_gettime(CLOCK_MONOTONIC, &until);
        until.tv_nsec += milliseconds * 1000000;
        until.tv_sec += until.tv_nsec / 1000000000;
        until.tv_nsec %= 1000000000;
        while (sem_clockwait(&wake_, CLOCK_MONOTONIC, &until) != 0 && errno == EINTR) {
        }
    }

    Card card_;
    ServiceRequester& cpu_;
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
    std::atomic<uint64_t> device_ran_dry_{0};
    std::atomic<bool> keep_in_memory_{false};
    std::atomic<bool> audible_{false};
    sem_t wake_{};

    // Consumer state (clock thread, or the stepping thread).
    uint64_t bytes_drained_ = 0;
    FormatChange drained_format_change_{};
    std::unique_ptr<AudioOutput> fallback_output_;
    CaptureStore capture_;
    std::string capture_path_;

    std::thread clock_;
    AudioSetting audio_setting_ = AudioSetting::null;
};

SoundUnit::SoundUnit(PortSpace& ports, DmaDevicePort& dma, InterruptLines& irq, ServiceRequester& cpu)
    : impl_(std::make_unique<Impl>(ports, dma, irq, cpu)) {
    // The clock thread must stop, and the capture be written, before the
    // process ends, whether or not the machine is ever destroyed.
    static bool registered = false;
    unit_for_exit = this;
    if (!registered) registered = std::atexit(shut_down_at_exit) == 0;
}

SoundUnit::~SoundUnit() {
    if (unit_for_exit == this) unit_for_exit = nullptr;
}

void SoundUnit::reset(const CardConfig& card) { impl_->reset(card); }
void SoundUnit::service() { impl_->service(); }
void SoundUnit::add_counters(Counters& c) const { impl_->add_counters(c); }
void SoundUnit::set_clock_mode(ClockMode mode) { impl_->set_clock_mode(mode); }
ClockMode SoundUnit::clock_mode() const { return impl_->clock_mode(); }
void SoundUnit::step_frames(long frames) { impl_->step_frames(frames); }
int SoundUnit::step_blocks(int count) { return impl_->step_blocks(count); }
bool SoundUnit::output_is_audible() const { return impl_->output_is_audible(); }
void SoundUnit::capture_to_memory(bool on) { impl_->capture_to_memory(on); }
Capture SoundUnit::captured() { return impl_->captured(); }
bool SoundUnit::write_capture_wav(const std::string& path, std::string& error) {
    return impl_->write_capture_wav(path, error);
}
void SoundUnit::shut_down() { impl_->shut_down(); }
bool SoundUnit::inside_card_port_access() const { return impl_->inside_card_port_access(); }

}  // namespace sbsim
