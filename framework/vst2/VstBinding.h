// The VST 2.4 binding's one entry for code that builds an instance itself (the exported VSTPluginMain,
// tests, the soak and fuzz drivers).
#pragma once

#include "framework/Plugin.h"
#include "framework/vst2/vst2_interface.h"

namespace zyk {

// Builds the AEffect record for an instance (the binding behind VSTPluginMain); null when it cannot.
// Takes ownership of the instance: it is destroyed on failure or at effClose.
AEffect* createEffect(Plugin* plugin, audioMasterCallback audioMaster);

// What the exported VSTPluginMain does once the processor check has passed: asks the host's version,
// builds the plug-in and its record; null when either fails.
AEffect* vstPluginMain(audioMasterCallback audioMaster);

}  // namespace zyk
