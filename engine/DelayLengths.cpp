// Feedback line and in-loop allpass lengths: close to the wanted values, mutually coprime so that
// no two lines share echo periods.
#include <algorithm>
#include <cmath>
#include <numeric>
#include <utility>

#include "engine/ReverbEngine.h"
#include "engine/Xorshift.h"

namespace veltrane {

namespace {

constexpr int64_t kCoprimeSearch = 2048;

// Most candidates share a small prime with a length already placed. Each length's small prime factors
// are kept as bits, so that those candidates are turned away by one test instead of a run of gcds.
constexpr uint32_t kSmallPrimes[] = {2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37};

uint32_t smallFactors(uint32_t v) {
    uint32_t bits = 0;
    for (uint32_t k = 0; k < sizeof kSmallPrimes / sizeof kSmallPrimes[0]; ++k)
        bits |= (v % kSmallPrimes[k] == 0 ? 1u : 0u) << k;
    return bits;
}

// Lengths and candidates lie below 2^32 (an int32_t plus the search distance).
bool coprimeWithAll(uint32_t candidate, const int32_t* earlier, int count) {
    for (int m = 0; m < count; ++m) {
        if (std::gcd(candidate, static_cast<uint32_t>(earlier[m])) != 1) return false;
    }
    return true;
}

}  // namespace

void makeCoprime(int32_t lengths[16]) {
    uint32_t taken = 0;  // the small prime factors of lengths[0 .. j)
    for (int j = 0; j < 16; ++j) {
        if (lengths[j] < 2) lengths[j] = 2;
        const int64_t wanted = lengths[j];
        // Candidates alternate around the wanted length: o, o+1, o-1, o+2, o-2, ..., o+2048.
        for (int64_t step = 0; step < 2 * kCoprimeSearch; ++step) {
            const int64_t distance = (step + 1) / 2;
            const int64_t candidate = (step & 1) ? wanted + distance : wanted - distance;
            if (candidate < 2) continue;
            const uint32_t c = static_cast<uint32_t>(candidate);
            if ((smallFactors(c) & taken) == 0 && coprimeWithAll(c, lengths, j)) {
                lengths[j] = static_cast<int32_t>(candidate);
                break;
            }
        }
        // A search that found nothing leaves the wanted length, which later lengths must respect too.
        taken |= smallFactors(static_cast<uint32_t>(lengths[j]));
    }
}

void makeAllpassLengths(const AlgorithmDesc& algorithm, double rate, int32_t lengths[16]) {
    // Geometric spread from the shortest to the longest delay, one length per sixteenth of the
    // range, placed at random inside the middle 60 % of its sixteenth.
    const double shortest = algorithm.loopAllpassMinMs;
    const double longest = algorithm.loopAllpassMaxMs;
    Xorshift32 placement(0x0A11FA55u);
    for (int i = 0; i < 16; ++i) {
        const double r = placement.unitDraw();
        const double position = (i + 0.2 + 0.6 * r) / 16.0;
        const long length = std::lround(rate * (shortest * std::pow(longest / shortest, position) * 0.001));
        lengths[i] = length < 3 ? 2 : static_cast<int32_t>(length);
    }
    // Fisher-Yates, so that neighbouring lines do not get neighbouring allpass lengths.
    Xorshift32 shuffle(0x5E8F0D28u);
    for (uint32_t idx = 15; idx >= 1; --idx) {
        const uint32_t k = shuffle.next() % (idx + 1);
        std::swap(lengths[idx], lengths[k]);
    }
    makeCoprime(lengths);
}

void ReverbEngine::makeAllpassDelays() {
    allpassOn = algo.loopAllpassScale > 0.0 ? 1 : 0;
    const double diffusion = std::clamp(static_cast<double>(settings.diffusion), 0.0, 1.0);
    allpassGain = static_cast<float>(std::min(algo.loopAllpassScale * diffusion / 0.75, 0.7));
    for (int32_t a = 0; a < kAlgorithmCount; ++a) {
        if (allpassTableRate == sampleRate && currentAlgorithm == algorithmTable[a]) {
            std::copy(allpassLengthTable[a], allpassLengthTable[a] + 16, allpassDelay);
            return;
        }
    }
    makeAllpassLengths(algo, sampleRate, allpassDelay);
}

void ReverbEngine::makeLineDelays(float sizeFactor, int32_t lengths[16]) const {
    const int32_t shortest = modHeadroom + 4;
    for (int i = 0; i < 16; ++i) {
        const long wanted = std::lround(networkDelayMs[i] * 0.001 * sampleRate * sizeFactor);
        lengths[i] = static_cast<int32_t>(std::max<long>(wanted, shortest));
    }
    makeCoprime(lengths);
    for (int i = 0; i < 16; ++i) lengths[i] = std::min(lengths[i], maxLineDelay);
}

}  // namespace veltrane
