// Bad input of every kind: missing, empty, truncated and wrong-magic files
// for each reader, sizes that promise more than the file holds, absurd
// header values, and wrong BLASTER settings.  Each refusal gives its
// message and holds nothing; each file that still loads gives only bytes
// that were in the file.
#include <gtest/gtest.h>

#include <cstring>

#include "rel_support.h"

using namespace rel;
using namespace soundfiles;

namespace {

// ---- samples -----------------------------------------------------------------

struct SampleRow {
    const char* name;
    int format;
    Bytes bytes;
    const char* message;  // null: loads
    Bytes frames = {};    // when it loads: the file bytes that become frames
    bool missing = false;
};

Wav wav_with(std::function<void(Wav&)> change)
{
    Wav w;
    change(w);
    return w;
}

Voc voc_with(std::function<void(Voc&)> change)
{
    Voc v;
    change(v);
    return v;
}

std::vector<SampleRow> sample_rows()
{
    const Bytes frames = Wav{}.frames;  // 64 bytes, the default body of every fixture
    // The WAV header is 12 bytes up to WAVE, 24 of format chunk and 8 of data header, 44 in all.
    // The cuts follow from that: 11 ends one byte short of WAVE, 30 falls in the format chunk, 42
    // in the data header, 44 leaves no frames and 64 leaves 20.
    Bytes wav = Wav{}.bytes();
    // The VOC header is 26 bytes, with the version at 22 and the check word at 24. A sound block's
    // header adds 6: four for type and length, two for rate and packing, so a cut at 62 leaves 30
    // frames. The length field counts those last two bytes, so lengths 0 and 1 would mean a
    // negative number of frames.
    Bytes voc = Voc{}.bytes();
    // What a sound block and its continuation must load as: all 64 frames and then the first 10
    // again, 74 bytes.
    Bytes cont = frames;
    cont.insert(cont.end(), frames.begin(), frames.begin() + 10);

    // A size that promises too many frames is no reason to refuse: the load keeps what the file
    // holds. A format chunk that runs past the end is refused, since no data chunk can follow it.
    // The VOC version is judged before the check word, so the row with both wrong expects the
    // version message. The directory row is recognised by its name in the test below, so renaming
    // it changes what it tests.
    return {
        {"raw missing", SB_FORMAT_RAW, {}, "File not found!", {}, true},
        {"wav missing", SB_FORMAT_WAV, {}, "File not found!", {}, true},
        {"voc missing", SB_FORMAT_VOC, {}, "File not found!", {}, true},
        {"raw empty", SB_FORMAT_RAW, {}, "Error reading file!"},
        {"wav empty", SB_FORMAT_WAV, {}, "Not a valid .WAV file!"},
        {"voc empty", SB_FORMAT_VOC, {}, "Not a valid .VOC file!"},
        {"raw one byte", SB_FORMAT_RAW, {0x7F}, nullptr, {0x7F}},
        {"raw of a directory", SB_FORMAT_RAW, {}, "Out of memory!"},

        {"wav cut before WAVE", SB_FORMAT_WAV, cut(wav, 11), "Not a valid .WAV file!"},
        {"wav cut in the format chunk", SB_FORMAT_WAV, cut(wav, 30), "Not a valid .WAV file!"},
        {"wav cut in the data header", SB_FORMAT_WAV, cut(wav, 42), "Not a valid .WAV file!"},
        {"wav cut after the data header", SB_FORMAT_WAV, cut(wav, 44), nullptr, {}},
        {"wav cut in the frames", SB_FORMAT_WAV, cut(wav, 44 + 20), nullptr, cut(frames, 20)},
        {"wav lower-case wave", SB_FORMAT_WAV, wav_with([](Wav& w) { w.form = "wave"; }).bytes(), "Not a valid .WAV file!"},
        {"wav form RIFX", SB_FORMAT_WAV, wav_with([](Wav& w) { w.form = "WAVF"; }).bytes(), "Not a valid .WAV file!"},
        {"wav data size promises 100000", SB_FORMAT_WAV, wav_with([](Wav& w) { w.data_size = 100000; }).bytes(), nullptr, frames},
        {"wav data size 2^31", SB_FORMAT_WAV, wav_with([](Wav& w) { w.data_size = 0x80000000L; }).bytes(), nullptr, frames},
        {"wav data size 2^32 - 1", SB_FORMAT_WAV, wav_with([](Wav& w) { w.data_size = 0xFFFFFFFFL; }).bytes(), nullptr,
         frames},
        {"wav format size 4", SB_FORMAT_WAV, wav_with([](Wav& w) { w.format_size = 4; }).bytes(), "Not a valid .WAV file!"},
        {"wav format size 2^32 - 1: a chunk longer than the file", SB_FORMAT_WAV,
         wav_with([](Wav& w) { w.format_size = 0xFFFFFFFF; }).bytes(), "Not a valid .WAV file!"},

        {"voc wrong signature", SB_FORMAT_VOC, voc_with([](Voc& v) { v.signature = "Creative Voice Filf"; }).bytes(), "Not a valid .VOC file!"},
        {"voc wrong end-of-file mark", SB_FORMAT_VOC, voc_with([](Voc& v) { v.eof_mark = 0x1B; }).bytes(), "Not a valid .VOC file!"},
        {"voc version 1.20", SB_FORMAT_VOC, voc_with([](Voc& v) { v.version = 0x0114; }).bytes(), "Unsupported .VOC file version!"},
        {"voc version 0xFFFF, wrong check word", SB_FORMAT_VOC, voc_with([](Voc& v) { v.version = 0xFFFF; v.check = 0; }).bytes(), "Unsupported .VOC file version!"},
        {"voc wrong check word", SB_FORMAT_VOC, voc_with([](Voc& v) { v.check = 0x1128; }).bytes(), "Not a valid .VOC file!"},
        {"voc cut before the check word", SB_FORMAT_VOC, cut(voc, 24), "Not a valid .VOC file!"},
        {"voc cut in the signature", SB_FORMAT_VOC, cut(voc, 10), "Not a valid .VOC file!"},
        {"voc packed sound", SB_FORMAT_VOC, voc_with([](Voc& v) { v.blocks[0].pack = 1; }).bytes(), "Can't handle packed .VOCs!"},
        {"voc sound block of length 1", SB_FORMAT_VOC, voc_with([](Voc& v) { v.blocks[0].length = 1; }).bytes(), "Out of memory!"},
        {"voc sound block of length 0", SB_FORMAT_VOC, voc_with([](Voc& v) { v.blocks[0].length = 0; }).bytes(), "Out of memory!"},
        {"voc sound block promises 2^24 - 1", SB_FORMAT_VOC,
         voc_with([](Voc& v) { v.blocks[0].length = 0xFFFFFF; v.terminator = false; }).bytes(), nullptr, frames},
        {"voc continuation promises 2^24 - 1", SB_FORMAT_VOC,
         voc_with([&](Voc& v) { v.blocks.push_back(VocBlock{2, cut(frames, 10), 0, 0xFFFFFF}); v.terminator = false; }).bytes(), nullptr, cont},
        {"voc text block promises 2^24 - 1 after the sound", SB_FORMAT_VOC,
         voc_with([](Voc& v) { v.blocks.push_back(VocBlock{5, {'a', 0}, 0, 0xFFFFFF}); }).bytes(), nullptr, frames},
        {"voc cut in the sound", SB_FORMAT_VOC, cut(voc, 26 + 6 + 30), nullptr, cut(frames, 30)},
        {"voc cut in a block header", SB_FORMAT_VOC, cut(voc, 26 + 2), nullptr, {}},
        {"voc first block past the end", SB_FORMAT_VOC, voc_with([](Voc& v) { v.first_block = 0xFFFF; v.blocks.clear(); }).bytes(), nullptr, {}},
        {"voc without terminator", SB_FORMAT_VOC, voc_with([](Voc& v) { v.terminator = false; }).bytes(), nullptr, frames},
        {"voc terminator only", SB_FORMAT_VOC, voc_with([](Voc& v) { v.blocks.clear(); }).bytes(), nullptr, {}},
    };
}

TEST(BadInput, SampleFiles)
{
    int number = 0;
    for (const SampleRow& row : sample_rows()) {
        fresh_machine();
        std::string path;
        if (row.missing)
            path = temp_dir() + "/no such file";
        else if (std::string(row.name) == "raw of a directory")
            path = temp_dir();
        else
            path = write_file("sample" + std::to_string(number++), row.bytes);
        // A marker to tell whether the load wrote a message: a refusal must replace it and a
        // success must leave it.
        strcpy(sb_digi_error, "before");

        CallLog log;
        sb_sample* s = sb_load_sample(path.c_str(), row.format);
        if (row.message) {
            EXPECT_EQ(s, nullptr) << row.name;
            EXPECT_STREQ(sb_digi_error, row.message) << row.name;
            EXPECT_EQ(log.live_blocks(), 0) << row.name << ": a refused load holds memory";
            // The expectations above do not stop the loop, so a load that wrongly succeeded is
            // freed before the next row.
            if (s) sb_free_sample(s);
            continue;
        }
        ASSERT_NE(s, nullptr) << row.name << ": " << sb_digi_error;
        EXPECT_STREQ(sb_digi_error, "before") << row.name << ": a load changed the message";
        Bytes got;
        // The file holds unsigned bytes and the loaded frames are signed around zero: 0x7F in the
        // file is loaded as -1, and -1 + 128 gives 127 again.
        for (int32_t i = 0; i < s->length; ++i) got.push_back(uint8_t(s->data[i] + 128));
        EXPECT_EQ(got, row.frames) << row.name;
        EXPECT_TRUE(sbsim::is_locked(s, sizeof *s)) << row.name;
        EXPECT_TRUE(s->length == 0 || sbsim::is_locked(s->data, size_t(s->length))) << row.name;
        sb_free_sample(s);
        EXPECT_EQ(log.live_blocks(), 0) << row.name << ": freeing left memory";
    }
}

// Rates no sample was recorded at, and a missing sample: refused before
// anything is allocated.  Rates that give a huge or an empty result.
TEST(BadInput, ConversionRates)
{
    fresh_machine();
    sb_sample* source = sb_load_sample(write_file("rates.raw", ramp(100)).c_str(), SB_FORMAT_RAW);
    ASSERT_NE(source, nullptr);
    struct Row {
        const char* name;
        sb_sample* sample;
        int from, to;
        bool loads;
        int32_t length;  // when it loads
    };
    // The result has 100 * to / from frames, rounded down: 3 to 7 Hz gives 700 / 3 = 233. From
    // 2147483647 to 1 Hz gives 0, which still loads as an empty sample; from 1 to 2147483647 Hz
    // gives about 2.1e11, past what the 32-bit length holds, and is refused.
    const std::vector<Row> rows = {
        {"no sample", nullptr, 11025, 22050, false, 0},
        {"from 0 Hz", source, 0, 22050, false, 0},
        {"to 0 Hz", source, 11025, 0, false, 0},
        {"from -11025 Hz", source, -11025, 22050, false, 0},
        {"to -1 Hz", source, 11025, -1, false, 0},
        {"1 Hz to 2^31 - 1 Hz", source, 1, 2147483647, false, 0},
        {"2^31 - 1 Hz to 1 Hz", source, 2147483647, 1, true, 0},
        {"3 Hz to 7 Hz", source, 3, 7, true, 233},
    };
    for (const Row& row : rows) {
        strcpy(sb_digi_error, "before");
        CallLog log;
        sb_sample* c = sb_convert_frequency(row.sample, row.from, row.to);
        if (!row.loads) {
            EXPECT_EQ(c, nullptr) << row.name;
            EXPECT_STRNE(sb_digi_error, "before") << row.name << ": no message";
            // Counts allocations made, not blocks still held, so even one that was taken and given
            // back fails the row.
            EXPECT_EQ(log.count(Call::allocation), 0) << row.name << ": allocated before refusing";
            continue;
        }
        ASSERT_NE(c, nullptr) << row.name << ": " << sb_digi_error;
        EXPECT_EQ(c->length, row.length) << row.name;
        sb_free_sample(c);
        EXPECT_EQ(log.live_blocks(), 0) << row.name;
    }
    sb_free_sample(source);
}

// ---- modules -------------------------------------------------------------------

Mod small_mod()
{
    Mod m;
    ModInstrument& in = m.ins(1);
    in.length_words = 32;
    // The bytes run from 1 to 64 with no zero among them, so a check can tell file data from zero
    // fill.
    const Bytes frames = ramp(64, 1);
    in.data.assign(frames.begin(), frames.end());
    // Sample 1 at period 428 with effect C, parameter 0x20, in the first cell. Converted, the
    // effect is the high half of byte 1, which the row cut inside the patterns looks for as 0xC0.
    m.cell(0, 0, 0) = ModCell{1, 428, 0xC, 0x20};
    return m;
}

struct ModRow {
    const char* name;
    Bytes bytes;
    const char* message;  // null: loads, then `check` runs
    // Must be set in every row that loads: the test calls it without looking, and an empty
    // std::function throws.
    std::function<void(const sb_mod_file*, const std::string&)> check = nullptr;
    bool missing = false;
};

// A converted cell that no file byte reached: zeros, which mean no
// instrument, no note, no effect.
void expect_blank_cells(const sb_mod_file* mod, int from_cell, int to_cell, const std::string& what)
{
    // to_cell is not included. A pattern is 64 rows of 4 channels, 256 cells, and the numbering
    // runs on across patterns.
    for (int c = from_cell; c < to_cell; ++c) {
        const uint8_t* cell = mod->patternBuffer + 4 * c;
        ASSERT_EQ(cell[0], 0) << what << " cell " << c;
        // The low half of byte 1 and the whole of byte 2 together read 0xFFF for no note; the high
        // half is the effect, 0.
        ASSERT_EQ(cell[1], 0x0F) << what << " cell " << c;
        ASSERT_EQ(cell[2], 0xFF) << what << " cell " << c;
        ASSERT_EQ(cell[3], 0) << what << " cell " << c;
    }
}

std::vector<ModRow> mod_rows()
{
    const Bytes whole = small_mod().bytes();  // 1084 header + 1024 pattern + 64 sample
    const size_t patterns_at = 1084, samples_at = 1084 + 1024;
    auto with = [](std::function<void(Mod&)> change) {
        Mod m = small_mod();
        change(m);
        return m.bytes();
    };
    return {
        {"missing", {}, "File not found!", nullptr, true},
        {"empty", {}, "Bad .MOD file!"},
        {"cut before the song length", cut(whole, 400), "Bad .MOD file!"},
        {"song length 129", with([](Mod& m) { m.song_length = 129; }), "Bad .MOD file!"},
        {"song length 255", with([](Mod& m) { m.song_length = 255; }), "Bad .MOD file!"},
        {"of a directory", {}, "Bad .MOD file!"},
        {"cut inside the patterns", cut(whole, patterns_at + 100), nullptr,
         [](const sb_mod_file* mod, const std::string& what) {
             EXPECT_EQ(mod->patternBuffer[1], 0xC0) << what << ": the cell that was in the file";
             // 100 pattern bytes survive, 25 cells of 4, so cells 0 to 24 came from the file and
             // 25 to 255 must be blank.
             expect_blank_cells(mod, 25, 256, what);
             for (int b = 0; b < 64; ++b) ASSERT_EQ(mod->instrument[0].sample[b], 0) << what;
         }},
        {"cut inside the sample data", cut(whole, samples_at + 10), nullptr,
         [](const sb_mod_file* mod, const std::string& what) {
             // Ten sample bytes survive, with values 1 to 10; the other 54 must be filled with
             // zero.
             for (int b = 0; b < 10; ++b) ASSERT_EQ(mod->instrument[0].sample[b], b + 1) << what;
             for (int b = 10; b < 64; ++b) ASSERT_EQ(mod->instrument[0].sample[b], 0) << what;
         }},
        {"order list promises 128 patterns", with([](Mod& m) { m.order[127] = 127; }), nullptr,
         [](const sb_mod_file* mod, const std::string& what) {
             // The pattern count comes from the highest number in the order list, 127, plus one:
             // 128 patterns of 1024 bytes, though the file has one.
             EXPECT_TRUE(sbsim::is_locked(mod->patternBuffer, 128 * 1024)) << what;
             // pattern 1 holds the sample bytes and then nothing
             expect_blank_cells(mod, 256 + 16, 128 * 256, what);
         }},
        {"absurd instrument fields", with([](Mod& m) {
             ModInstrument& in = m.ins(1);
             in.volume = 200;
             in.fine_tune = 0xFF;
             in.loop_start_words = 30000;
             in.loop_length_words = 40000;
             ModInstrument& big = m.ins(2);
             // 65535 words are 131070 bytes, more than 16 bits hold; the length expected below is
             // 65534, the largest even 16-bit number. No data is given for this instrument, so it
             // must read as zeros.
             big.length_words = 0xFFFF;
         }),
         nullptr,
         [](const sb_mod_file* mod, const std::string& what) {
             const sb_mod_instrument& in = mod->instrument[0];
             EXPECT_EQ(in.volume, 64) << what;
             // Fine tune is a signed four-bit number: the low half of 0xFF is 15, which means -1.
             EXPECT_EQ(in.fineTune, -1) << what;
             // The loop would start at byte 60000 of a 64-byte sample, so the start falls back to
             // 0 and the length is held to the 64 bytes there are.
             EXPECT_EQ(in.loopStart, 0) << what;
             EXPECT_EQ(in.loopLength, 64) << what;
             EXPECT_EQ(mod->instrument[1].length, 65534) << what;
             for (int b = 0; b < 65534; ++b) ASSERT_EQ(mod->instrument[1].sample[b], 0) << what;
         }},
        {"sample number past 15 instruments", [] {
             Mod m = small_mod();
             m.instruments = 15;
             m.cell(0, 1, 1) = ModCell{31, 428, 0, 0};
             return m.bytes();
         }(),
         nullptr,
         [](const sb_mod_file* mod, const std::string& what) {
             EXPECT_EQ(mod->numInstruments, 15) << what;
             // Row 1, channel 1 is cell 1 * 4 + 1 = 5. Its sample 31 does not exist among 15, so
             // the converted number must be 0, which means no instrument.
             EXPECT_EQ(mod->patternBuffer[4 * 5], 0) << what << ": sample 31 of 15 kept";
         }},
        {"lower-case signature", with([](Mod& m) { m.signature = "m.k."; }), nullptr,
         [](const sb_mod_file* mod, const std::string& what) {
             // An unknown signature means the old layout of 15 instruments, though the file was
             // written with 31; the four bytes are still kept as the id.
             EXPECT_EQ(mod->numInstruments, 15) << what;
             EXPECT_EQ(memcmp(mod->id, "m.k.", 4), 0) << what;
         }},
    };
}

TEST(BadInput, ModFiles)
{
    int number = 0;
    for (const ModRow& row : mod_rows()) {
        fresh_machine();
        std::string path;
        if (row.missing)
            path = temp_dir() + "/no such module";
        else if (std::string(row.name) == "of a directory")
            path = temp_dir();
        else
            path = write_file("module" + std::to_string(number++), row.bytes);
        strcpy(sb_mod_error, "before");
        std::string what = std::string("module ") + row.name;

        CallLog log;
        sb_mod_file* mod = sb_load_mod_file(path.c_str());
        if (row.message) {
            EXPECT_EQ(mod, nullptr) << what;
            EXPECT_STREQ(sb_mod_error, row.message) << what;
            EXPECT_EQ(log.live_blocks(), 0) << what << ": a refused load holds memory";
            if (mod) sb_free_mod_file(mod);
            continue;
        }
        ASSERT_NE(mod, nullptr) << what << ": " << sb_mod_error;
        EXPECT_STREQ(sb_mod_error, "before") << what;
        row.check(mod, what);
        sb_free_mod_file(mod);
        EXPECT_EQ(log.live_blocks(), 0) << what << ": freeing left memory";
    }
}

// ---- BLASTER ---------------------------------------------------------------------

TEST(BadInput, BlasterSettings)
{
    struct Row {
        std::string blaster;
        // The expected return code of the install, which is also the index into messages.
        int result;
    };
    const char* const messages[] = {
        "",
        "General failure/No sound card detected.",
        "BLASTER environment variable incomplete!",
        "Incorrect address specified in BLASTER environment variable!",
        "Incorrect IRQ specified in BLASTER environment variable!",
        "Incorrect DMA channel specified in BLASTER environment variable!",
    };
    // The card sits at 0x220 on line 5, channel 1.
    const std::vector<Row> rows = {
        {"", 2},
        {"   ", 2},
        {"A220 I5", 2},
        {"I5 D1", 2},
        {"A220 D1", 2},
        {"A270 I5 D1", 3},
        {"AXYZ I5 D1", 3},
        {"A-220 I5 D1", 3},
        {"A99999999999 I5 D1", 3},
        {"A240 I5 D1", 3},
        {"A220 I5 D1 A240", 3},
        {"A220 I9 D1", 4},
        {"A220 I7 D1", 4},
        {"A220 I10 D1", 4},
        {"A220 I D1", 4},
        {"A220 I-5 D1", 4},
        {"A220 I99999999999 D1", 4},
        {"A220 I5 D2", 5},
        {"A220 I5 D4", 5},
        {"A220 I5 D-1", 5},
        {"A220 I5 D99999999999", 5},
        {"A220 I5 D1" + std::string(300, ' '), 2},
        {"\xff\xfe A220 I5 D1 \x01", 0},
        {"T6 D1 P330 I5 H5 A220", 0},
    };
    for (const Row& row : rows) {
        fresh_machine();
        // Must come after fresh_machine(), which removes BLASTER from the environment.
        setenv("BLASTER", row.blaster.c_str(), 1);
        // Taken after the reset and before the install, so it is the state that both a refused
        // install and an uninstall must leave behind.
        InterruptState before = InterruptState::now();
        CallLog log;
        int result = sb_install_driver(11025);
        std::string what = "BLASTER \"" + row.blaster.substr(0, 40) + "\"";
        EXPECT_EQ(result, row.result) << what;
        if (result == 0) {
            sb_uninstall_driver();
        } else {
            // Looks up the expected code, not the returned one; the bound keeps a row with a code
            // outside the table from reading past its end.
            EXPECT_STREQ(sb_driver_error, messages[row.result < 6 ? row.result : 1]) << what;
        }
        EXPECT_EQ(log.live_blocks(), 0) << what;
        EXPECT_EQ(sbsim::dos_blocks_held(), 0) << what;
        EXPECT_EQ(sbsim::wrappers_held(), 0) << what;
        EXPECT_EQ(before.differences(InterruptState::now()), "") << what;
    }
}

}  // namespace
