// The 29 plain values of a program, made from an algorithm's defaults block, and the reading of the
// two-state parameters from their normalized cells.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "reverb/Veltrane.h"

namespace veltrane {
namespace {

// These two constants are given by their bits, not by a decimal. Program values feed the stored state
// and are compared exactly across builds and targets, so the exact float matters; a bit pattern cannot
// be read differently by a compiler or silently drift when someone "tidies" the decimal.
float floatFromBits(uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// The defaults store the effective high-band multiplier at 20 % damping; dividing by this (one step
// above the float nearest 0.84) turns it back into the "highmult" parameter.
const float kHighMultDivisor = floatFromBits(0x3F570A3Eu);
// A linear gain at or below this (about -24 dB) means the level parameter sits at its "Off" end.
const float kOffGain = floatFromBits(0x3D813A93u);

float gainToLevelDb(float gain) {
    if (gain <= kOffGain) return -24.0f;
    return std::min(20.0f * std::log10(gain), 6.0f);
}

}  // namespace

std::vector<float> makeProgramValues(int32_t algorithm, const ReverbSettings& d, float mix) {
    std::vector<float> v(kParamCount, 0.0f);
    makeProgramValues(algorithm, d, mix, v.data());
    return v;
}

// The array form serves the audio thread, which must not allocate when it loads an algorithm's tone.
void makeProgramValues(int32_t algorithm, const ReverbSettings& d, float mix, float v[kParamCount]) {
    v[kOutput] = 0.0f;
    v[kAlgorithm] = static_cast<float>(algorithm);
    v[kDecay] = d.decay;
    v[kPreDelay] = std::max(d.preDelayMs, 0.5f);
    v[kSize] = d.size * 100.0f;
    v[kDamping] = 20.0f;
    v[kBalance] = 0.0f;
    v[kMix] = mix;
    v[kLowMult] = d.lowMultiplier;
    v[kHighMult] = std::clamp(d.highMultiplier / kHighMultDivisor, 0.1f, 1.5f);
    v[kLowX] = d.lowCrossover;
    v[kHighX] = d.highCrossover;
    v[kInputHp] = std::max(d.inputHighPass, 10.0f);
    v[kInputLp] = std::min(d.inputLowPass, 20000.0f);
    v[kDiffusion] = d.diffusion * 100.0f;
    v[kBuildUp] = d.buildUp * 100.0f;
    v[kErSize] = d.earlySize * 100.0f;
    v[kSpread] = d.spread * 100.0f;
    v[kErLevel] = gainToLevelDb(d.earlyGain);
    v[kLateLevel] = gainToLevelDb(d.lateGain);
    v[kWidth] = d.width * 100.0f;
    v[kModRate] = d.modRate;
    v[kModDepth] = d.modDepth * 100.0f;
    v[kQuality] = 1.0f;
    for (int32_t i = kMeterInL; i <= kMeterOutR; ++i) v[i] = -60.0f;
    v[kPower] = 1.0f;
}

bool switchIsOn(float normalized) {
    // The integer part of 2v + 0.0001 is at least 1 exactly when the sum reaches 1.
    return normalized * 2.0f + 0.0001f >= 1.0f;
}

}  // namespace veltrane
