#include "engine/ModulationBank.h"
// Placeholder: to be written.
namespace veltrane {
void ModulationBank::updateModulation(float, float) {}
}  // namespace veltrane
