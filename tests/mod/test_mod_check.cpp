// Whether a loaded module looks like a real one: modules of every kind pass,
// the things that load as a 15-instrument module without being one do not,
// each with its reason; the loader keeps the file's own header and length.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>

#include "mod_fixture.h"
#include "sim.h"

using namespace modtest;

namespace {

class Check : public ::testing::Test {
protected:
    void SetUp() override { sbsim::reset_machine(); }
    ScratchDir dir;
};

// A 15-instrument module as the old trackers wrote them.
Module fifteen()
{
    Module m;
    m.instruments = 15;
    m.title = "old song";
    m.song_length = 2;
    m.order[1] = 1;
    m.cell(1, 0, 0) = {};
    m.ins(1) = constant_instrument(8, 20, 40);
    m.ins(1).name = "st-01:bass";
    return m;
}

std::vector<uint8_t> with(std::vector<uint8_t> bytes, std::size_t at, const std::string& text)
{
    if (bytes.size() < at + text.size()) bytes.resize(at + text.size());
    std::copy(text.begin(), text.end(), bytes.begin() + static_cast<long>(at));
    return bytes;
}

// The first bytes of other formats' files as they write them, marks and
// version bytes, over a 15-instrument module (which the loader then reads).
std::vector<uint8_t> xm_start()
{
    return with(with(with(fifteen().bytes(), 0, "Extended Module: x"), 37, "\x1A"), 58, std::string("\x04\x01", 2));
}
std::vector<uint8_t> s3m_start()
{
    return with(with(fifteen().bytes(), 28, std::string("\x1A\x10\0\0", 4)), 44, "SCRM");
}
std::vector<uint8_t> it_start()
{
    return with(with(fifteen().bytes(), 0, "IMPMsong"), 40, std::string("\x14\x02\x14\x02", 4));
}
std::vector<uint8_t> wav_start()
{
    return with(with(fifteen().bytes(), 0, "RIFF\x24\x10"), 8, "WAVEfmt ");
}

// A module of 31 instruments whose names and samples fill its header:
// read as one of 15 instruments (as without a known signature), its 16th
// instrument's name gives a song length, the names after it an order list
// of high pattern numbers, and the samples a file long enough for those.
Module thirty_one_named(const std::string& signature)
{
    Module m;
    m.signature = signature;
    m.song_length = 2;
    m.order[1] = 1;
    m.cell(1, 0, 0) = Cell{3, 428, 0, 0};
    for (int i = 1; i <= 24; ++i) {
        m.ins(i) = constant_instrument(3000, int8_t(i), 40);
        m.ins(i).name = "instrument number " + std::to_string(i);
    }
    return m;
}

TEST_F(Check, RealModulesPassAndOthersAreToldWhy)
{
    const std::size_t instrument3 = 20 + 2 * 30;  // the third 30-byte instrument header
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* reason;  // null: it looks real
    };
    Module cut = Module{};
    cut.cell(1, 0, 0) = {};
    cut.order[1] = 1;
    cut.truncate_at = 1084 + 1024 + 1023;  // one byte short of the second pattern
    Module no_samples = cut;
    no_samples.truncate_at = -1;
    Module whole = cut;
    whole.ins(1) = constant_instrument(500, 3);
    whole.ins(2) = constant_instrument(1100, 4);
    whole.truncate_at = 1084 + 2048;       // its patterns, none of its samples
    Module tail = whole;
    tail.truncate_at = 1084 + 2048 + 3200 - 200;  // the last 200 of 3200 sample bytes missing
    Module torn = whole;
    torn.truncate_at = 1084 + 2048 + 3200 - 201;
    Module six;
    six.signature = "6CHN";
    six.channels = 6;
    Module silent = fifteen();
    silent.song_length = 0;
    std::vector<uint8_t> loud = fifteen().bytes();
    loud[instrument3 + 25] = 65;
    std::vector<uint8_t> tuned = fifteen().bytes();
    tuned[instrument3 + 24] = 16;
    std::vector<uint8_t> lined = fifteen().bytes();
    lined[20 + 4] = '\n';  // in "st-01:bass"
    std::vector<uint8_t> junk_after_name = fifteen().bytes();
    junk_after_name[20 + 12] = 0x07;  // after the terminating 0 of "st-01:bass"
    std::vector<uint8_t> text;
    for (const char* line = "A text of words, read as a module by the loader.\n"; text.size() < 2000;)
        text.insert(text.end(), line, line + std::strlen(line));

