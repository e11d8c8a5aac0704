// What the fuzz targets share: one reverb instance per fuzzing process, created through the
// framework's binding with a host callback that answers like a plain host, and a short audio block to
// push whatever state a call left behind through the audio path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "framework/Plugin.h"
#include "framework/vst2/VstBinding.h"

namespace fuzzhost {

inline VstIntPtr host(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float) {
    static VstTimeInfo time{};
    if (opcode == audioMasterVersion) return kVstVersion;
    if (opcode == audioMasterGetTime) {
        time.tempo = 120.0;
        time.flags = kVstTempoValid | kVstTransportPlaying;
        return reinterpret_cast<VstIntPtr>(&time);
    }
    return 0;
}

inline AEffect* open(double rate = 48000.0, int32_t block = 64) {
    AEffect* effect = zyk::createEffect(zyk::createPlugin(), &host);
    effect->dispatcher(effect, effSetSampleRate, 0, 0, nullptr, static_cast<float>(rate));
    effect->dispatcher(effect, effSetBlockSize, 0, block, nullptr, 0.0f);
    effect->dispatcher(effect, effMainsChanged, 0, 1, nullptr, 0.0f);
    return effect;
}

// The instance that lives for the whole fuzzing run; preparing one costs far more than a fuzz input.
inline AEffect*& shared() {
    static AEffect* effect = open();
    return effect;
}

// One block of a decaying impulse; the output must stay finite.
inline void runAudio(AEffect* effect, int32_t frames = 64) {
    static float inL[512], inR[512], outL[512], outR[512];
    if (frames > 512) frames = 512;
    for (int32_t i = 0; i < frames; ++i) inL[i] = inR[i] = (i == 0) ? 0.5f : 0.0f;
    float* in[2] = {inL, inR};
    float* out[2] = {outL, outR};
    effect->processReplacing(effect, in, out, frames);
    for (int32_t i = 0; i < frames; ++i)
        if (!(outL[i] == outL[i]) || !(outR[i] == outR[i])) __builtin_trap();  // NaN from finite input
}

// Consumes bytes from the front of a fuzz input.
struct Reader {
    const uint8_t* data;
    size_t size;
    template <class T>
    T take() {
        T value{};
        const size_t n = size < sizeof(T) ? size : sizeof(T);
        std::memcpy(&value, data, n);
        data += n;
        size -= n;
        return value;
    }
};

}  // namespace fuzzhost
