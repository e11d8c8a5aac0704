// An LV2 plug-in loaded and driven the way an LV2 host drives it: the bundle's library opened with
// dlopen, lv2_descriptor, instantiate with a URID map, ports connected to the host's own buffers, run,
// and the state extension. Used by the lv2host tool and by the tests, on every target.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <lv2/core/lv2.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include "framework/lv2/ControlPortRequest.h"
#include "tools/lv2host/BundleFiles.h"

namespace lv2host {

class HostedLv2 {
public:
    // Reads the bundle, opens its library and instantiates the plug-in at the rate; control ports start
    // at their defaults. Null with a one-line reason in error when anything fails. With
    // offerPortRequests the host offers the feature through which a plug-in asks it to move an input
    // port (it is not offered otherwise, as in most hosts).
    static std::unique_ptr<HostedLv2> open(const std::string& bundleDir, double sampleRate, std::string& error,
                                           bool offerPortRequests = false);
    ~HostedLv2();  // cleanup, then the library is unloaded
    HostedLv2(const HostedLv2&) = delete;
    HostedLv2& operator=(const HostedLv2&) = delete;

    const BundleInfo& bundle() const { return bundle_; }
    const LV2_Descriptor& descriptor() const { return *descriptor_; }

    // The value cell of a control port, input or output; false for an unknown symbol or an audio port.
    bool setControl(const std::string& symbol, float value);
    bool control(const std::string& symbol, float& value) const;
    // Sets the ports a preset names; false for an unknown label.
    bool applyPreset(const std::string& label);

    void activate();
    void deactivate();
    // Connects the audio ports to the given channels (inputs first) and runs; in place is allowed.
    void run(float* const* inputs, float* const* outputs, uint32_t frames);

    // The state extension through an in-memory store: every property the plug-in stores, as stored.
    struct Property {
        LV2_URID key = 0;
        LV2_URID type = 0;
        uint32_t flags = 0;
        std::vector<uint8_t> value;
    };
    bool saveState(std::vector<Property>& properties);
    LV2_State_Status restoreState(const std::vector<Property>& properties);

    LV2_URID map(const char* uri);
    std::string unmap(LV2_URID urid) const;

    // Where port requests are offered: every request the plug-in made, in order. The host writes the value
    // into the port at once, unless it is set to refuse them (then it answers a failure).
    struct PortRequest {
        uint32_t port = 0;
        float value = 0.0f;
    };
    std::vector<PortRequest> portRequests;
    bool refusePortRequests = false;

    uint32_t audioInputs() const { return audioInputs_; }
    uint32_t audioOutputs() const { return audioOutputs_; }

private:
    HostedLv2() = default;
    static zyk::lv2::ControlPortRequestStatus requestChange(void* handle, uint32_t port, float value);
    int32_t portOf(const std::string& symbol) const;

    BundleInfo bundle_;
    void* library_ = nullptr;
    const LV2_Descriptor* descriptor_ = nullptr;
    LV2_Handle instance_ = nullptr;
    std::vector<std::string> uris_;  // URID n is uris_[n - 1]
    LV2_URID_Map map_{};
    LV2_URID_Unmap unmap_{};
    LV2_Feature mapFeature_{};
    LV2_Feature unmapFeature_{};
    zyk::lv2::ControlPortRequest portRequest_{};
    LV2_Feature portRequestFeature_{};
    std::vector<float> controls_;  // one cell per port; audio ports leave theirs unused
    uint32_t audioInputs_ = 0;
    uint32_t audioOutputs_ = 0;
};

}  // namespace lv2host
