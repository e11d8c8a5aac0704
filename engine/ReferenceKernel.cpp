#include "engine/ReverbEngine.h"
// Placeholder: to be written.
namespace veltrane {
void processKernelReference(ReverbEngine&, const float*, const float*, float* outL, float* outR, int32_t count) {
    for (int32_t k = 0; k < count; ++k) outL[k] = outR[k] = 0.0f;
}
}  // namespace veltrane
