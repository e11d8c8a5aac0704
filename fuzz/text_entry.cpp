// Fuzz target: typed parameter values. Any bytes as the text for any parameter, then the value text
// read back and a block of audio with the new value.
#include <vector>

#include "fuzz/FuzzHost.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    AEffect* effect = fuzzhost::restart();
    fuzzhost::Reader in{data, size};
    const int32_t index = static_cast<int32_t>(in.take<uint8_t>()) - 2;  // -2 .. 253: invalid ones too
    std::vector<char> text(in.data, in.data + in.size);
    text.push_back('\0');
    const VstIntPtr set = effect->dispatcher(effect, effString2Parameter, index, 0, text.data(), 0.0f);
    if (set != 0 && set != 1) __builtin_trap();
    if (index >= 0 && index < effect->numParams) {
        const float v = effect->getParameter(effect, index);
        if (!(v >= 0.0f && v <= 1.0f)) __builtin_trap();
        char display[32];
        effect->dispatcher(effect, effGetParamDisplay, index, 0, display, 0.0f);
        if (std::memchr(display, '\0', sizeof display) == nullptr) __builtin_trap();
    }
    fuzzhost::runAudioIfMoved(effect);
    return 0;
}
