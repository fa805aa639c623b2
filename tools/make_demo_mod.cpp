// Writes the demo's music, "sbdemo.mod": a 4-channel, 31-instrument module of
// our own, about a minute long, with synthesised instruments and most of the
// format's effects.  It is also a fixture for the tests.
//
//   make_demo_mod <output path>
//
// Channels: 0 lead, 1 bass, 2 chords, 3 drums.  Song: intro, theme, theme
// with slides and tremolo, a bridge that jumps over an unused order entry,
// a drum break with a pattern loop and a pattern delay, the theme again, and
// an outro that slows down, fades and ends on a pattern break.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr double pi = 3.14159265358979323846;
constexpr int rows = 64, channels = 4;

// The 36 periods of C-1 to B-3.
constexpr int note_periods[36] = {
    856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453,
    428, 404, 381, 360, 339, 320, 302, 285, 269, 254, 240, 226,
    214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120, 113,
};

struct Instrument {
    std::string name;
    int volume = 64;
    int loop_start = 0;  // bytes
    int loop_length = 0; // bytes; 0 = no loop
    std::vector<int8_t> data;
};

struct Cell {
    int sample = 0;
    int note = -1; // semitone 0..35 from C-1, -1 = none
    int effect = 0;
    int param = 0;
};

struct Pattern {
    Cell cell[rows][channels];
};

// "C-2", "F#1": semitone from C-1.
int semitone(const std::string& name)
{
    static const char* names[12] = {"C-", "C#", "D-", "D#", "E-", "F-",
                                    "F#", "G-", "G#", "A-", "A#", "B-"};
    for (int s = 0; s < 12; s++)
        if (name.compare(0, 2, names[s]) == 0) return s + 12 * (name[2] - '1');
    std::fprintf(stderr, "make_demo_mod: bad note %s\n", name.c_str());
    return 0;
}

// ---- instruments ---------------------------------------------------------------

int8_t clamp8(double v)
{
    long r = std::lround(v);
    return static_cast<int8_t>(r < -128 ? -128 : r > 127 ? 127 : r);
}

uint32_t noise_state = 0x2545F491u;
double noise()
{
    noise_state = noise_state * 1664525u + 1013904223u;
    return static_cast<double>(noise_state >> 8) / 8388608.0 - 1.0;
}

// One looping cycle; at C-2 (period 428) a 32-byte cycle sounds near 261 Hz.
Instrument cycle(const char* name, int volume, int length, double (*wave)(double))
{
    Instrument in{name, volume, 0, length, {}};
    for (int i = 0; i < length; i++) in.data.push_back(clamp8(wave(static_cast<double>(i) / length)));
    return in;
}

double pulse(double t) { return t < 0.25 ? 70.0 : -70.0 * 0.25 / 0.75 - 10.0; }
double soft_saw(double t)
{
    double v = 0;
    for (int h = 1; h <= 6; h++) v += std::sin(2 * pi * h * t) / h * (h % 2 ? 1.0 : 0.7);
    return 60.0 * v;
}
double organ(double t)
{
    return 70.0 * std::sin(2 * pi * t) + 30.0 * std::sin(4 * pi * t) + 18.0 * std::sin(6 * pi * t);
}

// Drums, made for playback at C-2 (about 8363 bytes per second).
constexpr double drum_rate = 8363.0;

Instrument kick()
{
    Instrument in{"kick", 64, 0, 0, {}};
    double phase = 0;
    for (int i = 0; i < 3000; i++) {
        double t = i / drum_rate;
        double f = 45.0 + 110.0 * std::exp(-t * 30.0);
        phase += 2 * pi * f / drum_rate;
        in.data.push_back(clamp8(120.0 * std::exp(-t * 9.0) * std::sin(phase)));
    }
    return in;
}

Instrument snare()
{
    Instrument in{"snare", 48, 0, 0, {}};
    for (int i = 0; i < 4096; i++) {
        double t = i / drum_rate;
        double body = std::sin(2 * pi * 185.0 * t) * std::exp(-t * 25.0);
        in.data.push_back(clamp8(110.0 * (0.6 * noise() * std::exp(-t * 11.0) + 0.5 * body)));
    }
    return in;
}

