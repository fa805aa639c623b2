// The README's commands for running one test, run as written from the top
// of the tree: each must find tests, not pass on none; and the file that
// the README sends ex9 to is where it says.
#include <gtest/gtest.h>

#include <sstream>

#include "modplay_session.h"

namespace {

// The indented command lines of the README's section `title`.
std::vector<std::string> commands_of(const std::string& title) {
    std::istringstream readme(read_file(SB_SOURCE_DIR "/README.md"));
    std::vector<std::string> commands;
    bool inside = false;
    for (std::string line; std::getline(readme, line);) {
        if (line.rfind("## ", 0) == 0) inside = line == "## " + title;
        else if (inside && line.rfind("    ", 0) == 0) commands.push_back(line.substr(4));
    }
    return commands;
}

// The command without its trailing comment.
std::string without_comment(const std::string& command) {
    const std::size_t hash = command.find("  #");
    std::string text = command.substr(0, hash);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

void replace_once(std::string& text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    if (at != std::string::npos) text.replace(at, from.size(), to);
}

TEST(ReadmeExamples, RunningOneTestFindsTests) {
    const std::vector<std::string> commands = commands_of("Running one test");
    ASSERT_FALSE(commands.empty()) << "no commands under \"Running one test\"";
    ScratchDir dir;
    int tried = 0;
    for (const std::string& line : commands) {
        std::string command = without_comment(line);
        if (command == "make build") continue;  // the build is there already
        // Each case is listed, not run: what counts is what the filter finds.
        const bool with_ctest = contains(command, "ctest ");
        if (with_ctest) replace_once(command, "ctest ", "ctest -N ");
        else if (contains(command, "--gtest_filter")) command += " --gtest_list_tests";
        const std::string top = SB_SOURCE_DIR;
        const std::string build = SB_BUILD_DIR;
        // The README's build folder is ./build; this tree's may be another.
        replace_once(command, "cd build", "cd " + shell_quoted(build));
        replace_once(command, "./build/", shell_quoted(build) + "/");
        const Result r = run("cd " + shell_quoted(top) + " && " + command, dir);
        EXPECT_EQ(r.status, 0) << line << ": " << r.err;
        if (with_ctest) {
            EXPECT_TRUE(contains(r.out, "Total Tests: ") && !contains(r.out, "Total Tests: 0")) << line << ":\n" << r.out;
        } else {
            EXPECT_TRUE(contains(r.out, "\n  ")) << line << ": lists no test:\n" << r.out;
        }
        ++tried;
    }
    EXPECT_EQ(tried, 2) << "one ctest and one gtest_filter example";
}

TEST(ReadmeExamples, Ex9FindsItsWavWhereTheReadmeSays) {
    const std::string readme = read_file(SB_SOURCE_DIR "/README.md");
    ASSERT_TRUE(contains(readme, "cd build/demo && ../examples/ex9")) << "the README no longer says where test.wav is";
    ScratchDir dir;
    const Result r = run("cd " + shell_quoted(SB_BUILD_DIR "/demo") + " && timeout 10 ../examples/ex9", dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "press a key")) << r.out;
}

}  // namespace
