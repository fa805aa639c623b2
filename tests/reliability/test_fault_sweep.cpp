// Failure-injection sweep: for every loader and for the driver's install,
// each failable call the library makes (heap allocation, lock, DOS block,
// interrupt wrapper) is made to fail in turn.  Each must give its failure's
// message and result, hold nothing afterwards (no heap block, DOS block or
// wrapper) and leave the interrupt masks and vectors as it found them.
// A clean run first counts the calls, so that a failure the library does
// not notice is caught too: it would show up as a success.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "rel_support.h"

using namespace rel;
using namespace soundfiles;

namespace {

const char* const digi_no_memory = "Out of memory!";
const char* const digi_no_lock = "Could not lock appropriate memory.";

// One operation under test and what each of its failable calls must give.
struct Operation {
    std::string name;
    std::function<void()> setup;                // before the operation, not logged
    std::function<bool()> run;                  // true when it succeeded
    std::function<std::string()> message;       // the error text after a failure
    std::function<void()> release;              // gives back what a success holds
    // The message the failure of clean-run event `index` must give.
    std::function<std::string(const std::vector<Event>&, size_t index)> expected;
};

std::string describe(const Operation& op, Call kind, int nth)
{
    return op.name + ", " + name_of(kind) + " #" + std::to_string(nth) + " failing";
}

void sweep(const Operation& op)
{
    // Clean run: what is called, in which order.
    fresh_machine();
    op.setup();
    std::vector<Event> clean;
    {
        InterruptState before = InterruptState::now();
        CallLog log;
        ASSERT_TRUE(op.run()) << op.name << ": the clean run fails: " << op.message();
        clean = log.events();
        EXPECT_FALSE(clean.empty()) << op.name << ": no failable call seen";
        op.release();
        EXPECT_EQ(log.live_blocks(), 0) << op.name << ": clean run and release leave heap blocks";
        EXPECT_EQ(sbsim::dos_blocks_held(), 0) << op.name;
        EXPECT_EQ(sbsim::wrappers_held(), 0) << op.name;
        EXPECT_EQ(before.differences(InterruptState::now()), "") << op.name;
    }

    for (Call kind : {Call::allocation, Call::lock, Call::dos_block, Call::wrapper}) {
        int nth = 0;
        for (size_t index = 0; index < clean.size(); ++index) {
            if (clean[index].kind != kind) continue;
            ++nth;
            std::string what = describe(op, kind, nth);
            fresh_machine();
            op.setup();
            InterruptState before = InterruptState::now();
            CallLog log;
            log.fail(kind, nth);
            bool ok = op.run();
            EXPECT_FALSE(ok) << what << ": reported success";
            if (ok) {
                op.release();
                continue;
            }
            EXPECT_EQ(op.message(), op.expected(clean, index)) << what;
            EXPECT_EQ(log.live_blocks(), 0) << what << ": heap blocks left";
            EXPECT_EQ(sbsim::dos_blocks_held(), 0) << what << ": DOS blocks left";
            EXPECT_EQ(sbsim::wrappers_held(), 0) << what << ": wrappers left";
            EXPECT_EQ(before.differences(InterruptState::now()), "") << what;
            // and the failure spoils nothing for the next try
            log.fail(kind, 0);
            bool again = op.run();
            EXPECT_TRUE(again) << what << ": the next try fails: " << op.message();
            if (again) op.release();
            EXPECT_EQ(log.live_blocks(), 0) << what << ": the next try and its release leave heap blocks";
        }
    }
}

// ---- samples ---------------------------------------------------------------

sb_sample* loaded_sample = nullptr;

Operation sample_load(const std::string& name, const Bytes& bytes, int format)
{
    Operation op;
    op.name = name;
    std::string path = write_file(name, bytes);
    op.setup = [] { memset(sb_digi_error, 0, sizeof sb_digi_error); };
    op.run = [path, format] { return (loaded_sample = sb_load_sample(path.c_str(), format)) != nullptr; };
    op.message = [] { return std::string(sb_digi_error); };
    op.release = [] { sb_free_sample(loaded_sample); };
    op.expected = [](const std::vector<Event>& events, size_t index) {
        return std::string(events[index].kind == Call::allocation ? digi_no_memory : digi_no_lock);
    };
    return op;
}

TEST(FaultSweep, SampleLoaders)
{
    Voc voc;
    voc.blocks = {VocBlock{5, Bytes{'x', 0}}, VocBlock{1, ramp(50)}, VocBlock{2, ramp(30)},
                  VocBlock{2, ramp(20)}, VocBlock{1, ramp(10)}, VocBlock{2, ramp(5)}};
    const std::vector<Operation> ops = {
        sample_load("raw", ramp(300), SB_FORMAT_RAW),
        sample_load("wav", Wav{}.bytes(), SB_FORMAT_WAV),
        sample_load("voc", voc.bytes(), SB_FORMAT_VOC),
    };
    for (const Operation& op : ops) sweep(op);
}

TEST(FaultSweep, ConvertFrequency)
{
    Operation op;
    op.name = "convert";
    static sb_sample* source = nullptr;
    static sb_sample* converted = nullptr;
    std::string path = write_file("convert.raw", ramp(500));
    op.setup = [path] {
        if (source == nullptr) source = sb_load_sample(path.c_str(), SB_FORMAT_RAW);
        memset(sb_digi_error, 0, sizeof sb_digi_error);
    };
    op.run = [] { return (converted = sb_convert_frequency(source, 11025, 22050)) != nullptr; };
    op.message = [] { return std::string(sb_digi_error); };
    op.release = [] { sb_free_sample(converted); };
    op.expected = [](const std::vector<Event>& events, size_t index) {
        return std::string(events[index].kind == Call::allocation ? digi_no_memory : digi_no_lock);
    };
    sweep(op);
}

// ---- modules -------------------------------------------------------------------

sb_mod_file* loaded_mod = nullptr;

// Lock failures name the block: the record, the instrument array, the
// pattern buffer, then one sample block after another.
std::string mod_lock_message(int nth_lock)
{
    switch (nth_lock) {
    case 1: return "Could not lock appropriate memory (sb_mod_file)";
    case 2: return "Could not lock appropriate memory (mod->instrument)";
    case 3: return "Could not lock appropriate memory (mod->patternBuffer)";
    default: return "Could not lock appropriate memory (mod->instrument.sample)";
    }
}

TEST(FaultSweep, ModLoader)
{
    for (int instruments : {31, 15}) {
        Mod mod = busy_mod();
        mod.instruments = instruments;
        Operation op;
        op.name = "mod with " + std::to_string(instruments) + " instruments";
        std::string path = write_file("sweep" + std::to_string(instruments) + ".mod", mod.bytes());
        op.setup = [] { memset(sb_mod_error, 0, sizeof sb_mod_error); };
        op.run = [path] { return (loaded_mod = sb_load_mod_file(path.c_str())) != nullptr; };
        op.message = [] { return std::string(sb_mod_error); };
        op.release = [] { sb_free_mod_file(loaded_mod); };
        op.expected = [](const std::vector<Event>& events, size_t index) {
            if (events[index].kind == Call::allocation) return std::string("Out of memory!");
            int nth = 0;
            for (size_t i = 0; i <= index; ++i) nth += events[i].kind == Call::lock;
            return mod_lock_message(nth);
        };
        sweep(op);
    }
}

// ---- the driver ------------------------------------------------------------------

struct InstallCase {
    const char* name;
    sbsim::CardConfig card;
    const char* blaster;  // null: probe
};

sbsim::CardConfig card_of(uint16_t port, int irq, uint16_t dsp)
{
    sbsim::CardConfig c;
    c.port = port;
    c.irq = irq;
    c.dsp_version = dsp;
    return c;
}

// What the failure of install's clean-run event `index` must give.  The
// phases follow the order of install: detection (the card record's lock,
// then the probe's locks and wrappers), the DOS block, the handler's
// wrapper, the locks of the interrupt-time memory, the accumulators.
std::string install_expected(const std::vector<Event>& events, size_t index, bool blaster,
                             const void* accumulators)
{
    const Event& e = events[index];
    size_t first_dos = events.size();
    for (size_t i = 0; i < events.size(); ++i)
        if (events[i].kind == Call::dos_block) {
            first_dos = i;
            break;
        }
    if (e.kind == Call::lock && e.address == &sb_info) return "1 General failure/No sound card detected.";
    if (index < first_dos)  // the interrupt probe gives no line
        return blaster ? "4 Incorrect IRQ specified in BLASTER environment variable!"
                       : "1 General failure/No sound card detected.";
    if (e.kind == Call::dos_block) return "1 Unable to allocate DOS memory buffer!";
    if (e.kind == Call::wrapper) return "1 Unable to allocate the interrupt handler's wrapper.";
    if (e.kind == Call::allocation) return "1 Out of memory!";
    if (e.address == accumulators) return "1 Could not lock appropriate memory.";
    return "1 Unable to lock appropriate memory.";
}

TEST(FaultSweep, InstallDriver)
{
    const std::vector<InstallCase> cases = {
        {"DSP 4.05 from BLASTER", card_of(0x220, 5, 0x405), "A220 I5 D1"},
        {"DSP 3.02 on line 10 from BLASTER", card_of(0x240, 10, 0x302), "A240 I10 D1"},
        {"DSP 2.01 probed", card_of(0x220, 7, 0x201), nullptr},
        {"DSP 1.05 probed at 0x260", card_of(0x260, 5, 0x105), nullptr},
    };
    static int result = 0;
    static const void* accumulators = nullptr;
    for (const InstallCase& c : cases) {
        Operation op;
        op.name = c.name;
        sbsim::CardConfig card = c.card;
        const char* blaster = c.blaster;
        op.setup = [card, blaster] {
            fresh_machine(card);
            if (blaster) setenv("BLASTER", blaster, 1);
            memset(sb_driver_error, 0, sizeof sb_driver_error);
        };
        op.run = [] {
            result = sb_install_driver(11025);
            if (result == 0 && accumulators == nullptr) accumulators = sb_mixing_buffer;  // the clean run's
            return result == 0;
        };
        op.message = [] { return std::to_string(result) + " " + sb_driver_error; };
        op.release = [] { sb_uninstall_driver(); };
        bool from_blaster = blaster != nullptr;
        accumulators = nullptr;
        op.expected = [from_blaster](const std::vector<Event>& events, size_t index) {
            return install_expected(events, index, from_blaster, accumulators);
        };
        sweep(op);
    }
}

}  // namespace
