/*
 * Draws a one-line progress bar over itself on standard error, and formats the times shown beside
 * it.
 */
#include "progress_bar.h"

#include <algorithm>
#include <cstdio>

namespace modplay {

void ProgressBar::show(double fraction, const std::string& note) {
    if (!shown_) return;
    const int percent = static_cast<int>(std::clamp(fraction, 0.0, 1.0) * 100);
    if (percent == last_percent_ && note == last_note_) return;
    last_percent_ = percent;
    last_note_ = note;
    constexpr int width = 30;
    // Whole cells only, rounded down: 50% fills 15 of the 30, 99% fills 29.
    const int filled = percent * width / 100;
    std::fprintf(stderr, "\r[%s%s] %3d%%  %s\x1b[K", std::string(filled, '#').c_str(),
                 std::string(width - filled, '-').c_str(), percent, note.c_str());
}

void ProgressBar::break_line() {
    // Below 0 no bar has been drawn, so there is no line to end.
    if (shown_ && last_percent_ >= 0) std::fputc('\n', stderr);
}

void ProgressBar::finish(const std::string& note) {
    if (!shown_) return;
    // With -1 the repeat test in show cannot match, so the final line is drawn even after an equal
    // one.
    last_percent_ = -1;
    show(1.0, note);
    std::fputc('\n', stderr);
}

std::string minutes_and_seconds(double seconds) {
    char text[32];
    const int whole = static_cast<int>(seconds);
    std::snprintf(text, sizeof text, "%d:%02d", whole / 60, whole % 60);
    return text;
}

std::string seconds_of(long long frames, int rate) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(frames) / rate);
    return text;
}

}  // namespace modplay
