#include "engine/DiffusionStages.h"
// Placeholder: to be written.
namespace veltrane {
void InputDiffuser::glide() {}
void InputDiffuser::diffuseBlock(float[16][32], int) {}
void LoopStage::diffuseSample(float[16]) {}
}  // namespace veltrane
