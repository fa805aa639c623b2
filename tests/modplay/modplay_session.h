// Running modplay as its users do: a shell command with its output and
// status, and a private tmux server whose pane is the terminal.
#pragma once

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "scratch_dir.h"

struct Result {
    int status = -1;  // the exit status, or 128 + the signal that ended it
    std::string out, err;
};

inline std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline std::string shell_quoted(const std::string& text) { return "'" + text + "'"; }

inline bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Every file a test's command writes stops at 1 GiB (the shell's 512-byte
// blocks), so a song that never ends cannot fill the disk.
inline const char* const file_size_limit = "ulimit -f 2097152; ";

// Runs a shell command with standard output and error kept apart.
inline Result run(const std::string& command, const ScratchDir& dir) {
    const std::string out = dir.file("out"), err = dir.file("err");
    const int raw = std::system((file_size_limit + command + " >" + shell_quoted(out) + " 2>" + shell_quoted(err) +
                                 " </dev/null")
                                    .c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : 128, read_file(out), read_file(err)};
}

inline std::string modplay() { return shell_quoted(SB_MODPLAY_PATH); }

// The frames a render of a song of `told` frames writes: whole blocks, up to
// and with the one in which its last frame falls.
inline long rendered_frames(long told) { return (told - 1) / 24 * 24 + 24; }

// The song's length that `modplay --info` tells, in frames, from its line
// "Time: M:SS.mmm (N frames at R Hz)"; -1 without one.
inline long told_frames(const std::string& info_out) {
    const std::size_t at = info_out.find("\nTime:");
    if (at == std::string::npos) return -1;
    const std::size_t open = info_out.find('(', at);
    long frames = -1;
    if (open == std::string::npos || std::sscanf(info_out.c_str() + open, "(%ld frames at", &frames) != 1) return -1;
    return frames;
}

// A script file in `dir` of the given lines, its files bounded as run()'s
// are (a script run on a tmux pane has no run() around it).
inline std::string write_script(const ScratchDir& dir, const std::string& text) {
    const std::string script = dir.file("run.sh");
    std::ofstream(script) << file_size_limit << "\n" << text;
    return script;
}

inline bool have_tmux() { return std::system("command -v tmux >/dev/null 2>&1") == 0; }

// A private tmux server with one pane of 100 x 30 running `script`.  When
// the server cannot start (no pseudo-terminals, for instance), started() is
// false and start_error() holds what tmux said.
class Tmux {
public:
    explicit Tmux(const std::string& script) : socket_("sbdisplay-" + std::to_string(getpid())) {
        int status = 0;
        start_error_ = output("-f /dev/null new-session -d -x 100 -y 30 " + shell_quoted("sh " + script) + " 2>&1", &status);
        started_ = status == 0;
        if (started_) start_error_.clear();
        else if (start_error_.empty()) start_error_ = "tmux new-session failed with no message";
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

    bool started() const { return started_; }
    const std::string& start_error() const { return start_error_; }

    std::string pane() { return output("capture-pane -p 2>/dev/null"); }
    std::string coloured_pane() { return output("capture-pane -p -e 2>/dev/null"); }
    std::string query(const std::string& format) { return output("display-message -p " + shell_quoted(format) + " 2>/dev/null"); }
    void keys(const std::string& keys) { command("send-keys " + keys); }

    // Waits up to `seconds` for the pane to satisfy `test`.
    bool wait_for(const std::function<bool(const std::string&)>& test, double seconds = 15) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < until) {
            if (test(pane())) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

private:
    std::string base() const { return "tmux -L " + socket_ + " "; }
    void command(const std::string& arguments) { std::system((base() + arguments + " >/dev/null 2>&1").c_str()); }
    std::string output(const std::string& arguments, int* status = nullptr) {
        std::string text;
        FILE* p = popen((base() + arguments).c_str(), "r");
        if (!p) return text;
        char buffer[4096];
        std::size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, p)) > 0) text.append(buffer, got);
        const int raw = pclose(p);
        if (status) *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128;
        return text;
    }
    std::string socket_;
    bool started_ = false;
    std::string start_error_;
};

// Stops a test at once where tmux is missing or cannot start, with its words.
#define SB_START_TMUX(tmux, script)                                            \
    if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";                \
    Tmux tmux(script);                                                         \
    ASSERT_TRUE(tmux.started()) << "tmux cannot start: " << tmux.start_error()

inline std::string line_of(const std::string& pane, int row) {
    std::istringstream lines(pane);
    std::string line;
    for (int i = 0; i <= row && std::getline(lines, line); ++i) {
    }
    return line;
}
