// Helpers for the reverb tests: a hosted Veltrane driven through its AEffect record, stereo signals and
// block-wise rendering.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "reverb/Veltrane.h"
#include "support/TestHost.h"

namespace reverbtest {

struct Stereo {
    std::vector<float> l, r;
    Stereo() = default;
    explicit Stereo(size_t n) : l(n, 0.0f), r(n, 0.0f) {}
    int32_t size() const { return static_cast<int32_t>(l.size()); }
};

inline std::unique_ptr<vsthost::HostedPlugin> makeReverb(double rate = 44100.0, int32_t block = 512) {
    vsthost::HostState state;
    state.sampleRate = rate;
    state.blockSize = block;
    state.answerTime = false;
    auto hosted = testhost::hostPlugin<veltrane::Veltrane>(state);
    if (hosted) hosted->setup(rate, block);
    return hosted;
}

inline veltrane::Veltrane& reverbOf(vsthost::HostedPlugin& hosted) {
    return testhost::instance<veltrane::Veltrane>(hosted);
}

// Sets a parameter from its plain value, as the host would after converting it.
inline void setPlain(vsthost::HostedPlugin& hosted, int32_t index, float plain) {
    const auto& desc = reverbOf(hosted).params[static_cast<size_t>(index)];
    hosted.setParameter(index, std::clamp(desc.normalize(plain), 0.0f, 1.0f));
}

// Deterministic white noise in [-0.5, 0.5) for the first `burst` samples, silence after.
inline Stereo noiseBurst(int32_t length, int32_t burst, uint32_t seed = 12345u) {
    Stereo s(static_cast<size_t>(length));
    uint32_t x = seed;
    auto next = [&x] {
        x = x * 1664525u + 1013904223u;
        return static_cast<float>(x >> 8) / 16777216.0f - 0.5f;
    };
    for (int32_t i = 0; i < std::min(burst, length); ++i) {
        s.l[static_cast<size_t>(i)] = next();
        s.r[static_cast<size_t>(i)] = next();
    }
    return s;
}

inline Stereo sine(int32_t length, double hz, double rate, float amplitude = 0.5f) {
    Stereo s(static_cast<size_t>(length));
    for (int32_t i = 0; i < length; ++i) {
        const float v = amplitude * static_cast<float>(std::sin(2.0 * M_PI * hz * i / rate));
        s.l[static_cast<size_t>(i)] = v;
        s.r[static_cast<size_t>(i)] = v;
    }
    return s;
}

// Runs `in` through the plug-in from sample `from` for `count` samples in blocks of `block`, writing
// the same positions of `out`. In place, the output buffers are the input buffers.
inline void renderInto(vsthost::HostedPlugin& hosted, const Stereo& in, Stereo& out, int32_t from, int32_t count,
                       int32_t block, bool inPlace = false) {
    std::vector<float> bl(static_cast<size_t>(block)), br(static_cast<size_t>(block));
    std::vector<float> ol(static_cast<size_t>(block)), orr(static_cast<size_t>(block));
    for (int32_t start = from; start < from + count; start += block) {
        const int32_t n = std::min(block, from + count - start);
        std::copy_n(in.l.begin() + start, n, bl.begin());
        std::copy_n(in.r.begin() + start, n, br.begin());
        float* inputs[2] = {bl.data(), br.data()};
        float* separate[2] = {ol.data(), orr.data()};
        float** outputs = inPlace ? inputs : separate;
        hosted.process(inputs, outputs, n);
        std::copy_n(outputs[0], n, out.l.begin() + start);
        std::copy_n(outputs[1], n, out.r.begin() + start);
    }
}

inline Stereo render(vsthost::HostedPlugin& hosted, const Stereo& in, int32_t block, bool inPlace = false) {
    Stereo out(in.l.size());
    renderInto(hosted, in, out, 0, in.size(), block, inPlace);
    return out;
}

inline bool sameBits(const Stereo& a, const Stereo& b) {
    const size_t bytes = a.l.size() * sizeof(float);
    return a.l.size() == b.l.size() && std::memcmp(a.l.data(), b.l.data(), bytes) == 0 &&
           std::memcmp(a.r.data(), b.r.data(), bytes) == 0;
}

// FNV-1a over the bits of both channels, carried on from `hash`.
inline uint64_t hashOf(uint64_t hash, const Stereo& s) {
    for (const std::vector<float>* channel : {&s.l, &s.r})
        for (float v : *channel) {
            uint32_t bits;
            std::memcpy(&bits, &v, sizeof bits);
            for (int i = 0; i < 4; ++i) {
                hash ^= (bits >> (8 * i)) & 0xFFu;
                hash *= 0x100000001B3ull;
            }
        }
    return hash;
}

inline int32_t automateCount(vsthost::HostedPlugin& hosted, int32_t index) {
    int32_t n = 0;
    for (const auto& call : hosted.host().automated) n += call.index == index ? 1 : 0;
    return n;
}

}  // namespace reverbtest
