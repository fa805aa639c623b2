/*
 * Writes the song's time line and the instrument table to a stream the caller gives. The time
 * rests on song_frames, which has the library count frames from the song flow and uses -1 for a
 * song without end; print_song_time turns that count into text. The module is only read.
 */
#include "instruments_and_time.h"

#include <string>

namespace modplay {

namespace {

// Names are free text in the file: bytes that no terminal shows become dots.
std::string printable(const char* text) {
    std::string shown;
    // The text must end in a 0 byte, where the walk stops. One byte gives one character, so the
    // name column keeps its width.
    for (const char* c = text; *c; ++c) shown += (*c >= 0x20 && *c < 0x7F) ? *c : '.';
    return shown;
}

// A loop length of 0 or 1 byte plays no loop.
bool loops(const sb_mod_instrument& instrument) { return instrument.loopLength > 1; }

std::string minutes_seconds_millis(int64_t frames, int rate) {
    // Adding half the rate rounds to the nearest millisecond: 100 frames at 22050 Hz are 4.54 ms,
    // and 111025 / 22050 gives 5.
    const int64_t millis = (frames * 1000 + rate / 2) / rate;
    char text[48];
    std::snprintf(text, sizeof text, "%lld:%02lld.%03lld", static_cast<long long>(millis / 60000),
                  static_cast<long long>(millis / 1000 % 60), static_cast<long long>(millis % 1000));
    return text;
}

}  // namespace

namespace {

bool comes_back(const sb_mod_file* mod, int rate) {
    // A further round adds frames only where the song returns to an earlier place; one that ends
    // gives the same count for both.
    return sb_mod_song_frames(mod, rate, 1) != sb_mod_song_frames(mod, rate, 0);
}

}  // namespace

int64_t song_frames(const sb_mod_file* mod, int rate, int further_rounds) {
    if (further_rounds < 0) return -1;
    // A song that ends by itself is started again for each further round.
    if (comes_back(mod, rate)) return sb_mod_song_frames(mod, rate, further_rounds);
    // Two further rounds of a 1000-frame song give 3000 frames.
    return sb_mod_song_frames(mod, rate, 0) * (further_rounds + 1);
}

void print_song_time(const sb_mod_file* mod, int rate, int further_rounds, std::FILE* out) {
    const int64_t frames = song_frames(mod, rate, further_rounds);
    if (frames < 0) {
        // The count is -1 for both kinds of song, so the wording needs its own test.
        std::fprintf(out, "Time:        for ever (it %s, and goes round until a key)\n",
                     comes_back(mod, rate) ? "comes back on itself" : "ends and starts again");
        return;
    }
    std::fprintf(out, "Time:        %s (%lld frames at %d Hz)\n", minutes_seconds_millis(frames, rate).c_str(),
                 static_cast<long long>(frames), rate);
}

void print_instruments(const sb_mod_file* mod, std::FILE* out) {
    std::fprintf(out, " #  %-22s %6s %10s %11s %6s\n", "Name", "Length", "Loop start", "Loop length", "Volume");
    for (int i = 0; i < mod->numInstruments; ++i) {
        const sb_mod_instrument& instrument = mod->instrument[i];
        const std::string start = loops(instrument) ? std::to_string(instrument.loopStart) : "-";
        const std::string length = loops(instrument) ? std::to_string(instrument.loopLength) : "-";
        std::fprintf(out, "%2d  %-22s %6u %10s %11s %6u\n", i + 1, printable(instrument.name).c_str(),
                     static_cast<unsigned>(instrument.length), start.c_str(), length.c_str(),
                     static_cast<unsigned>(instrument.volume));
    }
}

}  // namespace modplay
