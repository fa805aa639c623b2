// modplay's files as its users name them: a render never writes over one of
// its modules, nor over a file that is no WAV unless --overwrite says so;
// a file that cannot be played is reported and the others of the list are
// played, rendered or shown, with exit status 1.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <string>
#include <vector>

#include "mod_fixture.h"
#include "modplay_session.h"
#include "scratch_dir.h"

namespace {

// A short song: one row at speed 6 that ends there (the song ends at its
// last order entry), an instrument of a constant level.
std::vector<uint8_t> short_song(const std::string& title) {
    modtest::Module m;
    m.title = title;
    modtest::Instrument& in = m.ins(1);
    in.name = "level";
    in.length_words = 16;
    in.loop_start_words = 0;
    in.loop_length_words = 16;
    in.data.assign(32, 40);
    m.cell(0, 0, 0) = {1, modtest::period_of(modtest::C2), 0xD, 0x00};
    return m.bytes();
}

long wav_frames(const std::string& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) return -1;
    sf_close(file);
    return static_cast<long>(info.frames);
}

const std::string notes = "Notes for the band, in a plain text file.\n";

TEST(ModplayRender, NeverWritesOverAModuleNorOverAFileThatIsNoWavUnlessAsked) {
    struct Case {
        const char* what;
        std::string arguments;  // after "modplay --time 0.2"; a, b: modules; tune.wav: a module so named
        std::string said;       // a part of what standard error says; empty: the render is done
        std::string kept;       // a file that must stay as it was
    };
    const std::vector<Case> cases = {
        {"the output first, then the module meant to render too", "--render b.mod a.mod",
         "--render would write over b.mod, which is no WAV file; --overwrite replaces it", "b.mod"},
        {"the same file as output and module", "--render a.mod a.mod",
         "--render would write over a.mod, one of the modules", "a.mod"},
        {"one of the modules, by another name", "--render ./a.mod a.mod", "one of the modules", "a.mod"},
        {"a folder that would write a module's own name", "--render ./ tune.wav",
         "--render would write over ./tune.wav, one of the modules", "tune.wav"},
        {"a module, even with --overwrite", "--overwrite --render a.mod a.mod", "one of the modules", "a.mod"},
        {"a text file", "--render notes.txt a.mod", "notes.txt, which is no WAV file; --overwrite replaces it",
         "notes.txt"},
        {"the second of two outputs", "--render one.wav --render notes.txt a.mod b.mod", "notes.txt, which is no WAV",
         "notes.txt"},
        {"a text file with --overwrite", "--render notes.txt --overwrite a.mod", "", ""},
        {"a WAV file rendered before", "--render earlier.wav a.mod", "", ""},
        {"an empty file", "--render empty.wav a.mod", "", ""},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        dir.write("a.mod", short_song("a"));
        dir.write("b.mod", short_song("b"));
        dir.write("tune.wav", short_song("tune"));
        dir.write("notes.txt", std::vector<uint8_t>(notes.begin(), notes.end()));
        dir.write("empty.wav", {});
        ASSERT_EQ(run("cd " + shell_quoted(dir.path()) + " && " + modplay() + " --render earlier.wav --time 1 a.mod", dir).status, 0);
        const std::string before = c.kept.empty() ? "" : read_file(dir.file(c.kept));
        const Result r = run("cd " + shell_quoted(dir.path()) + " && " + modplay() + " --time 0.2 " + c.arguments, dir);
        if (c.said.empty()) {
            EXPECT_EQ(r.status, 0) << c.what << ": " << r.err;
            continue;
        }
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_TRUE(contains(r.err, c.said)) << c.what << ": " << r.err;
        EXPECT_EQ(read_file(dir.file(c.kept)), before) << c.what << ": " << c.kept << " was written over";
        EXPECT_EQ(wav_frames(dir.file("one.wav")), -1) << c.what << ": a render started before the refusal";
    }
}

// A bad file amid good ones: each bad one is named on standard error, every
// good one is played, rendered or shown, and the exit status is 1.
TEST(ModplaySeveralFiles, ABadFileIsReportedAndTheOthersGoOn) {
    ScratchDir dir;
    const std::string first = dir.write("first.mod", short_song("first"));
    const std::string text = dir.write("notes.mod", std::vector<uint8_t>(notes.begin(), notes.end()));
    const std::string missing = dir.file("missing.mod");
    const std::string last = dir.write("last.mod", short_song("last"));
    const std::string list = shell_quoted(first) + " " + shell_quoted(text) + " " + shell_quoted(missing) + " " +
                             shell_quoted(last);
    const std::string capture = dir.file("capture.wav");
    struct Case {
        const char* what;
        std::string command;
    };
    const std::vector<Case> cases = {
        {"play", "env SBSIM_CAPTURE=" + shell_quoted(capture) + " " + modplay() + " " + list},
        {"render into a folder", modplay() + " --render " + shell_quoted(dir.file("rendered") + "/") + " " + list},
        {"info", modplay() + " --info " + list},
    };
    for (const Case& c : cases) {
        const Result r = run("timeout 20 " + c.command, dir);
        EXPECT_EQ(r.status, 1) << c.what << ": " << r.err;
        EXPECT_TRUE(contains(r.err, "modplay: " + text + ": Bad .MOD file!")) << c.what << ": " << r.err;
        EXPECT_TRUE(contains(r.err, "modplay: " + missing + ": No such file or directory")) << c.what << ": " << r.err;
    }
    // Played: both songs are in the capture, each at least its one row.
    constexpr long row_frames = 6 * (21739 / 50);
    EXPECT_GE(wav_frames(capture), 2 * row_frames) << "the songs after the bad files did not play";
    EXPECT_GT(wav_frames(dir.file("rendered/first.wav")), 0);
    EXPECT_GT(wav_frames(dir.file("rendered/last.wav")), 0);
    EXPECT_EQ(wav_frames(dir.file("rendered/notes.wav")), -1) << "a bad file renders nothing";
    const Result info = run(modplay() + " --info " + list, dir);
    EXPECT_TRUE(contains(info.out, "File:        " + first + "\nTitle:       first\n")) << info.out;
    EXPECT_TRUE(contains(info.out, "File:        " + last + "\nTitle:       last\n")) << info.out;
}

}  // namespace
