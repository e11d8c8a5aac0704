// Fuzz target: the state chunk loader. Any bytes, announced with any size up to their length or with a
// negative size, then saved again and run through a block of audio.
#include "fuzz/FuzzHost.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    AEffect* effect = fuzzhost::restart();
    fuzzhost::Reader in{data, size};
    const uint8_t sizeMode = in.take<uint8_t>();
    // The chunk lives in its own allocation of exactly its length, so reads past it are caught.
    uint8_t* chunk = new uint8_t[in.size ? in.size : 1];
    std::memcpy(chunk, in.data, in.size);
    VstIntPtr announced = static_cast<VstIntPtr>(in.size);
    if (sizeMode % 4 == 1) announced = in.size / 2;
    if (sizeMode % 4 == 2) announced = -static_cast<VstIntPtr>(sizeMode) - 1;
    float before[64];
    const int32_t watched = effect->numParams < 64 ? effect->numParams : 64;
    for (int32_t i = 0; i < watched; ++i) before[i] = effect->getParameter(effect, i);
    const VstIntPtr accepted = effect->dispatcher(effect, effSetChunk, sizeMode & 0x80 ? 1 : 0, announced, chunk, 0.0f);
    delete[] chunk;
    if (accepted != 0 && accepted != 1) __builtin_trap();
    // A refused chunk changes nothing.
    if (accepted == 0)
        for (int32_t i = 0; i < watched; ++i) {
            const float after = effect->getParameter(effect, i);
            if (std::memcmp(&before[i], &after, sizeof(float)) != 0) __builtin_trap();
        }

    void* saved = nullptr;
    const VstIntPtr savedSize = effect->dispatcher(effect, effGetChunk, 0, 0, &saved, 0.0f);
    if (savedSize <= 0 || saved == nullptr) __builtin_trap();
    // What the plug-in saves, it accepts back.
    if (effect->dispatcher(effect, effSetChunk, 0, savedSize, saved, 0.0f) != 1) __builtin_trap();
    for (int32_t i = 0; i < effect->numParams; ++i) {
        const float v = effect->getParameter(effect, i);
        if (!(v >= 0.0f && v <= 1.0f)) __builtin_trap();
    }
    fuzzhost::runAudioIfMoved(effect);
    return 0;
}
