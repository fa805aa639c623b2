// The functions of sim.h that concern the card: the clock mode, stepping
// and the capture.
#include "machine.h"
#include "sim.h"

// ---- the card's clock and capture, on the machine's one card ----------------------

namespace sbsim {

void set_clock_mode(ClockMode mode) { machine().sound().set_clock_mode(mode); }
ClockMode clock_mode() { return machine().sound().clock_mode(); }
void step_frames(long frames) { machine().sound().step_frames(frames); }
int step_blocks(int count) { return machine().sound().step_blocks(count); }
bool output_is_audible() { return machine().sound().output_is_audible(); }
void capture_to_memory(bool on) { machine().sound().capture_to_memory(on); }
Capture captured() { return machine().sound().captured(); }
bool write_capture_wav(const std::string& path, std::string& error) {
    return machine().sound().write_capture_wav(path, error);
}
void set_capture_sink(CaptureSink* sink) { machine().sound().set_capture_sink(sink); }

}  // namespace sbsim
