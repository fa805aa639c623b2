// modplay with several files, seeking and loops, as its users run it: the
// renders of several files (one output each, or a folder) against the same
// files rendered alone; --loop's extra rounds in the render's length;
// --info's instrument table and song time against a render; and, through
// tmux, n and p between files, the arrows between order entries and the
// rounds of --loop on the display.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <string>
#include <vector>

#include "mod_fixture.h"
#include "modplay_session.h"
#include "scratch_dir.h"

namespace {

// The default card plays 21739 frames a second for the 22050 asked; the tick
// clock counts whole frames of that rate: 50 ticks a second are 434 frames
// each.
constexpr int card_rate = 21739;
constexpr long tick_frames = card_rate / 50;

// One instrument of a constant level, looping, so that each song's sound is
// known from any one of its bytes.
void add_level(modtest::Module& m, int8_t level) {
    modtest::Instrument& in = m.ins(1);
    in.name = "level";
    in.length_words = 16;
    in.loop_start_words = 0;
    in.loop_length_words = 16;
    in.data.assign(32, level);
}

// `rows` rows at `speed` ticks each; the last row jumps back to order 0, so
// the song comes back to its start for ever.
modtest::Module looping_song(const std::string& title, int rows, int speed, int8_t level = 40) {
    modtest::Module m;
    m.title = title;
    add_level(m, level);
    m.cell(0, 0, 0) = {1, modtest::period_of(modtest::C2), 0xF, speed};
    m.cell(0, rows - 1, 1) = {0, 0, 0xB, 0x00};
    return m;
}

// Three order entries of patterns 0, 1 and 2 at the slowest speed: each
// pattern lasts 64 rows of 0.62 s.
modtest::Module slow_song(const std::string& title) {
    modtest::Module m;
    m.title = title;
    add_level(m, 40);
    m.song_length = 3;
    for (int p = 0; p < 3; ++p) {
        m.order[p] = static_cast<uint8_t>(p);
        m.cell(p, 0, 0) = {1, modtest::period_of(modtest::C2), 0xF, 31};
    }
    return m;
}

struct Wav {
    SF_INFO info{};
    std::vector<uint8_t> bytes;
};

Wav read_wav(const std::string& path) {
    Wav wav;
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &wav.info);
    if (!file) return wav;
    wav.bytes.resize(static_cast<std::size_t>(wav.info.frames * wav.info.channels));
    sf_read_raw(file, wav.bytes.data(), static_cast<sf_count_t>(wav.bytes.size()));
    sf_close(file);
    return wav;
}

// ---- several files and --loop, rendered ----------------------------------------

TEST(ModplaySeveralFiles, RenderOnePerFileOrIntoAFolder) {
    ScratchDir dir;
    const std::string first = dir.write("first.mod", looping_song("first", 4, 6, 40).bytes());
    const std::string second = dir.write("second.mod", looping_song("second", 7, 5, -30).bytes());
    const std::string songs = shell_quoted(first) + " " + shell_quoted(second);
    for (const char* name : {"first", "second"}) {
        const Result alone = run(modplay() + " --render " + shell_quoted(dir.file(std::string(name) + "-alone.wav")) + " " +
                                     shell_quoted(dir.file(std::string(name) + ".mod")),
                                 dir);
        ASSERT_EQ(alone.status, 0) << alone.err;
    }
    const Result each = run(modplay() + " --render " + shell_quoted(dir.file("a.wav")) + " --render " +
                                shell_quoted(dir.file("b.wav")) + " " + songs,
                            dir);
    ASSERT_EQ(each.status, 0) << each.err;
    ASSERT_EQ(std::system(("mkdir " + shell_quoted(dir.file("folder"))).c_str()), 0);
    const Result folder = run(modplay() + " --render " + shell_quoted(dir.file("folder")) + " " + songs, dir);
    ASSERT_EQ(folder.status, 0) << folder.err;
    const Result new_folder = run(modplay() + " --render " + shell_quoted(dir.file("made") + "/") + " " + songs, dir);
    ASSERT_EQ(new_folder.status, 0) << new_folder.err;

    struct Case {
        std::string rendered, alone;
    };
    const std::vector<Case> cases = {
        {"a.wav", "first-alone.wav"},          {"b.wav", "second-alone.wav"},
        {"folder/first.wav", "first-alone.wav"}, {"folder/second.wav", "second-alone.wav"},
        {"made/first.wav", "first-alone.wav"},   {"made/second.wav", "second-alone.wav"},
    };
    for (const Case& c : cases) {
        const Wav rendered = read_wav(dir.file(c.rendered)), alone = read_wav(dir.file(c.alone));
        ASSERT_GT(alone.info.frames, 0) << c.alone;
        EXPECT_EQ(rendered.info.samplerate, alone.info.samplerate) << c.rendered;
        EXPECT_EQ(rendered.info.channels, alone.info.channels) << c.rendered;
        EXPECT_TRUE(rendered.bytes == alone.bytes) << c.rendered << " differs from " << c.alone;
    }
    EXPECT_NE(read_wav(dir.file("a.wav")).bytes, read_wav(dir.file("b.wav")).bytes);
}

