// The sound unit's pacing clock: a thread that, in real time, tells the CPU
// thread how far the card is to run, by the monotonic clock or by what the
// audio device has played.
#include "sound_unit_impl.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "host/thread_priority.h"
#include "lead_record.h"

namespace sbsim {

void SoundUnit::Impl::start_clock() {
    if (clock_.joinable() || !present_) return;
    latency_ms_ = latency_setting();
    latency_asked_ = latency_was_asked();
    audio_setting_ = resolve_audio_setting(server_ms(latency_ms_));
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
    if (audio_setting_ == AudioSetting::sdl) raise_feeding_threads();
    bool pacing = false, following_device = false;
    uint32_t paced_session = 0;
    uint64_t paced_rate = 0, frames_before = 0, played_at_switch = 0, target_at_switch = 0, last_played = 0;
    long lead_at_switch = 0;
    Clock::time_point rate_since{}, last_tick{}, last_look{};
    uint64_t last_target = 0;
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
            burst_frames_ = 0;
            output.set_playing(false);
        } else if (now - last_look > long_gap) {
            // The process was stopped (Ctrl-Z) or the host suspended: the
            // card goes on from where it was, as a PC's would after the
            // pause, instead of running through the time that passed.
            frames_before = std::max(last_target, card_frames_shared_.load(std::memory_order_acquire));
            paced_rate = rate;
            rate_since = now;
        } else if (rate != paced_rate) {
            frames_before += frames_between(rate_since, now, paced_rate);
            paced_rate = rate;
            rate_since = now;
        }
        last_look = now;
        uint64_t card_frames = card_frames_shared_.load(std::memory_order_acquire);
        if (following_device && !output.keeps_time()) {
            // The device failed to reopen: carry on by the clock from here.
            following_device = false;
            frames_before = card_frames;
            rate_since = now;
        }
        uint64_t target = frames_before + frames_between(rate_since, now, paced_rate);
        if (output.keeps_time()) {
            if (!following_device && card_frames >= static_cast<uint64_t>(lead_frames())) {
                following_device = true;
                output.set_playing(true);
                raise_device_threads();  // started by now
                played_at_switch = last_played = output.frames_played();
                target_at_switch = target;
                lead_at_switch = lead_frames();
                last_tick = now;
            }
            if (following_device) {
                // The card follows what the device has taken, its lead ahead;
                // a lead that grows moves the target with it.
                const uint64_t played = output.frames_played();
                watch_device_burst(played - last_played,
                                   std::chrono::duration_cast<std::chrono::nanoseconds>(now - last_tick).count(),
                                   static_cast<long>((paced_rate >> 32) / std::max<uint64_t>(paced_rate & 0xFFFFFFFF, 1)));
                last_played = played;
                last_tick = now;
                target = target_at_switch + (played - played_at_switch) +
                         static_cast<uint64_t>(lead_frames() - lead_at_switch);
            }
        }
        target_.store(pack_target(session, target), std::memory_order_release);
        last_target = target;
        if (stats) {
            const uint64_t output_at =
                !output.keeps_time() ? target : following_device ? output.frames_played() - played_at_switch : 0;
            lead.add(static_cast<int64_t>(card_frames) - static_cast<int64_t>(output_at));
        }
        if (card_frames < target) cpu_.request_service();
        sleep_through_tick(output.keeps_time() ? least_tick_ns : plan_.clock_tick_ns);
    }
    if (stats) {
        AudioOutput& output = fallback_output_ ? *fallback_output_ : *device;
        const uint64_t packed = rate_shared_.load(std::memory_order_relaxed);
        const double rate = static_cast<double>(packed >> 32) / static_cast<double>(std::max<uint64_t>(packed & 0xFFFFFFFF, 1));
        lead.print(output.keeps_time() ? "what the device played" : "the clock", rate, output.device_buffer_frames(),
                   burst_frames_);
        if (audio_setting_ == AudioSetting::sdl) print_scheduling();
    }
    drain(fallback_output_ ? fallback_output_.get() : device.get());
    fallback_output_.reset();
}

// Between two ticks the device takes what played since and, when it asks
// in chunks, a chunk at once.  A tick that came late (the host kept this
// thread off the processor) says nothing of the chunks.
void SoundUnit::Impl::watch_device_burst(uint64_t taken, int64_t tick_ns, long rate) {
    if (tick_ns > 2 * least_tick_ns || static_cast<long>(taken) <= burst_frames_) return;
    const long before = lead_frames();
    burst_frames_ = static_cast<long>(taken);
    if (lead_frames() > before) tell_latency_not_kept(rate);
}

