// The LV2 binding: the exported lv2_descriptor and the callbacks of the one descriptor it returns.
// Every callback fetches the instance, gives the neutral answer when something is off and hands over.
#include <cstring>
#include <memory>
#include <utility>

#include <lv2/core/lv2.h>
#include <lv2/state/state.h>

#include "framework/Plugin.h"
#include "framework/lv2/Lv2Descriptor.h"
#include "framework/lv2/Lv2Identity.h"
#include "framework/lv2/Lv2Instance.h"

namespace zyk {
namespace lv2 {

namespace {

Lv2Instance* instanceOf(LV2_Handle handle) { return static_cast<Lv2Instance*>(handle); }

LV2_Handle instantiate(const LV2_Descriptor*, double sampleRate, const char*, const LV2_Feature* const* features) {
    // A plug-in that cannot be built refuses to load; no exception reaches the host.
    try {
        std::unique_ptr<Plugin> plugin(createPlugin());
        if (!plugin) return nullptr;
        return new Lv2Instance(std::move(plugin), lv2Identity(), sampleRate, features);
    } catch (...) {
        return nullptr;
    }
}

void connectPort(LV2_Handle handle, uint32_t port, void* data) {
    if (handle != nullptr) instanceOf(handle)->connectPort(port, data);
}

void activate(LV2_Handle handle) {
    if (handle == nullptr) return;
    try {
        instanceOf(handle)->activate();
    } catch (...) {
    }
}

void run(LV2_Handle handle, uint32_t samples) {
    if (handle == nullptr) return;
    // The frame catches a failed preparation itself; this is the last guard.
    try {
        instanceOf(handle)->run(samples);
    } catch (...) {
        instanceOf(handle)->silence(samples);
    }
}

void deactivate(LV2_Handle) {}

void cleanup(LV2_Handle handle) { delete instanceOf(handle); }

LV2_State_Status save(LV2_Handle handle, LV2_State_Store_Function store, LV2_State_Handle state, uint32_t,
                      const LV2_Feature* const*) {
    if (handle == nullptr) return LV2_STATE_ERR_UNKNOWN;
    try {
        return instanceOf(handle)->save(store, state);
    } catch (...) {
        return LV2_STATE_ERR_UNKNOWN;
    }
}

LV2_State_Status restore(LV2_Handle handle, LV2_State_Retrieve_Function retrieve, LV2_State_Handle state, uint32_t,
                         const LV2_Feature* const*) {
    if (handle == nullptr) return LV2_STATE_ERR_UNKNOWN;
    try {
        return instanceOf(handle)->restore(retrieve, state);
    } catch (...) {
        return LV2_STATE_ERR_UNKNOWN;
    }
}

const LV2_State_Interface kStateInterface = {save, restore};

const void* extensionData(const char* uri) {
    if (uri != nullptr && std::strcmp(uri, LV2_STATE__interface) == 0) return &kStateInterface;
    return nullptr;
}

}  // namespace

}  // namespace lv2
}  // namespace zyk

const LV2_Descriptor* zyk::lv2::descriptor(uint32_t index) {
    static const LV2_Descriptor only = {
        lv2Identity().uri, instantiate, connectPort, activate, run, deactivate, cleanup, extensionData,
    };
    return index == 0 ? &only : nullptr;
}