// Each further round of a song that jumps back to its start adds the
// round's rows: 4 rows of 6 ticks, 24 ticks, a whole number of blocks, so
// that every round ends at the same place in a block.
TEST(ModplayLoop, EachRoundAddsTheSongOnceMore) {
    ScratchDir dir;
    const std::string song = dir.write("song.mod", looping_song("rounds", 4, 6).bytes());
    constexpr long round_frames = 4 * 6 * tick_frames;
    auto frames_with = [&](const std::string& loop) {
        const std::string wav = dir.file("song.wav");
        const Result r = run(modplay() + " --render " + shell_quoted(wav) + " " + loop + " " + shell_quoted(song), dir);
        EXPECT_EQ(r.status, 0) << loop << ": " << r.err;
        return static_cast<long>(read_wav(wav).info.frames);
    };
    const long once = frames_with("");
    ASSERT_GT(once, 0);
    EXPECT_EQ(frames_with("--loop 0"), once);
    for (int rounds : {1, 3}) EXPECT_EQ(frames_with("--loop " + std::to_string(rounds)), once + rounds * round_frames) << rounds;
    EXPECT_EQ(frames_with("--loop inf --time 2"), 2 * card_rate) << "inf goes on until the time limit";
}

// A song that ends by itself starts again from its start for each further
// round, as the peer players' loop options do: 4 rows of 6 ticks, 24 ticks,
// then a break past the last order entry ends it.  Rendered, each round is
// the first again byte for byte; played without a terminal, the capture
// holds the rounds.
TEST(ModplayLoop, ASongThatEndsStartsAgainForEachRound) {
    ScratchDir dir;
    modtest::Module ends = looping_song("ends", 4, 6);
    ends.cell(0, 3, 1) = {0, 0, 0xD, 0x00};
    const std::string song = dir.write("song.mod", ends.bytes());
    constexpr long round_frames = 4 * 6 * tick_frames;
    auto render = [&](const std::string& loop) {
        const std::string wav = dir.file("song.wav");
        const Result r = run(modplay() + " --render " + shell_quoted(wav) + " " + loop + " " + shell_quoted(song), dir);
        EXPECT_EQ(r.status, 0) << loop << ": " << r.err;
        return read_wav(wav);
    };
    const Wav once = render("");
    ASSERT_EQ(once.info.frames, round_frames);
    for (int rounds : {1, 3}) {
        const Wav looped = render("--loop " + std::to_string(rounds));
        ASSERT_EQ(looped.info.frames, (rounds + 1) * round_frames) << rounds;
        for (int round = 0; round <= rounds; ++round) {
            const auto from = looped.bytes.begin() + static_cast<long>(round * once.bytes.size());
            EXPECT_TRUE(std::equal(once.bytes.begin(), once.bytes.end(), from)) << "round " << round + 1 << " of " << rounds + 1;
        }
    }
    EXPECT_EQ(render("--loop inf --time 2").info.frames, 2 * card_rate) << "inf goes on until the time limit";

    const std::string capture = dir.file("capture.wav");
    const Result played = run("env SBSIM_CAPTURE=" + shell_quoted(capture) + " timeout 20 " + modplay() + " --loop 2 " +
                                  shell_quoted(song),
                              dir);
    ASSERT_EQ(played.status, 0) << played.err;
    EXPECT_GE(read_wav(capture).info.frames, 3 * round_frames) << "the capture holds less than three rounds";
}