Instrument hat()
{
    Instrument in{"hat", 36, 0, 0, {}};
    double last = 0;
    for (int i = 0; i < 1600; i++) {
        double t = i / (2 * drum_rate);
        double n = noise();
        in.data.push_back(clamp8(90.0 * (n - last) * 0.5 * std::exp(-t * 35.0)));
        last = n;
    }
    return in;
}

// ---- song ----------------------------------------------------------------------

enum { LEAD = 1, BASS = 2, CHORD = 3, KICK = 4, SNARE = 5, HAT = 6 };
enum { CH_LEAD = 0, CH_BASS = 1, CH_CHORD = 2, CH_DRUMS = 3 };

void put(Pattern& p, int row, int ch, int sample, const char* note, int effect = 0, int param = 0)
{
    Cell& c = p.cell[row][ch];
    c.sample = sample;
    c.note = note ? semitone(note) : -1;
    c.effect = effect;
    c.param = param;
}

void fx(Pattern& p, int row, int ch, int effect, int param)
{
    p.cell[row][ch].effect = effect;
    p.cell[row][ch].param = param;
}

bool effect_free(const Pattern& p, int row, int ch)
{
    return p.cell[row][ch].effect == 0 && p.cell[row][ch].param == 0;
}

// The progression, one chord per 16 rows: C, Am, F, G.
struct Chord {
    const char* root;  // bass, octave 1
    const char* fifth;
    const char* pad;   // chord channel, octave 2
    int arpeggio;      // 0xy: semitones above the pad note
};
constexpr Chord progression[4] = {
    {"C-1", "G-1", "C-2", 0x47}, {"A-1", "E-1", "A-1", 0x37},
    {"F-1", "C-1", "F-1", 0x47}, {"G-1", "D-1", "G-1", 0x47},
};

void bass_line(Pattern& p)
{
    for (int bar = 0; bar < 4; bar++) {
        const Chord& c = progression[bar];
        int r = bar * 16;
        put(p, r + 0, CH_BASS, BASS, c.root);
        put(p, r + 3, CH_BASS, BASS, c.root, 0xC, 40);
        put(p, r + 6, CH_BASS, BASS, c.fifth);
        put(p, r + 8, CH_BASS, BASS, c.root);
        put(p, r + 10, CH_BASS, BASS, c.fifth, 0xC, 44);
        put(p, r + 12, CH_BASS, BASS, c.root);
        put(p, r + 14, CH_BASS, BASS, c.fifth);
    }
}

// Arpeggiated chords: the effect on every row, as trackers write it.
void arpeggio_chords(Pattern& p)
{
    for (int bar = 0; bar < 4; bar++) {
        const Chord& c = progression[bar];
        for (int r = 0; r < 16; r++) {
            if (r % 8 == 0)
                put(p, bar * 16 + r, CH_CHORD, CHORD, c.pad, 0x0, c.arpeggio);
            else
                fx(p, bar * 16 + r, CH_CHORD, 0x0, c.arpeggio);
        }
    }
}

// Sustained chords with a tremolo.
void tremolo_chords(Pattern& p)
{
    for (int bar = 0; bar < 4; bar++) {
        put(p, bar * 16, CH_CHORD, CHORD, progression[bar].pad, 0x7, 0x44);
        for (int r = 1; r < 16; r++) fx(p, bar * 16 + r, CH_CHORD, 0x7, 0);
    }
}

// Kick, snare, hats cut short; `fill` adds a retriggered hat roll at the end.
void drums(Pattern& p, bool snares, bool fill)
{
    for (int r = 0; r < rows; r++) {
        int beat = r % 16;
        if (beat == 0 || beat == 8 || (beat == 10 && r >= 32))
            put(p, r, CH_DRUMS, KICK, "C-2");
        else if (snares && (beat == 4 || beat == 12))
            put(p, r, CH_DRUMS, SNARE, "C-2");
        else if (beat % 2 == 0)
            put(p, r, CH_DRUMS, HAT, "C-3", 0xE, 0xC2);
    }
    if (fill) {
        put(p, 60, CH_DRUMS, HAT, "C-3", 0xE, 0x93);
        put(p, 62, CH_DRUMS, SNARE, "C-2", 0xE, 0x92);
    }
}

