// The driver with the rest of the library: what install locks, how a failed
// install gives everything back, and music and samples mixed together.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <set>

#include "driver_support.h"
#include "sound_files.h"
#include "mod_fixture.h"

using namespace drvtest;

namespace {

// A labelled byte range; the name is there only so that a failed check can say which range was not
// locked.
struct Region {
    const char* name;
    const void* address;
    size_t size;
};

const void* code(void (*function)(void)) { return reinterpret_cast<const void*>(function); }
// Takes the functions whose signature is not void(void): the template deduces the type, so each
// can be listed without a cast of its own.
template <typename F>
const void* code_of(F* function) { return reinterpret_cast<const void*>(function); }

// Everything the block interrupt reaches, apart from the MOD player (which
// the application locks itself).
TEST(DriverLocks, EverythingTheBlockInterruptReachesIsLocked)
{
    fresh_machine(card_with(0x105)); // single-cycle: the service also restarts the transfer
    ScratchDir dir;
    sb_sample* sample = sb_load_sample(dir.write("s.wav", soundfiles::wav_of(soundfiles::Bytes(100, 140))).c_str(),
                                       SB_FORMAT_WAV);
    ASSERT_NE(sample, nullptr) << sb_digi_error;

    ASSERT_EQ(sb_install_driver(11025), 0) << sb_driver_error;
    sb_mix_sample(sample);
    const std::vector<Region> regions = {
        {"sb_interrupt_handler", code(sb_interrupt_handler), 1},
        {"sb_dspStartDMATransferSC", code_of(sb_dspStartDMATransferSC), 1},
        {"sb_dma8bitReadSC", code_of(sb_dma8bitReadSC), 1},
        {"sb_mix_mono_samples", code(sb_mix_mono_samples), 1},
        {"sb_mix_stereo_samples", code(sb_mix_stereo_samples), 1},
        {"sb_mix_sample", code_of(sb_mix_sample), 1},
        {"sb_info", &sb_info, sizeof sb_info},
        {"sb_currentBlock", &sb_currentBlock, sizeof sb_currentBlock},
        {"sb_sample_frequency", &sb_sample_frequency, sizeof sb_sample_frequency},
        {"sb_dmaBufferLinearAddress", sb_dmaBufferLinearAddress, sizeof sb_dmaBufferLinearAddress},
        {"sb_miniDMABufferAddress", sb_miniDMABufferAddress, sizeof sb_miniDMABufferAddress},
        {"sb_mixing_buffer", &sb_mixing_buffer, sizeof sb_mixing_buffer},
        {"sb_left_buffer", &sb_left_buffer, sizeof sb_left_buffer},
        {"sb_right_buffer", &sb_right_buffer, sizeof sb_right_buffer},
        {"the accumulators", sb_mixing_buffer, 96 * sizeof *sb_mixing_buffer},
        {"sb_multTable", sb_multTable, sizeof sb_multTable},
        {"sb_mix", sb_mix, sizeof sb_mix},
        {"sb_queue", sb_queue, sizeof sb_queue},
        {"sb_numInMix", &sb_numInMix, sizeof sb_numInMix},
        {"sb_numInQueue", &sb_numInQueue, sizeof sb_numInQueue},
        {"the sample record", sample, sizeof *sample},
        {"the sample data", sample->data, size_t(sample->length)},
    };
    for (const Region& r : regions)
        EXPECT_TRUE(sbsim::is_locked(r.address, r.size)) << r.name << " is not locked";
    EXPECT_EQ(sbsim::step_blocks(4), 4);
    sb_uninstall_driver();
    sb_free_sample(sample);
}

// ---- failed installs --------------------------------------------------------

const uint16_t probe_vectors[] = {0x0A, 0x0B, 0x0D, 0x0F, 0x72};

// After a failed install: nothing held, masks and vectors as found, no output.
void expect_nothing_left(uint8_t master, uint8_t slave, const std::string& what)
{
    EXPECT_EQ(sbsim::dos_blocks_held(), 0) << what;
    EXPECT_EQ(sbsim::wrappers_held(), 0) << what;
    EXPECT_EQ(sbsim::pic_mask(0), master) << what;
    EXPECT_EQ(sbsim::pic_mask(1), slave) << what;
    for (uint16_t v : probe_vectors) EXPECT_TRUE(sbsim::vector_is_default(v)) << what << ", vector " << v;
    EXPECT_EQ(sb_driver_installed, 0) << what;
    EXPECT_EQ(sbsim::step_blocks(2), 0) << what << ": output started";
    // This only means something if the caller turned on capture to memory before the failed
    // install; otherwise nothing would be recorded in any case.
    EXPECT_TRUE(sbsim::captured().bytes.empty()) << what << ": output started";
}

// Runs on the same machine as the failed install, with no reset in between, so that leftovers of
// the failure can show up here. The caller must clear the injected fault first. A failed ASSERT
// leaves only this helper, and the calling test goes on.
void expect_install_works(const std::string& what)
{
    sbsim::capture_to_memory(true);
    ASSERT_EQ(sb_install_driver(11025), 0) << what << ": later install: " << sb_driver_error;
    EXPECT_EQ(sbsim::step_blocks(3), 3) << what;
    sb_uninstall_driver();
    EXPECT_EQ(sbsim::dos_blocks_held(), 0) << what;
    EXPECT_EQ(sbsim::wrappers_held(), 0) << what;
}

// The set is checked at each failing call, while must_see is checked once per kind, after the last
// round. Without the second check, a kind whose faults all struck during detection would pass
// without the driver's own call ever having failed.
struct FaultCase {
    const char* name;
    sbsim::Fault fault;
    std::set<std::string> messages;  // what each failing call may report
    std::string must_see;            // the driver's own message for its own call
};

// Every call of a kind fails in turn (detection's own calls first), until
// install no longer reaches an nth call of that kind.
TEST(DriverFailures, EachFailedStepGivesEverythingBack)
{
    const std::vector<FaultCase> cases = {
        {"DOS allocation", sbsim::Fault::dos_alloc,
         {"Unable to allocate DOS memory buffer!"}, "Unable to allocate DOS memory buffer!"},
        {"wrapper allocation", sbsim::Fault::wrapper_alloc,
         {"General failure/No sound card detected.",
          "Unable to allocate the interrupt handler's wrapper."},
         "Unable to allocate the interrupt handler's wrapper."},
        {"lock", sbsim::Fault::lock,
         {"General failure/No sound card detected.", "Unable to lock appropriate memory.",
          "Could not lock appropriate memory."},
         "Unable to lock appropriate memory."},
    };
    for (const FaultCase& c : cases) {
        std::set<std::string> seen;
        bool reached_success = false;
        for (int nth = 1; nth <= 64 && !reached_success; nth++) {
            std::string what = std::string(c.name) + " failing at call " + std::to_string(nth);
            fresh_machine(card_with(0x201));
            sbsim::capture_to_memory(true);
            uint8_t master = sbsim::pic_mask(0), slave = sbsim::pic_mask(1);
            sbsim::fail_nth(c.fault, nth);
            std::strcpy(sb_driver_error, "");
            int result = sb_install_driver(11025);
            if (result == 0) {
                reached_success = true;
                sb_uninstall_driver();
                break;
            }
            std::string message = sb_driver_error;
            seen.insert(message);
            EXPECT_TRUE(c.messages.count(message)) << what << ": message \"" << message << "\"";
            EXPECT_EQ(result, 1) << what;
            expect_nothing_left(master, slave, what);
            sbsim::fail_nth(c.fault, 0);
            expect_install_works(what);
        }
        EXPECT_TRUE(reached_success) << c.name << ": install never got past the faults";
        EXPECT_TRUE(seen.count(c.must_see)) << c.name << ": \"" << c.must_see << "\" never reported";
    }
}

// The mixer's accumulators cannot be locked: its own message, result 1,
// and its block is given back.
TEST(DriverFailures, MixerInitializationFailureIsReported)
{
    for (int nth = 1; nth <= 64; nth++) {
        fresh_machine(card_with(0x405));
        sbsim::capture_to_memory(true);
        uint8_t master = sbsim::pic_mask(0), slave = sbsim::pic_mask(1);
        sbsim::fail_nth(sbsim::Fault::lock, nth);
        int result = sb_install_driver(11025);
        if (result == 0) {
            sb_uninstall_driver();
            FAIL() << "no lock failure reached the mixer's initialisation";
        }
        if (std::string(sb_driver_error) != "Could not lock appropriate memory.") continue;
        EXPECT_EQ(result, 1);
        EXPECT_EQ(sb_mixing_buffer, nullptr) << "the accumulator block was kept";
        expect_nothing_left(master, slave, "mixer initialisation");
        sbsim::fail_nth(sbsim::Fault::lock, 0);
        expect_install_works("after the mixer's failure");
        return;
    }
    FAIL() << "no lock failure reached the mixer's initialisation";
}

// ---- music and samples together ----------------------------------------------

// A four-channel module of one pattern, built in memory: two looped
// instruments, notes with volume, speed, vibrato and volume-slide effects.
std::vector<uint8_t> tiny_module()
{
    soundfiles::Mod m;
    m.title = "driver test";
    const int lengths[2] = {32, 64};  // bytes
    // Lengths are stored in 16-bit words, so 32 bytes become 16 and 64 become 32. The loop length
    // equals the whole length, which keeps both instruments sounding until another note replaces
    // them.
    for (int i = 0; i < 2; i++) {
        soundfiles::ModInstrument& in = m.ins(i + 1);
        in.length_words = lengths[i] / 2;
        in.loop_length_words = lengths[i] / 2;
    }
    for (int i = 0; i < 32; i++) m.ins(1).data.push_back(int8_t(i < 16 ? 90 : -90));  // square
    // Climbs from -128 at i = 0 to 124 at i = 63, so the value stays within int8_t.
    for (int i = 0; i < 64; i++) m.ins(2).data.push_back(int8_t(i * 4 - 128));       // saw
    using Cell = soundfiles::ModCell;
    // A cell is addressed by pattern, row and channel, all counted from 0, and holds instrument
    // (from 1), period, effect and parameter.
    m.cell(0, 0, 0) = Cell{1, 428, 0xF, 3};    // C-2, speed 3
    m.cell(0, 0, 1) = Cell{2, 339, 0xC, 48};   // E-2, volume 48
    m.cell(0, 2, 2) = Cell{1, 285, 0x4, 0x46}; // G-2 with vibrato
    m.cell(0, 4, 3) = Cell{2, 214, 0xA, 0x02}; // C-3, volume slide down
    m.cell(0, 8, 0) = Cell{2, 320, 0x0, 0};
    m.cell(0, 12, 1) = Cell{1, 254, 0xC, 64};
    return m.bytes();
}

// 600 blocks of 24 frames are 14400 frames, about 1.3 s. At speed 3 a row lasts 3 / 50 = 0.06 s,
// so the last note, on row 12, starts at 0.72 s and is heard. The longer sample, 5000 frames, ends
// in block 209, so the run also covers music alone.
constexpr int music_blocks = 600;

std::vector<int8_t> ramp(int frames, int step)
{
    // A sawtooth from -100 to at most 99, which fits int8_t. With step 7, frame 28 gives 96 and
    // frame 29 wraps to 203 % 200 - 100 = -97.
    std::vector<int8_t> out;
    for (int i = 0; i < frames; i++) out.push_back(int8_t((i * step) % 200 - 100));
    return out;
}

// What the renderer and the mixer give for `blocks` blocks when called
// directly, clipped to bytes (interleaved in stereo).
std::vector<uint8_t> reference_blocks(sb_mod_file* mod, sb_sample* a, sb_sample* b, bool stereo, int frequency)
{
    std::vector<uint8_t> out;
    // No driver is installed in this run, so the rate is set by hand and the mixer and player are
    // initialised directly. The module and the two samples are then started in the same order as
    // in the driver's run.
    sb_sample_frequency = frequency;
    sb_digi_initialize();
    sb_mod_initialize_player();
    sb_mod_play(mod);
    sb_mix_sample(a);
    sb_mix_sample(b);
    auto clip = [](int32_t v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); };
    for (int k = 0; k < music_blocks; k++) {
        // 128 is the middle of an unsigned byte, that is, silence. Resetting all 96 accumulators
        // before each block keeps one block's sum from leaking into the next.
        for (int i = 0; i < 96; i++) sb_mixing_buffer[i] = 128;
        if (stereo) {
            if (sb_mod_active) sb_mod_parse_file();
            sb_mix_stereo_samples();
            // Left first, then right, the order in which the stereo capture holds its bytes.
            for (int i = 0; i < 24; i++) {
                out.push_back(clip(sb_left_buffer[i]));
                out.push_back(clip(sb_right_buffer[i]));
            }
        } else {
            if (sb_mod_active) sb_mod_parse_file_mono();
            sb_mix_mono_samples();
            for (int i = 0; i < 24; i++) out.push_back(clip(sb_mixing_buffer[i]));
        }
    }
    return out;
}

