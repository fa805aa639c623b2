// The sound unit's pacing clock: a thread that, in real time, tells the CPU
// thread how far the card is to run, by the monotonic clock or by what the
// audio device has played.
#include "sound_unit_impl.h"

#include <cerrno>
#include <cstdio>

#include "lead_record.h"

namespace sbsim {

void SoundUnit::Impl::start_clock() {
    if (clock_.joinable() || !present_) return;
    audio_setting_ = resolve_audio_setting();
    audible_.store(audio_setting_ == AudioSetting::sdl);
    stop_requested_.store(false);
    clock_ = std::thread([this] { run_clock(); });
}

void SoundUnit::Impl::stop_clock() {
    if (!clock_.joinable()) return;
    stop_requested_.store(true);
    sem_post(&wake_);
    clock_.join();
}

// Paces the card: from output start it follows the monotonic clock at the
// card's exact rate, as hardware would.  A device that keeps time is held
// until the card has filled its lead, then the card follows what the
// device plays, that lead ahead.
void SoundUnit::Impl::run_clock() {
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
uint64_t SoundUnit::Impl::frames_between(Clock::time_point from, Clock::time_point to, uint64_t rate) {
    auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(to - from).count();
    if (nanoseconds <= 0 || (rate & 0xFFFFFFFF) == 0) return 0;
    unsigned __int128 product = static_cast<unsigned __int128>(nanoseconds) * (rate >> 32);
    return static_cast<uint64_t>(product / (static_cast<unsigned __int128>(rate & 0xFFFFFFFF) * 1000000000u));
}

long SoundUnit::Impl::lead_frames(const AudioOutput& output) const {
    long blocks = lead_blocks * frames_per_block_.load(std::memory_order_relaxed);
    uint64_t packed = rate_shared_.load(std::memory_order_relaxed);
    long rate = static_cast<long>((packed >> 32) / std::max<uint64_t>(packed & 0xFFFFFFFF, 1));
    return output.device_buffer_frames() +
           std::clamp(blocks, rate / minimum_lead_divisor, rate / maximum_lead_divisor);
}

// CPU thread: the clock looks at the card again no later than `deadline`.
void SoundUnit::Impl::wake_clock_at(int64_t deadline) {
    if (hold_deadline_.exchange(deadline, std::memory_order_acq_rel) != deadline) sem_post(&wake_);
}

// One clock tick, or less when a card waiting for its handler must be
// looked at sooner.
void SoundUnit::Impl::sleep_through_tick() {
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

void SoundUnit::Impl::wait_for_wake(long milliseconds) {
    timespec until{};
    clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_nsec += milliseconds * 1000000;
    until.tv_sec += until.tv_nsec / 1000000000;
    until.tv_nsec %= 1000000000;
    while (sem_clockwait(&wake_, CLOCK_MONOTONIC, &until) != 0 && errno == EINTR) {
    }
}

}  // namespace sbsim
