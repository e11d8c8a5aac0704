// A one-line progress bar with the time left, drawn on stderr only when stderr is a terminal.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace vsthost {

class ProgressBar {
public:
    // enabled: draw at all (callers pass whether stderr is a terminal); rate converts frames to seconds.
    ProgressBar(bool enabled, double sampleRate, std::FILE* stream = stderr);
    void update(int64_t done, int64_t inputFrames, bool tail);
    // Clears the line so that what follows starts on a clean line.
    void finish();

    // The text of one bar, e.g. "[#####-----]  50%  0:03 left", without terminal control.
    static std::string line(int64_t done, int64_t inputFrames, bool tail, double elapsedSeconds, double sampleRate,
                            int width = 30);

private:
    bool enabled_;
    double rate_;
    std::FILE* stream_;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point lastDraw_;
    bool drawn_ = false;
};

// True when stderr is a terminal.
bool stderrIsTerminal();

}  // namespace vsthost
