// Compares a module as modplay rendered it with a reference replay of it.
//
//   mod_compare [--tracker] [--largest N] [--trace FROM TO] MODULE OURS.wav
//
// OURS.wav is `modplay --render OURS.wav --rate R MODULE` (stereo); the
// reference is libopenmpt at the WAV's rate with nearest-neighbour
// resampling, no volume ramping, no dither and no Amiga resampler
// emulation, rendered once per side with the other side's channels muted
// and summed to mono, so that each side holds the channels the library
// places there.  The row starts of our player come from the same renderer
// called directly (in the library's own rules, or with --tracker in the
// tracker rules); its output is checked against the WAV first.
//
// The two renders are aligned on their row starts (the k-th row played in
// each, as long as both play the same rows) and cut into 20 ms windows of the
// reference's time, each mapped linearly within its row onto ours.  Per side
// it prints the gain between the players (the median level difference), the
// correlation of the two level envelopes, the reference envelope's
// coefficient of variation, and over the windows above -40 dBFS (on either
// side, each in its own render) the share
// within 1.5 dB, the share more than 3 dB off, the number more than 10 dB off
// and the worst, then the N windows furthest off (and with --trace every
// window from FROM to TO seconds of the reference).
#include <libopenmpt/libopenmpt.hpp>
#include <libopenmpt/libopenmpt_ext.hpp>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "mod_internal.h"  // the tick clock's count, for the frame a row starts at
#include "sb.h"
#include "sim.h"

namespace {

constexpr int chunk_frames = 1;  // the reference is read a frame at a time for its row starts
constexpr double window_seconds = 0.020;
constexpr double floor_dbfs = -40.0;
// Silence has no level in decibels: levels below this count as this, so that
// a missing note shows as the reference's height above the noise floor.
constexpr double silence_dbfs = -50.0;

struct RowStart {
    long frame;
    int order, row;
};

struct Options {
    bool tracker = false;
    int largest = 5;
    double trace_from = -1, trace_to = -1;  // seconds of the reference's time
    std::string module, ours;
};

[[noreturn]] void fail(const std::string& message)
{
    std::fprintf(stderr, "mod_compare: %s\n", message.c_str());
    std::exit(2);
}

Options parse(int argc, char** argv)
{
    Options o;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--tracker")
            o.tracker = true;
        else if (a == "--largest" && i + 1 < argc)
            o.largest = std::atoi(argv[++i]);
        else if (a == "--trace" && i + 2 < argc) {
            o.trace_from = std::atof(argv[++i]);
            o.trace_to = std::atof(argv[++i]);
        }
        else if (!a.empty() && a[0] == '-')
            fail("unknown option " + a);
        else
            files.push_back(a);
    }
    if (files.size() != 2) fail("usage: mod_compare [--tracker] [--largest N] [--trace FROM TO] MODULE OURS.wav");
    o.module = files[0];
    o.ours = files[1];
    return o;
}

// The channels the library sends to a side: 4 channels left, right, right,
// left; otherwise the first half left and the rest right.
bool on_side(int channel, int channels, int side)
{
    const bool left = channels == 4 ? (channel == 0 || channel == 3) : channel < channels / 2;
    return left == (side == 0);
}

// ---- our render ---------------------------------------------------------------

struct Ours {
    int rate = 0;
    std::vector<float> side[2];
    std::vector<RowStart> rows;
    long end = 0;  // the frame the song ended at
};

std::vector<uint8_t> read_wav_bytes(const std::string& path, int& rate)
{
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) fail("cannot read " + path);
    if (info.channels != 2 || (info.format & SF_FORMAT_SUBMASK) != SF_FORMAT_PCM_U8)
        fail(path + ": not 8-bit unsigned stereo (render with a stereo card)");
    std::vector<uint8_t> bytes(size_t(info.frames) * 2);
    bytes.resize(size_t(sf_read_raw(f, bytes.data(), sf_count_t(bytes.size()))));
    sf_close(f);
    rate = info.samplerate;
    return bytes;
}

