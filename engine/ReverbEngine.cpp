#include "engine/ReverbEngine.h"
// Placeholder: to be written.
namespace veltrane {
ReverbEngine::ReverbEngine() : algo(*algorithmTable[0]) {}
void ReverbEngine::prepareEngine(const EngineConfig&, double) {}
void ReverbEngine::setAlgorithm(const AlgorithmDesc*) {}
void ReverbEngine::applySettings(const ReverbSettings&) {}
void ReverbEngine::clearEngine() {}
void ReverbEngine::rebuildEarly(EarlyTapSet&, float, float) {}
}  // namespace veltrane