// The theme, one text per chord: a note or ".." per row.
const char* theme[4] = {
    "E-3 ... ... ... D-3 ... C-3 ... ... ... D-3 ... E-3 ... G-3 ...",
    "A-3 ... ... ... G-3 ... E-3 ... ... ... C-3 ... D-3 ... E-3 ...",
    "F-3 ... ... ... E-3 ... D-3 ... ... ... C-3 ... A-2 ... C-3 ...",
    "D-3 ... ... ... ... ... B-2 ... ... ... G-2 ... ... ... ... ...",
};

// Lead melody; held notes get a vibrato from their third row on.  With
// `slides`, every other note glides in by portamento to note, and the
// glide goes on with a volume slide.
void melody(Pattern& p, bool slides)
{
    int held = 0, count = 0;
    for (int bar = 0; bar < 4; bar++) {
        const char* text = theme[bar];
        for (int r = 0; r < 16; r++) {
            std::string token(text + r * 4, 3);
            int row = bar * 16 + r;
            if (token != "...") {
                count++;
                if (slides && count % 2 == 0 && row > 0) {
                    put(p, row, CH_LEAD, 0, token.c_str(), 0x3, 0x18);
                    fx(p, row + 1, CH_LEAD, 0x5, 0x01);
                } else {
                    put(p, row, CH_LEAD, LEAD, token.c_str());
                }
                held = 0;
            } else if (++held >= 2 && p.cell[row][CH_LEAD].effect == 0) {
                fx(p, row, CH_LEAD, 0x4, held == 2 ? 0x64 : 0);
            }
        }
    }
}

std::vector<Pattern> compose()
{
    std::vector<Pattern> song(7);

    // 0: intro, arpeggios and bass over kicks and hats; a riser on the lead.
    Pattern& intro = song[0];
    fx(intro, 0, CH_LEAD, 0xF, 0x06);
    fx(intro, 0, CH_DRUMS, 0xF, 0x7D);
    arpeggio_chords(intro);
    bass_line(intro);
    drums(intro, false, false);
    put(intro, 48, CH_LEAD, LEAD, "C-2", 0xC, 24);
    for (int r = 49; r < 56; r++) fx(intro, r, CH_LEAD, 0x1, 0x03);
    for (int r = 56; r < 62; r++) fx(intro, r, CH_LEAD, 0xE, 0x12);
    fx(intro, 62, CH_LEAD, 0xE, 0xA4);
    put(intro, 63, CH_LEAD, 0, nullptr, 0xC, 0);

    // 1: the theme, with vibrato.
    Pattern& theme_a = song[1];
    melody(theme_a, false);
    arpeggio_chords(theme_a);
    bass_line(theme_a);
    drums(theme_a, true, true);

    // 2: the theme with slides, tremolo chords, snares played from offsets.
    Pattern& theme_b = song[2];
    melody(theme_b, true);
    tremolo_chords(theme_b);
    bass_line(theme_b);
    drums(theme_b, true, false);
    for (int r = 4; r < rows; r += 16) fx(theme_b, r + 8, CH_DRUMS, 0x9, 0x04);

    // 3: bridge: pitch slides up and down, volume slides, fine slides, and
    // a jump over order entry 4 to entry 5.
    Pattern& bridge = song[3];
    bass_line(bridge);
    arpeggio_chords(bridge);
    drums(bridge, true, false);
    const char* bridge_notes[4] = {"A-2", "C-3", "F-2", "G-2"};
    for (int bar = 0; bar < 4; bar++) {
        int r = bar * 16;
        put(bridge, r, CH_LEAD, LEAD, bridge_notes[bar], 0xC, 48);
        fx(bridge, r + 2, CH_LEAD, 0x6, 0x61);
        for (int k = 3; k < 8; k++) fx(bridge, r + k, CH_LEAD, 0x6, 0x01);
        fx(bridge, r + 8, CH_LEAD, bar % 2 ? 0x1 : 0x2, 0x02);
        fx(bridge, r + 9, CH_LEAD, bar % 2 ? 0x1 : 0x2, 0x02);
        fx(bridge, r + 10, CH_LEAD, 0xA, 0x02);
        fx(bridge, r + 11, CH_LEAD, 0xA, 0x02);
        fx(bridge, r + 12, CH_LEAD, 0xA, 0x30);
        fx(bridge, r + 13, CH_LEAD, 0xE, bar % 2 ? 0x11 : 0x21);
        fx(bridge, r + 14, CH_LEAD, 0xE, 0xB4);
    }
    fx(bridge, 63, CH_LEAD, 0xB, 0x05);

    // 4: drum break: a two-bar loop played three times, a delayed snare,
    // and a held last row.
    Pattern& brk = song[4];
    bass_line(brk);
    tremolo_chords(brk);
    drums(brk, true, true);
    fx(brk, 48, CH_LEAD, 0xE, 0x60);
    fx(brk, 55, CH_LEAD, 0xE, 0x62);
    put(brk, 52, CH_DRUMS, SNARE, "C-2", 0xE, 0xD3);
    put(brk, 56, CH_LEAD, LEAD, "G-2", 0x0, 0x0C);
    fx(brk, 63, CH_LEAD, 0xE, 0xE1);

    // 5: outro: the first half of the theme, then slower, fading, and a
    // pattern break past the last order entry ends the song.
    Pattern& outro = song[5];
    melody(outro, false);
    arpeggio_chords(outro);
    bass_line(outro);
    drums(outro, true, false);
    fx(outro, 32, CH_DRUMS, 0xF, 0x07);
    for (int r = 32; r < 48; r++)
        for (int ch = 0; ch < channels; ch++)
            if (effect_free(outro, r, ch)) fx(outro, r, ch, 0xA, 0x02);
    put(outro, 47, CH_BASS, BASS, "C-1", 0xD, 0x00);

    // 6: never played (order entry 4 is jumped over).
    put(song[6], 0, CH_LEAD, LEAD, "C-1");
    return song;
}

