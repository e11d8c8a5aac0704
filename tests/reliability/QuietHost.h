// A bare host for the reliability tests. It creates the reverb through the framework's binding and
// answers the plug-in's callbacks without allocating, locking or recording anything, so whatever
// happens on the audio thread is the plug-in's own doing.
#pragma once

#include <cstdint>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "framework/Plugin.h"
#include "framework/vst2/VstBinding.h"
#include "reverb/Veltrane.h"

namespace reliability {

inline VstIntPtr quietHost(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float) {
    // Read-only transport information, shared by every instance and thread.
    static const VstTimeInfo time = [] {
        VstTimeInfo t{};
        t.sampleRate = 48000.0;
        t.tempo = 120.0;
        t.timeSigNumerator = 4;
        t.timeSigDenominator = 4;
        t.flags = kVstTransportPlaying | kVstTempoValid | kVstPpqPosValid | kVstTimeSigValid;
        return t;
    }();
    switch (opcode) {
    case audioMasterVersion:
        return kVstVersion;
    case audioMasterGetTime:
        return reinterpret_cast<VstIntPtr>(&time);
    default:
        return 0;
    }
}

class Reverb {
public:
    // A host callback other than quietHost must answer as it does.
    Reverb(double rate, int32_t block, audioMasterCallback host = &quietHost)
        : effect_(zyk::createEffect(new veltrane::Veltrane(), host)) {
        configure(rate, block);
    }
    ~Reverb() { dispatch(effClose); }
    Reverb(const Reverb&) = delete;
    Reverb& operator=(const Reverb&) = delete;

    // Rate and block size, then switch-on: the order a host follows while audio is idle.
    void configure(double rate, int32_t block) {
        dispatch(effMainsChanged, 0, 0);
        dispatch(effSetSampleRate, 0, 0, nullptr, static_cast<float>(rate));
        dispatch(effSetBlockSize, 0, block);
        dispatch(effMainsChanged, 0, 1);
    }

    VstIntPtr dispatch(VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr,
                       float opt = 0.0f) {
        return effect_->dispatcher(effect_, opcode, index, value, ptr, opt);
    }
    void process(float** in, float** out, int32_t frames) { effect_->processReplacing(effect_, in, out, frames); }
    void setParameter(int32_t index, float normalized) { effect_->setParameter(effect_, index, normalized); }
    void setPlain(int32_t index, float plain) {
        setParameter(index, plugin().params[static_cast<size_t>(index)].normalize(plain));
    }
    void setProgram(int32_t number) { dispatch(effSetProgram, 0, number); }
    void restart() {
        dispatch(effMainsChanged, 0, 0);
        dispatch(effMainsChanged, 0, 1);
    }

    // A copy of the state chunk, as a host keeps it in its project.
    std::vector<uint8_t> saveChunk() {
        void* data = nullptr;
        const VstIntPtr size = dispatch(effGetChunk, 0, 0, &data);
        if (size <= 0 || data == nullptr) return {};
        const uint8_t* bytes = static_cast<const uint8_t*>(data);
        return std::vector<uint8_t>(bytes, bytes + size);
    }
    bool loadChunk(std::vector<uint8_t> chunk) {
        return dispatch(effSetChunk, 0, static_cast<VstIntPtr>(chunk.size()), chunk.data()) == 1;
    }

    veltrane::Veltrane& plugin() { return *static_cast<veltrane::Veltrane*>(effect_->object); }
    AEffect* effect() { return effect_; }

private:
    AEffect* effect_;
};

// One host block: two input and two output channels of exactly `frames` samples, so that any access
// beyond the block lands outside the allocation.
struct Block {
    explicit Block(int32_t frames)
        : frames(frames), l(size(frames)), r(size(frames)), outL(size(frames)), outR(size(frames)) {}
    int32_t frames;
    std::vector<float> l, r, outL, outR;
    float* in[2] = {nullptr, nullptr};
    float* out[2] = {nullptr, nullptr};

    // Pointers for one call; in place makes the outputs the inputs' memory.
    void run(Reverb& reverb, bool inPlace = false) {
        in[0] = l.data();
        in[1] = r.data();
        out[0] = inPlace ? l.data() : outL.data();
        out[1] = inPlace ? r.data() : outR.data();
        reverb.process(in, out, frames);
    }
    const float* left() const { return out[0]; }
    const float* right() const { return out[1]; }
    void fill(float value) {
        std::fill(l.begin(), l.end(), value);
        std::fill(r.begin(), r.end(), value);
    }

private:
    static size_t size(int32_t frames) { return static_cast<size_t>(frames); }
};

// Deterministic noise in [-amplitude, amplitude).
class Noise {
public:
    explicit Noise(uint32_t seed = 0x9E3779B9u) : state_(seed ? seed : 1u) {}
    float next(float amplitude = 0.5f) {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return amplitude * (static_cast<float>(state_ >> 8) / 8388608.0f - 1.0f);
    }
    uint32_t below(uint32_t n) {
        next();
        return state_ % n;
    }
    void fill(Block& block, float amplitude = 0.5f) {
        for (int32_t i = 0; i < block.frames; ++i) {
            block.l[static_cast<size_t>(i)] = next(amplitude);
            block.r[static_cast<size_t>(i)] = next(amplitude);
        }
    }

private:
    uint32_t state_;
};

inline bool allFinite(const float* x, int32_t n) {
    for (int32_t i = 0; i < n; ++i)
        if (!std::isfinite(x[i])) return false;
    return true;
}

inline float peakOf(const float* x, int32_t n) {
    float peak = 0.0f;
    for (int32_t i = 0; i < n; ++i) peak = std::max(peak, std::fabs(x[i]));
    return peak;
}

}  // namespace reliability
