// Bad modplay arguments: each run must end with a nonzero status and a
// message that says what was wrong, and write nothing; a good --info run
// and a short render show that the program works at all.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "modplay_session.h"
#include "sound_files.h"

using namespace soundfiles;

namespace {

// Runs modplay as a child process and judges it from outside, by exit status, standard error and
// the files left behind. One test walks a table of argument lists, each paired with a part of the
// expected message. run_modplay turns a list into a shell command and hands back an Outcome. All
// rows share one scratch directory, one valid module and one output path, and the good runs at the
// end use that same module.
struct Outcome {
    int status = -1;
    // Filled by position in run_modplay, so swapping these two would still compile and send the
    // message checks to standard output.
    std::string output, errors;
};

Outcome run_modplay(const std::vector<std::string>& args, const ScratchDir& dir)
{
    // On a hang, timeout ends the run with status 124, which is nonzero too; the message check is
    // then what tells a refusal from a silent hang.
    std::string command = "timeout 60 " + modplay();
    for (const std::string& a : args) {
        command += ' ';
        // Quoting keeps an empty or blank-led argument as one word. Without it the row "--time",
        // "" would lose its value and the module's path would be taken for the time.
        command += shell_quoted(a);
    }
    const Result r = run(command, dir);
    return {r.status, r.out, r.err};
}

bool exists(const std::string& path)
{
    struct stat st;
    // True for a directory as well, and false for whatever reason stat fails.
    return stat(path.c_str(), &st) == 0;
}

TEST(ModplayArguments, BadArgumentsFailWithAMessage)
{
    ScratchDir dir;
    const std::string good = dir.write("good.mod", busy_mod().bytes());
    const std::string empty = dir.write("empty.mod", {});
    // Only a path: nothing creates this file or never.wav.
    const std::string missing = dir.file("missing.mod");
    const std::string wav = dir.file("never.wav");
    struct Row {
        std::vector<std::string> args;
        std::string message;  // a part of what stderr must say
    };
    // Many number rows are spellings that strtol or strtod would accept, wholly or up to a stray
    // character: " 22050", "+22050", "22050x", "nan", "1e3". 0x5622 is 22050 in hex, so that row
    // turns on the notation alone, and the row of twenty nines overflows 64 bits.
    const std::vector<Row> rows = {
        {{}, "no module given"},
        {{"--render", wav, good, good}, "--render needs one output per file"},
        {{"--loop", "some", good}, "--loop needs a whole number"},
        {{"--rate"}, "--rate needs a value"},
        {{"--rate", "abc", good}, "--rate needs a whole number"},
        {{"--rate", "0", good}, "--rate needs a whole number"},
        {{"--rate", "-5", good}, "--rate needs a whole number"},
        {{"--rate", "22050x", good}, "--rate needs a whole number"},
        {{"--rate", "99999999999999999999", good}, "--rate needs a whole number"},
        {{"--time", "0", good}, "--time needs a decimal number of seconds"},
        {{"--time", "-1", good}, "--time needs a decimal number of seconds"},
        {{"--time", "nan", good}, "--time needs a decimal number of seconds"},
        {{"--time", "inf", good}, "--time needs a decimal number of seconds"},
        {{"--time", "", good}, "--time needs a decimal number of seconds"},
        {{"--time", "1e-300", good}, "--time needs a decimal number of seconds"},
        {{"--time", "0.0004", good}, "--time needs a decimal number of seconds"},
        {{"--time", "0x10", good}, "--time needs a decimal number of seconds"},
        {{"--time", "1e3", good}, "--time needs a decimal number of seconds"},
        {{"--time", " 5", good}, "--time needs a decimal number of seconds"},
        {{"--time", "86401", good}, "--time needs a decimal number of seconds"},
        {{"--rate", " 22050", good}, "--rate needs a whole number"},
        {{"--rate", "+22050", good}, "--rate needs a whole number"},
        {{"--rate", "0x5622", good}, "--rate needs a whole number"},
        {{"--render"}, "--render needs a value"},
        {{"--frobnicate", good}, "unknown option --frobnicate"},
        {{"--info", "--render", wav, good}, "--info and --render do not go together"},
        {{missing}, "modplay: " + missing + ": No such file or directory"},
        {{"--info", missing}, "modplay: " + missing + ": No such file or directory"},
        {{"--render", wav, missing}, "modplay: " + missing + ": No such file or directory"},
        {{empty}, "modplay: " + empty + ": empty file"},
        {{dir.path()}, "modplay: " + dir.path() + ": Is a directory"},
        {{"--render", "/nonexistent-directory/out.wav", "--time", "1", good},
         "modplay: cannot write /nonexistent-directory/out.wav: No such file or directory"},
        {{"--render", dir.path() + "/", "--time", "1", missing}, "modplay: " + missing + ": No such file or directory"},
        {{"--info=yes", good}, "--info takes no value"},
        {{"-x", good}, "unknown option -x"},
        {{"-hx", good}, "unknown option -hx"},
        {{"--time=", good}, "--time needs a decimal number of seconds"},
        {{"-t"}, "-t needs a value"},
        {{"-l", good}, "--loop inf plays for ever without a terminal: give --time too"},
        {{"--", "--info", good}, "modplay: --info: No such file or directory"},
    };
    for (const Row& row : rows) {
        std::string what = "modplay";
        for (const std::string& a : row.args) what += " " + a;
        Outcome o = run_modplay(row.args, dir);
        // EXPECT, not ASSERT, so one failing row does not hide the rest.
        EXPECT_NE(o.status, 0) << what;
        EXPECT_NE(o.errors.find(row.message), std::string::npos) << what << ": said \"" << o.errors << "\"";
        // Nothing removes the file between rows, so once one row writes it all later rows fail
        // here too; the first failure names the culprit.
        EXPECT_FALSE(exists(wav)) << what << ": wrote " << wav;
    }

    Outcome info = run_modplay({"--info", good}, dir);
    EXPECT_EQ(info.status, 0) << info.errors;
    // Matches the label's exact spacing as well as the count.
    EXPECT_NE(info.output.find("Channels:    4"), std::string::npos) << info.output;
    const std::string rendered = dir.file("rendered.wav");
    Outcome render = run_modplay({"--render", rendered, "--time", "0.5", good}, dir);
    EXPECT_EQ(render.status, 0) << render.errors;
    // Checks only that a file appeared, not its length or sound.
    EXPECT_TRUE(exists(rendered));
}

}  // namespace
