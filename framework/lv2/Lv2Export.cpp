// The exported descriptor function, compiled for the baseline instruction set (see CMakeLists.txt): on
// a processor that cannot run this build it offers no plug-in, so a host cannot instantiate one.
#include "framework/CpuSupport.h"
#include "framework/lv2/Lv2Descriptor.h"

extern "C" __attribute__((visibility("default"))) const LV2_Descriptor* lv2_descriptor(uint32_t index) {
    if (!zyk::processorRunsThisBuild()) return nullptr;
    return zyk::lv2::descriptor(index);
}
