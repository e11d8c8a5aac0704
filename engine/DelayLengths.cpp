#include "engine/ReverbEngine.h"
// Placeholder: to be written.
namespace veltrane {
void makeCoprime(int32_t[16]) {}
void ReverbEngine::makeAllpassDelays() {}
void ReverbEngine::makeLineDelays(float, int32_t[16]) const {}
}  // namespace veltrane
