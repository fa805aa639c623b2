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

#include "../mod/mod_fixture.h"
#include "sb.h"
#include "scratch_dir.h"

namespace {

struct Result {
    int status = -1;
    std::string out, err;
};

std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string quoted(const std::string& text) { return "'" + text + "'"; }

// Runs a shell command with standard output and error kept apart.
Result run(const std::string& command, const ScratchDir& dir) {
    const std::string out = dir.file("out"), err = dir.file("err");
    const int raw = std::system((command + " >" + quoted(out) + " 2>" + quoted(err) + " </dev/null").c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : 128, read_file(out), read_file(err)};
}

std::string modplay() { return quoted(SB_MODPLAY_PATH); }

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
        {"--info " + quoted(good), 0,
         "Title:       info test\nSignature:   6CHN\nChannels:    6\nInstruments: 31\nSong length: 3\nPatterns:    3\n",
         ""},
        {"--info " + quoted(missing), 1, "", "modplay: " + missing + ": File not found!"},
        {"--render " + quoted(dir.path() + "/x.wav") + " " + quoted(broken), 1, "",
         "modplay: " + broken + ": Bad .MOD file!"},
        {quoted(missing), 1, "", "modplay: " + missing + ": File not found!"},
        {"--rate fast " + quoted(good), 1, "", "--rate"},
        {"--time -3 " + quoted(good), 1, "", "--time"},
        {"--render", 1, "", "--render needs a value"},
        {"--loud " + quoted(good), 1, "", "unknown option --loud"},
        {"", 1, "", "no module given"},
    };
    for (const Case& c : cases) {
        const Result r = run(modplay() + " " + c.arguments, dir);
        EXPECT_EQ(r.status, c.status) << c.arguments << ": " << r.err;
        EXPECT_NE(r.out.find(c.out), std::string::npos) << c.arguments << ": out was \"" << r.out << "\"";
        EXPECT_NE(r.err.find(c.err), std::string::npos) << c.arguments << ": errors were \"" << r.err << "\"";
    }
}

TEST(ModplayCommandLine, WithoutATerminalItPlaysToTheEndAndExits) {
    ScratchDir dir;
    const std::string song = dir.write("short.mod", short_song());
    const Result r = run("timeout 20 " + modplay() + " " + quoted(song), dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
}

TEST(ModplayCommandLine, BadScreenSettingIsNamed) {
    ScratchDir dir;
    const Result r = run("env SBSIM_SCREEN=sideways " + modplay() + " --info " + quoted(SB_DEMO_MOD_PATH), dir);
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
        const Result r = run(std::string("env SBSIM_CARD=dsp=") + c.dsp + " SBSIM_CAPTURE=" + quoted(dir.file("capture.wav")) +
                                 " " + modplay() + " --render " + quoted(dir.file("render.wav")) + " --time 1 " +
                                 quoted(SB_DEMO_MOD_PATH),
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

// Where a render stops: at the player's own end (at the tick after the last
// row has played all its ticks), where the song comes back to a row it has
// played, or at --time; a pattern loop's repeats are no such return.  22050
// Hz asked is 21739 Hz played, and at 50 ticks a second a tick is 21739 /
// 50 = 434 frames and a row of speed 6 is 2604.  The
// block in which the stopping tick falls is left out; a tick due exactly at
// a block's end falls in that block (the renderer takes it after the
// block's 24 frames).
TEST(ModplayRender, StopsAtTheEndAtALoopOrAtTheTime) {
    constexpr long row_frames = 6 * 434;
    auto whole_blocks = [](long tick_frame) { return (tick_frame - 1) / 24 * 24; };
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
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        modtest::Module m;
        c.build(m);
        const std::string song = dir.write("song.mod", m.bytes());
        const Result r = run(modplay() + " --render " + quoted(dir.file("song.wav")) + " " + c.options + " " + quoted(song), dir);
        ASSERT_EQ(r.status, 0) << c.what << ": " << r.err;
        SF_INFO info{};
        SNDFILE* wav = sf_open(dir.file("song.wav").c_str(), SFM_READ, &info);
        ASSERT_NE(wav, nullptr) << c.what;
        sf_close(wav);
        EXPECT_EQ(info.frames, c.frames) << c.what;
    }
}

// ---- on a terminal, through tmux -------------------------------------------------

bool have_tmux() { return std::system("command -v tmux >/dev/null 2>&1") == 0; }

// A private tmux server with one pane of 100 x 30 running `script`.
class Tmux {
public:
    explicit Tmux(const std::string& script) : socket_("sbdisplay-" + std::to_string(getpid())) {
        command("-f /dev/null new-session -d -x 100 -y 30 " + quoted("sh " + script));
    }
    // The server leaves its socket behind: it goes too.
    ~Tmux() {
        command("kill-server");
        const char* dir = std::getenv("TMUX_TMPDIR");
        const std::string socket_dir = std::string(dir && *dir ? dir : "/tmp") + "/tmux-" + std::to_string(getuid());
        unlink((socket_dir + "/" + socket_).c_str());
    }
    Tmux(const Tmux&) = delete;
    Tmux& operator=(const Tmux&) = delete;

    std::string pane() { return output("capture-pane -p"); }
    std::string coloured_pane() { return output("capture-pane -p -e"); }
    std::string query(const std::string& format) { return output("display-message -p " + quoted(format)); }
    void keys(const std::string& keys) { command("send-keys " + keys); }

    // Waits up to `seconds` for the pane to satisfy `test`.
    bool wait_for(const std::function<bool(const std::string&)>& test, double seconds = 15) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < until) {
            if (test(pane())) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

private:
    std::string base() const { return "tmux -L " + socket_ + " "; }
    void command(const std::string& arguments) {
        std::system((base() + arguments + " >/dev/null 2>&1").c_str());
    }
    std::string output(const std::string& arguments) {
        std::string text;
        FILE* p = popen((base() + arguments + " 2>/dev/null").c_str(), "r");
        if (!p) return text;
        char buffer[4096];
        std::size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, p)) > 0) text.append(buffer, got);
        pclose(p);
        return text;
    }
    std::string socket_;
};

