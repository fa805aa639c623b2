// modplay as its users run it: the command line (help, module facts, errors),
// the rendered file against the card's capture, and, through tmux, the information display on a real terminal: title,
// channel count, header and moving channel rows; space pauses; q quits and
// leaves the terminal as it was.  Rendering on a terminal shows a progress
// bar.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "mod_fixture.h"
#include "sb.h"
#include "modplay_session.h"

namespace {

// A song of four rows: a pattern break on row 3 past the last order entry.
std::vector<uint8_t> short_song() {
    modtest::Module m;
    m.title = "short song";
    m.cell(0, 3, 0) = {0, 0, 0xD, 0x00};
    return m.bytes();
}

TEST(ModplayCommandLine, HelpInfoAndErrors) {
    ScratchDir dir;
    modtest::Module m;
    m.title = "info test";
    m.signature = "6CHN";
    m.channels = 6;
    m.song_length = 3;
    m.order[0] = 0;
    m.order[1] = 2;
    m.order[2] = 1;
    m.cell(2, 0, 0) = {};
    const std::string good = dir.write("good.mod", m.bytes());
    modtest::Module bad = m;
    bad.song_length = 200;  // more order entries than a module has
    const std::string broken = dir.write("broken.mod", bad.bytes());
    const std::string missing = dir.path() + "/missing.mod";

    struct Case {
        std::string arguments;
        int status;
        std::string out, err;  // texts that must appear
    };
    const std::vector<Case> cases = {
        {"--help", 0, "usage: modplay", ""},
        {"--help --bogus", 0, "usage: modplay", ""},  // --help wins wherever it stands
        {"--bogus --help", 0, "usage: modplay", ""},
        {"--rate fast --time 0x10 -h", 0, "usage: modplay", ""},
        {"--time 0.5 --rate 22050x --time 0x10 " + shell_quoted(good), 1, "", "--rate needs a whole number"},  // the first problem
        {"--info " + shell_quoted(good), 0,
         "Title:       info test\nSignature:   6CHN\nChannels:    6\nInstruments: 31\nSong length: 3\nPatterns:    3\n",
         ""},
        {"--info " + shell_quoted(missing), 1, "", "modplay: " + missing + ": No such file or directory"},
        {"--render " + shell_quoted(dir.path() + "/x.wav") + " " + shell_quoted(broken), 1, "",
         "modplay: " + broken + ": Bad .MOD file!"},
        {shell_quoted(missing), 1, "", "modplay: " + missing + ": No such file or directory"},
        {"--rate fast " + shell_quoted(good), 1, "", "--rate"},
        {"--time -3 " + shell_quoted(good), 1, "", "--time"},
        {"--render", 1, "", "--render needs a value"},
        {"--loud " + shell_quoted(good), 1, "", "unknown option --loud"},
        {"", 1, "", "no module given"},
    };
    for (const Case& c : cases) {
        const Result r = run(modplay() + " " + c.arguments, dir);
        EXPECT_EQ(r.status, c.status) << c.arguments << ": " << r.err;
        EXPECT_NE(r.out.find(c.out), std::string::npos) << c.arguments << ": out was \"" << r.out << "\"";
        EXPECT_NE(r.err.find(c.err), std::string::npos) << c.arguments << ": errors were \"" << r.err << "\"";
    }
}

// The spellings users of other players type: --opt=value, short options
// with the value apart or attached, -- before files that look like options,
// --version.  Each spelling of one render writes the same file.
TEST(ModplayCommandLine, OptionsAsOtherPlayersSpellThem) {
    ScratchDir dir;
    const std::string demo = read_file(SB_DEMO_MOD_PATH);
    const std::string song = dir.write("-song.mod", std::vector<uint8_t>(demo.begin(), demo.end()));
    const std::string reference = dir.file("reference.wav");
    const Result made = run(modplay() + " --render " + shell_quoted(reference) + " --rate 11025 --time 0.5 -- " +
                                shell_quoted(song),
                            dir);
    ASSERT_EQ(made.status, 0) << made.err;
    const std::string expected = read_file(reference);
    ASSERT_GT(expected.size(), 5000u);
    const std::vector<std::string> spellings = {
        "--render=OUT --rate=11025 --time=0.5 --",
        "-o OUT -f 11025 -t 0.5 --",
        "-oOUT -f11025 -t0.5 --",
        "--time 0.5 -o OUT --rate=11025 --",
    };
    for (std::size_t i = 0; i < spellings.size(); ++i) {
        std::string arguments = spellings[i];
        const std::string out = dir.file("out" + std::to_string(i) + ".wav");
        arguments.replace(arguments.find("OUT"), 3, shell_quoted(out));
        const Result r = run(modplay() + " " + arguments + " " + shell_quoted(song), dir);
        EXPECT_EQ(r.status, 0) << arguments << ": " << r.err;
        EXPECT_TRUE(read_file(out) == expected) << arguments << ": not the same render";
    }
    // Without --, a file whose name starts with - is taken for an option.
    const std::string in_dir = "cd " + shell_quoted(dir.path()) + " && " + modplay() + " --info ";
    const Result unknown = run(in_dir + "-song.mod", dir);
    EXPECT_EQ(unknown.status, 1);
    EXPECT_TRUE(contains(unknown.err, "unknown option -song.mod")) << unknown.err;
    const Result ended = run(in_dir + "-- -song.mod", dir);
    EXPECT_EQ(ended.status, 0) << ended.err;
    EXPECT_TRUE(contains(ended.out, "Title:")) << ended.out;

    const Result version = run(modplay() + " --version", dir);
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "modplay " SB_VERSION "\n");
    EXPECT_EQ(run(modplay() + " -V", dir).out, version.out);
    // -h and --help list the short forms they take.
    const Result help = run(modplay() + " -h", dir);
    for (const char* option : {"-o, --render", "-f, --rate", "-t, --time", "-l ", "-h, --help", "-V, --version", " -- "})
        EXPECT_TRUE(contains(help.out, option)) << option << " is not in the help:\n" << help.out;
}

