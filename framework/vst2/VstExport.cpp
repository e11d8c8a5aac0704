// The exported entry point, compiled for the baseline instruction set (see CMakeLists.txt): it asks
// whether the processor runs this build before any code compiled for the build's own instructions runs.
#include "framework/CpuSupport.h"
#include "framework/vst2/VstBinding.h"

extern "C" __attribute__((visibility("default"))) AEffect* VSTPluginMain(audioMasterCallback audioMaster) {
    if (!zyk::processorRunsThisBuild()) return nullptr;
    return zyk::vstPluginMain(audioMaster);
}
