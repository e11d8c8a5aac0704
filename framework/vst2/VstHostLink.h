// The framework's host services over the VST 2.4 host callback: time information once per block, MIDI
// out as a VstEvents list, and audioMasterAutomate for parameters the plug-in changed itself.
#pragma once

#include "framework/HostLink.h"
#include "framework/Plugin.h"
#include "framework/vst2/vst2_interface.h"

namespace zyk {

// An event list with room for kMaxMidiEvents pointers, laid out as the host expects a VstEvents block.
struct MidiOutList {
    VstInt32 numEvents = 0;
    VstIntPtr reserved = 0;
    VstEvent* events[kMaxMidiEvents] = {};
};

class VstHostLink final : public HostLink {
public:
    VstHostLink(AEffect* effect, audioMasterCallback audioMaster);

    void readTransport(ProcessContext& context) override;
    void sendMidi(const MidiEventSlot* events, int32_t count) override;
    void parameterAutomated(int32_t index, float normalized) override;
    // audioMasterAutomate moves the host's value of the parameter.
    bool showsPluginWrites() const override { return true; }

    AEffect* const effect;
    const audioMasterCallback audioMaster;

private:
    // The records handed to the host live here, so sending allocates nothing.
    VstMidiEvent midiOutEvents[kMaxMidiEvents];
    VstEvent* midiOutPointers[kMaxMidiEvents];
    MidiOutList midiOutList;
};

}  // namespace zyk
