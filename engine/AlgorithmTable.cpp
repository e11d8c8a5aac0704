#include "engine/AlgorithmTable.h"
// Placeholder: to be written.
namespace veltrane {
static const NetworkDesc placeholderNetwork = {"none", 16, {}};
static const AlgorithmDesc placeholder = {"Concert Hall", &placeholderNetwork, 36, 0.5, 2.5, 8.5, 4, 0.6, 30, 21, 13, 0.82, 0.35, 5000, 8, {}};
const AlgorithmDesc* const algorithmTable[kAlgorithmCount] = {&placeholder, &placeholder, &placeholder, &placeholder, &placeholder};
int32_t algorithmIndex(float) { return 0; }
bool qualityIsHd(float) { return true; }
}  // namespace veltrane
