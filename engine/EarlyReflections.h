// Early reflections: an image-source model of a shoebox room gives up to 16 taps from each input to
// each output; the first-order taps reach the output directly, the rest through a one-pole low-pass.
// A new pattern is built beside the one in use and crossfaded in over 1024 samples.
#pragma once

#include <cstdint>

#include "engine/DelayBank.h"

namespace veltrane {

struct AlgorithmDesc;

constexpr int kEarlyTaps = 16;
constexpr int kEarlyFadeLength = 1024;

struct EarlyTapSet {
    int32_t delay[2][2][kEarlyTaps] = {};  // [output][input][tap], samples
    float gain[2][2][kEarlyTaps] = {};
    int32_t firstOrder[2][2] = {};  // leading taps of each pair that bypass the low-pass
};

// The tap sums of one tap set over one call (at most 32 samples): the first-order taps per output, and
// the later taps that pass the low-pass.
struct EarlyTapSums {
    alignas(16) float direct[2][32];
    alignas(16) float filtered[2][32];
};

struct RoomShape {
    double length, width, height, wallReflection, floorReflection;
};
RoomShape roomOf(const AlgorithmDesc& algorithm);

struct EarlyReflections {
    double sampleRate = 48000.0;
    StereoRing ring;
    EarlyTapSet tapSets[2];
    int32_t activeSet = 0;
    int32_t fadePos = -1;  // crossfade position, -1 when none runs
    float lowpassCoef = 0.5f;
    float lowpassState[2] = {0.0f, 0.0f};

    // [host thread, audio idle] Allocates the ring for at least 0.3 s.
    void prepare(double rate, RingArena* arena = nullptr);
    // [audio thread] Zeroes the ring (lazily with clearNow false, see DelayBank::clearLater), its
    // write position and the low-pass states.
    void clear(bool clearNow = true);
    // [audio thread] Coefficient of the one-pole low-pass for a cutoff (limited to 0.45 x rate).
    void setLowpass(double cutoffHz);
    // [audio thread] count (1..32) samples of early reflections from the pre-delayed input.
    void renderEarly(const float* preL, const float* preR, int count, float* earlyL, float* earlyR);
    // [audio thread] The output of one call from the sums of the set in use and, while a crossfade
    // runs, of the new set: the crossfade, the low-pass of the later taps, and the swap at its end.
    void mixTapSums(const EarlyTapSums& current, const EarlyTapSums& next, int count, float* earlyL,
                    float* earlyR);
};

// [audio thread] Adds g times one tap's delayed input channel to sum[0 .. count). The ring holds this
// call's input from w on; a tap longer than length - count reaches back into that span, and takes
// there what the span held before the call (before[0 .. count)), so that every tap is a true delay.
void addTapSamples(const StereoRing& ring, int channel, uint32_t w, const float* before, uint32_t delay, float g,
                   int count, float* sum);

// A coordinate kept half a metre inside a room side; in a side shorter than a metre the 0.5 m wins.
double placeInRoom(double coordinate, double side);

// [audio thread] Fills one tap set from the room model; scale multiplies the room, spread moves the
// sources and receivers apart.
void buildEarlyTaps(const EarlyReflections& early, EarlyTapSet& set, const RoomShape& room, double scale,
                    double spread);

}  // namespace veltrane