TEST(ModplayLoop, BadValuesAreNamed) {
    ScratchDir dir;
    const std::string song = dir.write("song.mod", looping_song("rounds", 4, 6).bytes());
    const std::string wav = shell_quoted(dir.file("x.wav"));
    struct Case {
        std::string arguments, message;
    };
    const std::vector<Case> cases = {
        {"--loop -1 " + shell_quoted(song), "--loop"},
        {"--loop many " + shell_quoted(song), "--loop"},
        {"--loop 2x " + shell_quoted(song), "--loop"},
        {"--loop", "--loop needs a value"},
        {"--render " + wav + " --loop inf " + shell_quoted(song), "--time"},
        {"--loop inf " + shell_quoted(song), "--time"},  // without a terminal no key ends it
        {"--render " + wav + " " + shell_quoted(song) + " " + shell_quoted(song), "--render"},
        {"--render " + wav + " --render " + wav + " " + shell_quoted(song), "--render"},
    };
    for (const Case& c : cases) {
        const Result r = run(modplay() + " " + c.arguments, dir);
        EXPECT_EQ(r.status, 1) << c.arguments;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.arguments << ": " << r.err;
    }
    EXPECT_NE(std::system(("test -e " + wav).c_str()), 0) << "a refused render wrote its file";
}

// ---- --info ------------------------------------------------------------------

TEST(ModplayInfo, ListsEachInstrument) {
    ScratchDir dir;
    modtest::Module m;
    m.title = "instruments";
    modtest::Instrument& bass = m.ins(1);
    bass.name = "bass";
    bass.length_words = 2000;
    bass.volume = 48;
    bass.loop_start_words = 100;
    bass.loop_length_words = 900;
    modtest::Instrument& hit = m.ins(3);
    hit.name = "hit\x01";
    hit.length_words = 10;
    hit.volume = 64;
    m.ins(31).name = "only a name";
    const Result r = run(modplay() + " --info " + shell_quoted(dir.write("song.mod", m.bytes())), dir);
    ASSERT_EQ(r.status, 0) << r.err;
    // Lengths and loops in bytes: the file holds them in words.
    struct Case {
        int number;
        std::string name;
        long length;
        std::string loop_start, loop_length;
        int volume;
    };
    const std::vector<Case> cases = {
        {1, "bass", 4000, "200", "1800", 48},
        {2, "", 0, "-", "-", 64},
        {3, "hit.", 20, "-", "-", 64},
        {31, "only a name", 0, "-", "-", 64},
    };
    for (const Case& c : cases) {
        char line[160];
        std::snprintf(line, sizeof line, "\n%2d  %-22s %6ld %10s %11s %6d\n", c.number, c.name.c_str(), c.length,
                      c.loop_start.c_str(), c.loop_length.c_str(), c.volume);
        EXPECT_NE(r.out.find(line), std::string::npos) << "no line" << line << "in\n" << r.out;
    }
    EXPECT_NE(r.out.find("Name"), std::string::npos) << r.out;
}

