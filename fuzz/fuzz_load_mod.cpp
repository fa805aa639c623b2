// sb_load_mod_file on arbitrary bytes.  A refusal gives one of the loader's
// messages; a load gives a record that keeps the loader's promises, which
// gives its length from its rows in both rules, then plays for a few
// thousand blocks through the renderer (stereo or mono, at a rate picked
// from the input, with switches of the rules, moves to order entries,
// pauses and restarts at blocks the input picks), with the information
// display in the middle when the library has one.  The accumulators must
// stay within what the channels can add, and the display must write
// character bytes of the text screen only.  Built with FUZZ_LOADER_ONLY=1 it
// stops after the loader's checks, which it runs again on the input read
// from a pipe: many more inputs a second for the loader alone.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "platform.h"

// Present once the display is part of the library; until then the weak
// reference stays null and the display round is skipped.
extern "C" void sb_mod_show_info(void) __attribute__((weak));

#ifndef FUZZ_LOADER_ONLY
#define FUZZ_LOADER_ONLY 0
#endif

namespace {

const char* const messages[] = {
    "Out of memory!", "File not found!", "Bad .MOD file!",
    "Could not lock appropriate memory (sb_mod_file)",
    "Could not lock appropriate memory (mod->instrument)",
    "Could not lock appropriate memory (mod->patternBuffer)",
    "Could not lock appropriate memory (mod->instrument.sample)",
    nullptr,
};

constexpr int blocks_to_render = 3000;
constexpr int32_t silence = 128;
// One channel adds at most 64 * 128 >> 7 = 64 either way at the default
// attenuation, 64 * 128 with no shift at all; all eight on one accumulator
// in mono.
int32_t reach = 8 * 64;

int patterns_of(const sb_mod_file* mod)
{
    int highest = 0;
    for (int i = 0; i < 128; ++i)
        if (mod->order[i] > highest) highest = mod->order[i];
    return highest + 1;
}

void check_record(const sb_mod_file* mod)
{
    FUZZ_CHECK(mod->numInstruments == 15 || mod->numInstruments == 31);
    FUZZ_CHECK(mod->numChannels == 4 || mod->numChannels == 6 || mod->numChannels == 8);
    FUZZ_CHECK(mod->songLength <= 128);
    FUZZ_CHECK(sbsim::is_locked(mod, sizeof *mod));
    FUZZ_CHECK(sbsim::is_locked(mod->instrument, mod->numInstruments * sizeof *mod->instrument));
    for (int i = 0; i < mod->numInstruments; ++i) {
        const sb_mod_instrument& in = mod->instrument[i];
        FUZZ_CHECK(in.name[21] == 0);
        FUZZ_CHECK(in.fineTune >= -8 && in.fineTune <= 7);
        FUZZ_CHECK(in.volume <= 64);
        FUZZ_CHECK(in.loopStart + in.loopLength <= in.length);
        FUZZ_CHECK(in.sample != nullptr);
        FUZZ_CHECK(in.length == 0 || sbsim::is_locked(in.sample, in.length));
        volatile int sum = 0;
        for (int b = 0; b < in.length; ++b) sum = sum + in.sample[b];
    }
    size_t bytes = static_cast<size_t>(patterns_of(mod)) * mod->numChannels * 256;
    FUZZ_CHECK(sbsim::is_locked(mod->patternBuffer, bytes));
    for (size_t c = 0; c < bytes; c += 4) {
        const uint8_t* cell = mod->patternBuffer + c;
        int note = ((cell[1] & 0x0F) << 8) | cell[2];
        FUZZ_CHECK(cell[0] <= mod->numInstruments);
        FUZZ_CHECK(note == 0xFFF || (note % 8 == 0 && note >= 8 && note <= 288));
    }
}

// The record against the file's own bytes, read by the layout of the
// format: a second reading, independent of the loader's.
struct FileBytes {
    const uint8_t* data;
    size_t size;
    uint8_t at(size_t i) const { return i < size ? data[i] : 0; }
    unsigned word(size_t i) const { return ((at(i) << 8 | at(i + 1)) << 1) & 0xFFFF; }
};

int note_code_by_search(int period)
{
    static const int periods[36] = {856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453,
                                    428, 404, 381, 360, 339, 320, 302, 285, 269, 254, 240, 226,
                                    214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120, 113};
    for (int k = 1; k <= 36; ++k)
        if (period > periods[k - 1] - 2 && period < periods[k - 1] + 2) return 8 * k;
    return 0xFFF;
}

// The search once for each of the 4096 periods a cell can hold: the cells
// of a large module are many, and each compare costs a coverage call.
int note_code_of(int period)
{
    static const std::vector<int> codes = [] {
        std::vector<int> table(4096);
        for (int p = 0; p < 4096; ++p) table[size_t(p)] = note_code_by_search(p);
        return table;
    }();
    return codes[size_t(period)];
}

void check_against_file(const sb_mod_file* mod, const FileBytes& file)
{
    const int n = mod->numInstruments;
    FUZZ_CHECK(memcmp(mod->name, file.data, size_t(20 < file.size ? 20 : file.size)) == 0);
    for (int i = 0; i < 4; ++i) FUZZ_CHECK(uint8_t(mod->id[i]) == file.at(1080 + size_t(i)));
    for (int i = 0; i < n; ++i) {
        const sb_mod_instrument& in = mod->instrument[i];
        size_t h = 20 + 30 * size_t(i);
        FUZZ_CHECK(memcmp(in.name, file.data + h, 21) == 0);
        unsigned length = file.word(h + 22);
        int fine = file.at(h + 24) & 0x0F;
        unsigned volume = file.at(h + 25);
        unsigned start = file.word(h + 26), loop = file.word(h + 28);
        if (loop == 2) loop = 0;
        if (start + loop > length) {
            if (loop <= length) {
                start = length - loop;
            } else {
                loop = length;
                start = 0;
            }
        }
        FUZZ_CHECK(in.length == length);
        FUZZ_CHECK(in.fineTune == (fine < 8 ? fine : fine - 16));
        FUZZ_CHECK(in.volume == (volume > 64 ? 64 : volume));
        FUZZ_CHECK(in.loopStart == start && in.loopLength == loop);
    }
    for (size_t i = 0; i < SB_MOD_HEADER_BYTES; ++i) FUZZ_CHECK(mod->fileHeader[i] == file.at(i));
    FUZZ_CHECK(mod->fileLength == static_cast<int32_t>(file.size));
    // a module looks real, or the check says why not
    const int real = sb_mod_check(mod);
    FUZZ_CHECK(real == 1 || (real == 0 && sb_mod_check_error[0] != 0 &&
                             memchr(sb_mod_check_error, 0, sizeof sb_mod_check_error) != nullptr));
    size_t song = 20 + 30 * size_t(n);
    // a single header byte at the end of the file reads as 255
    FUZZ_CHECK(mod->songLength == file.at(song));
    FUZZ_CHECK(mod->restartByte == (song + 1 < file.size ? file.at(song + 1) : 255));
    for (int i = 0; i < 128; ++i) FUZZ_CHECK(mod->order[i] == file.at(song + 2 + size_t(i)));

    size_t cells = size_t(patterns_of(mod)) * size_t(mod->numChannels) * 64;
    size_t from = n == 31 ? 1084 : 600;
    for (size_t c = 0; c < cells; ++c) {
        uint8_t raw[4];  // zeros where the file has ended
        for (int b = 0; b < 4; ++b) raw[b] = file.at(from + 4 * c + size_t(b));
        int sample = (raw[0] & 0xF0) | (raw[2] >> 4);
        int note = note_code_of((raw[0] & 0x0F) << 8 | raw[1]);
        const uint8_t* cell = mod->patternBuffer + 4 * c;
        FUZZ_CHECK(cell[0] == (sample > n ? 0 : sample));
        FUZZ_CHECK(cell[1] == (((raw[2] & 0x0F) << 4) | (note >> 8)));
        FUZZ_CHECK(cell[2] == (note & 0xFF));
        FUZZ_CHECK(cell[3] == raw[3]);
    }
    size_t at = from + cells * 4;
    for (int i = 0; i < n; ++i) {
        const sb_mod_instrument& in = mod->instrument[i];
        for (unsigned b = 0; b < in.length; ++b) FUZZ_CHECK(uint8_t(in.sample[b]) == file.at(at + b));
        at += in.length;
    }
    // A file missing more than a sixteenth of the sample data its headers
    // give is cut short; read as 15 instruments, a cell of the header's
    // first pattern that names an instrument above 15 is no such module.
    size_t samples = 0;
    for (int i = 0; i < n; ++i) {
        const size_t length = 20 + 30 * size_t(i) + 22;
        samples += size_t(file.at(length) << 8 | file.at(length + 1)) * 2;
    }
    if (file.size < from + cells * 4 + samples && from + cells * 4 + samples - file.size > samples / 16)
        FUZZ_CHECK(real == 0);
    for (size_t c = 600; n == 15 && c + 4 <= 1084 && c + 4 <= file.size; c += 4)
        if ((file.at(c) & 0xF0) != 0) FUZZ_CHECK(real == 0);  // the sample number's high bits
}

void check_accumulators(bool stereo)
{
    int first = stereo ? 48 : 0, count = stereo ? 48 : 24;
    for (int i = first; i < first + count; ++i)
        FUZZ_CHECK(sb_mixing_buffer[i] >= silence - reach && sb_mixing_buffer[i] <= silence + reach);
}

void render(bool stereo)
{
    for (int i = 0; i < 96; ++i) sb_mixing_buffer[i] = silence;
    if (stereo)
        sb_mod_parse_file();
    else
        sb_mod_parse_file_mono();
    check_accumulators(stereo);
}

// One round of the display: a key waits, so it returns after its first
// figure.  Only the character bytes of the 80 x 25 screen may change.
void show_once()
{
    uint8_t* memory = sbsim::conventional_memory();
    uint8_t* screen = memory + sbsim::text_screen;
    const size_t cells = sbsim::text_columns * sbsim::text_rows;
    std::vector<uint8_t> before(screen - 4096, screen + 2 * cells + 4096);
    sbsim::push_key(' ');
    sb_mod_show_info();
    FUZZ_CHECK(kbhit());
    getch();
    for (size_t i = 0; i < 4096; ++i) {
        FUZZ_CHECK(screen[-4096 + static_cast<long>(i)] == before[i]);
        FUZZ_CHECK(screen[2 * cells + i] == before[4096 + 2 * cells + i]);
    }
    for (size_t i = 1; i < 2 * cells; i += 2) FUZZ_CHECK(screen[i] == before[4096 + i]);
}

// A sequence of choices drawn from the input's bytes, the same for the same
// input.
class Events {
public:
    Events(const uint8_t* data, size_t size)
    {
        for (size_t i = 0; i < size; ++i) state_ = (state_ ^ data[i]) * 0x100000001B3ull;
        state_ |= 1;
    }
    // true once in about `one_in` calls
    bool now(uint32_t one_in) { return below(one_in) == 0; }
    int below(int n) { return n > 0 ? static_cast<int>(next() % static_cast<uint32_t>(n)) : 0; }

private:
    uint32_t next()
    {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 7;
        state_ ^= state_ << 17;
        return static_cast<uint32_t>(state_ >> 32);
    }
    uint64_t state_ = 0xCBF29CE484222325ull;
};

void play(sb_mod_file* mod, const uint8_t* data, size_t size)
{
    static const int rates[] = {5000, 8000, 11025, 22050, 22727, 45454};
    uint8_t pick = size ? data[size - 1] : 0;
    bool stereo = pick & 1;
    sb_sample_frequency = rates[(pick >> 1) % 6];

    // The attenuation is the application's to write, unchecked: any value
    // must render without undefined shifts.
    static const int32_t attenuations[] = {7, 7, 7, 7, 0, 1, 31, 32, -1, 1000, INT32_MIN, INT32_MAX};
    uint8_t pick2 = size > 1 ? data[size - 2] : 0;
    // The song's length from its rows is found for every module in both
    // rules, and grows with the rounds (or stays, for a song that ends; 0 for
    // one that F00 stops on its first row in the tracker rules).
    for (int32_t rules : {SB_MOD_LIBRARY_RULES, SB_MOD_TRACKER_RULES}) {
        sb_mod_rules = rules;
        const int64_t once = sb_mod_song_frames(mod, sb_sample_frequency, 0);
        FUZZ_CHECK(once >= 0 && sb_mod_song_frames(mod, sb_sample_frequency, 1 + pick2 % 64) >= once);
    }
    // The rules it starts in; it switches while playing at random blocks.
    uint8_t pick3 = size > 2 ? data[size - 3] : 0;
    sb_mod_rules = pick3 & 1 ? SB_MOD_TRACKER_RULES : SB_MOD_LIBRARY_RULES;

    FUZZ_CHECK(sb_digi_initialize() == 0);
    sb_mod_initialize_player();
    sb_mod_volume = attenuations[pick2 % 12];
    reach = sb_mod_volume == 7 ? 8 * 64 : 8 * 64 * 128;
    sb_mod_play(mod);
    // What the application does between blocks, at blocks the input picks:
    // a switch of the rules, a move to an order entry (some outside the
    // song), a pause and a resume, a restart.
    Events events(data, size);
    bool shown = false;
    for (int b = 0; b < blocks_to_render && sb_mod_active; ++b) {
        render(stereo);
        if (events.now(64)) sb_mod_rules ^= SB_MOD_TRACKER_RULES;
        if (events.now(128)) FUZZ_CHECK(sb_mod_set_order(events.below(mod->songLength + 2) - 1) <= 1);
        if (events.now(64)) {
            sb_mod_pause();
            sb_mod_resume();
        }
        if (events.now(1024)) sb_mod_play(mod);
        if (b == blocks_to_render / 2 && sb_mod_show_info) {
            show_once();
            shown = true;
        }
    }
    if (!shown && sb_mod_show_info) show_once();  // the song ended early
    sb_mod_pause();
    sb_mod_rules = SB_MOD_LIBRARY_RULES;
    sb_free_mod_file(mod);
    free(sb_mixing_buffer);
    sb_mixing_buffer = sb_left_buffer = sb_right_buffer = nullptr;
}

// The same bytes through a pipe, which the loader copies to a temporary
// file first, load as the same module.
void check_through_pipe(const uint8_t* data, size_t size)
{
    const char* path = fuzz::input_pipe(data, size);
    if (path == nullptr) return;
    sb_mod_file* mod = sb_load_mod_file(path);
    FUZZ_CHECK(mod != nullptr);
    check_record(mod);
    check_against_file(mod, FileBytes{data, size});
    sb_free_mod_file(mod);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::quiet_machine();
    const char* path = fuzz::input_file(data, size);
    memset(sb_mod_error, 0, sizeof sb_mod_error);

    sb_mod_file* mod = sb_load_mod_file(path);
    if (mod == nullptr) {
        FUZZ_CHECK(fuzz::is_one_of(sb_mod_error, sizeof sb_mod_error, messages));
        return 0;
    }
    check_record(mod);
    check_against_file(mod, FileBytes{data, size});
    if (FUZZ_LOADER_ONLY) {
        sb_free_mod_file(mod);
        check_through_pipe(data, size);
    } else {
        play(mod, data, size);
    }
    return 0;
}
