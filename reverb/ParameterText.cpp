#include "reverb/Veltrane.h"
// Placeholder: to be written.
namespace veltrane {
bool Veltrane::parameterText(int32_t, std::string&, float) { return false; }
}  // namespace veltrane
