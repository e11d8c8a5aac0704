#include "engine/ModulationBank.h"
// Placeholder: to be written.
namespace veltrane {
void ModulationBank::build(double, int32_t, uint32_t) {}
void ModulationBank::setModulatedLines(int32_t) {}
}  // namespace veltrane