// With several files each one's facts follow its name, in the order given.
TEST(ModplayInfo, SeveralFilesInTurn) {
    ScratchDir dir;
    const std::string first = dir.write("first.mod", looping_song("first", 4, 6).bytes());
    const std::string second = dir.write("second.mod", looping_song("second", 4, 6).bytes());
    const Result r = run(modplay() + " --info " + shell_quoted(first) + " " + shell_quoted(second), dir);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::size_t one = r.out.find("File:        " + first + "\nTitle:       first\n");
    const std::size_t two = r.out.find("\n\nFile:        " + second + "\nTitle:       second\n");
    EXPECT_EQ(one, 0u) << r.out;
    EXPECT_NE(two, std::string::npos) << r.out;
    EXPECT_LT(one, two) << r.out;
}

// The time --info tells is the render's length, to the block: for a song
// that ends by itself, one that comes back to its start, its further rounds,
// and a pattern loop.
TEST(ModplayInfo, TimeIsTheRenderLength) {
    ScratchDir dir;
    modtest::Module ends = looping_song("ends", 4, 6);
    ends.cell(0, 3, 1) = {0, 0, 0xD, 0x00};  // a break past the last order entry: the end
    modtest::Module pattern_loop = looping_song("pattern loop", 8, 3);
    pattern_loop.cell(0, 1, 2) = {0, 0, 0xE, 0x60};
    pattern_loop.cell(0, 5, 2) = {0, 0, 0xE, 0x62};
    struct Case {
        std::string name;
        modtest::Module song;
        std::string options;
    };
    const std::vector<Case> cases = {
        {"ends by itself", ends, ""},
        {"ends by itself, two more rounds", ends, "--loop 2"},
        {"comes back", looping_song("back", 5, 7), ""},
        {"comes back, two more rounds", looping_song("back", 5, 7), "--loop 2"},
        {"pattern loop", pattern_loop, ""},
        {"at another rate", looping_song("back", 5, 7), "--rate 11025"},
    };
    for (const Case& c : cases) {
        const std::string song = dir.write("song.mod", c.song.bytes());
        const Result info = run(modplay() + " --info " + c.options + " " + shell_quoted(song), dir);
        ASSERT_EQ(info.status, 0) << c.name << ": " << info.err;
        const long frames = told_frames(info.out);
        ASSERT_GT(frames, 0) << c.name << ": " << info.out;
        const Result render = run(modplay() + " --render " + shell_quoted(dir.file("song.wav")) + " " + c.options + " " + shell_quoted(song), dir);
        ASSERT_EQ(render.status, 0) << c.name << ": " << render.err;
        const long rendered = read_wav(dir.file("song.wav")).info.frames;
        EXPECT_EQ(rendered, rendered_frames(frames)) << c.name << ": " << frames << " frames told";
    }

    // With --loop inf a song goes on for ever, whether it comes back or ends
    // and starts again.
    const std::string ending = dir.write("ends.mod", ends.bytes());
    const std::string endless = dir.write("endless.mod", looping_song("endless", 5, 7).bytes());
    const Result starts_again = run(modplay() + " --info --loop inf " + shell_quoted(ending), dir);
    EXPECT_TRUE(contains(starts_again.out, "Time:        for ever (it ends and starts again")) << starts_again.out;
    const Result forever = run(modplay() + " --info --loop inf " + shell_quoted(endless), dir);
    EXPECT_TRUE(contains(forever.out, "Time:        for ever (it comes back on itself")) << forever.out;
}

// ---- on a terminal -----------------------------------------------------------

// A shell script that runs modplay on the terminal with `arguments`, then
// says how it ended and keeps the pane open.
std::string terminal_script(const ScratchDir& dir, const std::string& arguments) {
    return write_script(dir, "env SBSIM_SCREEN=auto SBSIM_AUDIO=null " + modplay() + " " + arguments + "\n" +
                                 "echo modplay-has-ended $?\nsleep 60\n");
}

bool shows(Tmux& tmux, const std::string& text, double seconds = 10) {
    return tmux.wait_for([&](const std::string& p) { return contains(p, text); }, seconds);
}

