#include "engine/ReverbEngine.h"
// Placeholder: to be written.
namespace veltrane {
void AbsorptionBank::makeResponseTables(double) {}
void designAbsorption(AbsorptionBank&, double, double, double, double, double, double, const double[16]) {}
void ReverbEngine::updateDecay() {}
}  // namespace veltrane