    const std::vector<Case> cases = {
        {"a 31-instrument module", Module{}.bytes(), nullptr},
        {"6 channels", six.bytes(), nullptr},
        {"a 15-instrument module", fifteen().bytes(), nullptr},
        {"no samples at all", no_samples.bytes(), nullptr},
        {"a sixteenth of its sample data missing", tail.bytes(), nullptr},
        {"patterns whole, samples cut", whole.bytes(),
         "the file ends at byte 3132, its samples cut short by 3200 of their 3200 bytes"},
        {"more than a sixteenth of its sample data missing", torn.bytes(),
         "the file ends at byte 6131, its samples cut short by 201 of their 3200 bytes"},
        {"junk after a name's end", junk_after_name, nullptr},
        {"cut inside its patterns", cut.bytes(),
         "the file ends at byte 3131, before the end of its 2 patterns at byte 3132"},
        {"song length 0", silent.bytes(), "its song length is 0, not 1 to 128"},
        {"volume 65", loud, "instrument 3 has the volume 65, not 0 to 64"},
        {"fine-tune byte 16", tuned, "instrument 3 has the fine-tune byte 16, not 0 to 15"},
        {"a line break in a name", lined, "the name of instrument 1 is not text"},
        {"a title with a control character", with(fifteen().bytes(), 3, "\x01"), "its title is not text"},
        {"a text", text, "instrument 1 has the fine-tune byte 100, not 0 to 15"},
        {"XM", xm_start(), "it is an XM module, not a MOD"},
        {"S3M", s3m_start(), "it is an S3M module, not a MOD"},
        {"IT", it_start(), "it is an IT module, not a MOD"},
        {"a WAV file", wav_start(), "it is a RIFF file (WAV or the like), not a MOD"},
        {"MTM", with(fifteen().bytes(), 0, "MTM\x10"), "it is an MTM module, not a MOD"},
        {"MED", with(fifteen().bytes(), 0, std::string("MMD2\0\x01\0\0\0\0\0\x34", 12)), "it is a MED module, not a MOD"},
        {"PowerPacker", with(fifteen().bytes(), 0, "PP20\x09\x0A\x0C\x0D"), "it is a packed file (PowerPacker), not a MOD"},
        // Marks without what their formats put beside them: titles.
        {"titled \"MTM tune\"", with(fifteen().bytes(), 0, "MTM tune"), nullptr},
        {"titled \"MMD2\"", with(fifteen().bytes(), 0, "MMD2"), nullptr},
        {"titled \"RIFF\"", with(fifteen().bytes(), 0, "RIFF"), nullptr},
        {"titled \"PP20\"", with(fifteen().bytes(), 0, "PP20"), nullptr},
        {"titled \"IMPM\"", with(fifteen().bytes(), 0, "IMPM"), nullptr},
        {"titled \"Extended Module: x\"", with(fifteen().bytes(), 0, "Extended Module: x"), nullptr},
        {"a cell names instrument 16", with(fifteen().bytes(), 600 + 4 * 5, std::string("\x10\0\0\0", 4)),
         "row 1, channel 2 of its first pattern names instrument 16, not 0 to 15"},
        {"a sample longer than 65534 bytes", with(fifteen().bytes(), 20 + 30 * 4 + 22, "\x80\x01"),
         "instrument 5 is 65538 bytes long, more than 65534"},
        {"a signature names the format", with(Module{}.bytes(), 0, "Extended Module: x"), nullptr},
    };
    for (const Case& c : cases) {
        sb_mod_file* mod = sb_load_mod_file(dir.write("m.mod", c.bytes).c_str());
        ASSERT_NE(mod, nullptr) << c.what << ": " << sb_mod_error;
        std::strcpy(sb_mod_check_error, "untouched");
        const int real = sb_mod_check(mod);
        EXPECT_EQ(real, c.reason ? 0 : 1) << c.what << ": " << sb_mod_check_error;
        EXPECT_STREQ(sb_mod_check_error, c.reason ? c.reason : "untouched") << c.what;
        sb_free_mod_file(mod);
    }
}

// A module of 31 instruments with a signature the loader does not know is
// read as one of 15, whose first pattern then holds the signature as a
// cell: that cell names an instrument above 15.
TEST_F(Check, UnknownSignaturesAreRefused)
{
    for (const char* signature : {"FLT8", "CD81", "OCTA", "2CHN", "16CH", "N.T.", "M&K!", "FEST"}) {
        sb_mod_file* mod = load(dir, thirty_one_named(signature));
        ASSERT_NE(mod, nullptr) << signature << ": " << sb_mod_error;
        ASSERT_EQ(mod->numInstruments, 15) << signature;
        ASSERT_GT(mod->songLength, 0) << signature << ": the 16th name reads as a song";
        EXPECT_EQ(sb_mod_check(mod), 0) << signature;
        EXPECT_EQ(std::string(sb_mod_check_error),
                  "its signature \"" + std::string(signature) + "\" is none of M.K., M!K!, FLT4, 6CHN, 8CHN")
            << signature;
        sb_free_mod_file(mod);
    }
    sb_mod_file* mod = load(dir, thirty_one_named("M.K."));
    ASSERT_NE(mod, nullptr);
    EXPECT_EQ(sb_mod_check(mod), 1) << sb_mod_check_error;
    sb_free_mod_file(mod);
}