// What would change without a word is said once: a rate outside the card's
// range, playing silently without a terminal and an audio device; and
// sbsim_tone --help helps instead of playing.
TEST(ModplayCommandLine, WhatChangesSilentlyIsSaidOnce) {
    ScratchDir dir;
    const std::string song = shell_quoted(SB_DEMO_MOD_PATH);
    const std::string wav = shell_quoted(dir.file("x.wav"));
    struct Case {
        std::string arguments, said;  // empty: nothing on standard error
    };
    const std::vector<Case> cases = {
        {"--rate 1 --render " + wav + " --time 0.2 ", "modplay: --rate 1: the card plays 5000 Hz, the lowest rate it has\n"},
        {"--rate 1000000 --render " + wav + " --time 0.2 ",
         "modplay: --rate 1000000: the card plays 45454 Hz, the highest rate it has\n"},
        {"--rate 22050 --render " + wav + " --time 0.2 ", ""},
        {"--rate 44100 --render " + wav + " --time 0.2 ", ""},
        {"--time 0.3 ", "modplay: no audio device: playing silently\n"},
    };
    for (const Case& c : cases) {
        const Result r = run("env SBSIM_AUDIO=null " + modplay() + " " + c.arguments + song, dir);
        EXPECT_EQ(r.status, 0) << c.arguments << ": " << r.err;
        EXPECT_EQ(r.err, c.said) << c.arguments;
    }
    const Result tone = run(shell_quoted(SB_SBSIM_TONE_PATH) + " --help", dir);
    EXPECT_EQ(tone.status, 0) << tone.err;
    EXPECT_EQ(tone.out.rfind("usage: sbsim_tone", 0), 0u) << tone.out;
    EXPECT_FALSE(contains(tone.out, "sbsim_tone: DSP")) << "it played the tone:\n" << tone.out;
    const Result bad = run(shell_quoted(SB_SBSIM_TONE_PATH) + " --loud", dir);
    EXPECT_EQ(bad.status, 1);
    EXPECT_TRUE(contains(bad.err, "sbsim_tone: takes no arguments, not \"--loud\"")) << bad.err;
}

// --tracker: the module facts name the rules a render or a play uses, and
// the render follows them: a note without a sample number after its sample
// has ended stays silent in the library's rules and starts it again in the
// tracker rules.
TEST(ModplayCommandLine, TrackerRules) {
    ScratchDir dir;
    modtest::Module m;
    m.ins(1) = modtest::constant_instrument(8, 100);  // 16 bytes: over within a block
    m.cell(0, 0, 0) = {1, 428, 0, 0};
    m.cell(0, 8, 0) = {0, 428, 0, 0};
    m.cell(0, 9, 0) = {0, 0, 0xD, 0x00};  // past the last order: the song ends
    const std::string song = dir.write("notes.mod", m.bytes());
    std::vector<std::string> times;  // the song's time by the rules: whole ticks per second, or exact
    for (const std::string rules : {"library", "tracker"}) {
        const std::string flag = rules == "tracker" ? " --tracker" : "";
        const Result info = run(modplay() + " --info" + flag + " " + shell_quoted(song), dir);
        EXPECT_NE(info.out.find("Rules:       " + rules + "\n"), std::string::npos) << info.out;
        const std::size_t time = info.out.find("Time:");
        ASSERT_NE(time, std::string::npos) << info.out;
        times.push_back(info.out.substr(time, info.out.find('\n', time) - time));
        const std::string wav = dir.file(rules + ".wav");
        const Result render = run(modplay() + flag + " --render " + shell_quoted(wav) + " " + shell_quoted(song), dir);
        ASSERT_EQ(render.status, 0) << render.err;
    }
    // the second note, 8 rows of 6 ticks at 50 Hz in: 0.96 s
    auto loud_after = [](const std::string& path, double seconds) {
        SF_INFO info{};
        SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
        if (!f) return -1;
        std::vector<uint8_t> bytes(info.frames * info.channels);
        sf_read_raw(f, bytes.data(), static_cast<sf_count_t>(bytes.size()));
        sf_close(f);
        const std::size_t from = static_cast<std::size_t>(seconds * info.samplerate) * info.channels;
        return static_cast<int>(std::count_if(bytes.begin() + static_cast<long>(std::min(from, bytes.size())), bytes.end(),
                                              [](uint8_t b) { return b != 128; }));
    };
    EXPECT_NE(times[0], times[1]);
    EXPECT_EQ(loud_after(dir.file("library.wav"), 0.9), 0);
    EXPECT_GT(loud_after(dir.file("tracker.wav"), 0.9), 0);
}

