// What a plug-in format's binding does for the framework while audio runs: it reads the host's
// transport into the block's context, hands queued MIDI to the host and tells the host about parameters
// the plug-in changed itself. The core knows the host only through this; each binding implements it in
// its own folder with its own format's records.
#pragma once

#include <cstdint>

#include "framework/ProcessContext.h"

namespace zyk {

class HostLink {
public:
    virtual ~HostLink() = default;

    // [audio thread] Fills the transport and tempo fields of context when the host offers them.
    virtual void readTransport(ProcessContext& context) = 0;
    // [audio thread] Hands count (at least 1) events queued by process to the host.
    virtual void sendMidi(const MidiEventSlot* events, int32_t count) = 0;
    // [audio thread] The plug-in changed a parameter itself (a meter, an algorithm's tone).
    virtual void parameterAutomated(int32_t index, float normalized) = 0;
    // [any thread] The host shows the values the plug-in writes into its own input parameters (its
    // controls follow what parameterAutomated reports). Where it cannot, the values the host set are the
    // truth, and the plug-in writes none of them itself.
    virtual bool showsPluginWrites() const = 0;
};

}  // namespace zyk
