// modplay against what goes wrong for its users: files that are no modules,
// a card on another DMA channel than the driver's, a render killed by a
// signal or stopped by a full disk.  Each is run as a user runs it, and the
// files it leaves are read back by soxi.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "mod_fixture.h"
#include "modplay_session.h"

namespace {

const std::string xm_under_mod_name = "/usr/share/games/tecnoballz/musics/area1-game2.mod";

bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// The first line of what a command prints, without its line break.
std::string first_line(const std::string& command) {
    std::string text;
    if (FILE* p = popen(command.c_str(), "r")) {
        char line[512];
        if (std::fgets(line, sizeof line, p)) text = line;
        pclose(p);
    }
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

// A song of hours: 128 order entries of one pattern at speed 31 and the
// slowest tempo.
std::vector<uint8_t> hours_long_song() {
    modtest::Module m;
    m.title = "hours long";
    m.song_length = 128;
    m.cell(0, 0, 0) = {0, 0, 0xF, 0x1F};
    m.cell(0, 0, 1) = {0, 0, 0xF, 0x20};
    return m.bytes();
}

TEST(ModplayRefuses, WhatIsNotAModule) {
    ScratchDir dir;
    const std::string demo_start = read_file(SB_DEMO_MOD_PATH).substr(0, 2048);
    const std::vector<uint8_t> cut(demo_start.begin(), demo_start.end());
    std::vector<uint8_t> text;
    for (const char* line = "Notes for the band, in a plain text file.\n"; text.size() < 3000;)
        text.insert(text.end(), line, line + std::strlen(line));
    struct Case {
        std::string file, reason;
    };
    std::vector<Case> cases = {
        {SB_SOURCE_DIR "/README.md", "not a playable module: instrument 1 has the fine-tune byte"},
        {"/dev/zero", "not a playable module: its song length is 0, not 1 to 128"},
        {dir.write("cut.mod", cut), "not a playable module: the file ends at byte 2048, before the end of its"},
        {dir.write("notes.mod", text), "not a playable module: the name of instrument 1 is not text"},
    };
    if (exists(xm_under_mod_name)) cases.push_back({xm_under_mod_name, "not a playable module: it is an XM module"});
    const std::string wav = dir.file("never.wav");
    for (const Case& c : cases) {
        for (const std::string& how : std::vector<std::string>{"", "--info ", "--render " + shell_quoted(wav) + " "}) {
            const Result r = run("timeout 20 " + modplay() + " " + how + shell_quoted(c.file), dir);
            EXPECT_EQ(r.status, 1) << how << c.file << ": " << r.err;
            EXPECT_TRUE(contains(r.err, "modplay: " + c.file + ": " + c.reason)) << how << c.file << ": " << r.err;
            EXPECT_TRUE(contains(r.err, "--force plays it anyway")) << r.err;
            EXPECT_FALSE(exists(wav)) << how << c.file;
        }
    }
    // Forced, a text renders as what the loader makes of it.
    const Result forced = run(modplay() + " --force --render " + shell_quoted(wav) + " --time 0.5 " + shell_quoted(cases[3].file), dir);
    EXPECT_EQ(forced.status, 0) << forced.err;
    EXPECT_EQ(first_line("soxi -s " + shell_quoted(wav)), "10870") << "0.5 s at 21739 Hz";
}

// The driver installs on a card that answers at its port and line but sits
// on another DMA channel: no block ever ends, and modplay says why at once.
TEST(ModplayRefuses, ACardOnAnotherDmaChannel) {
    ScratchDir dir;
    const std::string song = shell_quoted(SB_DEMO_MOD_PATH);
    struct Case {
        std::string environment, arguments, channel, source;
    };
    const std::vector<Case> cases = {
        {"SBSIM_CARD=dma=3", "--render " + shell_quoted(dir.file("x.wav")) + " ", "channel 1", "the default without BLASTER"},
        {"SBSIM_CARD=dma=3", "", "channel 1", "the default without BLASTER"},
        {"SBSIM_CARD=dma=1 BLASTER='A220 I5 D3'", "", "channel 3", "BLASTER=\"A220 I5 D3\" names it"},
    };
    for (const Case& c : cases) {
        const auto start = std::chrono::steady_clock::now();
        const Result r = run("env -u BLASTER " + c.environment + " timeout 20 " + modplay() + " " + c.arguments + song, dir);
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(r.status, 1) << c.environment << " " << c.arguments << ": " << r.err;
        EXPECT_TRUE(contains(r.err, "the card raised no block interrupt")) << r.err;
        EXPECT_TRUE(contains(r.err, "on another DMA channel than the driver's, " + c.channel + " (" + c.source + ")"))
            << r.err;
        EXPECT_LT(took, 5) << c.environment << ": it took long to tell";
        EXPECT_FALSE(exists(dir.file("x.wav")));
    }
}

// A card that SBSIM_CARD allows where the library never looks: the machine
// says so at start, exactly when the driver then fails to find it, and
// modplay's message names the card that is there.  Every line and a range
// of ports, each with the other setting at its default.
TEST(ModplayRefuses, ACardTheLibraryCannotFind) {
    ScratchDir dir;
    struct Case {
        std::string setting, card;
    };
    std::vector<Case> cases;
    for (int irq = 2; irq <= 15; ++irq)
        cases.push_back({"irq=" + std::to_string(irq), "port=0x220 irq=" + std::to_string(irq) + " dma=1 dsp=0x405"});
    for (int port = 0x200; port <= 0x2A0; port += 0x10) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "0x%X", port);
        cases.push_back({std::string("port=") + hex, std::string("port=") + hex + " irq=5 dma=1 dsp=0x405"});
    }
    const std::string wav = shell_quoted(dir.file("x.wav"));
    const std::string note = "the library's probe will not find it: it looks only ";
    for (const Case& c : cases) {
        const Result r = run("env -u BLASTER SBSIM_CARD='" + c.setting + "' timeout 20 " + modplay() + " --render " + wav +
                                 " --time 0.1 " + shell_quoted(SB_DEMO_MOD_PATH),
                             dir);
        const bool noted = contains(r.err, "sbsim: SBSIM_CARD: a card at " + c.card + "; " + note);
        EXPECT_EQ(noted, r.status != 0) << c.setting << ": the machine's line does not agree with the driver:\n" << r.err;
        if (r.status == 0) continue;
        EXPECT_TRUE(contains(r.err, "modplay: cannot start the sound card: General failure/No sound card detected. "
                                    "The machine has a card at " + c.card + "; " + note))
            << c.setting << ": " << r.err;
    }
    const Result none = run("env -u BLASTER SBSIM_CARD=none " + modplay() + " --render " + wav + " " + shell_quoted(SB_DEMO_MOD_PATH), dir);
    EXPECT_EQ(none.status, 1);
    EXPECT_TRUE(contains(none.err, "General failure/No sound card detected. The machine has no card (SBSIM_CARD=none)."))
        << none.err;
    EXPECT_FALSE(contains(none.err, "sbsim: SBSIM_CARD")) << none.err;
}

