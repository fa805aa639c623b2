// The sound unit: power-on, the clock mode, the card's output sessions and
// what the card tells the unit, and the SoundUnit interface.
#include "sound_unit_impl.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace sbsim {

std::atomic<bool> capture_failed{false};

namespace {

SoundUnit* unit_for_exit = nullptr;

void shut_down_at_exit() {
    if (unit_for_exit) unit_for_exit->shut_down();
    if (capture_failed.load()) {
        std::fflush(nullptr);
        std::_Exit(2);
    }
}

}  // namespace

void SoundUnit::Impl::reset(const CardConfig& config) {
    stop_clock();
    drain(nullptr);
    write_capture_file();
    capture_.clear();
    capture_file_.set_path(capture_setting());
    keep_in_memory_ = false;
    set_capture_sink(nullptr);
    ring_.clear();
    format_changes_.clear();
    have_format_ = false;
    bytes_pushed_ = bytes_drained_ = 0;
    bytes_handed_on_.store(0);
    overflows_ = 0;
    hold_off_ = HoldOff{};
    held_blocks_ = 0;
    device_ran_dry_.store(0);
    end_session();
    present_ = config.present;
    card_.reset(config);
    if (mode_.load() == ClockMode::real_time) {  // a bad value stops here
        audio_setting();
        latency_setting();
    }
}

void SoundUnit::Impl::service() {
    if (mode_.load(std::memory_order_relaxed) != ClockMode::real_time || in_service_) return;
    in_service_ = true;
    uint64_t packed = target_.load(std::memory_order_acquire);
    if (in_session_ && target_session(packed) == (session_ & 0xFFFF)) run_card_to(target_frames(packed));
    in_service_ = false;
}

void SoundUnit::Impl::add_counters(Counters& c) const {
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

void SoundUnit::Impl::set_clock_mode(ClockMode mode) {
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

void SoundUnit::Impl::capture_to_memory(bool on) {
    // The bytes played so far go where the old setting sent them.
    if (mode_.load() == ClockMode::stepped) drain(nullptr);
    keep_in_memory_ = on;
}

Capture SoundUnit::Impl::captured() {
    settle_capture();
    return capture_.latest();
}

bool SoundUnit::Impl::write_capture_wav(const std::string& path, std::string& error) {
    settle_capture();
    return capture_.write_wav(path, error);
}

// Without the clock this thread drains the ring itself.  The clock thread,
// while it runs, is the ring's one consumer and drains it at its next tick,
// which a busy host may hold back: the reader wakes it and waits until it
// has handed on every byte the card had played by now.
void SoundUnit::Impl::settle_capture() {
    if (!clock_.joinable()) {
        drain(nullptr);
        return;
    }
    const uint64_t played = bytes_pushed_;
    tick_now();
    while (bytes_handed_on_.load(std::memory_order_acquire) < played)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
}

void SoundUnit::Impl::set_capture_sink(CaptureSink* sink) {
    if (mode_.load() == ClockMode::stepped) drain(nullptr);
    std::lock_guard lock(sink_lock_);
    sink_ = sink;
    sink_has_format_ = false;
    has_sink_.store(sink != nullptr);
}

void SoundUnit::Impl::shut_down() {
    stop_clock();
    mode_.store(ClockMode::stepped);  // a service signal still queued finds nothing to do
    drain(nullptr);
    write_capture_file();  // written once
}

void SoundUnit::Impl::output_started(const OutputFormat& format) {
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

void SoundUnit::Impl::push_to_ring(const uint8_t* bytes, std::size_t count) {
    const std::size_t pushed = ring_.push_some(bytes, count);
    overflows_ += count - pushed;
    bytes_pushed_ += pushed;
}

void SoundUnit::Impl::interrupt_acknowledged() {
    if (!hold_off_.acknowledged()) return;
    ++held_blocks_;
    cpu_.request_service();  // the card goes on from where it waited
}

// Brings the card up to `target`, but stops after a raise: the next
// round comes once the handler has had its chance.  A card waiting for
// the handler is called back by its acknowledgement or by the clock.
void SoundUnit::Impl::run_card_to(uint64_t target) {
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

void SoundUnit::Impl::begin_session() {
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
    tick_now();
}

void SoundUnit::Impl::end_session() {
    hold_off_.clear();
    in_session_ = false;
    in_session_shared_.store(false, std::memory_order_release);
}

SoundUnit::SoundUnit(PortSpace& ports, Dma8237& dma, PicPair& irq, Cpu& cpu)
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
void SoundUnit::set_capture_sink(CaptureSink* sink) { impl_->set_capture_sink(sink); }
void SoundUnit::shut_down() { impl_->shut_down(); }
const int* SoundUnit::card_port_depth() const { return impl_->card_port_depth(); }

}  // namespace sbsim
