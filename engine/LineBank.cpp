// Reads of the sixteen feedback lines: modulated lines through a first-order allpass interpolator at a
// fractional delay, the others at their integer length; while the lengths change, every line is read
// at its old and new length and the two reads are crossfaded linearly.
#include <cstdint>

#include "engine/ReverbEngine.h"

namespace veltrane {

float allpassRead(ReverbEngine& engine, int c, int slot, float d) {
    // Keeping the fractional part in [0.5, 1.5) keeps the coefficient between -0.2 and 1/3, away from
    // the pole at -1 where the interpolator rings.
    const int32_t e = static_cast<int32_t>(d - 0.5f);
    const float delta = d - static_cast<float>(e);
    const float a = (1.0f - delta) / (delta + 1.0f);

    const DelayBank16& lines = engine.lines;
    const float* ring = lines.channel(c);
    const uint32_t newer = lines.writePos - static_cast<uint32_t>(e);
    const float p0 = ring[newer & lines.mask];
    const float p1 = ring[(newer - 1u) & lines.mask];

    float& state = engine.interpState[c][slot];
    const float y = (a * p0 + p1) - a * state;
    state = y;
    return y;
}

namespace {

float integerRead(const DelayBank16& lines, int c, int32_t delay) {
    return lines.channel(c)[(lines.writePos - static_cast<uint32_t>(delay)) & lines.mask];
}

}  // namespace

void readLines(ReverbEngine& engine, float x[16]) {
    ModulationBank& mod = engine.modulation;

    if (engine.delayFadePos < 0) {
        for (int c = 0; c < 16; ++c) {
            // Unmodulated offsets advance too: the modulation source steers them back to 0.
            mod.modOffset[c] += mod.modIncrement[c];
            if (mod.lineModulated[c] == 1) {
                x[c] = allpassRead(engine, c, 0, static_cast<float>(engine.lineDelay[c]) + mod.modOffset[c]);
            } else {
                x[c] = integerRead(engine.lines, c, engine.lineDelay[c]);
            }
        }
        return;
    }

    const float t = static_cast<float>(engine.delayFadePos) / static_cast<float>(engine.delayFadeLength);
    for (int c = 0; c < 16; ++c) {
        mod.modOffset[c] += mod.modIncrement[c];
        float oldRead;
        float newRead;
        if (mod.lineModulated[c] == 1) {
            oldRead = allpassRead(engine, c, 0, static_cast<float>(engine.previousLineDelay[c]) + mod.modOffset[c]);
            newRead = allpassRead(engine, c, 1, static_cast<float>(engine.lineDelay[c]) + mod.modOffset[c]);
        } else {
            oldRead = integerRead(engine.lines, c, engine.previousLineDelay[c]);
            newRead = integerRead(engine.lines, c, engine.lineDelay[c]);
        }
        x[c] = oldRead + (newRead - oldRead) * t;
    }

    engine.delayFadePos += 1;
    if (engine.delayFadePos >= engine.delayFadeLength) {
        // The new read's interpolator carries on in slot 0 without a step.
        for (int c = 0; c < 16; ++c) engine.interpState[c][0] = engine.interpState[c][1];
        engine.delayFadePos = -1;
    }
}

}  // namespace veltrane