// What soxi makes of a WAV file: frames, channels and rate.
struct Soxi {
    long frames = -1;
    int channels = 0, rate = 0;
};
Soxi soxi(const std::string& path) {
    Soxi s;
    const std::string frames = first_line("soxi -s " + shell_quoted(path) + " 2>/dev/null");
    const std::string channels = first_line("soxi -c " + shell_quoted(path) + " 2>/dev/null");
    const std::string rate = first_line("soxi -r " + shell_quoted(path) + " 2>/dev/null");
    if (!frames.empty()) s.frames = std::stol(frames);
    if (!channels.empty()) s.channels = std::stoi(channels);
    if (!rate.empty()) s.rate = std::stoi(rate);
    return s;
}

long file_size(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

// The seconds in "... holds the first 12.3 s of music".
double seconds_said(const std::string& message) {
    const std::string marker = "holds the first ";
    const std::size_t at = message.find(marker);
    return at == std::string::npos ? -1 : std::atof(message.c_str() + at + marker.size());
}

// The file holds every frame its header counts, and the message says as much.
void expect_whole_file(const std::string& path, const std::string& message, const std::string& what) {
    const Soxi s = soxi(path);
    ASSERT_GT(s.frames, 0) << what << ": soxi reads no frames";
    EXPECT_EQ(s.channels, 2) << what;
    const long header = file_size(path) - s.frames * s.channels;
    EXPECT_GE(header, 44) << what << ": more frames counted than the file holds";
    EXPECT_LE(header, 46) << what << ": bytes in the file that the header does not count";
    EXPECT_NEAR(seconds_said(message), static_cast<double>(s.frames) / s.rate, 0.051) << what << ": " << message;
}

TEST(ModplayRender, AKilledRenderLeavesAReadableFile) {
    struct Case {
        const char* signal;
        int status;
    };
    for (const Case& c : {Case{"INT", 128 + SIGINT}, Case{"TERM", 128 + SIGTERM}}) {
        ScratchDir dir;
        const std::string song = dir.write("long.mod", hours_long_song());
        const std::string wav = dir.file("out.wav"), capture = dir.file("capture.wav");
        // Killed once two megabytes are on the disk.
        const std::string script = write_script(
            dir, "env --default-signal=INT SBSIM_CAPTURE=" + shell_quoted(capture) + " " + modplay() + " --render " + shell_quoted(wav) + " " + shell_quoted(song) + " 2>" + shell_quoted(dir.file("said")) +
                     " &\nwhile [ \"$(stat -c %s " + shell_quoted(wav) + " 2>/dev/null || echo 0)\" -lt 2000000 ]; do sleep "
                     "0.01; done\nkill -" + c.signal + " $!\nwait $!\necho $? >" + shell_quoted(dir.file("status")) + "\n");
        const Result r = run("timeout 60 sh " + shell_quoted(script), dir);
        ASSERT_EQ(r.status, 0) << c.signal << ": " << r.err;
        EXPECT_EQ(read_file(dir.file("status")), std::to_string(c.status) + "\n") << c.signal;
        const std::string said = read_file(dir.file("said"));
        EXPECT_TRUE(contains(said, std::string("modplay: stopped by SIG") + c.signal + ": " + wav + " holds the first "))
            << said;
        expect_whole_file(wav, said, c.signal);
        // The capture, finished too, holds the render and the two blocks of
        // silence the driver starts with.
        const Soxi captured = soxi(capture);
        EXPECT_EQ(file_size(capture), 44 + 2 * captured.frames) << c.signal << ": the capture's header";
        EXPECT_GE(captured.frames, soxi(wav).frames + 48) << c.signal << ": the capture lost the render's end";
    }
}

// A disk that fills up: a tmpfs of two megabytes in a mount namespace of
// the test's own.
TEST(ModplayRender, AFullDiskLeavesAReadableFile) {
    ScratchDir dir;
    if (std::system("unshare -rm true >/dev/null 2>&1") != 0) GTEST_SKIP() << "no mount namespace (unshare -rm)";
    const std::string song = dir.write("long.mod", hours_long_song());
    const std::string disk = dir.file("disk");
    mkdir(disk.c_str(), 0700);
    const std::string wav = disk + "/out.wav";
    const std::string inside = "mount -t tmpfs -o size=2m none " + shell_quoted(disk) + " && " + modplay() + " --render " +
                               shell_quoted(wav) + " " + shell_quoted(song) + "; echo $? >" + shell_quoted(dir.file("status")) +
                               "; cp " + shell_quoted(wav) + " " + shell_quoted(dir.file("out.wav"));
    const Result r = run("timeout 60 unshare -rm sh -c " + shell_quoted(inside), dir);
    EXPECT_EQ(read_file(dir.file("status")), "1\n") << r.err;
    EXPECT_TRUE(contains(r.err, "modplay: cannot write " + wav + ": No space left on device; " + wav +
                                    " holds the first "))
        << r.err;
    expect_whole_file(dir.file("out.wav"), r.err, "full disk");
    EXPECT_GT(file_size(dir.file("out.wav")), 1500000) << "it stopped long before the disk was full";
}

// A file size limit (ulimit -f, in the shell's 512-byte blocks) stops the
// render as a full disk does: the header counts every frame the file got.
TEST(ModplayRender, AFileSizeLimitLeavesAReadableFile) {
    ScratchDir dir;
    const std::string song = dir.write("long.mod", hours_long_song());
    const std::string wav = dir.file("out.wav");
    const Result r = run("ulimit -f 1000; timeout 60 " + modplay() + " --render " + shell_quoted(wav) + " " +
                             shell_quoted(song),
                         dir);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(contains(r.err, "modplay: cannot write " + wav + ": File too large; " + wav + " holds the first "))
        << r.err;
    expect_whole_file(wav, r.err, "file size limit");
    EXPECT_EQ(file_size(wav), 1000 * 512) << "it stopped before the limit";
}

// A capture that fails while the program runs (a device that is full, a
// disk that fills up) ends the program with status 2, as a capture path
// refused at the start does.
TEST(ModplayCapture, AFailingCaptureEndsWithStatus2) {
    ScratchDir dir;
    const std::string song = shell_quoted(SB_DEMO_MOD_PATH);
    const std::string wav = shell_quoted(dir.file("x.wav"));
    struct Case {
        std::string what, command;
    };
    std::vector<Case> cases = {
        {"play to a full device", "env SBSIM_CAPTURE=/dev/full " + modplay() + " --time 0.3 " + song},
        {"render to a full device", "env SBSIM_CAPTURE=/dev/full " + modplay() + " --render " + wav + " --time 1 " + song},
    };
    const std::string disk = dir.file("disk");
    mkdir(disk.c_str(), 0700);
    if (std::system("unshare -rm true >/dev/null 2>&1") == 0)
        cases.push_back({"render to a disk that fills up",
                         "unshare -rm sh -c " +
                             shell_quoted("mount -t tmpfs -o size=64k none " + shell_quoted(disk) +
                                          " && exec env SBSIM_CAPTURE=" + shell_quoted(disk + "/capture.wav") + " " +
                                          modplay() + " --render " + wav + " --time 3 " + song)});
    for (const Case& c : cases) {
        const Result r = run("timeout 30 " + c.command, dir);
        EXPECT_EQ(r.status, 2) << c.what << ": " << r.err;
        EXPECT_TRUE(contains(r.err, "sbsim: SBSIM_CAPTURE: cannot write capture")) << c.what << ": " << r.err;
    }
}

// SBSIM_CAPTURE is written as the card plays, its header counting what the
// file holds, and a signal or timeout that ends the program finishes it:
// the file holds every frame played up to then, and no more than its
// header counts.
TEST(ModplayCapture, IsWrittenAsItGrowsAndFinishedWhenASignalEndsTheProgram) {
    struct Case {
        const char* how;
        std::string ending;  // shell lines that end the running program, $! in the background
        int status;
    };
    const std::vector<Case> cases = {
        {"SIGINT", "kill -INT $!", 128 + SIGINT},
        {"SIGTERM", "kill -TERM $!", 128 + SIGTERM},
        {"SIGHUP", "kill -HUP $!", 128 + SIGHUP},
        {"timeout", "", 124},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        const std::string song = dir.write("long.mod", hours_long_song());
        const std::string capture = dir.file("capture.wav");
        // A shell starts a program in the background with SIGINT ignored;
        // a user's Ctrl-C reaches one in the foreground.
        const std::string program = "env --default-signal=INT SBSIM_CAPTURE=" + shell_quoted(capture) + " " +
                                    (c.ending.empty() ? "timeout 1.5 " : "") + modplay() + " " + shell_quoted(song);
        // A second of stereo sound on the disk while it plays (the header and
        // 21739 frames of two bytes), then the end.
        const std::string grown = "while [ \"$(stat -c %s " + shell_quoted(capture) +
                                  " 2>/dev/null || echo 0)\" -lt 43522 ]; do sleep 0.01; done\n";
        const std::string script =
            write_script(dir, program + " &\n" + grown + "echo grown >" + shell_quoted(dir.file("grown")) + "\n" +
                                  c.ending + "\nwait $!\necho $? >" + shell_quoted(dir.file("status")) + "\n");
        const Result r = run("timeout 15 sh " + shell_quoted(script), dir);
        ASSERT_EQ(r.status, 0) << c.how << ": the capture did not grow while playing: " << r.err;
        EXPECT_EQ(read_file(dir.file("status")), std::to_string(c.status) + "\n") << c.how;
        const Soxi s = soxi(capture);
        EXPECT_EQ(s.channels, 2) << c.how;
        EXPECT_GE(s.frames, 21739) << c.how << ": less than the second it had on the disk";
        EXPECT_EQ(file_size(capture), 44 + 2 * s.frames) << c.how << ": the header does not count what the file holds";
    }
}

// Songs that never end stop at their loop also when played without a
// terminal, and a song of fast pattern loops (speed 1, E60 and E63) plays
// to its end: its repeats are no loop of the song.
TEST(ModplayEndlessSongs, StopWhereTheyComeBackWhenPlayed) {
    ScratchDir dir;
    auto endless = [](std::function<void(modtest::Module&)> build) {
        modtest::Module m;
        build(m);
        return m.bytes();
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> song;
        double at_least, at_most;  // seconds it plays
    };
    constexpr double tick = 434 / 21739.0, row = 6 * tick;
    modtest::Module fast;
    fast.song_length = 4;  // four orders of pattern 0: 4 x (60 + 4 x 4) rows of one tick
    fast.cell(0, 0, 0) = {0, 0, 0xF, 0x01};
    fast.cell(0, 0, 1) = {0, 0, 0xE, 0x60};
    fast.cell(0, 3, 1) = {0, 0, 0xE, 0x63};
    const double fast_song = 4 * (60 + 4 * 4) * 434 / 21739.0;
    const std::vector<Case> cases = {
        {"Bxx on row 0 to its own order", endless([](modtest::Module& m) { m.cell(0, 0, 0) = {0, 0, 0xB, 0x00}; }),
         0, 2},
        {"Bxx past the song length, to the last order, at speed 1",
         endless([](modtest::Module& m) {
             m.song_length = 2;
             m.order[1] = 1;
             m.cell(0, 0, 0) = {0, 0, 0xF, 0x01};
             m.cell(1, 0, 0) = {0, 0, 0xB, 0x7F};
         }),
         64 * tick - 0.1, 65 * tick + 2},
        {"E61 on two channels of one row",
         endless([](modtest::Module& m) {
             m.cell(0, 0, 0) = {0, 0, 0xE, 0x60};
             m.cell(0, 3, 0) = {0, 0, 0xE, 0x61};
             m.cell(0, 3, 1) = {0, 0, 0xE, 0x61};
         }),
         4 * row - 0.1, 4 * row + 2},
        {"speed 1 with E60 and E63", fast.bytes(), fast_song - 0.1, fast_song + 2},
    };
    for (const Case& c : cases) {
        const std::string song = dir.write("song.mod", c.song);
        const auto start = std::chrono::steady_clock::now();
        const Result r = run("timeout 20 " + modplay() + " " + shell_quoted(song), dir);
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(r.status, 0) << c.what << ": " << r.err;
        EXPECT_GE(took, c.at_least) << c.what;
        EXPECT_LE(took, c.at_most) << c.what;
    }
}

// A render without --time of a song that neither ends nor comes back stops
// at 30 minutes of music and says so.
TEST(ModplayEndlessSongs, ARenderWithoutTimeStopsAtThirtyMinutes) {
    ScratchDir dir;
    const std::string song = dir.write("long.mod", hours_long_song());
    const std::string wav = dir.file("out.wav");
    const Result r = run("timeout 120 " + modplay() + " --render " + shell_quoted(wav) + " " + shell_quoted(song), dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.err, "the song neither ends nor comes back: " + wav + " holds its first 30 minutes")) << r.err;
    EXPECT_EQ(first_line("soxi -s " + shell_quoted(wav)), std::to_string(30 * 60 * 21739));
}

}  // namespace