TEST(ModplayCommandLine, WithoutATerminalItPlaysToTheEndAndExits) {
    ScratchDir dir;
    const std::string song = dir.write("short.mod", short_song());
    const Result r = run("timeout 20 " + modplay() + " " + shell_quoted(song), dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
}

TEST(ModplayCommandLine, BadScreenSettingIsNamed) {
    ScratchDir dir;
    const Result r = run("env SBSIM_SCREEN=sideways " + modplay() + " --info " + shell_quoted(SB_DEMO_MOD_PATH), dir);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("SBSIM_SCREEN"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("\"auto\""), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("\"off\""), std::string::npos) << r.err;
}

// The WAV file holds what the card played: the machine's own capture of its
// DAC, from the third block on (the card plays the buffer's two halves once
// before the first interrupt has filled one), for each kind of card.
TEST(ModplayRender, WavHoldsWhatTheCardPlayed) {
    struct Case {
        const char* dsp;
        int channels;
    };
    for (const Case& c : std::vector<Case>{{"0x100", 1}, {"0x201", 1}, {"0x210", 1}, {"0x302", 2}, {"0x405", 2}}) {
        ScratchDir dir;
        const Result r = run(std::string("env SBSIM_CARD=dsp=") + c.dsp + " SBSIM_CAPTURE=" + shell_quoted(dir.file("capture.wav")) +
                                 " " + modplay() + " --render " + shell_quoted(dir.file("render.wav")) + " --time 1 " +
                                 shell_quoted(SB_DEMO_MOD_PATH),
                             dir);
        ASSERT_EQ(r.status, 0) << c.dsp << ": " << r.err;
        SF_INFO render_info{}, capture_info{};
        SNDFILE* render = sf_open(dir.file("render.wav").c_str(), SFM_READ, &render_info);
        SNDFILE* capture = sf_open(dir.file("capture.wav").c_str(), SFM_READ, &capture_info);
        ASSERT_TRUE(render && capture) << c.dsp;
        EXPECT_EQ(render_info.channels, c.channels) << c.dsp;
        EXPECT_EQ(render_info.samplerate, capture_info.samplerate) << c.dsp;
        EXPECT_EQ(render_info.frames, render_info.samplerate) << c.dsp << ": --time 1";
        std::vector<uint8_t> rendered(render_info.frames * c.channels), played(capture_info.frames * c.channels);
        sf_read_raw(render, rendered.data(), static_cast<sf_count_t>(rendered.size()));
        sf_read_raw(capture, played.data(), static_cast<sf_count_t>(played.size()));
        sf_close(render);
        sf_close(capture);
        const std::size_t skip = 2 * 24 * c.channels;
        ASSERT_GE(played.size(), skip + rendered.size()) << c.dsp;
        const auto first_difference =
            std::mismatch(rendered.begin(), rendered.end(), played.begin() + static_cast<long>(skip)).first;
        EXPECT_EQ(first_difference - rendered.begin(), static_cast<long>(rendered.size()))
            << c.dsp << ": first byte that differs from the capture";
    }
}

// Played without a terminal, --time is music, not the wall clock: what the
// card played is the render of the same time, to the block in which its
// last frame falls, then silence; with the null output and with a device
// (SDL's dummy one) alike, and after a stop and a continue (Ctrl-Z and fg)
// the song goes on where it stopped, at its own pace, no block late.
TEST(ModplayCommandLine, WithoutATerminalTimeIsMusic) {
    ScratchDir dir;
    const std::string song = shell_quoted(SB_DEMO_MOD_PATH);
    ASSERT_EQ(run(modplay() + " --render " + shell_quoted(dir.file("render.wav")) + " --time 1.5 " + song, dir).status, 0);
    auto bytes_of = [](const std::string& path, int& channels) {
        SF_INFO info{};
        SNDFILE* wav = sf_open(path.c_str(), SFM_READ, &info);
        std::vector<uint8_t> bytes(wav ? static_cast<std::size_t>(info.frames * info.channels) : 0);
        if (wav) sf_read_raw(wav, bytes.data(), static_cast<sf_count_t>(bytes.size()));
        if (wav) sf_close(wav);
        channels = info.channels;
        return bytes;
    };
    int channels = 0;
    const std::vector<uint8_t> rendered = bytes_of(dir.file("render.wav"), channels);
    ASSERT_EQ(rendered.size(), 32609u * 2) << "1.5 s at 21739 Hz, stereo";
    struct Case {
        const char* what;
        std::string command;
        double least_seconds;
    };
    const std::string capture = dir.file("capture.wav");
    const std::string play = "SBSIM_STATS=1 SBSIM_CAPTURE=" + shell_quoted(capture) + " " + modplay() + " --time 1.5 " + song;
    const std::vector<Case> cases = {
        {"null output", "env SBSIM_AUDIO=null " + play, 1.5},
        {"SDL's dummy device", "env SBSIM_AUDIO=sdl SDL_AUDIODRIVER=dummy " + play, 1.5},
        {"stopped for a second",
         "( env SBSIM_AUDIO=null " + play + " & p=$!; sleep 0.4; kill -STOP $p; sleep 1; kill -CONT $p; wait $p )", 2.4},
    };
    for (const Case& c : cases) {
        std::remove(capture.c_str());
        const auto started = std::chrono::steady_clock::now();
        const Result r = run(c.command, dir);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
        ASSERT_EQ(r.status, 0) << c.what << ": " << r.err;
        EXPECT_NE(r.err.find(", late 0,"), std::string::npos) << c.what << ": " << r.err;
        EXPECT_GE(took.count(), c.least_seconds) << c.what;
        const std::vector<uint8_t> played = bytes_of(capture, channels);
        // The music starts with the first interrupt after the song was
        // started: in real time, a block or a few after the buffer's two
        // halves.
        auto sound = [](const std::vector<uint8_t>& bytes) {
            return std::find_if(bytes.begin(), bytes.end(), [](uint8_t b) { return b != 128; }) - bytes.begin();
        };
        const long skip = sound(played) - sound(rendered);
        ASSERT_GE(skip, 2 * 24 * 2) << c.what << ": music before the buffer's first two halves played";
        EXPECT_EQ(skip % 48, 0) << c.what << ": music starting inside a block";
        ASSERT_GE(played.size(), skip + rendered.size() + 48) << c.what;
        EXPECT_TRUE(std::equal(rendered.begin(), rendered.end(), played.begin() + skip)) << c.what;
        // The music stops within the block of the time's last frame.
        const auto after = played.begin() + skip + static_cast<long>((rendered.size() / 48 + 1) * 48);
        const auto music_after = std::find_if(after, played.end(), [](uint8_t b) { return b != 128; });
        EXPECT_EQ(music_after, played.end()) << c.what << ": music " << (music_after - after) / 2 << " frames after "
                                              << "the time's last block, " << (played.end() - after) / 2
                                              << " frames before the end";
    }
}

// --render - writes a WAV file with an open-ended header to standard
// output, which sox reads from a pipe without a word (and which is set right
// where standard output is a file), or the bytes alone with --raw; a name
// ending in .flac, .aiff or .ogg picks that format.  The lossless ones hold
// the WAV render's bytes exactly, as sox decodes them.
TEST(ModplayRender, ToStandardOutputAndInTheFormatOfTheName) {
    ScratchDir dir;
    const std::string song = " --time 1 " + shell_quoted(SB_DEMO_MOD_PATH);
    auto bytes_of = [&](const std::string& file) {
        const std::string raw = dir.file("decoded.raw");
        const Result r = run("sox " + shell_quoted(file) + " -t raw -e unsigned -b 8 " + shell_quoted(raw), dir);
        EXPECT_EQ(r.status, 0) << file << ": " << r.err;
        return read_file(raw);
    };
    const std::string reference = dir.file("reference.wav");
    ASSERT_EQ(run(modplay() + " --render " + shell_quoted(reference) + song, dir).status, 0);
    const std::string expected = bytes_of(reference);
    ASSERT_EQ(expected.size(), 21739u * 2) << "a second of stereo at 21739 Hz";

    const std::string piped = dir.file("piped.flac");
    const Result pipe = run("(" + modplay() + " --render -" + song + " | sox -t wav - " + shell_quoted(piped) + ")", dir);
    EXPECT_EQ(pipe.status, 0) << pipe.err;
    EXPECT_FALSE(contains(pipe.err, "WARN")) << pipe.err;
    EXPECT_TRUE(bytes_of(piped) == expected) << "the piped render is not the WAV render";

    const std::string raw = dir.file("out.raw");
    EXPECT_EQ(run("(" + modplay() + " --render - --raw" + song + " > " + shell_quoted(raw) + ")", dir).status, 0);
    EXPECT_TRUE(read_file(raw) == expected) << "--raw is not the card's bytes alone";
    const std::string redirected = dir.file("redirected.wav");
    EXPECT_EQ(run("(" + modplay() + " --render -" + song + " > " + shell_quoted(redirected) + ")", dir).status, 0);
    EXPECT_EQ(run("soxi -s " + shell_quoted(redirected), dir).out, "21739\n") << "the header was not set right";
    EXPECT_TRUE(bytes_of(redirected) == expected);

    for (const char* name : {"out.flac", "out.aiff", "OUT.AIF"}) {
        const std::string file = dir.file(name);
        const Result r = run(modplay() + " --render " + shell_quoted(file) + song, dir);
        EXPECT_EQ(r.status, 0) << name << ": " << r.err;
        EXPECT_TRUE(bytes_of(file) == expected) << name << " does not hold the render's bytes";
    }
    const std::string ogg = dir.file("out.ogg");
    EXPECT_EQ(run(modplay() + " --render " + shell_quoted(ogg) + song, dir).status, 0);
    EXPECT_EQ(run("soxi -t " + shell_quoted(ogg), dir).out, "vorbis\n");
    EXPECT_EQ(run("soxi -r " + shell_quoted(ogg), dir).out, "21739\n");
    // An earlier render in another format is replaced without --overwrite.
    EXPECT_EQ(run(modplay() + " --render " + shell_quoted(dir.file("out.flac")) + song, dir).status, 0);

    const Result two = run(modplay() + " --render - --render - " + shell_quoted(SB_DEMO_MOD_PATH) + " " +
                               shell_quoted(SB_DEMO_MOD_PATH), dir);
    EXPECT_EQ(two.status, 1);
    EXPECT_TRUE(contains(two.err, "--render - writes one file to standard output, not 2")) << two.err;
    const Result alone = run(modplay() + " --raw --info " + shell_quoted(SB_DEMO_MOD_PATH), dir);
    EXPECT_EQ(alone.status, 1);
    EXPECT_TRUE(contains(alone.err, "--raw goes with --render")) << alone.err;
}

// Where a render stops: at the player's own end (at the tick after the last
// row has played all its ticks), where the song comes back to a row it has
// played, or at --time; a pattern loop's repeats are no such return.  22050
// Hz asked is 21739 Hz played, and at 50 ticks a second a tick is 21739 /
// 50 = 434 frames and a row of speed 6 is 2604.  The block in which the
// stopping tick falls is the last one written (it ends the last row); a
// tick due exactly at a block's end falls in that block (the renderer takes
// it after the block's 24 frames).
TEST(ModplayRender, StopsAtTheEndAtALoopOrAtTheTime) {
    constexpr long row_frames = 6 * 434;
    auto whole_blocks = [](long tick_frame) { return ((tick_frame - 1) / 24 + 1) * 24; };
    struct Case {
        const char* what;
        std::function<void(modtest::Module&)> build;
        std::string options;
        long frames;
    };
    const std::vector<Case> cases = {
        {"one pattern", [](modtest::Module& m) { m.cell(0, 63, 0) = {}; }, "", whole_blocks(64 * row_frames)},
        {"back to the start",
         [](modtest::Module& m) {
             m.song_length = 2;
             m.order[1] = 1;
             m.cell(1, 63, 0) = {0, 0, 0xB, 0x00};
         },
         "", whole_blocks(128 * row_frames)},
        {"pattern loop over rows 0 to 3",
         [](modtest::Module& m) {
             m.cell(0, 0, 0) = {0, 0, 0xE, 0x60};
             m.cell(0, 3, 0) = {0, 0, 0xE, 0x61};
             m.cell(0, 63, 1) = {};
         },
         "", whole_blocks((4 + 4 + 60) * row_frames)},
        {"time limit", [](modtest::Module& m) { m.cell(0, 63, 0) = {}; }, "--time 2.5", 54348},  // 2.5 s at 21739 Hz
        // Songs that never end: each stops where a row is decoded again.
        {"Bxx on row 0 to its own order", [](modtest::Module& m) { m.cell(0, 0, 0) = {0, 0, 0xB, 0x00}; }, "",
         whole_blocks(1 * row_frames)},
        {"Bxx past the song length: to the last order, again and again",
         [](modtest::Module& m) {
             m.song_length = 2;
             m.order[1] = 1;
             m.cell(1, 0, 0) = {0, 0, 0xB, 0x7F};
         },
         "", whole_blocks(65 * row_frames)},
        {"E61 on two channels of one row: the count spent, the loop goes on",
         [](modtest::Module& m) {
             m.cell(0, 0, 0) = {0, 0, 0xE, 0x60};
             m.cell(0, 3, 0) = {0, 0, 0xE, 0x61};
             m.cell(0, 3, 1) = {0, 0, 0xE, 0x61};
         },
         "", whole_blocks(4 * row_frames)},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        modtest::Module m;
        c.build(m);
        const std::string song = dir.write("song.mod", m.bytes());
        const Result r = run(modplay() + " --render " + shell_quoted(dir.file("song.wav")) + " " + c.options + " " + shell_quoted(song), dir);
        ASSERT_EQ(r.status, 0) << c.what << ": " << r.err;
        SF_INFO info{};
        SNDFILE* wav = sf_open(dir.file("song.wav").c_str(), SFM_READ, &info);
        ASSERT_NE(wav, nullptr) << c.what;
        sf_close(wav);
        EXPECT_EQ(info.frames, c.frames) << c.what;
    }
}

// ---- on a terminal, through tmux -------------------------------------------------

std::string demo_title() {
    sb_mod_file* mod = sb_load_mod_file(SB_DEMO_MOD_PATH);
    if (!mod) return "?";
    std::string title(mod->name, strnlen(mod->name, 19));
    sb_free_mod_file(mod);
    return title;
}

TEST(ModplayOnATerminal, DisplayMovesPausesAndQuitsCleanly) {
    ScratchDir dir;
    const std::string d = dir.path();
    const std::string script = d + "/run.sh";
    {
        std::ofstream s(script);
        s << "stty -g > " << shell_quoted(d + "/before") << "\n"
          << "env SBSIM_SCREEN=auto SBSIM_AUDIO=null " << modplay() << " " << shell_quoted(SB_DEMO_MOD_PATH) << "\n"
          << "echo $? > " << shell_quoted(d + "/status") << "\n"
          << "stty -g > " << shell_quoted(d + "/after") << "\n"
          << "echo modplay-has-ended\n"
          << "sleep 60\n";
    }
    SB_START_TMUX(tmux, script);

    ASSERT_TRUE(tmux.wait_for([](const std::string& p) { return contains(p, "Channels: 4"); }))
        << "no display:\n" << tmux.pane();
    std::string first = tmux.pane();
    EXPECT_EQ(line_of(first, 0).rfind("Name: " + demo_title(), 0), 0u) << first;
    EXPECT_TRUE(contains(first, "Ch Note Sample                Index Vol Effect                    Param")) << first;
    EXPECT_TRUE(contains(first, "-- ---- --------------------- ----- --- ------------------------- -----")) << first;
    EXPECT_EQ(tmux.query("#{alternate_on}"), "1\n");
    // modplay's colours: the title row white on blue (attribute 0x1F), the
    // header yellow (0x0E); the terminal's numbers put blue at 4, not 1.
    const std::string coloured = tmux.coloured_pane();
    EXPECT_TRUE(contains(line_of(coloured, 0), "\x1b[97m") && contains(line_of(coloured, 0), "\x1b[44m"))
        << line_of(coloured, 0);
    EXPECT_TRUE(contains(line_of(coloured, 2), "\x1b[93m")) << line_of(coloured, 2);

    // While it plays, the channel rows and the position change.
    auto moving_part = [](const std::string& p) {
        std::string rows;
        for (int row = 4; row <= 13; ++row) rows += line_of(p, row) + "\n";
        return rows;
    };
    const std::string before = moving_part(first);
    EXPECT_TRUE(tmux.wait_for([&](const std::string& p) { return moving_part(p) != before; }, 5))
        << "the rows stood still:\n" << before;

    // Space pauses: the position line stops moving.
    tmux.keys("Space");
    ASSERT_TRUE(tmux.wait_for([](const std::string& p) { return contains(p, "Paused"); }, 5)) << tmux.pane();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::string paused = line_of(tmux.pane(), 13);
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    EXPECT_EQ(line_of(tmux.pane(), 13), paused) << "the row moved while paused";
    EXPECT_TRUE(contains(paused, "Row: ")) << paused;

    // q quits; the terminal is as before.
    tmux.keys("q");
    ASSERT_TRUE(tmux.wait_for([](const std::string& p) { return contains(p, "modplay-has-ended"); }, 10))
        << tmux.pane();
    EXPECT_EQ(read_file(d + "/status"), "0\n");
    EXPECT_EQ(read_file(d + "/after"), read_file(d + "/before")) << "terminal settings changed";
    EXPECT_FALSE(contains(tmux.pane(), "Channels:")) << tmux.pane();
    EXPECT_EQ(tmux.query("#{alternate_on}"), "0\n");
    EXPECT_EQ(tmux.query("#{cursor_flag}"), "1\n") << "the cursor stayed hidden";
}

// The t key switches the rules while the music plays, and the line of the
// rules names them.
TEST(ModplayOnATerminal, TheTKeySwitchesTheRules) {
    ScratchDir dir;
    const std::string script =
        write_script(dir, "env SBSIM_SCREEN=auto SBSIM_AUDIO=null " + modplay() + " " + shell_quoted(SB_DEMO_MOD_PATH) +
                              "\necho modplay-has-ended $?\nsleep 60\n");
    SB_START_TMUX(tmux, script);
    ASSERT_TRUE(tmux.wait_for([](const std::string& p) { return contains(line_of(p, 21), "Rules: library"); }))
        << tmux.pane();
    tmux.keys("t");
    ASSERT_TRUE(tmux.wait_for([](const std::string& p) { return contains(line_of(p, 21), "Rules: tracker"); }, 5))
        << tmux.pane();
    const std::string row = line_of(tmux.pane(), 13);
    EXPECT_TRUE(tmux.wait_for([&](const std::string& p) { return line_of(p, 13) != row; }, 5))
        << "the music stopped after the switch:\n" << tmux.pane();
    tmux.keys("t");
    ASSERT_TRUE(tmux.wait_for([](const std::string& p) { return contains(line_of(p, 21), "Rules: library"); }, 5))
        << tmux.pane();
    tmux.keys("q");
    EXPECT_TRUE(tmux.wait_for([](const std::string& p) { return contains(p, "modplay-has-ended 0"); }, 10))
        << tmux.pane();
}

// The demo on a terminal shows the display also where no audio device
// opens, and its status line says that it plays silently.
TEST(ModplayOnATerminal, TheDemoShowsTheDisplayWithoutAnAudioDevice) {
    ScratchDir dir;
    const std::string script =
        write_script(dir, "env SBSIM_AUDIO=null sh " + shell_quoted(SB_SOURCE_DIR "/scripts/demo.sh") + " " +
                              shell_quoted(SB_BUILD_DIR) + "\necho demo-has-ended $?\nsleep 60\n");
    SB_START_TMUX(tmux, script);
    ASSERT_TRUE(tmux.wait_for([](const std::string& p) { return contains(p, "Channels: 4"); })) << tmux.pane();
    EXPECT_TRUE(contains(line_of(tmux.pane(), 18), "no audio device: playing silently")) << tmux.pane();
    EXPECT_FALSE(contains(tmux.pane(), "rendering")) << tmux.pane();
    tmux.keys("q");
    EXPECT_TRUE(tmux.wait_for([](const std::string& p) { return contains(p, "demo-has-ended 0"); }, 10)) << tmux.pane();
}

// A key takes effect at once, and keys do not queue up behind the display:
// each + shows on the status line within a tenth of a second (the median
// of seven, measured through tmux), and nine keys ending in q end the
// program within half a second.
TEST(ModplayOnATerminal, KeysTakeEffectAtOnce) {
    ScratchDir dir;
    const std::string script =
        write_script(dir, "env SBSIM_SCREEN=auto SBSIM_AUDIO=null " + modplay() + " " + shell_quoted(SB_DEMO_MOD_PATH) +
                              "\necho modplay-has-ended $?\nsleep 60\n");
    SB_START_TMUX(tmux, script);
    ASSERT_TRUE(tmux.wait_for([](const std::string& p) { return contains(p, "Attenuation: 7 "); })) << tmux.pane();
    using Clock = std::chrono::steady_clock;
    std::vector<double> delays;
    for (int attenuation = 6; attenuation >= 0; --attenuation) {
        const std::string shown = "Attenuation: " + std::to_string(attenuation) + " ";
        const auto start = Clock::now();
        tmux.keys("+");
        ASSERT_TRUE(tmux.wait_for([&](const std::string& p) { return contains(p, shown); }, 5)) << tmux.pane();
        delays.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
    std::sort(delays.begin(), delays.end());
    EXPECT_LT(delays[delays.size() / 2], 0.1) << "median seconds from a key to its effect";
    const auto start = Clock::now();
    tmux.keys("- - - - - - - - q");
    ASSERT_TRUE(tmux.wait_for([](const std::string& p) { return contains(p, "modplay-has-ended 0"); }, 10))
        << tmux.pane();
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 0.5) << "the keys queued";
}

// Ctrl-Z gives the terminal back to the shell as it was (normal screen,
// cursor shown, typed keys echoed); fg takes the screen again.
TEST(ModplayOnATerminal, CtrlZGivesTheTerminalBackAndFgTakesItAgain) {
    ScratchDir dir;
    // The shell with job control runs a script that runs modplay: the job
    // stops and goes on as a whole, and the script tells how modplay ended.
    const std::string play = dir.file("play.sh");
    std::ofstream(play) << "env SBSIM_SCREEN=auto SBSIM_AUDIO=null " << modplay() << " "
                        << shell_quoted(SB_DEMO_MOD_PATH) << "\necho modplay-has-ended $?\n";
    const std::string script = write_script(dir, "PS1='$ ' exec bash --norc --noprofile -i\n");
    SB_START_TMUX(tmux, script);
    ASSERT_TRUE(tmux.wait_for([](const std::string& p) { return contains(p, "$"); })) << tmux.pane();
    tmux.keys(shell_quoted("sh " + shell_quoted(play)) + " Enter");
    auto displayed = [](const std::string& p) { return contains(p, "Channels: 4"); };
    ASSERT_TRUE(tmux.wait_for(displayed)) << tmux.pane();
    EXPECT_EQ(tmux.query("#{alternate_on} #{cursor_flag}"), "1 0\n");

    // The shell may tell of the stopped job before modplay has left the
    // screen (it sees the script stop first), so the notice can be lost
    // with the screen; `jobs` asks again.
    tmux.keys("C-z");
    ASSERT_TRUE(tmux.wait_for([&](const std::string&) { return tmux.query("#{alternate_on}") == "0\n"; }, 5))
        << "the screen was not given back:\n" << tmux.pane();
    EXPECT_EQ(tmux.query("#{cursor_flag}"), "1\n") << "the cursor stayed hidden";
    tmux.keys("jobs Enter");
    ASSERT_TRUE(tmux.wait_for([](const std::string& p) { return contains(p, "Stopped"); }, 5)) << tmux.pane();
    tmux.keys("'echo typed' Enter");
    EXPECT_TRUE(tmux.wait_for([](const std::string& p) { return contains(p, "$ echo typed\ntyped"); }, 5))
        << "the shell's keys are not echoed:\n" << tmux.pane();

    tmux.keys("fg Enter");
    ASSERT_TRUE(tmux.wait_for(displayed, 5)) << tmux.pane();
    EXPECT_EQ(tmux.query("#{alternate_on} #{cursor_flag}"), "1 0\n") << "the screen was not taken again";
    EXPECT_TRUE(tmux.wait_for([](const std::string& p) { return contains(p, "Row: "); }, 5)) << tmux.pane();
    tmux.keys("q");
    EXPECT_TRUE(tmux.wait_for([](const std::string& p) { return contains(p, "modplay-has-ended 0"); }, 10))
        << tmux.pane();
    EXPECT_EQ(tmux.query("#{alternate_on} #{cursor_flag}"), "0 1\n");
}

// After the last file, modplay ends as other players do: at the song's end,
// where it comes back to a row it has played, and at --time, which holds on
// a terminal too; the terminal is left as it was.
TEST(ModplayOnATerminal, TheLastSongEndsTheProgram) {
    modtest::Module looping;
    looping.cell(0, 1, 0) = {0, 0, 0xB, 0x00};  // row 1 goes back to the start
    struct Case {
        std::string what, arguments;
        std::vector<uint8_t> song;
        double at_least, at_most;  // seconds from the display to the end
    };
    const std::vector<Case> cases = {
        {"the end", "", short_song(), 0, 5},
        {"a loop", "", looping.bytes(), 0, 5},
        {"--time", "--time 1.5 ", {}, 1.2, 4},
        {"-t", "-t1.5 ", {}, 1.2, 4},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        const std::string song = c.song.empty() ? shell_quoted(SB_DEMO_MOD_PATH) : shell_quoted(dir.write("song.mod", c.song));
        const std::string script =
            write_script(dir, "env SBSIM_SCREEN=auto SBSIM_AUDIO=null " + modplay() + " " + c.arguments + song +
                                  "\necho modplay-has-ended $?\nsleep 60\n");
        SB_START_TMUX(tmux, script);
        ASSERT_TRUE(tmux.wait_for([](const std::string& p) { return contains(p, "Channels: 4"); })) << c.what;
        const auto shown = std::chrono::steady_clock::now();
        ASSERT_TRUE(tmux.wait_for([](const std::string& p) { return contains(p, "modplay-has-ended 0"); }, 10))
            << c.what << ": it did not end by itself:\n" << tmux.pane();
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - shown).count();
        EXPECT_GE(took, c.at_least) << c.what;
        EXPECT_LE(took, c.at_most) << c.what;
        EXPECT_EQ(tmux.query("#{alternate_on}"), "0\n") << c.what;
    }
}

