// The order of an LV2 instance's ports, shared by the binding and the description generator so the two
// can never disagree: the audio inputs, the audio outputs, then one control port per parameter in
// parameter index order (the same numbering the VST host sees).
#pragma once

#include <cstdint>

#include "framework/Plugin.h"

namespace zyk {
namespace lv2 {

struct PortLayout {
    uint32_t audioInputs = 0;
    uint32_t audioOutputs = 0;
    uint32_t parameters = 0;

    static PortLayout of(const Plugin& plugin) {
        PortLayout layout;
        layout.audioInputs = static_cast<uint32_t>(plugin.numInputs > 0 ? plugin.numInputs : 0);
        layout.audioOutputs = static_cast<uint32_t>(plugin.numOutputs > 0 ? plugin.numOutputs : 0);
        layout.parameters = static_cast<uint32_t>(plugin.numParams());
        return layout;
    }

    uint32_t firstAudioOutput() const { return audioInputs; }
    uint32_t firstControl() const { return audioInputs + audioOutputs; }
    uint32_t count() const { return firstControl() + parameters; }
    uint32_t controlPort(int32_t parameter) const { return firstControl() + static_cast<uint32_t>(parameter); }
    // The parameter behind a port, or -1 for an audio port or a port beyond the last.
    int32_t parameterAt(uint32_t port) const {
        return port >= firstControl() && port < count() ? static_cast<int32_t>(port - firstControl()) : -1;
    }
};

}  // namespace lv2
}  // namespace zyk
