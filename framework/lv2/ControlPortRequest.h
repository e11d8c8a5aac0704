// A host's offer to move one of the plug-in's control input ports for it, as a user would: the plug-in
// asks from run() and the host writes the value into the port and shows it. No LV2 header describes
// this feature, so its record is spelled out here the way hosts lay it out (a handle, then the
// function); the function answers 0 when the host took the value.
#pragma once

#include <cstdint>

namespace zyk {
namespace lv2 {

constexpr const char* kControlPortRequestUri = "http://kx.studio/ns/lv2ext/control-input-port-change-request";

enum ControlPortRequestStatus : uint32_t {
    kPortRequestDone = 0,
    kPortRequestFailed = 1,
    kPortRequestBadIndex = 2,
};

struct ControlPortRequest {
    void* handle;
    ControlPortRequestStatus (*requestChange)(void* handle, uint32_t portIndex, float value);
};

}  // namespace lv2
}  // namespace zyk