// Run in a child process, so the player starts from the program's own
// initial state in both runs.
std::vector<uint8_t> reference_in_child(const std::string& mod_path, bool stereo, int frequency)
{
    int fds[2];
    if (pipe(fds) != 0) return {};
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        sb_mod_file* mod = sb_load_mod_file(mod_path.c_str());
        TestSample a(ramp(3000, 7), 64, 20);
        TestSample b(ramp(5000, 3), 10, 64);
        std::vector<uint8_t> bytes;
        // If the module did not load, nothing is written and the parent gets an empty result,
        // which its size check reports.
        if (mod) bytes = reference_blocks(mod, &a.record, &b.record, stereo, frequency);
        size_t done = 0;
        while (done < bytes.size()) {
            // write may take only part of what it is offered, so the loop goes on from the bytes
            // already accepted.
            ssize_t n = write(fds[1], bytes.data() + done, bytes.size() - done);
            if (n <= 0) break;
            done += size_t(n);
        }
        // _exit ends the child here, without running the exit handlers or flushing the stdio
        // buffers it inherited from the test program, and without returning into the test itself.
        _exit(0);
    }
    // The parent must close its own copy of the write end, or read would never report end of file
    // and the loop below would hang.
    close(fds[1]);
    std::vector<uint8_t> bytes;
    uint8_t chunk[4096];
    ssize_t n;
    while ((n = read(fds[0], chunk, sizeof chunk)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
    close(fds[0]);
    int status = 0;
    // Waiting comes after the pipe is drained: a child blocked on a full pipe could not exit, and
    // both processes would wait for each other.
    waitpid(pid, &status, 0);
    return bytes;
}

TEST(DriverMusic, ModuleAndSamplesTogetherMatchTheRendererAndMixer)
{
    ScratchDir dir;
    const std::string path = dir.write("tiny.mod", tiny_module());

    // 11025 asked plays at 1000000 / 90 = 11111 Hz on DSP 2.01 and at
    // 1000000 / 91 = 10989 Hz in high speed; the renderer runs at that rate.
    struct Card {
        uint16_t dsp;
        int frequency;
    } cards[] = {{0x201, 11111}, {0x405, 10989}};
    for (const Card& card : cards) {
        const uint16_t dsp = card.dsp;
        SCOPED_TRACE("DSP " + version_name(dsp));
        const bool stereo = dsp >= 0x300;
        const size_t frame_bytes = stereo ? 2 : 1;
        std::vector<uint8_t> expected = reference_in_child(path, stereo, card.frequency);
        ASSERT_EQ(expected.size(), music_blocks * 24 * frame_bytes) << "reference run failed";
        size_t loud = 0;
        for (uint8_t v : expected) loud += (v == 0 || v == 255);
        EXPECT_GT(loud, 0u) << "the fixture never reaches the clipping limits";

        fresh_machine(card_with(dsp));
        sbsim::capture_to_memory(true);
        sb_mod_file* mod = sb_load_mod_file(path.c_str());
        ASSERT_NE(mod, nullptr) << sb_mod_error;
        TestSample a(ramp(3000, 7), 64, 20);
        TestSample b(ramp(5000, 3), 10, 64);
        ASSERT_EQ(sb_install_driver(11025), 0) << sb_driver_error;
        ASSERT_EQ(sb_sample_frequency, card.frequency);
        sb_mod_play(mod);
        sb_mix_sample(&a.record);
        sb_mix_sample(&b.record);
        ASSERT_EQ(sbsim::step_blocks(music_blocks + 2), music_blocks + 2);
        sb_uninstall_driver();
        sb_free_mod_file(mod);

        std::vector<uint8_t> got = sbsim::captured().bytes;
        const size_t skip = 2 * 24 * frame_bytes; // the buffer's first two blocks
        ASSERT_GE(got.size(), skip + expected.size());
        for (size_t i = 0; i < expected.size(); i++)
            ASSERT_EQ(got[skip + i], expected[i])
                << "first difference at block " << i / (24 * frame_bytes) << ", byte "
                << i % (24 * frame_bytes);
    }
}

// A C-2 (period 428) of a looped square wave of 16 bytes a cycle sounds at
// 3579545.25 / 428 / 16 = 522.7 Hz and, at speed 6 and 50 ticks a second,
// rows 0 to 31 last 32 * 6 / 50 = 3.84 s, whatever rate the card makes of
// the one asked.  Both are measured in what the card played.
TEST(DriverMusic, KeepsTheModulesPitchAndTempoAtTheCardsRate)
{
    modtest::Module m;
    modtest::Instrument& square = m.ins(1);
    // 32 cycles in one loop, so that the loop's wrap weighs next to nothing.
    square.length_words = 256;
    square.loop_length_words = 256;
    for (int i = 0; i < 512; i++) square.data.push_back(int8_t(i % 16 < 8 ? 100 : -100));
    m.cell(0, 0, 3) = {1, 428, 0, 0};
    m.cell(0, 32, 3) = {0, 0, 0xC, 0}; // volume 0 from row 32
    ScratchDir dir;
    const std::string path = dir.write("square.mod", m.bytes());
    const double pitch = 3579545.25 / 428 / 16;
    const double seconds = 32 * 6 / 50.0;

    struct Case {
        uint16_t dsp;
        int asked;
        int played; // 1000000 / (256 - time constant), per frame
    } cases[] = {
        {0x105, 22050, 22222}, {0x201, 11025, 11111}, {0x302, 22050, 21739},
        {0x405, 22050, 21739}, {0x405, 30000, 29411},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("DSP " + version_name(c.dsp) + " asked " + std::to_string(c.asked));
        fresh_machine(card_with(c.dsp));
        sbsim::capture_to_memory(true);
        sb_mod_file* mod = sb_load_mod_file(path.c_str());
        ASSERT_NE(mod, nullptr) << sb_mod_error;
        ASSERT_EQ(sb_install_driver(c.asked), 0) << sb_driver_error;
        EXPECT_EQ(sb_sample_frequency, c.played);
        sb_mod_play(mod);
        const int blocks = int(4.5 * c.played / SB_BLOCK_FRAMES);
        ASSERT_EQ(sbsim::step_blocks(blocks), blocks);
        sb_uninstall_driver();
        sb_free_mod_file(mod);

        const sbsim::Capture capture = sbsim::captured();
        ASSERT_EQ(capture.rate, c.played);
        const size_t frames = capture.bytes.size() / size_t(capture.channels);
        // Channel 4 is on the left in stereo; mono carries it alone.
        auto level = [&](size_t i) { return int(capture.bytes[i * size_t(capture.channels)]) - 128; };
        long first = -1, last = -1, rises = 0;
        for (size_t i = 1; i < frames; i++) {
            if (level(i) != 0) {
                if (first < 0) first = long(i);
                last = long(i);
            }
            rises += level(i - 1) <= 0 && level(i) > 0;
        }
        ASSERT_GT(first, 0) << "nothing sounded";
        const double heard = double(last - first + 1) / c.played;
        EXPECT_NEAR(heard, seconds, seconds * 0.005) << "tempo";
        EXPECT_NEAR(rises / heard, pitch, pitch * 0.003) << "pitch";
    }
}

// A sample recorded at 22050 Hz and converted to sb_sample_frequency keeps
// its pitch on a card that plays 21739 Hz for the 22050 asked: a square wave
// of 50 frames a cycle stays at 441 Hz.
TEST(DriverSamples, AConvertedSampleKeepsItsPitch)
{
    fresh_machine(card_with(0x405));
    sbsim::capture_to_memory(true);
    std::vector<uint8_t> frames;
    for (int i = 0; i < 22050; i++) frames.push_back(uint8_t(i % 50 < 25 ? 200 : 56));
    ScratchDir dir;
    sb_sample* recorded = sb_load_sample(dir.write("square.wav", soundfiles::wav_of(frames, 22050)).c_str(), SB_FORMAT_WAV);
    ASSERT_NE(recorded, nullptr) << sb_digi_error;

    ASSERT_EQ(sb_install_driver(22050), 0) << sb_driver_error;
    sb_sample* played = sb_convert_frequency(recorded, 22050, sb_sample_frequency);
    ASSERT_NE(played, nullptr) << sb_digi_error;
    sb_mix_sample(played);
    const int blocks = played->length / SB_BLOCK_FRAMES + 4;
    ASSERT_EQ(sbsim::step_blocks(blocks), blocks);
    sb_uninstall_driver();

    const sbsim::Capture capture = sbsim::captured();
    long first = -1, last = -1, rises = 0;
    for (size_t i = 1; i < capture.bytes.size() / 2; i++) {
        int before = capture.bytes[2 * (i - 1)], now = capture.bytes[2 * i];
        if (now != 128) {
            if (first < 0) first = long(i);
            last = long(i);
        }
        rises += before <= 128 && now > 128;
    }
    ASSERT_GT(first, 0) << "nothing sounded";
    const double seconds = double(last - first + 1) / capture.rate;
    EXPECT_NEAR(seconds, 1.0, 0.002);
    EXPECT_NEAR(rises / seconds, 441.0, 441.0 * 0.003);
    sb_free_sample(played);
    sb_free_sample(recorded);
}

}  // namespace
