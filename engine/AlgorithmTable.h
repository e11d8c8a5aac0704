// The five reverb algorithms as constant data: their sixteen-line networks, room and diffusion
// constants, and the program defaults the factory programs are made from.
#pragma once

#include <cstdint>

#include "engine/ReverbSettings.h"

namespace veltrane {

struct NetworkDesc {
    const char* name;
    int32_t lineCount;
    double delayMs[32];  // line delays at size 1.0; entries past lineCount are 0
};

struct AlgorithmDesc {
    const char* name;
    const NetworkDesc* network16;
    double buildUpMs;
    double loopAllpassScale;
    double loopAllpassMinMs;
    double loopAllpassMaxMs;
    int32_t modulatedOf8;
    double modDepthMs;
    double roomLength;
    double roomWidth;
    double roomHeight;
    double wallReflection;
    double floorReflection;
    double earlyLowpassHz;
    double loopStageMs;
    ReverbSettings defaults;
};

constexpr int32_t kAlgorithmCount = 5;

extern const AlgorithmDesc* const algorithmTable[kAlgorithmCount];

// The "algorithm" parameter's normalized value to a table index (0 .. 4).
int32_t algorithmIndex(float normalized);
// The "quality" parameter's normalized value: true for "HD".
bool qualityIsHd(float normalized);

}  // namespace veltrane
