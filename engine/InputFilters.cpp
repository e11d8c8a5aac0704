#include "engine/ReverbEngine.h"
// Placeholder: to be written.
namespace veltrane {
void ReverbEngine::updateInputFilters() {}
}  // namespace veltrane
