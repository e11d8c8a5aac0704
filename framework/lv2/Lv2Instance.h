// One LV2 instance: a framework plug-in, the host's port buffers, and the bridge between control ports
// (plain values, read by the host at any time) and the plug-in's value cells (what every binding
// writes and what the control path reads).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include <lv2/core/lv2.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include "framework/HostLink.h"
#include "framework/Plugin.h"
#include "framework/lv2/ControlPortRequest.h"
#include "framework/lv2/Lv2Identity.h"
#include "framework/lv2/PortLayout.h"

namespace zyk {
namespace lv2 {

class Lv2Instance final : public HostLink {
public:
    // [instantiation] Takes ownership of plugin and prepares it for the rate: run() never allocates.
    Lv2Instance(std::unique_ptr<Plugin>&& plugin, const Lv2Identity& identity, double sampleRate,
                const LV2_Feature* const* features);
    Lv2Instance(const Lv2Instance&) = delete;
    Lv2Instance& operator=(const Lv2Instance&) = delete;

    // [audio thread or instantiation] Remembers the buffer of one port; any index is accepted.
    void connectPort(uint32_t port, void* data);
    // [instantiation] Switch-on, as a VST host's effMainsChanged: everything jumps to the cells.
    void activate();
    // [audio thread, lock-free, allocation-free] Any sample count, buffers in place or apart.
    void run(uint32_t samples);
    // [audio thread] Silence on every connected output, for a run that broke off.
    void silence(uint32_t samples) noexcept;
    // [host thread] The state extension: the framework's state chunk as one property.
    LV2_State_Status save(LV2_State_Store_Function store, LV2_State_Handle handle);
    LV2_State_Status restore(LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle);

    // LV2 has no transport or MIDI for this plug-in. Control output ports carry what the plug-in writes
    // into its output parameters (filled after every run). An input port belongs to the host: a value
    // the plug-in writes into one reaches it only where the host offers to move ports on request.
    void readTransport(ProcessContext&) override {}
    void sendMidi(const MidiEventSlot*, int32_t) override {}
    // [audio thread] Asks the host to move the parameter's input port to the value, unless the port
    // already names it, the host has moved the port since the run took it, or it is the host's bypass.
    void parameterAutomated(int32_t index, float normalized) override;
    bool showsPluginWrites() const override { return portRequest_.requestChange != nullptr; }

    Plugin& plugin() { return *plugin_; }

private:
    void takeControlPorts();
    void writeOutputPorts();

    std::unique_ptr<Plugin> plugin_;
    const PortLayout layout_;
    std::vector<float*> audioIn_, audioOut_;
    std::vector<float*> control_;       // one per parameter; null while unconnected
    std::vector<uint8_t> isOutput_;     // per parameter: written by the plug-in, read by the host
    std::vector<float> lastPortValue_;  // the value a port had when last taken into its cell, or the value
                                        // the host took on request; NaN: none, the port is taken next run
    std::vector<float*> pieceIn_, pieceOut_;
    ControlPortRequest portRequest_{nullptr, nullptr};  // the host's, or no function: not offered
    int32_t enableParameter_ = -1;  // the switch the host's bypass drives: always the host's value
    LV2_URID chunkKey_ = 0;
    LV2_URID chunkType_ = 0;
    bool startPending_ = true;
    // Set by a state restore: the ports the host holds at the next run agree with the restored state.
    std::atomic<bool> adoptPorts_{false};
};

}  // namespace lv2
}  // namespace zyk
