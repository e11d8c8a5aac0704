#include "engine/ReverbEngine.h"
// Placeholder: to be written.
namespace veltrane {
void processKernel(ReverbEngine& engine, const float* inL, const float* inR, float* outL, float* outR, int32_t count) {
    processKernelReference(engine, inL, inR, outL, outR, count);
}
}  // namespace veltrane
