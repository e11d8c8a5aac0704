// The feedback matrix's sign gains and the input spread / output gather vectors.
#include "engine/ReverbEngine.h"
#include "engine/Xorshift.h"

namespace veltrane {

void makeMatrixGains(int32_t signMask, float gains[16]) {
    for (int i = 0; i < 16; ++i) gains[i] = ((signMask >> i) & 1) ? -0.25f : 0.25f;
}

void makeLineGainVectors(float inL[16], float inR[16], float outL[16], float outR[16]) {
    // Each group of four lines shares one random sign per direction; within the group the left and
    // right patterns are orthogonal, so left is orthogonal to right over all sixteen lines.
    static constexpr float kLeftPattern[4] = {0.25f, -0.25f, 0.25f, -0.25f};
    static constexpr float kRightPattern[4] = {0.25f, 0.25f, -0.25f, -0.25f};
    Xorshift32 inputSigns(0x0B0B5EEDu);
    Xorshift32 outputSigns(0x0C0FFEE1u);
    for (int group = 0; group < 4; ++group) {
        for (int k = 0; k < 4; ++k) {
            const int c = 4 * group + k;
            const float s = inputSigns.signDraw();
            const float t = outputSigns.signDraw();
            inL[c] = kLeftPattern[k] * s;
            inR[c] = kRightPattern[k] * s;
            outL[c] = kLeftPattern[k] * t;
            outR[c] = kRightPattern[k] * t;
        }
    }
}

}  // namespace veltrane
