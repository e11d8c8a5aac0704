#include "engine/EarlyReflections.h"
// Placeholder: to be written.
namespace veltrane {
void EarlyReflections::renderEarly(const float*, const float*, int count, float* earlyL, float* earlyR) {
    for (int k = 0; k < count; ++k) earlyL[k] = earlyR[k] = 0.0f;
}
}  // namespace veltrane