// Where tmux cannot start, a terminal test fails at once with tmux's words,
// not after a wait for a display that never comes.
TEST(ModplayOnATerminal, TheHelperSaysWhyTmuxCannotStart) {
    if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
    ScratchDir dir;
    const std::string not_a_folder = dir.file("not-a-folder");
    std::ofstream(not_a_folder) << "a file\n";
    const char* before = std::getenv("TMUX_TMPDIR");
    const std::string saved = before ? before : "";
    setenv("TMUX_TMPDIR", not_a_folder.c_str(), 1);
    {
        const auto start = std::chrono::steady_clock::now();
        Tmux tmux(write_script(dir, "sleep 5\n"));
        EXPECT_FALSE(tmux.started());
        EXPECT_TRUE(contains(tmux.start_error(), not_a_folder)) << tmux.start_error();
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    }
    if (before) setenv("TMUX_TMPDIR", saved.c_str(), 1);
    else unsetenv("TMUX_TMPDIR");
}

// The progress bar of a render with --loop counts every round: at each
// redraw its figure is the share of the song's frames, all rounds told by
// --info, that the time beside it has rendered.  Standard error is a
// terminal through script(1).
TEST(ModplayOnATerminal, TheRenderBarCountsTheRoundsOfLoop) {
    if (std::system("command -v script >/dev/null 2>&1") != 0) GTEST_SKIP() << "no script(1)";
    ScratchDir dir;
    modtest::Module m;  // four orders of a pattern at the slowest speed, ending: 2:39 a round
    m.song_length = 4;
    m.cell(0, 0, 0) = {0, 0, 0xF, 0x1F};
    const std::string song = dir.write("slow.mod", m.bytes());
    for (const char* loop : {"2", "0"}) {
        const Result info = run(modplay() + " --info --loop " + loop + " " + shell_quoted(song), dir);
        const double total = static_cast<double>(told_frames(info.out)) / 21739;
        ASSERT_GT(total, 0) << info.out;
        const std::string command = "env SBSIM_AUDIO=null " + modplay() + " --render " + shell_quoted(dir.file("slow.wav")) +
                                    " --loop " + loop + " " + shell_quoted(song);
        const Result r = run("script -q -e -c " + shell_quoted(command) + " /dev/null", dir);
        ASSERT_EQ(r.status, 0) << r.out;
        int bars = 0, last_percent = -1;
        std::istringstream lines(r.out);
        for (std::string line; std::getline(lines, line, '\r');) {
            int percent = 0, order = 0, orders = 0, minutes = 0, seconds = 0;
            if (std::sscanf(line.c_str(), "[%*[#-]] %d%%  order %d/%d  %d:%d", &percent, &order, &orders, &minutes,
                            &seconds) != 5)
                continue;
            ++bars;
            const double expected = 100 * (60.0 * minutes + seconds) / total;
            EXPECT_NEAR(percent, expected, 2) << "--loop " << loop << ": " << line;
            EXPECT_GE(percent, last_percent) << "--loop " << loop << ": " << line;
            last_percent = percent;
        }
        EXPECT_GT(bars, 50) << "--loop " << loop << ": " << r.out;
    }
}

TEST(ModplayOnATerminal, RenderShowsAProgressBar) {
    ScratchDir dir;
    const std::string d = dir.path();
    const std::string script = d + "/run.sh";
    {
        std::ofstream s(script);
        s << "env SBSIM_AUDIO=null " << modplay() << " --render " << shell_quoted(d + "/demo.wav") << " "
          << shell_quoted(SB_DEMO_MOD_PATH) << "\n"
          << "echo status $?\n"
          << "rm -f " << shell_quoted(d + "/demo.wav") << "\n"
          << "sleep 60\n";
    }
    SB_START_TMUX(tmux, script);
    ASSERT_TRUE(tmux.wait_for([](const std::string& p) { return contains(p, "status "); })) << tmux.pane();
    const std::string p = tmux.pane();
    EXPECT_TRUE(contains(p, "status 0")) << p;
    EXPECT_TRUE(contains(p, "[##############################] 100%")) << p;
    EXPECT_TRUE(contains(p, "end of song")) << p;
}

}  // namespace
