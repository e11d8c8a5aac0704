#include "tools/vsthost/TestSignal.h"

#include <cmath>
#include <cstdint>

namespace vsthost {

namespace {

constexpr double kPi = 3.14159265358979323846;

struct Noise {
    uint32_t state = 0x9E3779B9u;
    float next() {  // uniform in [-1, 1)
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return static_cast<float>(state >> 8) / 8388608.0f - 1.0f;
    }
};

}  // namespace

AudioData makeTestSignal(double sampleRate, double seconds) {
    AudioData audio;
    audio.sampleRate = sampleRate;
    const int64_t frames = static_cast<int64_t>(seconds * sampleRate);
    audio.channels.assign(2, std::vector<float>(frames, 0.0f));
    std::vector<float>& left = audio.channels[0];
    std::vector<float>& right = audio.channels[1];
    Noise noise;

    auto add = [&](int64_t at, float l, float r) {
        if (at >= 0 && at < frames) {
            left[at] += l;
            right[at] += r;
        }
    };
    // Eighth notes at 120 beats per minute over the first half; the second half holds a chord.
    const double step = 0.25;
    const double patternEnd = seconds * 0.5;
    int index = 0;
    for (double t = 0.0; t + step <= patternEnd + 1e-9; t += step, ++index) {
        const int64_t start = static_cast<int64_t>(t * sampleRate);
        if (index % 4 == 0) {  // kick: a falling sine with a fast decay
            double phase = 0.0;
            for (int64_t i = 0; i < static_cast<int64_t>(0.25 * sampleRate); ++i) {
                const double time = i / sampleRate;
                phase += 2.0 * kPi * (50.0 + 90.0 * std::exp(-time * 30.0)) / sampleRate;
                const float s = static_cast<float>(0.8 * std::sin(phase) * std::exp(-time * 14.0));
                add(start + i, s, s);
            }
        }
        if (index % 4 == 2) {  // snare: a noise burst over a short tone, a little to the right
            for (int64_t i = 0; i < static_cast<int64_t>(0.18 * sampleRate); ++i) {
                const double time = i / sampleRate;
                const double body = 0.3 * std::sin(2.0 * kPi * 190.0 * time) * std::exp(-time * 30.0);
                const float s = static_cast<float>(0.45 * noise.next() * std::exp(-time * 22.0) + body);
                add(start + i, 0.8f * s, s);
            }
        }
        // hi-hat on every eighth: a short burst of differenced (bright) noise, a little to the left
        float previous = 0.0f;
        for (int64_t i = 0; i < static_cast<int64_t>(0.04 * sampleRate); ++i) {
            const float white = noise.next();
            const float s = static_cast<float>(0.25 * (white - previous) * std::exp(-(i / sampleRate) * 90.0));
            previous = white;
            add(start + i, s, 0.7f * s);
        }
    }
    // A minor chord with a few harmonics, soft attack and release, over the second half less 0.5 s.
    const double chordStart = patternEnd, chordLength = std::max(0.0, seconds - patternEnd - 0.5);
    const double notes[] = {220.0, 261.63, 329.63, 440.0};
    for (int64_t i = 0; i < static_cast<int64_t>(chordLength * sampleRate); ++i) {
        const double time = i / sampleRate;
        const double attack = std::min(1.0, time / 0.02);
        const double release = std::min(1.0, (chordLength - time) / 0.15);
        double s = 0.0;
        for (double f : notes)
            for (int h = 1; h <= 4; ++h) s += std::sin(2.0 * kPi * f * h * time) / (h * h);
        const float v = static_cast<float>(0.12 * s * attack * release * std::exp(-time * 1.5));
        add(static_cast<int64_t>(chordStart * sampleRate) + i, v, v);
    }
    return audio;
}

}  // namespace vsthost
