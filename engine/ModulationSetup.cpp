// Set-up of the line modulators: fixed random rates, starting points and phases, and which lines move.
#include <algorithm>

#include "engine/ModulationBank.h"
#include "engine/Xorshift.h"

namespace veltrane {

void ModulationBank::build(double rate, int32_t cycleInterval, uint32_t seed) {
    sampleRate = rate;
    interval = cycleInterval;
    Xorshift32 rng(seed);
    for (int i = 0; i < 16; ++i) {
        rateScale[i] = static_cast<float>(0.7 + 0.6 * rng.unitDraw());
        for (float& point : history[i]) point = static_cast<float>(2.0 * rng.unitDraw() - 1.0);
        phase[i] = static_cast<float>(rng.unitDraw());
    }
    rngState = rng.state;
    clearOffsets();
}

void ModulationBank::setModulatedLines(int32_t modulatedOf8) {
    for (uint8_t& flag : lineModulated) flag = 0;
    // Lines to modulate out of sixteen, rounded, and spread evenly over the line order.
    const int64_t scaled = 16 * static_cast<int64_t>(modulatedOf8) + 4;
    const int64_t floored = scaled >= 0 ? scaled / 8 : -((-scaled + 7) / 8);
    const int32_t n = static_cast<int32_t>(std::clamp<int64_t>(floored, 1, 16));
    for (int32_t k = 0; k < n; ++k) lineModulated[16 * k / n] = 1;
}

}  // namespace veltrane
