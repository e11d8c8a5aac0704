// What the fuzz targets share: one prepared reverb instance per fuzzing process, created through the
// framework's binding with a host callback that answers like a plain host and brought back to its
// opening state before every case, and a short audio block to push whatever state a call left behind
// through the audio path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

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

// The rate of the fuzzed instance: the lowest common one, so that the reset each case starts with
// clears little memory. The code paths do not depend on the rate; the dispatcher target sets others.
constexpr double kRate = 8000.0;
constexpr int32_t kBlock = 64;

inline zyk::Plugin& pluginOf(AEffect* effect) { return *static_cast<zyk::Plugin*>(effect->object); }

inline AEffect* open() {
    AEffect* effect = zyk::createEffect(zyk::createPlugin(), &host);
    effect->dispatcher(effect, effSetSampleRate, 0, 0, nullptr, static_cast<float>(kRate));
    effect->dispatcher(effect, effSetBlockSize, 0, kBlock, nullptr, 0.0f);
    effect->dispatcher(effect, effMainsChanged, 0, 1, nullptr, 0.0f);
    return effect;
}

// The instance that lives for the whole fuzzing run; preparing one costs far more than a fuzz input.
inline AEffect*& shared() {
    static AEffect* effect = open();
    return effect;
}

// The value cells of the freshly opened instance.
inline const std::vector<float>& openingValues() {
    static const std::vector<float> values = [] {
        AEffect* effect = open();
        std::vector<float> v;
        for (int32_t i = 0; i < effect->numParams; ++i) v.push_back(effect->getParameter(effect, i));
        effect->dispatcher(effect, effClose, 0, 0, nullptr, 0.0f);
        return v;
    }();
    return values;
}

// True while the shared instance may differ from its opening state: a case changed a value, a rate
// or a block size, or pushed audio through the engine.
inline bool& touched() {
    static bool value = true;
    return value;
}

// Whether any value cell or the program number differs from the opening state.
inline bool valuesMoved(AEffect* effect) {
    if (pluginOf(effect).currentProgram != 0) return true;
    const std::vector<float>& v = openingValues();
    for (int32_t i = 0; i < effect->numParams; ++i)
        if (effect->getParameter(effect, i) != v[static_cast<size_t>(i)]) return true;
    return false;
}

// Brings the shared instance back to the state it was opened in, so that every case starts alike and
// a crash input replays alone: the opening rate and block size (prepared again only when a case
// changed them), program 0, the opening values and a reset of the engine at the next block, as after
// a host's state load. A case that changed nothing leaves nothing to restore.
inline AEffect* restart() {
    AEffect*& effect = shared();
    if (!touched()) return effect;
    zyk::Plugin& p = pluginOf(effect);
    if (p.sampleRate != kRate || p.blockSize != kBlock) {
        // Prepared again by the case's first switch-on or block, unless the case sets a rate first.
        effect->dispatcher(effect, effSetSampleRate, 0, 0, nullptr, static_cast<float>(kRate));
        effect->dispatcher(effect, effSetBlockSize, 0, kBlock, nullptr, 0.0f);
    }
    const std::vector<float>& v = openingValues();
    for (int32_t i = 0; i < p.numParams(); ++i) p.storeValue(i, v[static_cast<size_t>(i)]);
    p.currentProgram = 0;
    p.midiInCount = 0;
    p.reloadPending.store(true, std::memory_order_release);
    touched() = false;
    return effect;
}

// A short block of a decaying impulse: it runs one control update (every value the case set reaches
// the engine) and a few samples of the kernel; the output must stay finite.
inline void runAudio(AEffect* effect, int32_t frames = 8) {
    static float inL[512], inR[512], outL[512], outR[512];
    if (frames > 512) frames = 512;
    for (int32_t i = 0; i < frames; ++i) inL[i] = inR[i] = (i == 0) ? 0.5f : 0.0f;
    float* in[2] = {inL, inR};
    float* out[2] = {outL, outR};
    touched() = true;
    effect->processReplacing(effect, in, out, frames);
    for (int32_t i = 0; i < frames; ++i)
        if (!(outL[i] == outL[i]) || !(outR[i] == outR[i])) __builtin_trap();  // NaN from finite input
}

// The audio block for a case, when the case left the values other than they were: with the opening
// values the block would be one every earlier case already ran.
inline void runAudioIfMoved(AEffect* effect) {
    if (valuesMoved(effect)) runAudio(effect);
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
