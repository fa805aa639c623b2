// The MOD loader: signatures, header normalisation, cell conversion, short
// files, failures and their messages, and the locks on every block.
#include <gtest/gtest.h>

#include <algorithm>

#include "mod_fixture.h"
#include "pipe_feed.h"
#include "sim.h"

using namespace modtest;

namespace {

// gtest makes a new fixture for each test, so each one has its own scratch directory and resets
// the simulated machine before its body runs.
class Loader : public ::testing::Test {
protected:
    void SetUp() override { sbsim::reset_machine(); }
    ScratchDir dir;
};

// The converted cell of pattern p, row r, channel c.
const uint8_t* converted(const sb_mod_file* mod, int p, int r, int c)
{
    // A pattern has 64 rows of 4-byte cells, so 256 bytes per channel. With 4 channels, pattern 1,
    // row 63, channel 3 lies at 1024 + 1008 + 12 = 2044, the last cell of the second pattern.
    // Nothing is range-checked here: the caller must name a pattern the module has.
    return mod->patternBuffer + p * mod->numChannels * 256 + r * mod->numChannels * 4 + c * 4;
}

// The code has 12 bits: the low nibble of byte 1, then byte 2. The high nibble of byte 1 is the
// effect and is masked off, so C0 68 gives 0x068 = 104. A cell without a usable note gives 0xFFF.
int note_code(const uint8_t* cell) { return ((cell[1] & 0x0F) << 8) | cell[2]; }

// The match is exact and depends on case: a signature outside the five known ones falls back to 15
// instruments and 4 channels instead of failing the load.
TEST_F(Loader, SignaturesDecideInstrumentsAndChannels)
{
    struct Case {
        const char* signature;
        int instruments, channels;
    } cases[] = {
        {"M.K.", 31, 4}, {"FLT4", 31, 4}, {"M!K!", 31, 4}, {"6CHN", 31, 6}, {"8CHN", 31, 8},
        {"4CHN", 15, 4}, {"FLT8", 15, 4}, {"m.k.", 15, 4},
    };
    for (const Case& c : cases) {
        // The rows expecting 15 instruments do not set m.instruments. In such a file byte 470,
        // where the 15-instrument layout has its song length, must still read as 128 or less, or
        // the load would be refused.
        Module m;
        m.signature = c.signature;
        m.channels = c.instruments == 31 ? c.channels : 4;
        sb_mod_file* mod = load(dir, m);
        ASSERT_NE(mod, nullptr) << c.signature << ": " << sb_mod_error;
        EXPECT_EQ(mod->numInstruments, c.instruments) << c.signature;
        EXPECT_EQ(mod->numChannels, c.channels) << c.signature;
        // The four bytes are kept as the file has them, even when they were not recognised and the
        // module was read as one of 15 instruments.
        EXPECT_EQ(0, std::memcmp(mod->id, c.signature, 4)) << c.signature;
        sb_free_mod_file(mod);
    }
}

// Without a signature there are 15 headers and the patterns start at 600.
TEST_F(Loader, FifteenInstrumentLayout)
{
    // The 600 is a 20-byte title, 15 headers of 30 bytes, the song length, the restart byte and
    // 128 order entries: 20 + 450 + 2 + 128.
    Module m;
    m.instruments = 15;
    // Two words make a sample of 4 bytes with the value 9. It is the last of the 15 samples, so
    // reading it back correctly needs the right start of the patterns and the right sizes of what
    // comes before it.
    m.ins(15) = constant_instrument(2, 9);
    m.ins(15).name = "last";
    m.cell(0, 0, 0) = Cell{15, 428, 0xC, 0x20};
    m.cell(0, 1, 0) = Cell{20, 0, 0, 0}; // above the 15 instruments: no instrument
    sb_mod_file* mod = load(dir, m);
    ASSERT_NE(mod, nullptr) << sb_mod_error;
    EXPECT_EQ(mod->numInstruments, 15);
    EXPECT_STREQ(mod->instrument[14].name, "last");
    const uint8_t* cell = converted(mod, 0, 0, 0);
    EXPECT_EQ(cell[0], 15);
    EXPECT_EQ(note_code(cell), 104);
    EXPECT_EQ(converted(mod, 0, 1, 0)[0], 0);
    EXPECT_EQ(mod->instrument[14].sample[3], 9);
    sb_free_mod_file(mod);
}

TEST_F(Loader, SongLengths)
{
    // 128 is the limit because the order list has 128 entries. Length 0 loads here although
    // sb_mod_check calls such a module not real: loading and judging are separate steps.
    struct Case {
        int length;
        bool loads;
    } cases[] = {{0, true}, {1, true}, {128, true}, {129, false}, {255, false}};
    for (const Case& c : cases) {
        Module m;
        m.song_length = c.length;
        sb_mod_file* mod = load(dir, m);
        EXPECT_EQ(mod != nullptr, c.loads) << "song length " << c.length;
        if (mod) {
            EXPECT_EQ(mod->songLength, c.length);
            sb_free_mod_file(mod);
        } else {
            EXPECT_STREQ(sb_mod_error, "Bad .MOD file!");
        }
    }
}

// The pattern count comes from all 128 order entries: the sample data that
// follows the patterns is found only when the count is right.
TEST_F(Loader, PatternCountFromWholeOrderList)
{
    // In the second case entry 100 lies outside the song's 3 positions but names pattern 9, so
    // there are 10 patterns and the samples start at 1084 + 10 * 1024 = 11324. Counting only the
    // played entries would look for them at 1084 + 3 * 1024 = 4156. With no entries set, the
    // highest pattern number is 0, which still makes one pattern.
    struct Case {
        std::vector<std::pair<int, int>> entries; // index, pattern
        int song_length;
        int patterns;
    } cases[] = {
        {{{0, 0}, {1, 1}, {2, 2}}, 3, 3},
        {{{0, 0}, {1, 1}, {2, 2}, {100, 9}}, 3, 10},
        {{}, 1, 1},
    };
    for (const Case& c : cases) {
        Module m;
        m.song_length = c.song_length;
        for (auto [index, pattern] : c.entries) m.order[index] = static_cast<uint8_t>(pattern);
        m.pattern_count = c.patterns;
        m.ins(1) = constant_instrument(4, 0);
        // Eight different bytes replace the constant ones, so that a sample read from a shifted
        // offset cannot pass by chance.
        m.ins(1).data = {11, 22, 33, 44, 55, 66, 77, 88};
        // The very last cell of the last pattern: it comes out right only if the pattern data was
        // read and converted to its end.
        m.cell(c.patterns - 1, 63, 3) = Cell{1, 113, 0xF, 0x06};
        sb_mod_file* mod = load(dir, m);
        ASSERT_NE(mod, nullptr) << c.patterns << " patterns: " << sb_mod_error;
        EXPECT_EQ(mod->instrument[0].sample[0], 11) << c.patterns << " patterns";
        EXPECT_EQ(mod->instrument[0].sample[7], 88) << c.patterns << " patterns";
        EXPECT_EQ(note_code(converted(mod, c.patterns - 1, 63, 3)), 288) << c.patterns << " patterns";
        sb_free_mod_file(mod);
    }
}

TEST_F(Loader, InstrumentHeaders)
{
    // Lengths and loop points double from words to bytes. A loop past the end moves back: 450 and
    // 100 words are bytes 900 and 200, and as 1100 exceeds 1000 the start becomes 800. A loop
    // longer than the sample is first cut to 1000, which leaves start 0. Length 0x8000 doubles to
    // 65536, which is 0 in 16 bits. Fine-tune is the low nibble as a signed number: 0x1F gives 15,
    // that is -1.
    struct Case {
        const char* what;
        int length, loop_start, loop_length; // words, as in the file
        int fine_tune, volume;               // raw bytes
        int want_length, want_loop_start, want_loop_length, want_fine_tune, want_volume;
    } cases[] = {
        {"plain loop", 500, 100, 200, 0, 64, 1000, 200, 400, 0, 64},
        {"loop word 1 is no loop", 500, 0, 1, 0, 64, 1000, 0, 0, 0, 64},
        {"loop word 0 is no loop", 500, 0, 0, 0, 64, 1000, 0, 0, 0, 64},
        {"loop past the end keeps its length", 500, 450, 100, 0, 64, 1000, 800, 200, 0, 64},
        {"loop longer than the sample", 500, 50, 600, 0, 64, 1000, 0, 1000, 0, 64},
        {"length word 0x8000 wraps to 0", 0x8000, 0, 1, 0, 64, 0, 0, 0, 0, 64},
        {"fine-tune 15", 10, 0, 1, 15, 64, 20, 0, 0, -1, 64},
        {"fine-tune 8", 10, 0, 1, 8, 64, 20, 0, 0, -8, 64},
        {"fine-tune 7", 10, 0, 1, 7, 64, 20, 0, 0, 7, 64},
        {"fine-tune 0x1F keeps its low bits", 10, 0, 1, 0x1F, 64, 20, 0, 0, -1, 64},
        {"fine-tune 0x97 keeps its low bits", 10, 0, 1, 0x97, 64, 20, 0, 0, 7, 64},
        {"volume 65 limited", 10, 0, 1, 0, 65, 20, 0, 0, 0, 64},
        {"volume 255 limited", 10, 0, 1, 0, 255, 20, 0, 0, 0, 64},
        {"volume 0", 10, 0, 1, 0, 0, 20, 0, 0, 0, 0},
    };
    Module m;
    // All cases share one module, case i in instrument i + 1, so the table may not grow beyond 31
    // rows.
    for (size_t i = 0; i < std::size(cases); i++) {
        Instrument& in = m.ins(static_cast<int>(i) + 1);
        in.length_words = cases[i].length;
        in.loop_start_words = cases[i].loop_start;
        in.loop_length_words = cases[i].loop_length;
        in.fine_tune = cases[i].fine_tune;
        in.volume = cases[i].volume;
    }
    sb_mod_file* mod = load(dir, m);
    ASSERT_NE(mod, nullptr) << sb_mod_error;
    for (size_t i = 0; i < std::size(cases); i++) {
        const auto& c = cases[i];
        const sb_mod_instrument& in = mod->instrument[i];
        EXPECT_EQ(in.length, c.want_length) << c.what;
        EXPECT_EQ(in.loopStart, c.want_loop_start) << c.what;
        EXPECT_EQ(in.loopLength, c.want_loop_length) << c.what;
        EXPECT_EQ(in.fineTune, c.want_fine_tune) << c.what;
        EXPECT_EQ(in.volume, c.want_volume) << c.what;
    }
    sb_free_mod_file(mod);
}

TEST_F(Loader, NamesAndTitle)
{
    Module m;
    // The title fills its whole field and leaves no room for a terminating 0, which is why it is
    // compared below by its 20 bytes and not as a C string.
    m.title = "ABCDEFGHIJKLMNOPQRST"; // 20 non-zero bytes
    m.ins(1).name = "0123456789012345678901"; // 22 non-zero bytes
    m.ins(2).name = "short";
    sb_mod_file* mod = load(dir, m);
    ASSERT_NE(mod, nullptr) << sb_mod_error;
    EXPECT_EQ(std::string(mod->name, 20), "ABCDEFGHIJKLMNOPQRST");
    // A name of 22 bytes loses its last one to the terminating 0, so 21 characters remain.
    EXPECT_STREQ(mod->instrument[0].name, "012345678901234567890");
    EXPECT_STREQ(mod->instrument[1].name, "short");
    sb_free_mod_file(mod);
}

TEST_F(Loader, PeriodsBecomeNoteCodes)
{
    // A period matches a note when it is at most 1 away: 855 to 857 all give 8, while 854 and 858
    // give no note. Codes go up by 8 a note, from 8 for period 856 to 288 for period 113. Periods
    // outside that range, such as 1712 or 100, are not moved to the nearest note but become 0xFFF,
    // as does 0.
    struct Case {
        int period, note_code;
    } cases[] = {
        {856, 8}, {855, 8}, {857, 8}, {858, 0xFFF}, {854, 0xFFF}, {808, 16}, {428, 104},
        {113, 288}, {112, 288}, {114, 288}, {0, 0xFFF}, {1712, 0xFFF}, {907, 0xFFF}, {100, 0xFFF},
    };
    Module m;
    // Case i sits in row i of channel 0, so one pattern holds at most 64 cases.
    for (size_t i = 0; i < std::size(cases); i++)
        m.cell(0, static_cast<int>(i), 0).period = cases[i].period;
    sb_mod_file* mod = load(dir, m);
    ASSERT_NE(mod, nullptr) << sb_mod_error;
    for (size_t i = 0; i < std::size(cases); i++)
        EXPECT_EQ(note_code(converted(mod, 0, static_cast<int>(i), 0)), cases[i].note_code)
            << "period " << cases[i].period;
    sb_free_mod_file(mod);
}

TEST_F(Loader, ConvertedCellExample)
{
    Module m;
    // The file splits the instrument number: 31 is 0x1F, whose 1 is the high nibble of byte 0 and
    // whose F is the high nibble of byte 2. Period 428 is 0x1AC: its 1 shares byte 0 and 0xAC is
    // byte 1. Effect C takes the low nibble of byte 2.
    m.cell(0, 5, 2) = Cell{31, 428, 0xC, 0x40}; // file bytes 0x11 0xAC 0xFC 0x40
    std::vector<uint8_t> file = m.bytes();
    // A row of 4 channels takes 16 bytes, so the cell is at 1084 + 80 + 8 = 1172.
    size_t at = 1084 + 5 * 16 + 2 * 4;
    // The bytes are checked before loading, so that a mistake in the fixture's own encoding is not
    // taken for one in the loader.
    ASSERT_EQ(file[at], 0x11);
    ASSERT_EQ(file[at + 1], 0xAC);
    ASSERT_EQ(file[at + 2], 0xFC);
    ASSERT_EQ(file[at + 3], 0x40);
    sb_mod_file* mod = sb_load_mod_file(dir.write("cell.mod", file).c_str());
    ASSERT_NE(mod, nullptr) << sb_mod_error;
    const uint8_t* cell = converted(mod, 0, 5, 2);
    // After conversion the instrument number is whole in byte 0. Byte 1 holds the effect above the
    // top bits of the note code, and byte 2 the rest: code 104 is 0x068, hence 0xC0 and 0x68. The
    // parameter stays as it was.
    EXPECT_EQ(cell[0], 0x1F);
    EXPECT_EQ(cell[1], 0xC0);
    EXPECT_EQ(cell[2], 0x68);
    EXPECT_EQ(cell[3], 0x40);
    sb_free_mod_file(mod);
}

TEST_F(Loader, ZeroLengthInstrumentLoads)
{
    Module m;
    m.ins(1).length_words = 0;
    sb_mod_file* mod = load(dir, m);
    ASSERT_NE(mod, nullptr) << sb_mod_error;
    EXPECT_EQ(mod->instrument[0].length, 0);
    // A sample without bytes still has a pointer that is not null; only the length says that there
    // is nothing to read.
    EXPECT_NE(mod->instrument[0].sample, nullptr);
    sb_free_mod_file(mod);
}

// What a short file does not supply reads as zeros; a file cut before its
// song length is refused (the byte reads as 255).  A file too short to hold
// a signature is a 15-instrument file.
TEST_F(Loader, ShortFiles)
{
    // The song length is byte 470 of a 15-instrument file. A file of 470 bytes ends just before it
    // and is refused, since 255 is above 128; one byte more is enough to load.
    struct Case {
        const char* what;
        int instruments;
        long length;
        bool loads;
    } cases[] = {
        {"empty file", 15, 0, false},
        {"cut in the headers", 15, 300, false},
        {"cut before the song length", 15, 20 + 15 * 30, false},
        {"cut after the song length", 15, 20 + 15 * 30 + 1, true},
        {"15 instruments, cut in the pattern data", 15, 600 + 16, true},
        {"15 instruments, cut in the sample data", 15, 600 + 1024 + 50, true},
        {"31 instruments, cut in the pattern data", 31, 1084 + 16, true},
        {"31 instruments, cut in the sample data", 31, 1084 + 1024 + 50, true},
    };
    for (const Case& c : cases) {
        Module m;
        m.instruments = c.instruments;
        m.ins(1) = constant_instrument(100, 5);
        m.cell(0, 0, 0) = Cell{1, 428, 0, 0};
        m.cell(0, 40, 1) = Cell{1, 428, 0xA, 0x01};
        m.truncate_at = c.length;
        const long patterns_at = c.instruments == 31 ? 1084 : 600;
        // Only pattern 0 is used, with 4 channels, so the samples follow after 1024 bytes.
        const long samples_at = patterns_at + 1024;

        // A marker text shows whether the loader wrote a message: it must on failure and must not
        // on success.
        std::strcpy(sb_mod_error, "unchanged");
        sb_mod_file* mod = load(dir, m, "short.mod");
        EXPECT_EQ(mod != nullptr, c.loads) << c.what;
        if (!mod) {
            EXPECT_STREQ(sb_mod_error, "Bad .MOD file!") << c.what;
            continue;
        }
        EXPECT_STREQ(sb_mod_error, "unchanged") << c.what;
        EXPECT_EQ(mod->numInstruments, c.instruments) << c.what;
        // The signature lies at bytes 1080 to 1083, so a file that ends before them has an id of
        // four zeros.
        if (c.length < 1080) {
            EXPECT_EQ(std::string(mod->id, 4), std::string(4, '\0')) << c.what;
        }
        const uint8_t* first = converted(mod, 0, 0, 0);
        const uint8_t* lost = converted(mod, 0, 40, 1);
        if (c.length >= patterns_at + 4) {
            EXPECT_EQ(first[0], 1) << c.what;
            EXPECT_EQ(note_code(first), 104) << c.what;
        }
        // Row 40 starts 640 bytes into the pattern. A file ending before that has lost the cell,
        // yet its converted form is not all zeros, because period 0 turns into the note code
        // 0xFFF.
        if (c.length < patterns_at + 40 * 16) {
            // zeros: no sample, no note, effect 0, parameter 0
            EXPECT_EQ(lost[0], 0) << c.what;
            EXPECT_EQ(note_code(lost), 0xFFF) << c.what;
            EXPECT_EQ(lost[1] >> 4, 0) << c.what;
            EXPECT_EQ(lost[3], 0) << c.what;
        }
        const sb_mod_instrument& in = mod->instrument[0];
        if (c.length > 20 + 30) {
            ASSERT_EQ(in.length, 200) << c.what;
            // This is negative when the file ends before its samples, and then all 200 bytes must
            // be 0. With 50 bytes left, the first 50 read as 5 and the other 150 as 0. The length
            // stays what the header says in both cases.
            long got = c.length - samples_at;
            for (int i = 0; i < 200; i++)
                ASSERT_EQ(in.sample[i], i < got ? 5 : 0) << c.what << ", byte " << i;
        }
        sb_free_mod_file(mod);
    }
}

// A successful load leaves the earlier message in place, so a caller has to test the returned
// pointer and not the text.
TEST_F(Loader, MissingFileAndErrorTextKeptOnSuccess)
{
    EXPECT_EQ(sb_load_mod_file((dir.path() + "/no such file.mod").c_str()), nullptr);
    EXPECT_STREQ(sb_mod_error, "File not found!");
    sb_mod_file* mod = load(dir, Module{});
    ASSERT_NE(mod, nullptr);
    EXPECT_STREQ(sb_mod_error, "File not found!");
    sb_free_mod_file(mod);
}

TEST_F(Loader, EveryBlockIsLocked)
{
    Module m;
    m.ins(1) = constant_instrument(10, 1);
    m.ins(2) = constant_instrument(300, 2);
    // Naming pattern 1 makes two patterns, so the locked pattern block must cover 2 * 4 * 256 =
    // 2048 bytes.
    m.order[0] = 1;
    sb_mod_file* mod = load(dir, m);
    ASSERT_NE(mod, nullptr) << sb_mod_error;
    EXPECT_TRUE(sbsim::is_locked(mod, sizeof *mod));
    EXPECT_TRUE(sbsim::is_locked(mod->instrument, 31 * sizeof(sb_mod_instrument)));
    EXPECT_TRUE(sbsim::is_locked(mod->patternBuffer, 2 * 4 * 256));
    EXPECT_TRUE(sbsim::is_locked(mod->instrument[0].sample, 20));
    EXPECT_TRUE(sbsim::is_locked(mod->instrument[1].sample, 600));
    sb_free_mod_file(mod);
}

// The locks come in a fixed order: record, instruments, patterns, samples.
TEST_F(Loader, LockFailuresInOrder)
{
    // Record, instruments and patterns take locks 1 to 3 and the 31 samples take locks 4 to 34. A
    // new lock in the loader, or a changed order, shifts these numbers and the messages that go
    // with them.
    struct Case {
        int nth;
        const char* message;
    } cases[] = {
        {1, "Could not lock appropriate memory (sb_mod_file)"},
        {2, "Could not lock appropriate memory (mod->instrument)"},
        {3, "Could not lock appropriate memory (mod->patternBuffer)"},
        {4, "Could not lock appropriate memory (mod->instrument.sample)"},
        {34, "Could not lock appropriate memory (mod->instrument.sample)"}, // the 31st sample
    };
    Module m;
    m.ins(1) = constant_instrument(4, 1);
    // The same file serves all the cases, so each load asks for its locks in the same sequence and
    // the nth one stays comparable.
    std::string path = dir.write("locks.mod", m.bytes());
    for (const Case& c : cases) {
        sbsim::fail_nth(sbsim::Fault::lock, c.nth);
        EXPECT_EQ(sb_load_mod_file(path.c_str()), nullptr) << "lock " << c.nth;
        EXPECT_STREQ(sb_mod_error, c.message) << "lock " << c.nth;
        sbsim::fail_nth(sbsim::Fault::lock, 0);
    }
    // A fault set for the 35th lock is not reached, so this load succeeds; together with the
    // failure at 34 it fixes the total.
    sbsim::fail_nth(sbsim::Fault::lock, 35);
    sb_mod_file* mod = sb_load_mod_file(path.c_str());
    EXPECT_NE(mod, nullptr) << "34 locks in all";
    sbsim::fail_nth(sbsim::Fault::lock, 0);
    if (mod) sb_free_mod_file(mod);
}

TEST_F(Loader, FreeingNullDoesNothing)
{
    sb_free_mod_file(nullptr);
}

// Loads `bytes`, then `zeros` zero bytes, from a pipe, which cannot be
// read twice.
sb_mod_file* load_through_pipe(const std::vector<uint8_t>& bytes, std::size_t zeros = 0)
{
    // The feed has to outlive the load: it is a local, destroyed only after the return expression
    // has been evaluated.
    PipeFeed feed(bytes, zeros);
    return sb_load_mod_file(feed.path().c_str());
}

// Everything the loader fills in, with every pattern and sample byte.
void expect_same_module(const sb_mod_file* a, const sb_mod_file* b, const char* what)
{
    EXPECT_EQ(std::string(a->name, 20), std::string(b->name, 20)) << what;
    EXPECT_EQ(std::string(a->id, 4), std::string(b->id, 4)) << what;
    // The counts are fatal checks because the loops and sizes below rely on them for both modules.
    // A fatal failure leaves only this helper, so the calling test goes on and still frees both
    // modules.
    ASSERT_EQ(a->numInstruments, b->numInstruments) << what;
    ASSERT_EQ(a->numChannels, b->numChannels) << what;
    EXPECT_EQ(a->songLength, b->songLength) << what;
    EXPECT_EQ(a->restartByte, b->restartByte) << what;
    ASSERT_EQ(std::vector<uint8_t>(a->order, a->order + 128), std::vector<uint8_t>(b->order, b->order + 128)) << what;
    // The loaded record is not asked for a pattern count; it is derived from the highest of the
    // 128 order entries, here 1 + 1 = 2. With 8 channels that makes 2 * 8 * 256 = 4096 bytes to
    // compare.
    const int patterns = *std::max_element(a->order, a->order + 128) + 1;
    const size_t pattern_bytes = static_cast<size_t>(patterns) * a->numChannels * 256;
    EXPECT_EQ(std::memcmp(a->patternBuffer, b->patternBuffer, pattern_bytes), 0) << what;
    for (int i = 0; i < a->numInstruments; i++) {
        const sb_mod_instrument& x = a->instrument[i];
        const sb_mod_instrument& y = b->instrument[i];
        EXPECT_STREQ(x.name, y.name) << what << ", instrument " << i + 1;
        // Equal lengths come first, as the comparison of sample bytes below reads x.length bytes
        // from both.
        ASSERT_EQ(x.length, y.length) << what << ", instrument " << i + 1;
        EXPECT_EQ(x.fineTune, y.fineTune) << what << ", instrument " << i + 1;
        EXPECT_EQ(x.volume, y.volume) << what << ", instrument " << i + 1;
        EXPECT_EQ(x.loopStart, y.loopStart) << what << ", instrument " << i + 1;
        EXPECT_EQ(x.loopLength, y.loopLength) << what << ", instrument " << i + 1;
        EXPECT_EQ(std::memcmp(x.sample, y.sample, x.length), 0) << what << ", instrument " << i + 1;
    }
}

// A module read through a pipe loads as it does from its file.
TEST_F(Loader, ThroughAPipeAsFromTheFile)
{
    struct Case {
        const char* what;
        const char* signature;
        int instruments, channels;
        int sample_words; // of instruments 1 and 2: 40000 words make the file larger than a pipe holds
        // The cut case ends 100 bytes into the first sample of 600, so the rest of it and the
        // whole second sample have to be filled with zeros alike by both ways of reading.
        long truncate_at;
    } cases[] = {
        {"M.K.", "M.K.", 31, 4, 300, -1},
        {"15 instruments", "", 15, 4, 300, -1},
        {"8CHN", "8CHN", 31, 8, 300, -1},
        {"larger than a pipe holds", "M.K.", 31, 4, 40000, -1},
        {"cut in the sample data", "M.K.", 31, 4, 300, 1084 + 2 * 1024 + 100},
    };
    for (const Case& c : cases) {
        Module m;
        m.title = "through a pipe";
        m.signature = c.signature;
        m.instruments = c.instruments;
        m.channels = c.channels;
        m.song_length = 3;
        m.order[1] = 1;
        m.order[2] = 1;
        m.ins(1) = constant_instrument(c.sample_words, 5);
        m.ins(1).name = "first";
        m.ins(2) = constant_instrument(c.sample_words, -7, 40);
        m.ins(2).loop_start_words = 10;
        m.ins(2).loop_length_words = 20;
        m.cell(0, 0, 0) = Cell{1, 428, 0xC, 0x20};
        // The last cell of the last pattern, in the last channel, so the comparison covers real
        // data at both ends of the pattern block.
        m.cell(1, 63, c.channels - 1) = Cell{2, 113, 0xF, 0x06};
        m.truncate_at = c.truncate_at;
        sb_mod_file* from_file = load(dir, m);
        ASSERT_NE(from_file, nullptr) << c.what << ": " << sb_mod_error;
        sb_mod_file* from_pipe = load_through_pipe(m.bytes());
        ASSERT_NE(from_pipe, nullptr) << c.what << ": " << sb_mod_error;
        expect_same_module(from_file, from_pipe, c.what);
        sb_free_mod_file(from_file);
        sb_free_mod_file(from_pipe);
    }
}

// A module from a pipe is copied to a temporary file, but no more of it
// than the largest module the loader reads: the header, 256 patterns of 8
// channels and 31 samples of 128 KiB.  A byte more is no module.
TEST_F(Loader, ThroughAPipeNoLargerThanTheLargestModule)
{
    // This is 1084 + 524288 + 4063232 = 4588604 bytes. It has to follow the loader's own limit
    // exactly, as the cases below test that size and one byte more.
    const std::size_t largest = 1084 + 256 * 8 * 256 + 31 * 131072;
    Module m;
    m.ins(1) = constant_instrument(100, 5);
    const std::vector<uint8_t> bytes = m.bytes();
    struct Case {
        const char* what;
        // The module itself is small; the zeros only bring the stream to the wanted size. The last
        // case sends 64 MiB of them, far more than the limit.
        std::size_t zeros;  // after the module
        bool loads;
    } cases[] = {
        {"as large as the largest", largest - bytes.size(), true},
        {"a byte larger", largest - bytes.size() + 1, false},
        {"zeros far past it", std::size_t(64) << 20, false},
    };
    for (const Case& c : cases) {
        std::strcpy(sb_mod_error, "untouched");
        sb_mod_file* mod = load_through_pipe(bytes, c.zeros);
        EXPECT_EQ(mod != nullptr, c.loads) << c.what;
        EXPECT_STREQ(sb_mod_error, c.loads ? "untouched" : "Bad .MOD file!") << c.what;
        if (mod) {
            // The file length counts the zeros after the module too, while the instrument still
            // has only the 200 bytes of its 100 words.
            EXPECT_EQ(mod->fileLength, int32_t(largest)) << c.what;
            EXPECT_EQ(mod->instrument[0].length, 200) << c.what;
        }
        // The pointer is null in the refused cases, which sb_free_mod_file accepts.
        sb_free_mod_file(mod);
    }
}

}  // namespace
