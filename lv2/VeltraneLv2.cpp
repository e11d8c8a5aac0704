// Veltrane as LV2 sees it: its URI, its description, and which of its parameters play the roles the
// LV2 format names (the host's bypass, the meters the host reads).
#include "framework/lv2/Lv2Identity.h"
#include "reverb/Veltrane.h"

namespace {

bool isMeter(int32_t index) { return index >= veltrane::kMeterInL && index <= veltrane::kMeterOutR; }

}  // namespace

const zyk::lv2::Lv2Identity& zyk::lv2::lv2Identity() {
    static const Lv2Identity identity = [] {
        Lv2Identity id;
        // Hosts store this URI in their sessions: it is chosen once and never changes.
        id.uri = "urn:quillmark:veltrane";
        id.stateKey = "urn:quillmark:veltrane:state";
        id.pluginClass = "ReverbPlugin";
        id.description = "Stereo algorithmic reverb: five algorithms in two qualities, eight factory presets.";
        id.licenseUri = "http://opensource.org/licenses/MIT";
        id.licenseLabel = "MIT License";
        id.maintainerName = "Quillmark";
        id.enableParameter = veltrane::kPower;
        id.isOutputParameter = isMeter;
        return id;
    }();
    return identity;
}