// The loader keeps the file's length and first bytes as they are (zeros
// past the end); a device has no length.
TEST_F(Check, LoaderKeepsTheFileLengthAndHeader)
{
    const std::vector<uint8_t> bytes = fifteen().bytes();
    sb_mod_file* mod = sb_load_mod_file(dir.write("m.mod", bytes).c_str());
    ASSERT_NE(mod, nullptr);
    EXPECT_EQ(mod->fileLength, static_cast<int32_t>(bytes.size()));
    EXPECT_EQ(0, std::memcmp(mod->fileHeader, bytes.data(), SB_MOD_HEADER_BYTES));
    sb_free_mod_file(mod);

    std::vector<uint8_t> short_file = bytes;
    short_file.resize(700);
    short_file[699] = 0x41;
    mod = sb_load_mod_file(dir.write("short.mod", short_file).c_str());
    ASSERT_NE(mod, nullptr) << sb_mod_error;
    EXPECT_EQ(mod->fileLength, 700);
    EXPECT_EQ(0, std::memcmp(mod->fileHeader, short_file.data(), 700));
    EXPECT_EQ(std::count(mod->fileHeader + 700, mod->fileHeader + SB_MOD_HEADER_BYTES, 0), SB_MOD_HEADER_BYTES - 700);
    sb_free_mod_file(mod);

    mod = sb_load_mod_file("/dev/zero");
    ASSERT_NE(mod, nullptr) << sb_mod_error;
    EXPECT_EQ(mod->fileLength, -1);
    EXPECT_EQ(sb_mod_check(mod), 0);
    EXPECT_STREQ(sb_mod_check_error, "its song length is 0, not 1 to 128");
    sb_free_mod_file(mod);
}

// Every module of the tecnoballz game looks real but the one XM file among
// them under a .mod name; each is refused with a signature the loader does
// not know, and cut after its patterns; one missing its last 64 bytes (a
// small tail of its samples) still passes.
TEST_F(Check, TecnoballzModulesPassButTheXmFile)
{
    const std::string corpus = "/usr/share/games/tecnoballz/musics";
    DIR* d = opendir(corpus.c_str());
    if (!d) GTEST_SKIP() << corpus << " is missing (package tecnoballz-data)";
    int seen = 0;
    while (dirent* entry = readdir(d)) {
        const std::string name = entry->d_name;
        if (name.size() < 4 || name.substr(name.size() - 4) != ".mod") continue;
        sb_mod_file* mod = sb_load_mod_file((corpus + "/" + name).c_str());
        ASSERT_NE(mod, nullptr) << name;
        const bool xm = name == "area1-game2.mod";
        EXPECT_EQ(sb_mod_check(mod), xm ? 0 : 1) << name << ": " << sb_mod_check_error;
        if (xm) {
            EXPECT_STREQ(sb_mod_check_error, "it is an XM module, not a MOD");
            sb_free_mod_file(mod);
            continue;
        }
        const int patterns = *std::max_element(mod->order, mod->order + 128) + 1;
        const std::size_t end_of_patterns = SB_MOD_HEADER_BYTES + std::size_t(patterns) * mod->numChannels * 256;
        sb_free_mod_file(mod);
        std::vector<uint8_t> bytes;
        if (FILE* f = std::fopen((corpus + "/" + name).c_str(), "rb")) {
            for (int c; (c = std::fgetc(f)) != EOF;) bytes.push_back(uint8_t(c));
            std::fclose(f);
        }
        struct Variant {
            std::string what;
            std::vector<uint8_t> bytes;
            bool real;
        };
        std::vector<Variant> variants = {
            {"cut after its patterns", std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(end_of_patterns)), false},
            {"without its last 64 bytes", std::vector<uint8_t>(bytes.begin(), bytes.end() - 64), true},
        };
        for (const char* signature : {"FLT8", "CD81", "OCTA", "2CHN", "16CH", "N.T.", "M&K!", "FEST"})
            variants.push_back({std::string("signed ") + signature, with(bytes, 1080, signature), false});
        for (const Variant& v : variants) {
            mod = sb_load_mod_file(dir.write("variant.mod", v.bytes).c_str());
            ASSERT_NE(mod, nullptr) << name << " " << v.what;
            EXPECT_EQ(sb_mod_check(mod), v.real ? 1 : 0) << name << " " << v.what << ": " << sb_mod_check_error;
            sb_free_mod_file(mod);
        }
        ++seen;
    }
    closedir(d);
    EXPECT_GT(seen, 0);
}

}  // namespace