// Once, and only when SBSIM_LATENCY was set: the host keeps more latency than
// asked for.
void SoundUnit::Impl::tell_latency_not_kept(long rate) {
    if (told_latency_ || !latency_asked_ || rate <= 0) return;
    const long asked = static_cast<long>(latency_ms_) * rate / 1000;
    const long planned = planned_frames(plan_, lead_frames(), frames_per_block_.load(std::memory_order_relaxed));
    if (planned <= asked) return;
    told_latency_ = true;
    const double ms = 1000.0 / static_cast<double>(rate);
    std::fprintf(stderr,
                 "sbsim: SBSIM_LATENCY=%d is less than this host keeps: playing with %.0f ms (the sound server's "
                 "buffer %.1f ms, the device's %.1f ms, taken up to %ld frames at a time, the card's lead %.1f ms)\n",
                 latency_ms_, static_cast<double>(planned) * ms, static_cast<double>(plan_.server_frames) * ms,
                 static_cast<double>(plan_.device_frames) * ms, std::max(burst_frames_, plan_.device_frames),
                 static_cast<double>(lead_frames()) * ms);
}

// The pacing clock asks for real-time scheduling for itself (directly, else
// from the desktop's service) and, once granted directly, for the CPU thread
// while it brings the card up to date and runs its handlers.
void SoundUnit::Impl::raise_feeding_threads() {
    raise_directly_ = raise_to_real_time(0, feeding_priority);
    if (raise_directly_) cpu_.raise_while_serviced(true);
    else ask_desktop_for_real_time(static_cast<long>(gettid()));
}

// The device's own thread (SDL's, which moves the frames on to the sound
// server) waits on the server between its turns; it is raised as the clock
// is, where that is granted directly.
void SoundUnit::Impl::raise_device_threads() const {
    if (!raise_directly_) return;
    for (const pid_t tid : threads_named(device_thread_prefix))
        if (!scheduling_of(tid).real_time()) raise_to_real_time(tid, feeding_priority);
}

// SBSIM_STATS: which scheduling each feeding thread got.
void SoundUnit::Impl::print_scheduling() const {
    std::string device;
    for (const pid_t tid : threads_named(device_thread_prefix)) device += (device.empty() ? "" : ", ") + scheduling_of(tid).text();
    const std::string cpu = cpu_.raised_services() > 0
                                ? "SCHED_FIFO " + std::to_string(feeding_priority) + " while it serviced the card (" +
                                      std::to_string(cpu_.raised_services()) + " times), normal in the foreground"
                                : "as the program set it";
    std::fprintf(stderr, "sbsim: scheduling: pacing clock %s; CPU thread %s; device thread %s\n",
                 scheduling_of(0).text().c_str(), cpu.c_str(), device.empty() ? "none seen" : device.c_str());
}

// Frames of an output at `rate` (numerator << 32 | denominator) that fall
// between two instants.
uint64_t SoundUnit::Impl::frames_between(Clock::time_point from, Clock::time_point to, uint64_t rate) {
    auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(to - from).count();
    if (nanoseconds <= 0 || (rate & 0xFFFFFFFF) == 0) return 0;
    unsigned __int128 product = static_cast<unsigned __int128>(nanoseconds) * (rate >> 32);
    return static_cast<uint64_t>(product / (static_cast<unsigned __int128>(rate & 0xFFFFFFFF) * 1000000000u));
}

// CPU thread: the clock looks at the card again no later than `deadline`.
void SoundUnit::Impl::wake_clock_at(int64_t deadline) {
    if (hold_deadline_.exchange(deadline, std::memory_order_acq_rel) != deadline) sem_post(&wake_);
}

// Another thread: the clock ticks now, not at the end of its tick.
void SoundUnit::Impl::tick_now() {
    tick_asked_.store(true, std::memory_order_release);
    sem_post(&wake_);
}

// One clock tick of `tick_ns`, or less when a card waiting for its handler
// must be looked at sooner.
void SoundUnit::Impl::sleep_through_tick(int64_t tick_ns) {
    const int64_t tick_end = nanoseconds_now(CLOCK_MONOTONIC) + tick_ns;
    while (!stop_requested_.load()) {
        int64_t deadline = hold_deadline_.load(std::memory_order_acquire);
        const bool for_hold = deadline > 0 && deadline < tick_end;
        const timespec until = monotonic_timespec(for_hold ? deadline : tick_end);
        if (sem_clockwait(&wake_, CLOCK_MONOTONIC, &until) == 0 || errno != ETIMEDOUT) {
            if (tick_asked_.exchange(false, std::memory_order_acq_rel)) return;
            continue;
        }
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
