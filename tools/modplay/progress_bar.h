// The render's progress on standard error, and the times it shows.
#pragma once

#include <string>

namespace modplay {

// A bar on standard error, redrawn when the shown figure changes.
class ProgressBar {
public:
    explicit ProgressBar(bool shown) : shown_(shown) {}
    bool shown() const { return shown_; }
    void show(double fraction, const std::string& note);
    // Ends the bar's line early, before a message.
    void break_line();
    void finish(const std::string& note);

private:
    bool shown_;
    int last_percent_ = -1;
    std::string last_note_;
};

// "M:SS"
std::string minutes_and_seconds(double seconds);
// "S.s s" of `frames` at `rate`.
std::string seconds_of(long long frames, int rate);

}  // namespace modplay