uint8_t clip(int32_t v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

// Calls the renderer and the mixer block by block as the block service does,
// noting after each block the row it decoded, if any, at the frame of its
// tick (the tick clock's count before the block); `frames` of output.
std::vector<uint8_t> render_direct(sb_mod_file* mod, int rate, long frames, std::vector<RowStart>& rows)
{
    sbsim::reset_machine();
    if (sb_digi_initialize() != 0) fail(std::string("mixer: ") + sb_digi_error);
    sb_sample_frequency = rate;
    sb_mod_initialize_player();
    sb_mod_play(mod);
    std::vector<uint8_t> out;
    out.reserve(size_t(frames) * 2);
    sb_mod_position last{}, now{};
    sb_mod_get_position(&last);
    bool names_next = true;
    for (long at = 0; at < frames && sb_mod_active; at += SB_BLOCK_FRAMES) {
        const long tick_at = at + sbi_clock.framesToTick;
        for (int i = 0; i < 4 * SB_BLOCK_FRAMES; ++i) sb_mixing_buffer[i] = 128;
        sb_mod_parse_file();
        sb_mix_stereo_samples();
        for (int i = 0; i < SB_BLOCK_FRAMES; ++i) {
            out.push_back(clip(sb_left_buffer[i]));
            out.push_back(clip(sb_right_buffer[i]));
        }
        sb_mod_get_position(&now);
        if (at == 0) {
            // The position names the next row of the entry playing (row 1
            // after the first row's tick, 64 during a pattern's last row),
            // or the row playing itself.
            names_next = now.row == 1;
            rows.push_back({tick_at, 0, 0});
        } else if (now.orderIndex != last.orderIndex || now.row != last.row) {
            RowStart r{tick_at, now.orderIndex, now.row};
            if (names_next) r = now.row > 0 ? RowStart{tick_at, now.orderIndex, now.row - 1}
                                            : RowStart{tick_at, now.orderIndex - 1, 63};
            rows.push_back(r);
        }
        last = now;
    }
    std::free(sb_mixing_buffer);
    sb_mixing_buffer = sb_left_buffer = sb_right_buffer = nullptr;
    return out;
}

// Where the direct render's bytes start in the WAV: modplay may write a few
// blocks of the card's silence before the music.
long offset_in(const std::vector<uint8_t>& wav, const std::vector<uint8_t>& direct)
{
    const size_t span = std::min<size_t>(direct.size(), 2 * 45454);
    for (long lead = 0; lead <= 64 * SB_BLOCK_FRAMES; ++lead) {
        const size_t at = size_t(lead) * 2;
        if (at + span > wav.size()) break;
        if (std::equal(direct.begin(), direct.begin() + long(span), wav.begin() + long(at))) return lead;
    }
    return -1;
}

Ours load_ours(const Options& o)
{
    Ours ours;
    const std::vector<uint8_t> wav = read_wav_bytes(o.ours, ours.rate);
    sb_mod_file* mod = sb_load_mod_file(o.module.c_str());
    if (!mod) fail(o.module + ": " + sb_mod_error);
    const long frames = long(wav.size() / 2);
    const std::vector<uint8_t> direct = render_direct(mod, ours.rate, frames, ours.rows);
    sb_free_mod_file(mod);
    const long lead = offset_in(wav, direct);
    if (lead < 0) fail(o.ours + " is not what the renderer plays in this mode (another build or mode?)");
    for (RowStart& r : ours.rows) r.frame += lead;
    ours.end = lead + long(direct.size() / 2);
    for (int s = 0; s < 2; ++s) {
        ours.side[s].resize(size_t(frames));
        for (long i = 0; i < frames; ++i) ours.side[s][size_t(i)] = (wav[size_t(i) * 2 + s] - 128) / 128.0f;
    }
    return ours;
}

// ---- the reference ------------------------------------------------------------

struct Reference {
    std::vector<float> side[2];
    std::vector<RowStart> rows;
    long end = 0;
};

// Where the song ends in the reference: at its last row start when that row
// was played before (it renders a little of the song's next time round
// before it stops), else where it stops.
void find_reference_end(Reference& ref)
{
    ref.end = long(ref.side[0].size());
    if (ref.rows.size() < 2) return;
    const RowStart last = ref.rows.back();
    for (size_t i = 0; i + 1 < ref.rows.size(); ++i)
        if (ref.rows[i].order == last.order && ref.rows[i].row == last.row) {
            ref.end = last.frame;
            ref.rows.pop_back();
            return;
        }
}

// The end of the last 20 ms window before `end` whose level (both sides)
// is within 40 dB of the render's loudest window, in frames.
long last_sound(const std::vector<float> (&side)[2], long end, int rate)
{
    const long width = std::lround(window_seconds * rate);
    end = std::min<long>(end, long(side[0].size()));
    std::vector<double> level;
    for (long a = 0; a < end; a += width) {
        const long b = std::min(end, a + width);
        double sum = 0;
        for (long i = a; i < b; ++i) sum += double(side[0][size_t(i)]) * side[0][size_t(i)] + double(side[1][size_t(i)]) * side[1][size_t(i)];
        level.push_back(sum / double(b - a));
    }
    const double loudest = level.empty() ? 0 : *std::max_element(level.begin(), level.end());
    for (size_t w = level.size(); w-- > 0;)
        if (loudest > 0 && level[w] >= loudest * 1e-4) return std::min(end, long(w + 1) * width);
    return 0;
}

std::vector<char> read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) fail("cannot read " + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<float> render_reference(const std::vector<char>& file, int rate, int side, std::vector<RowStart>* rows)
{
    openmpt::module_ext mod(file);
    mod.set_repeat_count(0);
    mod.set_render_param(openmpt::module::RENDER_INTERPOLATIONFILTER_LENGTH, 1);
    mod.set_render_param(openmpt::module::RENDER_VOLUMERAMPING_STRENGTH, 0);
    mod.ctl_set_integer("dither", 0);
    mod.ctl_set_boolean("render.resampler.emulate_amiga", false);
    auto* interactive = static_cast<openmpt::ext::interactive*>(mod.get_interface(openmpt::ext::interactive_id));
    if (!interactive) fail("libopenmpt has no interactive interface");
    const int channels = mod.get_num_channels();
    for (int ch = 0; ch < channels; ++ch) interactive->set_channel_mute_status(ch, !on_side(ch, channels, side));
    std::vector<float> out;
    int order = -1, row = -1;
    for (;;) {
        const size_t at = out.size();
        out.resize(at + chunk_frames);
        const size_t got = mod.read(rate, chunk_frames, out.data() + at);
        out.resize(at + got);
        if (got == 0) break;
        if (rows && (mod.get_current_order() != order || mod.get_current_row() != row)) {
            order = mod.get_current_order();
            row = mod.get_current_row();
            rows->push_back({long(at), order, row});
        }
    }
    return out;
}

// ---- comparison ----------------------------------------------------------------

double rms(const std::vector<float>& v, long from, long to)
{
    from = std::clamp<long>(from, 0, long(v.size()));
    to = std::clamp<long>(to, from, long(v.size()));
    if (to == from) return 0;
    double sum = 0;
    for (long i = from; i < to; ++i) sum += double(v[size_t(i)]) * v[size_t(i)];
    return std::sqrt(sum / double(to - from));
}

double dbfs(double level) { return std::max(silence_dbfs, level > 0 ? 20 * std::log10(level) : silence_dbfs); }

struct Window {
    double seconds;
    int order, row;
    double ours_db, ref_db;  // ref_db after the gain between the players
    double ref_own_db;       // the reference's level in its own render
    double ours_level, ref_level;
};

struct SideFigures {
    double gain_db = 0, correlation = 0, variation = 0;
    double within_1_5 = 0, over_3 = 0, worst = 0;
    int over_10 = 0, counted = 0;
    bool met = false;
    std::vector<Window> largest;
};

double median(std::vector<double> v)
{
    if (v.empty()) return 0;
    std::nth_element(v.begin(), v.begin() + long(v.size() / 2), v.end());
    return v[v.size() / 2];
}

double pearson(const std::vector<Window>& w)
{
    double n = double(w.size()), sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
    for (const Window& x : w) {
        sx += x.ours_level;
        sy += x.ref_level;
        sxx += x.ours_level * x.ours_level;
        syy += x.ref_level * x.ref_level;
        sxy += x.ours_level * x.ref_level;
    }
    const double cov = sxy - sx * sy / n, vx = sxx - sx * sx / n, vy = syy - sy * sy / n;
    return vx > 0 && vy > 0 ? cov / std::sqrt(vx * vy) : 0;
}

double variation(const std::vector<Window>& w)
{
    double n = double(w.size()), s = 0, ss = 0;
    for (const Window& x : w) {
        s += x.ref_level;
        ss += x.ref_level * x.ref_level;
    }
    const double mean = s / n;
    return mean > 0 ? std::sqrt(std::max(0.0, ss / n - mean * mean)) / mean : 0;
}

// The windows of the rows both played, the reference's time mapped onto ours.
std::vector<Window> windows_of(const Ours& ours, const Reference& ref, size_t matched, int side, int rate)
{
    std::vector<Window> out;
    const double width = window_seconds * rate;
    size_t k = 0;
    const long first = ref.rows[0].frame, last = ref.rows[matched - 1].frame;
    auto map = [&](double t) {
        while (k + 2 < matched && ref.rows[k + 1].frame <= t) ++k;
        const RowStart &r0 = ref.rows[k], &r1 = ref.rows[k + 1], &o0 = ours.rows[k], &o1 = ours.rows[k + 1];
        return o0.frame + (t - r0.frame) * double(o1.frame - o0.frame) / double(r1.frame - r0.frame);
    };
    for (double a = first; a + width <= last; a += width) {
        const double oa = map(a), ob = map(a + width);
        Window w;
        w.seconds = a / rate;
        w.order = ref.rows[k].order;
        w.row = ref.rows[k].row;
        w.ours_level = rms(ours.side[side], std::lround(oa), std::lround(ob));
        w.ref_level = rms(ref.side[side], std::lround(a), std::lround(a + width));
        w.ours_db = dbfs(w.ours_level);
        w.ref_db = w.ref_own_db = dbfs(w.ref_level);
        out.push_back(w);
    }
    return out;
}

SideFigures judge(std::vector<Window> w, int largest, double trace_from, double trace_to)
{
    SideFigures f;
    std::vector<double> diffs;
    for (const Window& x : w)
        if (x.ours_db > floor_dbfs && x.ref_db > floor_dbfs) diffs.push_back(x.ours_db - x.ref_db);
    f.gain_db = median(diffs);
    for (Window& x : w) {
        x.ref_level *= std::pow(10.0, f.gain_db / 20);
        x.ref_db = dbfs(x.ref_level);
    }
    for (const Window& x : w)
        if (x.seconds >= trace_from && x.seconds <= trace_to)
            std::printf("  trace %8.2f s  order %3d row %2d  ours %6.1f  reference %6.1f\n", x.seconds, x.order, x.row,
                        x.ours_db, x.ref_db);
    f.correlation = pearson(w);
    f.variation = variation(w);
    std::vector<Window> loud;
    int within = 0, over3 = 0;
    for (const Window& x : w) {
        if (std::max(x.ours_db, x.ref_own_db) <= floor_dbfs) continue; // each in its own render
        loud.push_back(x);
        const double d = std::fabs(x.ours_db - x.ref_db);
        within += d <= 1.5;
        over3 += d > 3;
        f.over_10 += d > 10;
        f.worst = std::max(f.worst, d);
    }
    f.counted = int(loud.size());
    f.within_1_5 = loud.empty() ? 1 : double(within) / double(loud.size());
    f.over_3 = loud.empty() ? 0 : double(over3) / double(loud.size());
    // a side under the floor in both renders all along has no envelope to
    // judge: the correlation of two levels of noise below it says nothing
    const bool envelope = loud.empty() || (f.variation < 0.15 ? f.within_1_5 >= 0.95 : f.correlation >= 0.975);
    f.met = envelope && f.over_3 <= 0.005 && f.over_10 == 0;
    std::sort(loud.begin(), loud.end(), [](const Window& a, const Window& b) {
        return std::fabs(a.ours_db - a.ref_db) > std::fabs(b.ours_db - b.ref_db);
    });
    loud.resize(std::min<size_t>(loud.size(), size_t(std::max(0, largest))));
    f.largest = loud;
    return f;
}

}  // namespace