TEST(ModplayOnATerminal, NAndPGoBetweenFiles) {
    ScratchDir dir;
    std::string songs;
    for (const char* title : {"first", "second", "third"})
        songs += " " + shell_quoted(dir.write(std::string(title) + ".mod", slow_song(title).bytes()));
    SB_START_TMUX(tmux, terminal_script(dir, songs));
    // Each step's file line and title, which the display draws one after the other.
    struct Step {
        const char* key;
        const char* file;
        const char* title;
    };
    for (const Step& step : std::vector<Step>{{"", "File 1 of 3", "Name: first"},
                                              {"n", "File 2 of 3", "Name: second"},
                                              {"n", "File 3 of 3", "Name: third"},
                                              {"p", "File 2 of 3", "Name: second"},
                                              {"p", "File 1 of 3", "Name: first"}}) {
        if (*step.key) tmux.keys(step.key);
        ASSERT_TRUE(tmux.wait_for([&](const std::string& p) {
            return contains(p, step.file) && line_of(p, 0).rfind(step.title, 0) == 0;
        })) << step.key << " should show " << step.title << ":\n" << tmux.pane();
    }
    tmux.keys("q");
    EXPECT_TRUE(shows(tmux, "modplay-has-ended 0")) << tmux.pane();
}

TEST(ModplayOnATerminal, ArrowsGoBetweenOrderEntries) {
    ScratchDir dir;
    SB_START_TMUX(tmux, terminal_script(dir, shell_quoted(dir.write("slow.mod", slow_song("slow").bytes()))));
    ASSERT_TRUE(shows(tmux, "Index: 0")) << tmux.pane();
    struct Step {
        const char* key;
        const char* position;
    };
    for (const Step& step : std::vector<Step>{{"Right", "Index: 1       Pattern: 1"},
                                              {"Right", "Index: 2       Pattern: 2"},
                                              {"Left", "Index: 1       Pattern: 1"},
                                              {"Left", "Index: 0       Pattern: 0"}}) {
        tmux.keys(step.key);
        ASSERT_TRUE(shows(tmux, step.position, 5)) << step.key << ":\n" << tmux.pane();
    }
    EXPECT_FALSE(contains(tmux.pane(), "modplay-has-ended")) << "an arrow key quit";
    tmux.keys("Escape");
    EXPECT_TRUE(shows(tmux, "modplay-has-ended 0")) << "a lone Esc still quits:\n" << tmux.pane();
}

// Two rows at speed 31: each round takes 1.24 s.
TEST(ModplayOnATerminal, LoopCountsItsRoundsThenEnds) {
    ScratchDir dir;
    const std::string song = shell_quoted(dir.write("rounds.mod", looping_song("rounds", 2, 31).bytes()));
    SB_START_TMUX(tmux, terminal_script(dir, "--loop 2 " + song));
    for (const char* round : {"Loop 1 of 2", "Loop 2 of 2"})
        ASSERT_TRUE(shows(tmux, round, 6)) << round << ":\n" << tmux.pane();
    // The last round of the last file ends the program, with no key.
    EXPECT_TRUE(shows(tmux, "modplay-has-ended 0", 6)) << tmux.pane();
}

TEST(ModplayOnATerminal, LoopInfGoesOnUntilAKey) {
    ScratchDir dir;
    const std::string song = shell_quoted(dir.write("rounds.mod", looping_song("rounds", 2, 31).bytes()));
    SB_START_TMUX(tmux, terminal_script(dir, "--loop inf " + song));
    ASSERT_TRUE(shows(tmux, "Loop 3", 8)) << tmux.pane();
    EXPECT_FALSE(contains(tmux.pane(), "End of song")) << tmux.pane();
    tmux.keys("q");
    EXPECT_TRUE(shows(tmux, "modplay-has-ended 0")) << tmux.pane();
}