std::vector<Instrument> instruments()
{
    std::vector<Instrument> list = {
        cycle("lead", 40, 32, pulse), cycle("bass", 56, 64, soft_saw),
        cycle("chords", 30, 32, organ), kick(), snare(), hat(),
    };
    list.resize(31);
    return list;
}

void put16(std::vector<uint8_t>& out, int bytes)
{
    int words = bytes / 2;
    out.push_back(static_cast<uint8_t>(words >> 8));
    out.push_back(static_cast<uint8_t>(words & 0xFF));
}

std::vector<uint8_t> module_bytes()
{
    const std::vector<Pattern> song = compose();
    const std::vector<Instrument> ins = instruments();
    const std::vector<int> order = {0, 1, 2, 3, 6, 4, 1, 2, 5};
    std::vector<uint8_t> out;

    char title[20] = {};
    std::strncpy(title, "sb demo song", sizeof title);
    out.insert(out.end(), title, title + 20);
    for (const Instrument& in : ins) {
        char name[22] = {};
        std::strncpy(name, in.name.c_str(), sizeof name - 1);
        out.insert(out.end(), name, name + 22);
        put16(out, static_cast<int>(in.data.size()));
        out.push_back(0); // fine-tune
        out.push_back(static_cast<uint8_t>(in.volume));
        put16(out, in.loop_start);
        put16(out, in.loop_length ? in.loop_length : 2); // one word: no loop
    }
    out.push_back(static_cast<uint8_t>(order.size()));
    out.push_back(127);
    for (int i = 0; i < 128; i++)
        out.push_back(static_cast<uint8_t>(i < static_cast<int>(order.size()) ? order[i] : 0));
    out.insert(out.end(), {'M', '.', 'K', '.'});
    for (const Pattern& p : song)
        for (int r = 0; r < rows; r++)
            for (int ch = 0; ch < channels; ch++) {
                const Cell& c = p.cell[r][ch];
                int period = c.note >= 0 ? note_periods[c.note] : 0;
                out.push_back(static_cast<uint8_t>((c.sample & 0xF0) | (period >> 8)));
                out.push_back(static_cast<uint8_t>(period & 0xFF));
                out.push_back(static_cast<uint8_t>(((c.sample & 0x0F) << 4) | c.effect));
                out.push_back(static_cast<uint8_t>(c.param));
            }
    for (const Instrument& in : ins)
        for (int8_t b : in.data) out.push_back(static_cast<uint8_t>(b));
    return out;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_demo_mod <output path>\n");
        return 2;
    }
    const std::vector<uint8_t> bytes = module_bytes();
    FILE* f = std::fopen(argv[1], "wb");
    if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0) {
        std::fprintf(stderr, "make_demo_mod: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