int main(int argc, char** argv)
{
    const Options o = parse(argc, argv);
    if (o.tracker) sb_mod_rules = SB_MOD_TRACKER_RULES;
    Ours ours = load_ours(o);
    const std::vector<char> file = read_file(o.module);
    Reference ref;
    for (int s = 0; s < 2; ++s) ref.side[s] = render_reference(file, ours.rate, s, s == 0 ? &ref.rows : nullptr);
    find_reference_end(ref);

    size_t matched = 0;
    while (matched < ours.rows.size() && matched < ref.rows.size() && ours.rows[matched].order == ref.rows[matched].order &&
           ours.rows[matched].row == ref.rows[matched].row)
        ++matched;
    if (matched < 2) fail("the two players do not start on the same rows");
    std::printf("rows: %zu matched (ours played %zu, the reference %zu)", matched, ours.rows.size(), ref.rows.size());
    if (matched < ours.rows.size() && matched < ref.rows.size())
        std::printf("; first difference: ours order %d row %d, the reference order %d row %d", ours.rows[matched].order,
                    ours.rows[matched].row, ref.rows[matched].order, ref.rows[matched].row);
    std::printf("\n");
    // Where ours stopped at a return of the song and the reference plays on
    // into rows it has played before (it looks for the return otherwise
    // once a pattern loop has run), the song ends there in both.
    if (matched == ours.rows.size() && matched < ref.rows.size()) {
        const RowStart next = ref.rows[matched];
        for (size_t i = 0; i < matched; ++i)
            if (ref.rows[i].order == next.order && ref.rows[i].row == next.row) {
                ref.end = next.frame;
                ref.rows.resize(matched);
                break;
            }
    }
    // Both played every row alike: the song's end closes the last row.
    if (matched == ours.rows.size() && matched == ref.rows.size()) {
        ours.rows.push_back({ours.end, -1, -1});
        ref.rows.push_back({ref.end, -1, -1});
        ++matched;
    }
    // The length up to the last sound (a song that stops sounding before it
    // ends is as long as its sound, so that a silent end is no difference),
    // within 0.1 s.
    const double ours_seconds = double(last_sound(ours.side, ours.end, ours.rate)) / ours.rate;
    const double ref_seconds = double(last_sound(ref.side, ref.end, ours.rate)) / ours.rate;
    bool met = std::fabs(ours_seconds - ref_seconds) <= 0.1;
    std::printf("length: ours %.2f s, the reference %.2f s: %s\n", ours_seconds, ref_seconds, met ? "met" : "MISSED");
    for (int s = 0; s < 2; ++s) {
        const SideFigures f = judge(windows_of(ours, ref, matched, s, ours.rate), o.largest, o.trace_from, o.trace_to);
        met = met && f.met;
        std::printf("%s: gain %+.1f dB, envelope correlation %.4f, variation %.3f, windows %d: within 1.5 dB %.1f%%, "
                    "over 3 dB %.2f%%, over 10 dB %d, worst %.1f dB: %s\n",
                    s == 0 ? "left" : "right", f.gain_db, f.correlation, f.variation, f.counted, 100 * f.within_1_5,
                    100 * f.over_3, f.over_10, f.worst, f.met ? "met" : "MISSED");
        for (const Window& x : f.largest)
            std::printf("  %8.2f s  order %3d row %2d  ours %6.1f dBFS  reference %6.1f dBFS  (%+.1f dB)\n", x.seconds,
                        x.order, x.row, x.ours_db, x.ref_db, x.ours_db - x.ref_db);
    }
    return met ? 0 : 1;
}
