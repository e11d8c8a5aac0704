#include "engine/DiffusionStages.h"
// Placeholder: to be written.
namespace veltrane {
void makeChannelPattern(Xorshift32&, float[16], float[16]) {}
void InputDiffuser::build(double, uint32_t, double) {}
void InputDiffuser::setLength(double) {}
void InputDiffuser::snap() {}
void InputDiffuser::settle() {}
void LoopStage::build(double, uint32_t, double) {}
void LoopStage::setDelays(double) {}
void LoopStage::snap() {}
void LoopStage::refreshGains() {}
void LoopStage::setDecay(double) {}
}  // namespace veltrane
