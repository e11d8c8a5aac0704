// The engine-side form of the parameters: twenty floats, clamped by the engine when it takes them over.
#pragma once

namespace veltrane {

struct ReverbSettings {
    float decay = 2.6f;            // s, mid-band T60               (0.05 .. 60)
    float lowMultiplier = 1.25f;   // factor below the low crossover (0.1 .. 4)
    float highMultiplier = 0.5f;   // factor above the high crossover (0.05 .. 2)
    float lowCrossover = 250.0f;   // Hz (20 .. 2000)
    float highCrossover = 4500.0f; // Hz (200 .. 22000)
    float preDelayMs = 18.0f;      // ms (0 .. 500)
    float size = 1.0f;             // factor (0.5 .. 1.5)
    float engineWet = 0.3f;        // equal-power wet share (0 .. 1)
    float engineGainDb = 0.0f;     // dB (-60 .. 24)
    float diffusion = 0.75f;       // 0 .. 1
    float buildUp = 0.35f;         // 0 .. 1
    float earlyGain = 0.45f;       // linear (0 .. 4)
    float lateGain = 1.0f;         // linear (0 .. 4)
    float earlySize = 0.65f;       // 0 .. 1
    float spread = 0.6f;           // not clamped
    float modRate = 0.45f;         // Hz (0.01 .. 5)
    float modDepth = 0.3f;         // 0 .. 1
    float width = 1.0f;            // factor (0 .. 2)
    float inputHighPass = 40.0f;   // Hz (5 .. 2000)
    float inputLowPass = 16000.0f; // Hz (500 .. 30000)
};
// The defaults above are Concert Hall's: a record declared and not yet filled holds them.

static_assert(sizeof(ReverbSettings) == 20 * sizeof(float), "twenty floats");

}  // namespace veltrane