std::string line_of(const std::string& pane, int row) {
    std::istringstream lines(pane);
    std::string line;
    for (int i = 0; i <= row && std::getline(lines, line); ++i) {
    }
    return line;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string demo_title() {
    sb_mod_file* mod = sb_load_mod_file(SB_DEMO_MOD_PATH);
    if (!mod) return "?";
    std::string title(mod->name, strnlen(mod->name, 19));
    sb_free_mod_file(mod);
    return title;
}

TEST(ModplayOnATerminal, DisplayMovesPausesAndQuitsCleanly) {
    if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
    ScratchDir dir;
    const std::string d = dir.path();
    const std::string script = d + "/run.sh";
    {
        std::ofstream s(script);
        s << "stty -g > " << quoted(d + "/before") << "\n"
          << "env SBSIM_SCREEN=auto SBSIM_AUDIO=null " << modplay() << " " << quoted(SB_DEMO_MOD_PATH) << "\n"
          << "echo $? > " << quoted(d + "/status") << "\n"
          << "stty -g > " << quoted(d + "/after") << "\n"
          << "echo modplay-has-ended\n"
          << "sleep 60\n";
    }
    Tmux tmux(script);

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

TEST(ModplayOnATerminal, TheEndOfTheSongIsShownUntilAKey) {
    if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
    ScratchDir dir;
    const std::string d = dir.path();
    const std::string song = dir.write("short.mod", short_song());
    const std::string script = d + "/run.sh";
    {
        std::ofstream s(script);
        s << "env SBSIM_SCREEN=auto SBSIM_AUDIO=null " << modplay() << " " << quoted(song) << "\n"
          << "echo modplay-has-ended $?\n"
          << "sleep 60\n";
    }
    Tmux tmux(script);
    ASSERT_TRUE(tmux.wait_for([](const std::string& p) { return contains(p, "End of song: press a key"); }))
        << tmux.pane();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_FALSE(contains(tmux.pane(), "modplay-has-ended")) << "it did not wait for a key";
    tmux.keys("x");
    EXPECT_TRUE(tmux.wait_for([](const std::string& p) { return contains(p, "modplay-has-ended 0"); }, 10))
        << tmux.pane();
}

TEST(ModplayOnATerminal, RenderShowsAProgressBar) {
    if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
    ScratchDir dir;
    const std::string d = dir.path();
    const std::string script = d + "/run.sh";
    {
        std::ofstream s(script);
        s << "env SBSIM_AUDIO=null " << modplay() << " --render " << quoted(d + "/demo.wav") << " "
          << quoted(SB_DEMO_MOD_PATH) << "\n"
          << "echo status $?\n"
          << "rm -f " << quoted(d + "/demo.wav") << "\n"
          << "sleep 60\n";
    }
    Tmux tmux(script);
    ASSERT_TRUE(tmux.wait_for([](const std::string& p) { return contains(p, "status "); })) << tmux.pane();
    const std::string p = tmux.pane();
    EXPECT_TRUE(contains(p, "status 0")) << p;
    EXPECT_TRUE(contains(p, "[##############################] 100%")) << p;
    EXPECT_TRUE(contains(p, "end of song")) << p;
}

}  // namespace
