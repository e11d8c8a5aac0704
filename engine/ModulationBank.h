// Slow random modulation of the line delays: each modulated line follows a Catmull-Rom spline through
// random points, sampled at every 32-sample cycle and followed linearly in between.
#pragma once

#include <cstdint>

namespace veltrane {

struct ModulationBank {
    double sampleRate = 48000.0;
    int32_t interval = 32;
    uint32_t rngState = 1;
    uint8_t lineModulated[16] = {};
    float rateScale[16] = {};
    float history[16][4] = {};
    float phase[16] = {};
    float modOffset[16] = {};
    float modIncrement[16] = {};

    // [host thread, audio idle] Draws the rates, histories and phases from a fixed seed.
    void build(double rate, int32_t cycleInterval, uint32_t seed);
    // [audio thread] Marks the modulated lines for an algorithm's count per 8 lines.
    void setModulatedLines(int32_t modulatedOf8);
    // [audio thread, control cycle] New per-sample increments; rate in Hz, depth in samples.
    void updateModulation(float rate, float depth);
    void clearOffsets() {
        for (int c = 0; c < 16; ++c) modOffset[c] = modIncrement[c] = 0.0f;
    }
};

}  // namespace veltrane
