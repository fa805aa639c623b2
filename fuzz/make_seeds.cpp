// Writes the fuzzers' seed corpora from the fixtures the reliability tests
// use: make_seeds DIR makes DIR/raw, DIR/wav, DIR/voc, DIR/mod, DIR/detect.
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "../tests/support/sound_files.h"

using namespace soundfiles;

namespace {

std::string root;
int written = 0;

// A file that cannot be opened is reported and left out of `written`; the remaining seeds are
// still made.
void seed(const std::string& kind, const std::string& name, const Bytes& bytes)
{
    std::string dir = root + "/" + kind;
    // An existing directory is no obstacle, so the result is not looked at; if the directory is
    // really absent, fopen reports it.
    mkdir(dir.c_str(), 0755);
    std::string path = dir + "/" + name;
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) {
        perror(path.c_str());
        return;
    }
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
    ++written;
}

void samples()
{
    seed("raw", "ramp", ramp(300));
    seed("raw", "one", Bytes{0x80});

    seed("wav", "canonical", Wav{}.bytes());
    Wav w18;
    w18.format_size = 18;
    seed("wav", "format18", w18.bytes());
    Wav big;
    big.format_size = 300;
    seed("wav", "format300", big.bytes());
    Wav promise;
    promise.data_size = 100000;
    seed("wav", "promises_more", promise.bytes());
    Wav stereo16;
    stereo16.channels = 2;
    stereo16.bits = 16;
    seed("wav", "stereo16", stereo16.bytes());

    seed("voc", "one_block", Voc{}.bytes());
    Voc several;
    several.first_block = 32;
    // Walks through the VOC block types: text (5), silence (3), sound (1) with its continuation
    // (2), then a repeat start (6) and end (7) around another continuation. The extended block (8)
    // has to stand directly before the sound block whose format it sets.
    several.blocks = {VocBlock{5, Bytes{'h', 'i', 0}}, VocBlock{3, Bytes{0x10, 0x00, 0xA5}},
                      VocBlock{1, ramp(40)}, VocBlock{2, ramp(20, 7)},
                      VocBlock{6, Bytes{2, 0}}, VocBlock{7, {}}, VocBlock{2, ramp(10)},
                      VocBlock{8, Bytes{0xA5, 0x00, 0x00, 0x01}}, VocBlock{1, ramp(30, 3)}};
    seed("voc", "several", several.bytes());
    Voc packed;
    packed.blocks = {VocBlock{1, ramp(20), 1}};
    seed("voc", "packed", packed.bytes());
    Voc open_end;
    open_end.terminator = false;
    seed("voc", "no_terminator", open_end.bytes());
}

void modules()
{
    // Channel count and signature must agree, because a pattern takes channels * 256 bytes: 1024
    // for four, 1536 for six, 2048 for eight.
    seed("mod", "busy_mk", busy_mod(4, "M.K.").bytes());
    seed("mod", "busy_6chn", busy_mod(6, "6CHN").bytes());
    seed("mod", "busy_8chn", busy_mod(8, "8CHN").bytes());
    seed("mod", "busy_flt4", busy_mod(4, "FLT4").bytes());
    Mod old = busy_mod(4);
    old.instruments = 15;
    seed("mod", "fifteen", old.bytes());
    Mod empty;
    seed("mod", "empty", empty.bytes());
    // What sb_mod_check must refuse or accept: a signature the loader does
    // not know on named instruments, a 15-instrument module titled with
    // another format's mark, a module cut after its patterns.
    Mod unknown = busy_mod(4, "FEST");
    for (int i = 4; i <= 20; ++i) unknown.ins(i).name = "instrument " + std::to_string(i);
    seed("mod", "unknown_signature", unknown.bytes());
    Mod titled = old;
    // The MTM mark counts only with a byte from 0x10 to 0x1F after it. Here that byte is a space,
    // 0x20, so the title alone does not make this another format.
    titled.title = "MTM tune";
    seed("mod", "titled_mtm", titled.bytes());
    Mod cut_after_patterns = busy_mod(4);
    // The header's 1084 bytes and two four-channel patterns of 1024 each end at byte 3132, which
    // leaves no sample data.
    cut_after_patterns.truncate_at = 1084 + 2 * 1024;
    seed("mod", "cut_after_patterns", cut_after_patterns.bytes());
}

void detection()
{
    struct Row {
        const char* name;
        uint8_t card[4];
        const char* blaster;
    };
    const Row rows[] = {
        {"plain", {0, 0, 11, 0}, "A220 I5 D1"},
        {"lower", {0, 0, 11, 0}, "a220 i5 d1 h5 p330 t6"},
        {"last_a", {1, 0, 8, 2}, "A220 I5 D3 A240"},
        {"line10", {0, 4, 7, 0}, "A220 I10 D1"},
        {"probe", {3, 1, 2, 0x81}, ""},
        {"no_card", {0x80, 0, 0, 0}, "A220 I5 D1"},
        {"wrong_line", {0, 1, 0, 0}, "A220 I5 D1"},
    };
    for (const Row& r : rows) {
        // A seed is the four card bytes followed by the text without a terminator, so an empty
        // text gives a seed of exactly four bytes.
        Bytes b(r.card, r.card + 4);
        for (const char* p = r.blaster; *p; ++p) b.push_back(uint8_t(*p));
        seed("detect", r.name, b);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: make_seeds DIR\n");
        return 2;
    }
    root = argv[1];
    // Comes before any seed, since mkdir makes one level only and seed() adds just the directory
    // below this one.
    mkdir(root.c_str(), 0755);
    samples();
    modules();
    detection();
    printf("%d seeds in %s\n", written, root.c_str());
    return 0;
}
