#include "engine/ReverbEngine.h"
// Placeholder: to be written.
namespace veltrane {
void makeMatrixGains(int32_t, float[16]) {}
void makeLineGainVectors(float[16], float[16], float[16], float[16]) {}
}  // namespace veltrane
