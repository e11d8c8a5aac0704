/*
 * Exports the VST entry point, which passes a new plug-in and the host's callback to createEffect.
 */
#include "framework/Plugin.h"
// Placeholder: to be written.
namespace zyk {
AEffect* createEffect(Plugin* plugin, audioMasterCallback) { delete plugin; return nullptr; }
}  // namespace zyk
extern "C" __attribute__((visibility("default"))) AEffect* VSTPluginMain(audioMasterCallback audioMaster) {
    return zyk::createEffect(zyk::createPlugin(), audioMaster);
}
