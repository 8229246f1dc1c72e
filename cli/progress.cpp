/*
 * Show keeps the latest text and draws it over the current terminal line; Clear erases it only
 * when it is drawn, and Redraw repeats the kept text after other output.
 */
#include "cli/progress.h"

Text ProgressText(size_t n, size_t total) {
    return "candidate " + NumberText(static_cast<long long>(n)) + " of " +
           NumberText(static_cast<long long>(total));
}

void ProgressLine::Show(size_t n, size_t total) {
    if (!enabled_) return;
    line_ = ProgressText(n, total);
    Redraw();
}

void ProgressLine::Clear() {
    if (!enabled_ || !shown_) return;
    // Back to the line's start and erase to its end.
    std::fputs("\r\033[K", out_);
    std::fflush(out_);
    shown_ = false;
}

void ProgressLine::Redraw() {
    // Nothing is drawn before the first Show.
    if (!enabled_ || line_.empty()) return;
    std::fputs(("\r\033[K" + line_).c_str(), out_);
    std::fflush(out_);
    shown_ = true;
}
