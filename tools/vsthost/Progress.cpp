/*
 * Formats and draws one line of render progress that overwrites itself. update decides by the
 * clock whether to draw, line builds the text from its arguments alone, and finish erases what was
 * drawn. start_ serves both the initial delay and the estimate of the time left, so the object
 * should be created when the render begins.
 */
#include "tools/vsthost/Progress.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>

namespace vsthost {

bool stderrIsTerminal() { return isatty(STDERR_FILENO) == 1; }

ProgressBar::ProgressBar(bool enabled, double sampleRate, std::FILE* stream)
    : enabled_(enabled), rate_(sampleRate > 0.0 ? sampleRate : 1.0), stream_(stream),
      start_(std::chrono::steady_clock::now()), lastDraw_(start_) {}

std::string ProgressBar::line(int64_t done, int64_t inputFrames, bool tail, double elapsedSeconds,
                              double sampleRate, int width) {
    char text[160];
    if (tail) {
        std::snprintf(text, sizeof text, "[%s] tail %.1f s", std::string(width, '#').c_str(),
                      static_cast<double>(done - inputFrames) / sampleRate);
        return text;
    }
    const double fraction = inputFrames > 0 ? std::clamp(static_cast<double>(done) / inputFrames, 0.0, 1.0) : 1.0;
    const int filled = static_cast<int>(fraction * width);
    std::string bar = std::string(filled, '#') + std::string(width - filled, '-');
    // Without progress there is no estimate, and the division by fraction below needs it above
    // zero.
    if (fraction <= 0.0 || elapsedSeconds <= 0.0) {
        std::snprintf(text, sizeof text, "[%s] %3d%%", bar.c_str(), static_cast<int>(fraction * 100.0));
        return text;
    }
    // Assumes the speed so far holds: 20 s for a quarter of the input gives 20 * 0.75 / 0.25 = 60
    // s, shown as 1:00.
    const long left = std::lround(elapsedSeconds * (1.0 - fraction) / fraction);
    std::snprintf(text, sizeof text, "[%s] %3d%%  %ld:%02ld left", bar.c_str(), static_cast<int>(fraction * 100.0),
                  left / 60, left % 60);
    return text;
}

void ProgressBar::update(int64_t done, int64_t inputFrames, bool tail) {
    if (!enabled_) return;
    const auto now = std::chrono::steady_clock::now();
    if (drawn_ && now - lastDraw_ < std::chrono::milliseconds(100)) return;
    // Renders that finish within a moment draw nothing.
    if (!drawn_ && now - start_ < std::chrono::milliseconds(300)) return;
    lastDraw_ = now;
    drawn_ = true;
    const double elapsed = std::chrono::duration<double>(now - start_).count();
    // The carriage return goes back to the start of the line, and the escape sequence erases what
    // a longer earlier text left behind.
    std::fprintf(stream_, "\r%s\033[K", line(done, inputFrames, tail, elapsed, rate_).c_str());
    std::fflush(stream_);
}

void ProgressBar::finish() {
    if (!enabled_ || !drawn_) return;
    std::fprintf(stream_, "\r\033[K");
    std::fflush(stream_);
    drawn_ = false;
}

}  // namespace vsthost
