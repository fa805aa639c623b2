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
    TempDir dir;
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
    Module whole = cut;
    whole.truncate_at = 1084 + 2048;       // its patterns, none of its samples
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
        {"patterns whole, samples cut", whole.bytes(), nullptr},
        {"junk after a name's end", junk_after_name, nullptr},
        {"cut inside its patterns", cut.bytes(),
         "the file ends at byte 3131, before the end of its 2 patterns at byte 3132"},
        {"song length 0", silent.bytes(), "its song length is 0, not 1 to 128"},
        {"volume 65", loud, "instrument 3 has the volume 65, not 0 to 64"},
        {"fine-tune byte 16", tuned, "instrument 3 has the fine-tune byte 16, not 0 to 15"},
        {"a line break in a name", lined, "the name of instrument 1 is not text"},
        {"a title with a control character", with(fifteen().bytes(), 3, "\x01"), "its title is not text"},
        {"a text", text, "instrument 1 has the fine-tune byte 100, not 0 to 15"},
        {"XM", with(fifteen().bytes(), 0, "Extended Module: x"), "it is an XM module, not a MOD"},
        {"S3M", with(fifteen().bytes(), 44, "SCRM"), "it is an S3M module, not a MOD"},
        {"IT", with(fifteen().bytes(), 0, "IMPM"), "it is an IT module, not a MOD"},
        {"a WAV file", with(fifteen().bytes(), 0, "RIFF"), "it is a RIFF file (WAV or the like), not a MOD"},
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
// them under a .mod name.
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
        }
        sb_free_mod_file(mod);
        ++seen;
    }
    closedir(d);
    EXPECT_GT(seen, 0);
}

}  // namespace
