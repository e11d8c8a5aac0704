/*
 * Plays the host's side of LV2 for one plug-in. open reads the bundle, loads the library, finds
 * the descriptor by URI, instantiates it with features that point back into the host object, and
 * connects the control ports to cells in controls_. From then on setControl, applyPreset and
 * granted port requests simply write those cells, while audio ports are connected again for each
 * run. The C callbacks get the host, or the caller's property list, back from an opaque handle.
 */
#include "tools/lv2host/HostedLv2.h"

#include <dlfcn.h>

#include <cstring>

namespace lv2host {

namespace {

LV2_URID mapThunk(LV2_URID_Map_Handle handle, const char* uri) { return static_cast<HostedLv2*>(handle)->map(uri); }

const char* unmapThunk(LV2_URID_Unmap_Handle handle, LV2_URID urid) {
    // The text lives in the host's table for as long as the host does.
    static thread_local std::string text;
    // Each thread has its own copy, so the returned pointer holds until the same thread unmaps
    // again.
    text = static_cast<HostedLv2*>(handle)->unmap(urid);
    return text.c_str();
}

LV2_State_Status store(LV2_State_Handle handle, uint32_t key, const void* value, size_t size, uint32_t type,
                       uint32_t flags) {
    auto* properties = static_cast<std::vector<HostedLv2::Property>*>(handle);
    HostedLv2::Property p;
    p.key = key;
    p.type = type;
    p.flags = flags;
    const uint8_t* bytes = static_cast<const uint8_t*>(value);
    // The bytes are copied because the plug-in's buffer need not outlive this call. Keys are not
    // checked for duplicates; retrieve would then find the earliest.
    p.value.assign(bytes, bytes + size);
    properties->push_back(std::move(p));
    return LV2_STATE_SUCCESS;
}

const void* retrieve(LV2_State_Handle handle, uint32_t key, size_t* size, uint32_t* type, uint32_t* flags) {
    const auto* properties = static_cast<const std::vector<HostedLv2::Property>*>(handle);
    for (const HostedLv2::Property& p : *properties)
        if (p.key == key) {
            *size = p.value.size();
            *type = p.type;
            *flags = p.flags;
            // Points into the caller's property list, which restoreState leaves unchanged while
            // the plug-in reads it.
            return p.value.data();
        }
    return nullptr;
}

}  // namespace

zyk::lv2::ControlPortRequestStatus HostedLv2::requestChange(void* handle, uint32_t port, float value) {
    auto* host = static_cast<HostedLv2*>(handle);
    // controls_ is filled only after instantiate has returned, so a request made from inside
    // instantiate finds it empty and gets the bad-index answer. Audio ports and outputs are turned
    // down the same way and are not recorded.
    if (port >= host->controls_.size() || host->bundle_.ports[port].audio || !host->bundle_.ports[port].input)
        return zyk::lv2::kPortRequestBadIndex;
    // Recorded before the refusal check, so portRequests also shows the requests that were
    // refused.
    host->portRequests.push_back(PortRequest{port, value});
    if (host->refusePortRequests) return zyk::lv2::kPortRequestFailed;
    host->controls_[port] = value;
    return zyk::lv2::kPortRequestDone;
}

std::unique_ptr<HostedLv2> HostedLv2::open(const std::string& bundleDir, double sampleRate, std::string& error,
                                           bool offerPortRequests) {
    // The unique_ptr owns the half-built host, so each early return below runs the destructor,
    // which releases just what has been opened so far.
    std::unique_ptr<HostedLv2> host(new HostedLv2());
    if (!readBundle(bundleDir, host->bundle_, error)) return nullptr;
    // RTLD_NOW resolves the library's undefined functions here, so a missing one is reported as a
    // load error and not in the middle of a run.
    host->library_ = dlopen(host->bundle_.binary.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (host->library_ == nullptr) {
        const char* reason = dlerror();
        error = "cannot load '" + host->bundle_.binary + "': " + (reason != nullptr ? reason : "unknown reason");
        return nullptr;
    }
    using DescriptorFunction = const LV2_Descriptor* (*)(uint32_t);
    auto entry = reinterpret_cast<DescriptorFunction>(dlsym(host->library_, "lv2_descriptor"));
    if (entry == nullptr) {
        error = "'" + host->bundle_.binary + "' exports no lv2_descriptor";
        return nullptr;
    }
    // A library may hold several plug-ins. The search ends at the matching URI or at the null
    // descriptor that closes the list.
    for (uint32_t i = 0; host->descriptor_ == nullptr; ++i) {
        const LV2_Descriptor* d = entry(i);
        if (d == nullptr) break;
        if (d->URI != nullptr && host->bundle_.uri == d->URI) host->descriptor_ = d;
    }
    if (host->descriptor_ == nullptr) {
        error = "the library offers no plug-in <" + host->bundle_.uri + ">";
        return nullptr;
    }

    // These structs are members, not locals, because the plug-in may keep the pointers for as long
    // as it lives. They hold the host's address, so the object must stay where it is; copying is
    // deleted.
    host->map_ = LV2_URID_Map{host.get(), mapThunk};
    host->unmap_ = LV2_URID_Unmap{host.get(), unmapThunk};
    host->mapFeature_ = LV2_Feature{LV2_URID__map, &host->map_};
    host->unmapFeature_ = LV2_Feature{LV2_URID__unmap, &host->unmap_};
    host->portRequest_ = zyk::lv2::ControlPortRequest{host.get(), requestChange};
    host->portRequestFeature_ = LV2_Feature{zyk::lv2::kControlPortRequestUri, &host->portRequest_};
    // When port requests are not offered, the null in the third place ends the list early and the
    // plug-in sees two features.
    const LV2_Feature* features[] = {&host->mapFeature_, &host->unmapFeature_,
                                     offerPortRequests ? &host->portRequestFeature_ : nullptr, nullptr};
    // LV2 requires the bundle path to end with a separator.
    const std::string bundlePath = bundleDir + "/";
    host->instance_ = host->descriptor_->instantiate(host->descriptor_, sampleRate, bundlePath.c_str(), features);
    if (host->instance_ == nullptr) {
        error = "the plug-in refused to instantiate";
        return nullptr;
    }

    // Sized once, before the first connect_port: the plug-in keeps pointers to these cells, and a
    // later resize could move them.
    host->controls_.assign(host->bundle_.ports.size(), 0.0f);
    for (const PortInfo& port : host->bundle_.ports) {
        if (port.audio) {
            (port.input ? host->audioInputs_ : host->audioOutputs_)++;
            continue;
        }
        host->controls_[port.index] = port.defaultValue;
        host->descriptor_->connect_port(host->instance_, port.index, &host->controls_[port.index]);
    }
    return host;
}

HostedLv2::~HostedLv2() {
    // The descriptor and the cleanup code live in the library, so the instance must go before
    // dlclose.
    if (instance_ != nullptr) descriptor_->cleanup(instance_);
    if (library_ != nullptr) dlclose(library_);
}

int32_t HostedLv2::portOf(const std::string& symbol) const {
    for (const PortInfo& port : bundle_.ports)
        if (!port.audio && port.symbol == symbol) return static_cast<int32_t>(port.index);
    return -1;
}

bool HostedLv2::setControl(const std::string& symbol, float value) {
    const int32_t port = portOf(symbol);
    if (port < 0) return false;
    controls_[static_cast<size_t>(port)] = value;
    return true;
}

bool HostedLv2::control(const std::string& symbol, float& value) const {
    const int32_t port = portOf(symbol);
    if (port < 0) return false;
    value = controls_[static_cast<size_t>(port)];
    return true;
}

bool HostedLv2::applyPreset(const std::string& label) {
    for (const Preset& preset : bundle_.presets)
        if (preset.label == label) {
            // Values are written one by one. An unknown symbol stops the loop with the earlier
            // ports already changed.
            for (const auto& value : preset.values)
                if (!setControl(value.first, value.second)) return false;
            return true;
        }
    return false;
}

void HostedLv2::activate() {
    if (descriptor_->activate != nullptr) descriptor_->activate(instance_);
}

void HostedLv2::deactivate() {
    if (descriptor_->deactivate != nullptr) descriptor_->deactivate(instance_);
}

void HostedLv2::run(float* const* inputs, float* const* outputs, uint32_t frames) {
    uint32_t in = 0, out = 0;
    // Channels are handed out in port order, so the caller must supply at least audioInputs() and
    // audioOutputs() pointers.
    for (const PortInfo& port : bundle_.ports)
        if (port.audio) descriptor_->connect_port(instance_, port.index, port.input ? inputs[in++] : outputs[out++]);
    descriptor_->run(instance_, frames);
}

bool HostedLv2::saveState(std::vector<Property>& properties) {
    // Cleared first, so that a plug-in without the state interface leaves an empty list and not an
    // old one.
    properties.clear();
    const auto* state = descriptor_->extension_data != nullptr
                            ? static_cast<const LV2_State_Interface*>(descriptor_->extension_data(LV2_STATE__interface))
                            : nullptr;
    if (state == nullptr) return false;
    const LV2_Feature* features[] = {&mapFeature_, &unmapFeature_, nullptr};
    return state->save(instance_, store, &properties, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, features) ==
           LV2_STATE_SUCCESS;
}

LV2_State_Status HostedLv2::restoreState(const std::vector<Property>& properties) {
    const auto* state = descriptor_->extension_data != nullptr
                            ? static_cast<const LV2_State_Interface*>(descriptor_->extension_data(LV2_STATE__interface))
                            : nullptr;
    if (state == nullptr) return LV2_STATE_ERR_NO_FEATURE;
    const LV2_Feature* features[] = {&mapFeature_, &unmapFeature_, nullptr};
    // The cast only fits the handle's type; retrieve turns it back into a const list.
    return state->restore(instance_, retrieve, const_cast<std::vector<Property>*>(&properties), 0, features);
}

// Gives the same URI the same number for the host's lifetime, since entries are never removed. The
// first URI becomes 1 and sits in uris_[0]; 0 is kept for "no URID", which is also the answer to
// null.
LV2_URID HostedLv2::map(const char* uri) {
    if (uri == nullptr) return 0;
    for (size_t i = 0; i < uris_.size(); ++i)
        if (uris_[i] == uri) return static_cast<LV2_URID>(i + 1);
    uris_.emplace_back(uri);
    return static_cast<LV2_URID>(uris_.size());
}

std::string HostedLv2::unmap(LV2_URID urid) const {
    return urid >= 1 && urid <= uris_.size() ? uris_[urid - 1] : std::string();
}

}  // namespace lv2host
