#include "reverb/Veltrane.h"
// Placeholder: to be written.
namespace veltrane {
void Veltrane::prepare(double, int32_t) {}
void Veltrane::reset() {}
void Veltrane::process(const zyk::ProcessContext&) {}
void Veltrane::buildSettings(ReverbSettings&) const {}
void Veltrane::loadAlgorithmDefaults() {}
bool Veltrane::toneEdited() const { return false; }
void Veltrane::updateMeters(int32_t) {}
void Veltrane::setMeter(int32_t, float) {}
void Veltrane::setMixTargets() {}
void Veltrane::processAsleep(float*, float*, float**, int32_t, int32_t) {}
void Veltrane::endOfBlock(int32_t) {}
}  // namespace veltrane
