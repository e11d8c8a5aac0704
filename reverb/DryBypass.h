// The power switch: keeps the dry input of recent blocks so the output can crossfade to it over 10 ms,
// whatever memory the host's output buffers share with its inputs. The crossfade is counted in whole
// samples and shaped f * f * (3 - 2 f): every sample's weight depends only on its place in the ramp, not
// on how the host cuts the audio into blocks, and the ramp starts and ends without a corner.
#pragma once

#include <cstdint>
#include <vector>

namespace veltrane {

struct DryBypass {
    std::vector<float> dryRing[2];
    int32_t size = 0;
    int32_t mask = 0;
    int32_t lag = 0;
    int32_t writePos = 0;
    int32_t blockStart = 0;
    float rampStep = 1.0f / 441.0f;
    float level = 1.0f;  // 1 = reverb output, 0 = dry input
    int32_t rampLength = 441;  // samples of the crossfade
    int32_t rampPos = 441;     // samples into it: rampLength = reverb output, 0 = dry input

    // [host thread, audio idle] Sizes the ring for blocks up to maxBlockSize.
    void prepare(double rate, int32_t maxBlockSize);
    // [audio thread] Remembers n input samples of both channels (a null channel writes zeros).
    void record(const float* inL, const float* inR, int32_t n);
    // [audio thread] Crossfades the outputs towards the dry input (power off) or back.
    void apply(float** outputs, int32_t numOutputs, int32_t n, bool on);
    void clear();
    // [audio thread] Sets the crossfade to its end: the reverb (on) or the dry input (off).
    void settle(bool on);
};

}  // namespace veltrane
