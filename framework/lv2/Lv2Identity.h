// What the LV2 binding needs to know about a plug-in beyond its parameters and programs: its URI and
// description, and the roles of particular parameters. Defined once by the plug-in library
// (lv2Identity), read by the binding at run time and by the description generator at build time.
#pragma once

#include <cstdint>

namespace zyk {
namespace lv2 {

struct Lv2Identity {
    const char* uri = nullptr;            // the plug-in's URI: published, so it never changes
    const char* stateKey = nullptr;       // the URI under which the state chunk is stored
    const char* pluginClass = nullptr;    // a class of the lv2: vocabulary, e.g. "ReverbPlugin"
    const char* description = nullptr;    // one sentence for the host's plug-in browser
    const char* licenseUri = nullptr;
    const char* licenseLabel = nullptr;
    const char* maintainerName = nullptr;
    int32_t enableParameter = -1;         // the switch a host's bypass drives (lv2:enabled), -1 for none
    // Parameters the plug-in writes and the host only reads (meters): output control ports.
    bool (*isOutputParameter)(int32_t index) = nullptr;
};

// Defined by the plug-in library.
const Lv2Identity& lv2Identity();

}  // namespace lv2
}  // namespace zyk
