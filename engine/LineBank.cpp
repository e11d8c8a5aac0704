#include "engine/ReverbEngine.h"
// Placeholder: to be written.
namespace veltrane {
void readLines(ReverbEngine&, float x[16]) { for (int c = 0; c < 16; ++c) x[c] = 0.0f; }
float allpassRead(ReverbEngine&, int, int, float) { return 0.0f; }
}  // namespace veltrane