// Without --loop a song that comes back hands over to the next file, and
// the last one ends the program.
TEST(ModplayOnATerminal, TheNextFileStartsWhereASongComesBack) {
    ScratchDir dir;
    const std::string songs = shell_quoted(dir.write("one.mod", looping_song("one", 2, 31).bytes())) + " " +
                              shell_quoted(dir.write("two.mod", looping_song("two", 2, 31).bytes()));
    SB_START_TMUX(tmux, terminal_script(dir, songs));
    ASSERT_TRUE(shows(tmux, "Name: one")) << tmux.pane();
    EXPECT_TRUE(tmux.wait_for(
        [](const std::string& p) { return line_of(p, 0).rfind("Name: two", 0) == 0 && contains(p, "File 2 of 2"); }, 6))
        << tmux.pane();
    EXPECT_TRUE(shows(tmux, "modplay-has-ended 0", 6)) << tmux.pane();
}

// Eight order entries of 42 rows at speed 6: 5.03 s each at the card's
// rate, 40.25 s in all.
modtest::Module five_second_entries(const std::string& title) {
    modtest::Module m;
    m.title = title;
    add_level(m, 40);
    m.song_length = 8;
    for (int p = 0; p < 8; ++p) {
        m.order[p] = static_cast<uint8_t>(p);
        m.cell(p, 0, 0) = {1, modtest::period_of(modtest::C2), 0, 0};
        m.cell(p, 41, 1) = {0, 0, 0xD, 0x00};
    }
    return m;
}

// The status line's music time of the song's, f and b ten seconds on and
// back through the song flow to the start of the entry playing then, and the
// arrows' entries on the clock too.
TEST(ModplayOnATerminal, FAndBSeekTenSecondsAndTheStatusShowsTheTime) {
    ScratchDir dir;
    SB_START_TMUX(tmux, terminal_script(dir, shell_quoted(dir.write("five.mod", five_second_entries("five").bytes()))));
    ASSERT_TRUE(shows(tmux, "Index: 0")) << tmux.pane();
    ASSERT_TRUE(shows(tmux, "Playing 0:00/0:40")) << tmux.pane();
    ASSERT_TRUE(shows(tmux, "Playing 0:01/0:40", 3)) << "the time does not go on:\n" << tmux.pane();
    struct Step {
        const char* key;
        const char* index;
        const char* time;
    };
    for (const Step& step : std::vector<Step>{{"f", "Index: 2 ", "0:10/0:40"},
                                              {"f", "Index: 4 ", "0:20/0:40"},
                                              {"b", "Index: 2 ", "0:10/0:40"},
                                              {"Right", "Index: 3 ", "0:15/0:40"},
                                              {"Left", "Index: 2 ", "0:10/0:40"},
                                              {"b", "Index: 0 ", "0:00/0:40"}}) {
        tmux.keys(step.key);
        EXPECT_TRUE(tmux.wait_for([&](const std::string& p) {
            return contains(line_of(p, 13), step.index) && contains(line_of(p, 18), step.time);
        }, 5)) << step.key << ":\n" << tmux.pane();
    }
    // Paused, the time stands still.
    tmux.keys("Space");
    ASSERT_TRUE(shows(tmux, "Paused")) << tmux.pane();
    const std::string paused = line_of(tmux.pane(), 18);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(line_of(tmux.pane(), 18), paused);
    tmux.keys("q");
    EXPECT_TRUE(shows(tmux, "modplay-has-ended 0")) << tmux.pane();
}

