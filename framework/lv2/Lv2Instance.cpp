#include "framework/lv2/Lv2Instance.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

namespace zyk {
namespace lv2 {

namespace {

// The frame takes a signed count; a larger LV2 count is run in pieces of this size.
constexpr uint32_t kLargestPiece = uint32_t{1} << 30;

const void* findFeature(const LV2_Feature* const* features, const char* uri) {
    if (features == nullptr) return nullptr;
    for (const LV2_Feature* const* f = features; *f != nullptr; ++f)
        if ((*f)->URI != nullptr && std::strcmp((*f)->URI, uri) == 0) return (*f)->data;
    return nullptr;
}

// The host's largest block, when it says so through the optional options feature; 0 otherwise.
int32_t maxBlockLength(const LV2_URID_Map* map, const LV2_Options_Option* options) {
    if (map == nullptr || options == nullptr) return 0;
    const LV2_URID key = map->map(map->handle, LV2_BUF_SIZE__maxBlockLength);
    const LV2_URID intType = map->map(map->handle, LV2_ATOM__Int);
    for (const LV2_Options_Option* o = options; o->key != 0 || o->value != nullptr; ++o) {
        if (o->context != LV2_OPTIONS_INSTANCE || o->key != key || o->type != intType) continue;
        if (o->size != sizeof(int32_t) || o->value == nullptr) continue;
        int32_t length;
        std::memcpy(&length, o->value, sizeof length);
        return length > 0 ? length : 0;
    }
    return 0;
}

// The plain value a port's value stands for. A stepped parameter (a choice, a switch, an integer) plays
// the nearest step, the one a host shows for a value between steps.
float portPlain(const ParamDesc& desc, float value) {
    return desc.kind == ParamKind::Continuous ? value : nearestInteger(value);
}

// The value cell a port's value gives, as setParameterPlain stores it.
float portCell(const ParamDesc& desc, float value) {
    const float v = desc.normalize(portPlain(desc, value));
    return v > 1.0f ? 1.0f : (v >= 0.0f ? v : 0.0f);
}

}  // namespace

Lv2Instance::Lv2Instance(std::unique_ptr<Plugin>&& plugin, const Lv2Identity& identity, double sampleRate,
                         const LV2_Feature* const* features)
    : plugin_(std::move(plugin)), layout_(PortLayout::of(*plugin_)) {
    audioIn_.assign(layout_.audioInputs, nullptr);
    audioOut_.assign(layout_.audioOutputs, nullptr);
    pieceIn_.assign(layout_.audioInputs, nullptr);
    pieceOut_.assign(layout_.audioOutputs, nullptr);
    control_.assign(layout_.parameters, nullptr);
    lastPortValue_.assign(layout_.parameters, std::numeric_limits<float>::quiet_NaN());
    isOutput_.assign(layout_.parameters, 0);
    enableParameter_ = identity.enableParameter;
    if (identity.isOutputParameter != nullptr)
        for (uint32_t i = 0; i < layout_.parameters; ++i)
            isOutput_[i] = identity.isOutputParameter(static_cast<int32_t>(i)) ? 1 : 0;

    const auto* map = static_cast<const LV2_URID_Map*>(findFeature(features, LV2_URID__map));
    if (map != nullptr) {
        chunkKey_ = map->map(map->handle, identity.stateKey);
        chunkType_ = map->map(map->handle, LV2_ATOM__Chunk);
    }
    const int32_t hostBlock =
        maxBlockLength(map, static_cast<const LV2_Options_Option*>(findFeature(features, LV2_OPTIONS__options)));
    if (hostBlock > 0) plugin_->blockSize = hostBlock;
    if (const auto* request = static_cast<const ControlPortRequest*>(findFeature(features, kControlPortRequestUri)))
        if (request->requestChange != nullptr) portRequest_ = *request;

    plugin_->host = this;
    plugin_->sampleRate = sampleRate;
    // Without memory the instance stays unprepared (silent) until activate prepares again.
    plugin_->prepareFor(plugin_->blockSize);
}

void Lv2Instance::connectPort(uint32_t port, void* data) {
    float* buffer = static_cast<float*>(data);
    if (port < layout_.audioInputs) {
        audioIn_[port] = buffer;
    } else if (port < layout_.firstControl()) {
        audioOut_[port - layout_.firstAudioOutput()] = buffer;
    } else {
        const int32_t parameter = layout_.parameterAt(port);
        if (parameter >= 0) control_[static_cast<size_t>(parameter)] = buffer;
    }
}

void Lv2Instance::activate() {
    plugin_->mainsOn();
    startPending_ = true;
}

void Lv2Instance::takeControlPorts() {
    const bool adopt = adoptPorts_.exchange(false, std::memory_order_acquire);
    bool moved = false;
    for (uint32_t i = 0; i < layout_.parameters; ++i) {
        const float* port = control_[i];
        if (port == nullptr || isOutput_[i]) continue;
        const float value = *port;
        // The host owns its bypass: the switch it drives takes the host's value after a restore too.
        const bool bypassSwitch = static_cast<int32_t>(i) == enableParameter_;
        if (adopt && !bypassSwitch) {
            lastPortValue_[i] = value;
            continue;
        }
        // A NaN names no value: the parameter keeps the one it has, as a VST host's NaN does.
        if (value != value || (value == lastPortValue_[i] && !adopt)) continue;
        lastPortValue_[i] = value;
        plugin_->setParameterPlain(static_cast<int32_t>(i), portPlain(plugin_->params[i], value));
        moved = true;
    }
    // Values a host sets before audio starts are the starting point, not a change to glide to: as
    // with a VST host that sets parameters before switching on.
    if (moved && startPending_) plugin_->reloadPending.store(true, std::memory_order_release);
    startPending_ = false;
}

void Lv2Instance::parameterAutomated(int32_t index, float normalized) {
    if (portRequest_.requestChange == nullptr || index < 0 || static_cast<uint32_t>(index) >= layout_.parameters)
        return;
    const size_t i = static_cast<size_t>(index);
    const float* port = control_[i];
    if (port == nullptr || isOutput_[i] || index == enableParameter_) return;
    const float shown = *port;
    // A port the host moved since it was taken brings its own value at the next run; one whose value
    // gives this cell already shows it (as every port does after a reset).
    if (!(shown == lastPortValue_[i])) return;
    const ParamDesc& desc = plugin_->params[i];
    if (portCell(desc, shown) == normalized) return;
    const float plain = desc.denormalize(normalized);
    // The value the host writes back is no new change of the user's. A refused request leaves the port
    // as it was, and the next run takes its value back: the port stays the truth.
    const ControlPortRequestStatus status =
        portRequest_.requestChange(portRequest_.handle, layout_.controlPort(index), plain);
    lastPortValue_[i] = status == kPortRequestDone ? plain : std::numeric_limits<float>::quiet_NaN();
}

void Lv2Instance::writeOutputPorts() {
    for (uint32_t i = 0; i < layout_.parameters; ++i)
        if (isOutput_[i] && control_[i] != nullptr) *control_[i] = plugin_->plainValue(static_cast<int32_t>(i));
}

void Lv2Instance::run(uint32_t samples) {
    for (float* channel : audioIn_)
        if (channel == nullptr) return;
    for (float* channel : audioOut_)
        if (channel == nullptr) return;

    takeControlPorts();
    for (uint32_t done = 0; done < samples;) {
        const uint32_t n = samples - done < kLargestPiece ? samples - done : kLargestPiece;
        if (done == 0 && n == samples) {
            plugin_->runBlock(audioIn_.data(), audioOut_.data(), static_cast<int32_t>(n));
        } else {
            for (size_t c = 0; c < audioIn_.size(); ++c) pieceIn_[c] = audioIn_[c] + done;
            for (size_t c = 0; c < audioOut_.size(); ++c) pieceOut_[c] = audioOut_[c] + done;
            plugin_->runBlock(pieceIn_.data(), pieceOut_.data(), static_cast<int32_t>(n));
        }
        done += n;
    }
    writeOutputPorts();
}

void Lv2Instance::silence(uint32_t samples) noexcept {
    for (float* channel : audioOut_)
        if (channel != nullptr) std::fill(channel, channel + samples, 0.0f);
}

LV2_State_Status Lv2Instance::save(LV2_State_Store_Function store, LV2_State_Handle handle) {
    if (store == nullptr || chunkKey_ == 0) return LV2_STATE_ERR_NO_FEATURE;
    const std::vector<uint8_t>& chunk = plugin_->saveState();
    return store(handle, chunkKey_, chunk.data(), chunk.size(), chunkType_,
                 LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
}

LV2_State_Status Lv2Instance::restore(LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle) {
    if (retrieve == nullptr || chunkKey_ == 0) return LV2_STATE_ERR_NO_FEATURE;
    size_t size = 0;
    uint32_t type = 0;
    uint32_t flags = 0;
    // A preset holds port values only: nothing to restore here, the ports bring the values.
    const void* data = retrieve(handle, chunkKey_, &size, &type, &flags);
    if (data == nullptr) return LV2_STATE_ERR_NO_PROPERTY;
    if (type != chunkType_) return LV2_STATE_ERR_BAD_TYPE;
    if (!plugin_->loadState(data, size)) return LV2_STATE_ERR_UNKNOWN;
    adoptPorts_.store(true, std::memory_order_release);
    return LV2_STATE_SUCCESS;
}

}  // namespace lv2
}  // namespace zyk
