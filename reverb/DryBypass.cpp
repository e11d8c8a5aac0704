#include "reverb/DryBypass.h"
// Placeholder: to be written.
namespace veltrane {
void DryBypass::prepare(double, int32_t) {}
void DryBypass::record(const float*, const float*, int32_t) {}
void DryBypass::apply(float**, int32_t, int32_t, bool) {}
void DryBypass::clear() {}
}  // namespace veltrane