// 1 to 8 mute and unmute channels, and the line under the rules says
// which; h and ? show the keys in place of modplay's lines and back.
TEST(ModplayOnATerminal, NumberKeysMuteAndHShowsTheKeys) {
    ScratchDir dir;
    SB_START_TMUX(tmux, terminal_script(dir, shell_quoted(SB_DEMO_MOD_PATH)));
    ASSERT_TRUE(shows(tmux, "Keys: space pause")) << tmux.pane();
    EXPECT_TRUE(shows(tmux, "h all keys")) << tmux.pane();
    for (const auto& [key, line] : std::vector<std::pair<std::string, std::string>>{
             {"3", "Muted: 3"}, {"1", "Muted: 1 3"}, {"3", "Muted: 1"}, {"1", ""}}) {
        tmux.keys(key);
        EXPECT_TRUE(tmux.wait_for([&](const std::string& p) {
            const std::string row = line_of(p, 22);
            return line.empty() ? row.find_first_not_of(' ') == std::string::npos : row.rfind(line, 0) == 0 &&
                                                                                       row.find_first_not_of(' ', line.size()) == std::string::npos;
        }, 5)) << key << " should show \"" << line << "\":\n" << tmux.pane();
    }
    tmux.keys("h");
    EXPECT_TRUE(tmux.wait_for([](const std::string& p) {
        return line_of(p, 17).rfind("space   pause and resume", 0) == 0 && contains(p, "mute or unmute the channel");
    }, 5)) << tmux.pane();
    tmux.keys("?");
    EXPECT_TRUE(tmux.wait_for([](const std::string& p) {
        return line_of(p, 17).rfind("Keys: space pause", 0) == 0 && !contains(p, "mute or unmute the channel");
    }, 5)) << tmux.pane();
    tmux.keys("q");
    EXPECT_TRUE(shows(tmux, "modplay-has-ended 0")) << tmux.pane();
}

// SBSIM_SCREEN=off on a terminal: no display, but modplay's own status on a
// line of its own that keeps time, and the keys still work.
TEST(ModplayOnATerminal, WithoutTheScreenTheStatusIsALine) {
    ScratchDir dir;
    const std::string script = write_script(dir, "env SBSIM_SCREEN=off SBSIM_AUDIO=null " + modplay() + " " +
                                                     shell_quoted(SB_DEMO_MOD_PATH) + "\necho modplay-has-ended $?\nsleep 60\n");
    SB_START_TMUX(tmux, script);
    ASSERT_TRUE(shows(tmux, "File 1 of 1: sbdemo.mod  Playing 0:0")) << tmux.pane();
    EXPECT_TRUE(shows(tmux, "Playing 0:02/", 5)) << tmux.pane();
    EXPECT_FALSE(contains(tmux.pane(), "Channels:")) << tmux.pane();
    tmux.keys("Space");
    EXPECT_TRUE(shows(tmux, "Paused  0:0", 5)) << tmux.pane();
    // One line, written over in place: it never wraps onto the next.
    EXPECT_FALSE(contains(line_of(tmux.pane(), 1), "Attenuation")) << tmux.pane();
    tmux.keys("q");
    EXPECT_TRUE(shows(tmux, "modplay-has-ended 0")) << tmux.pane();
}

// Without a terminal the files play one after the other on one output: the
// first song's level, then the second's.
TEST(ModplaySeveralFiles, WithoutATerminalTheyPlayInTurn) {
    ScratchDir dir;
    const std::string songs = shell_quoted(dir.write("up.mod", looping_song("up", 4, 6, 40).bytes())) + " " +
                              shell_quoted(dir.write("down.mod", looping_song("down", 4, 6, -40).bytes()));
    const Result r = run("env SBSIM_AUDIO=null SBSIM_CAPTURE=" + shell_quoted(dir.file("capture.wav")) + " timeout 20 " +
                             modplay() + " " + songs,
                         dir);
    ASSERT_EQ(r.status, 0) << r.err;
    const Wav capture = read_wav(dir.file("capture.wav"));
    std::string levels;  // one letter per change of sign: u above silence, d below
    for (uint8_t byte : capture.bytes) {
        const char level = byte > 128 ? 'u' : byte < 128 ? 'd' : 0;
        if (level && (levels.empty() || levels.back() != level)) levels += level;
    }
    EXPECT_EQ(levels, "ud");
}

}  // namespace
