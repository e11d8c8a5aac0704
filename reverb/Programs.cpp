#include "reverb/Veltrane.h"
// Placeholder: to be written.
namespace veltrane {
std::vector<float> makeProgramValues(int32_t, const ReverbSettings&, float) { return std::vector<float>(kParamCount, 0.0f); }
bool switchIsOn(float v) { return v >= 0.5f; }
}  // namespace veltrane
