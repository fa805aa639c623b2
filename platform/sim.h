// Control of the simulated PC for tests, tools and benchmarks: the clock
// mode, stepping, the card's configuration, capture, counters, the port
// trace, fault injection and the lock audit.  The library itself never
// includes this header; it sees only platform.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace sbsim {

// ---- machine lifetime ------------------------------------------------------

struct CardConfig {
    bool present = true;
    uint16_t port = 0x220;
    int irq = 5;
    int dma = 1;
    uint16_t dsp_version = 0x405;
};

// Parses an SBSIM_CARD value ("none", or any subset of
// "port=0x220 irq=5 dma=1 dsp=0x405", hex or decimal).  On a bad value
// returns false and puts a message naming the variable into `error`.
bool parse_card_setting(const std::string& text, CardConfig& out, std::string& error);
// The card SBSIM_CARD sets, or the default card when it is not set; a bad
// value ends the program with that message (exit status 2).
CardConfig card_setting();
// The card as SBSIM_CARD writes it ("port=0x220 irq=5 dma=1 dsp=0x405", or
// "none").
std::string card_text(const CardConfig& card);
// Why the library can never find this card, or empty where it can: the
// library's probe and BLASTER know only ports 0x210-0x260 and 0x280 and
// lines 2, 3, 5, 7 and 10.  The machine says it once at start.
std::string card_probe_note(const CardConfig& card);

// Puts the whole machine back to power-on state with the given card:
// memory cleared, vectors at their defaults, masks as at boot (all lines
// masked but 0, 1 and 2), no locks recorded, faults cleared, counters 0,
// clock stepped, no capture.  Tests call it first.
void reset_machine(const CardConfig& card = CardConfig{});

// ---- clocks ------------------------------------------------------------------

enum class ClockMode { stepped, real_time };
// Programs start in real time; tests and offline rendering switch to stepped.
void set_clock_mode(ClockMode mode);
ClockMode clock_mode();

// Stepped mode: advance the card by `frames` output frames (a stereo frame is
// two bytes).  Interrupts the card raises are delivered on the calling thread
// before this returns.  Does nothing while the card is not playing.
void step_frames(long frames);
// Advance until the card has raised `count` more block interrupts (or has
// stopped playing); returns how many it raised.
int step_blocks(int count);
// True while real-time output reaches a host audio device; false for the
// null output (SBSIM_AUDIO=null, or no device opens), and before the first
// real-time output.
bool output_is_audible();

// ---- capture -------------------------------------------------------------------

// Every byte the card's DAC plays from output start to the reset that ends it.
struct Capture {
    std::vector<uint8_t> bytes;  // interleaved left/right while stereo
    int channels = 1;
    int rate = 0;                // the card's actual rate in frames per second
};
// Starts keeping the capture in memory (tests); cleared by reset_machine.
void capture_to_memory(bool on);
Capture captured();
// Writes the capture in memory as a WAV file.  (SBSIM_CAPTURE's file is
// written as the card plays instead, and finished at reset and at exit.)
bool write_capture_wav(const std::string& path, std::string& error);

// Takes what the card's DAC plays as the machine hands it on: the format
// first (again at each change of channels or rate), then the bytes.  Called
// on the thread that steps, or in real time on the clock thread; it must
// not call the machine.
class CaptureSink {
public:
    virtual ~CaptureSink() = default;
    virtual void begin_format(int channels, int rate) = 0;
    virtual void append(const uint8_t* bytes, std::size_t count) = 0;
};
// Feeds `sink` (nullptr: none) with every byte played from now on; a sink set
// while the card plays gets the format first.  Stepping hands it what each
// step played before the step returns.  The bytes played before go where the
// earlier setting sent them, and are handed on before this returns.  The sink
// must stay until it is replaced; reset_machine removes it.
void set_capture_sink(CaptureSink* sink);

// ---- counters and trace ----------------------------------------------------------

struct Counters {
    uint64_t interrupts_raised = 0;     // by the card
    uint64_t interrupts_delivered = 0;  // any vector
    uint64_t blocks_completed = 0;      // card blocks of the programmed length
    uint64_t late_blocks = 0;           // blocks that ended while the last was unacknowledged
    // Real time: block ends the card waited at until the handler of an
    // interrupt held off (masked, say) acknowledged it, in time by the CPU's
    // own clock, as a PC's handler would have been; and hold-offs that made
    // blocks late by the wall clock because the program blocked (slept,
    // waited for input) with the interrupt held off.
    uint64_t held_blocks = 0;
    uint64_t hold_offs_asleep = 0;
    // Real time with a device: clock ticks, once the device plays, at which
    // it had taken every frame the card had given it (it ran dry, or was
    // about to).
    uint64_t device_ran_dry = 0;
    uint64_t dsp_commands_ignored = 0;  // unknown, not in this DSP version, or during high speed
    uint64_t unsupported = 0;           // anything the machine does not model
    uint64_t bytes_played = 0;
    uint64_t starved_frames = 0;        // card frames in which its DMA channel gave no byte
    uint64_t stray_vectors = 0;         // delivery through a vector that holds no live wrapper
    uint64_t deliveries_inside_port_access = 0;  // interrupts started inside a port access: must stay 0
    uint64_t deliveries_off_cpu_thread = 0;      // interrupts run on another thread than the CPU: must stay 0
};
Counters counters();

struct PortAccess {
    uint16_t port;
    uint8_t value;
    bool write;
};
void trace_ports(bool on);
std::vector<PortAccess> port_trace();
void clear_port_trace();

// Called after every port access of the program (tests use it to force an
// interrupt at a chosen point).  Empty function to remove.
void set_port_hook(std::function<void(const PortAccess&)> hook);

// ---- fault injection and placement -----------------------------------------------

enum class Fault { lock, dos_alloc, wrapper_alloc };
// The nth next call (1 = the very next) of that kind fails; 0 clears.
void fail_nth(Fault kind, int nth);
// The next DOS allocations search from this segment (first fit upward).
void set_dos_alloc_start(uint16_t segment);
// Number of DOS blocks and wrappers currently held.
int dos_blocks_held();
int wrappers_held();

// ---- audits ------------------------------------------------------------------------

// True when every byte of [address, address + size) lies in a locked region.
bool is_locked(const void* address, std::size_t size);
// The far address a vector holds, and whether it is a live wrapper's entry
// (or the machine's default handler).
bool vector_is_default(int vector);
bool vector_is_live_wrapper(int vector);
uint8_t pic_mask(int controller);  // 0 = master (0x21), 1 = slave (0xA1)

// ---- memory, keyboard, screen ------------------------------------------------------

uint8_t* conventional_memory();  // 1 MiB
constexpr uint32_t text_screen = 0xB8000;
// Whether the text screen is drawn on the terminal once the program writes
// to it: SBSIM_SCREEN is auto and standard output is a terminal.
bool screen_is_drawn();
constexpr int text_columns = 80, text_rows = 25;
// Keys for kbhit/getch ahead of the terminal or standard input; any thread
// may push them.
void push_key(int key);

}  // namespace sbsim
