// The reverb engine: a sixteen-line feedback delay network with stereo input and output, preceded by
// input filters, a pre-delay, early reflections and a four-stage input diffuser, with per-line in-loop
// allpasses, absorption shelves, optional in-loop diffusion stages and random delay modulation.
// Construction allocates nothing; prepareEngine sizes every buffer for all five algorithms at a rate.
#pragma once

#include <cstdint>

#include "engine/AbsorptionBank.h"
#include "engine/AlgorithmTable.h"
#include "engine/Biquad.h"
#include "engine/CoefficientGlide.h"
#include "engine/DcBlocker.h"
#include "engine/DelayBank.h"
#include "engine/DiffusionStages.h"
#include "engine/EarlyReflections.h"
#include "engine/ModulationBank.h"
#include "engine/ReverbSettings.h"
#include "engine/Smoother.h"

namespace veltrane {

constexpr int32_t kEcoMask = 0x30D8;
constexpr int32_t kHdMask = 0xA5D8;
constexpr int32_t kControlInterval = 32;
constexpr int32_t kMaxKernelSamples = 32;
constexpr int32_t kSettledRunLimit = 1073741824;  // 2^30
constexpr int32_t kNoPendingStages = -2;
constexpr int32_t kLowPassOpenCycles = 32;

// The highest rate the engine serves: above every rate a real interface runs at (768 kHz), and its
// memory stays small (about 28 MB). Rates above it, infinite ones, those that are not a number and
// those of 1000 Hz or less name no rate the reverb can run at; 44.1 kHz stands in for them.
constexpr double kHighestSampleRate = 768000.0;
constexpr double kStandInSampleRate = 44100.0;
inline double servedSampleRate(double rate) {
    return rate > 1000.0 && rate <= kHighestSampleRate ? rate : kStandInSampleRate;  // false for NaN
}

struct EngineConfig {
    const AlgorithmDesc* algorithm = nullptr;
    int32_t signMask = 0;
    int32_t loopStages = -1;
};

struct QualityPair {
    int32_t signMask;
    int32_t loopStages;
};
inline QualityPair qualityPair(bool hd) { return hd ? QualityPair{kHdMask, 2} : QualityPair{kEcoMask, 0}; }

// The configuration of one algorithm (an index into algorithmTable) in one quality.
inline EngineConfig engineConfigFor(int32_t algorithm, bool hd) {
    const QualityPair pair = qualityPair(hd);
    EngineConfig config;
    config.algorithm = algorithmTable[algorithm];
    config.signMask = pair.signMask;
    config.loopStages = pair.loopStages;
    return config;
}

struct FeedbackMatrix {
    int32_t type = 0;  // always the Hadamard form
    float gains[16] = {};
};

// Matrix sign gains: -0.25 where bit i of the mask is set, else +0.25.
void makeMatrixGains(int32_t signMask, float gains[16]);
// The input spread and output gather vectors (+-0.25 each, left orthogonal to right).
void makeLineGainVectors(float inL[16], float inR[16], float outL[16], float outR[16]);
// Makes the 16 lengths mutually coprime, each close to its wanted value, earlier lines first.
void makeCoprime(int32_t lengths[16]);
// The sixteen in-loop allpass lengths of an algorithm at a rate (coprime, at least 2).
void makeAllpassLengths(const AlgorithmDesc& algorithm, double rate, int32_t lengths[16]);

// Whether the 90-second cap is checked at every check frequency for each line (always), or only where
// a bound on the shelves' gain leaves it a chance of lowering the line's gain (the same design, cheaper).
enum class CapCheck { whereItCanBind, always };

// Per-line shelves and broadband gains for the decay times asked for (all in double precision).
void designAbsorption(AbsorptionBank& bank, double extraDelay, double decay, double lowMultiplier,
                      double highMultiplier, double lowCrossover, double highCrossover,
                      const double totalDelay[16], CapCheck check = CapCheck::whereItCanBind);

enum LogEntry { kLogDecay = 0, kLogLowMult, kLogHighMult, kLogLowX, kLogHighX, kLogInputHp, kLogInputLp, kLogCount };

struct ReverbEngine {
    ReverbEngine();
    ReverbEngine(const ReverbEngine&) = delete;
    ReverbEngine& operator=(const ReverbEngine&) = delete;

    // The chunks every large ring below is cut from; first, so that it outlives the rings.
    RingArena ringArena;
    double sampleRate = 48000.0;
    EngineConfig config;
    AlgorithmDesc algo;
    const AlgorithmDesc* currentAlgorithm = nullptr;
    const AlgorithmDesc* pendingAlgorithm = nullptr;
    int32_t pendingLoopStages = kNoPendingStages;
    int32_t pendingSignMask = 0;
    int32_t switchState = 0;  // 0 idle, 1 fading out, 2 fading in
    float wetFade = 1.0f;
    float fadeStep = 1.0f / 1024.0f;
    float feedFade = 1.0f;
    double maxNetworkDelayMs = 0.0;
    ReverbSettings settings;
    FeedbackMatrix matrix;
    AbsorptionBank absorption;
    InputDiffuser inputDiffuser;
    LoopStage loopStage[2];
    int32_t activeLoopStages = 0;
    double loopStageDelaySum = 0.0;
    EarlyReflections early;
    ModulationBank modulation;
    DelayBank16 lines;
    DelayBank16 allpassLines;
    StereoRing preDelayLine;
    Biquad highPassFilters[2];
    Biquad lowPassFilters[2];
    // At an input high-pass of 10 Hz and below, the DC blocker (left, right) takes the place of the
    // high-pass biquads, which then pass everything; inputBlocksDc tells which of the two runs.
    DcBlocker dcBlockers[2];
    uint8_t inputBlocksDc = 0;
    // The last two input samples of each side, newest first: where the high-pass biquad hands over to
    // the DC blocker, they and the biquad's states give the blocker the history it continues from.
    float lastInput[2][2] = {};
    double networkDelayMs[16] = {};
    int32_t lineDelay[16] = {};
    int32_t previousLineDelay[16] = {};
    int32_t allpassDelay[16] = {};
    int32_t maxLineDelay = 0;
    int32_t modHeadroom = 8;
    int32_t delayFadePos = -1;
    int32_t delayFadeLength = 2048;
    float interpState[16][2] = {};
    float allpassGain = 0.0f;
    uint8_t allpassOn = 0;
    float inGainL[16] = {}, inGainR[16] = {}, outGainL[16] = {}, outGainR[16] = {};
    double logTarget[kLogCount] = {};
    double logCurrent[kLogCount] = {};
    double logSmoothCoef = 1.0;
    float sizeCurrent = 1.0f;
    float buildUpCurrent = 0.0f;
    float earlySizeBuilt = 0.0f;
    float spreadBuilt = 0.0f;
    float sizeBuilt = 1.0f;
    Smoother dryGain, wetGain, outputGain, earlyLevel, lateLevel, widthLevel;
    DelayGlide preDelaySamples;
    int32_t controlPhase = 0;
    int32_t silentRun = 0;
    int32_t tailLength = 1073741824;
    float wetPeak = 0.0f;
    uint8_t allpassChanged = 0;
    CoefficientGlide glide;
    // The input low-pass is open (passes everything) above 0.45 x rate and a filter below. Crossing
    // there at once would start the filter's states from nothing under a running signal; the filter
    // opens and closes instead over kLowPassOpenCycles cycles, 1 = open.
    float lowPassOpen = 1.0f;
    float lowPassOpenTarget = 1.0f;  // where lowPassOpen heads: 1 above 0.45 x rate, else 0
    // The modulation depth in samples, stepped once per control cycle: a depth that jumped would bend
    // every modulated line's delay at once, a step in its rate of change heard as a click.
    Smoother modDepthLevel;
    // The in-loop allpass lengths of every table algorithm at the prepared rate (they depend on
    // nothing else), so that a reset or an algorithm switch does not search coprime lengths again.
    int32_t allpassLengthTable[kAlgorithmCount][16] = {};
    double allpassTableRate = 0.0;  // 0 while the table is not filled
    // Per-line memories of the fast kernel's modulated reads.
    int32_t readTapCache[16] = {};
    float readRecipCache[16] = {};

    // --- set-up ---
    // [host thread, audio idle; or the audio thread preparing on demand] Sizes and builds everything;
    // the only place that allocates, and it takes no lock. Throws std::bad_alloc without memory.
    void prepareEngine(const EngineConfig& config, double rate);
    // [preparation] Gives back every ring and the chunks they were cut from.
    void releaseRings();
    // [audio thread] Takes over an algorithm's constants (no audio buffer is touched).
    void setAlgorithm(const AlgorithmDesc* desc);
    // [audio thread] Takes over a settings record as targets.
    void applySettings(const ReverbSettings& s);
    // [audio thread] Clears all audio state and snaps every smoothed value. The rings are cleared
    // lazily: keepReadsClear zeroes what the delays in use can read, now and whenever they grow.
    void clearEngine();
    // [audio thread] Keeps every lazily cleared ring clear as far as the current delays read in the
    // next control cycle, and clears a little further ahead; called by clearEngine, at the end of
    // every control update and after an algorithm switch.
    void keepReadsClear();
    // Some ring is still cleared lazily, so keepReadsClear has work; false once every ring is clean,
    // which spares the control cycle the rings' checks in steady state and asleep.
    bool ringsClearing = false;
    // [audio thread] allpassOn, allpassGain and the sixteen in-loop allpass lengths.
    void makeAllpassDelays();
    // [audio thread] The sixteen line lengths for a size factor.
    void makeLineDelays(float sizeFactor, int32_t lengths[16]) const;
    // [audio thread] Whether the gliding low-pass frequency lies where the filter is open.
    bool lowPassWantsOpen() const;
    // [audio thread] Input biquad coefficients from logCurrent and lowPassOpen.
    void updateInputFilters();
    // [audio thread, kernels] Keeps lastInput after a call's input of count samples.
    void rememberInputs(const float* inL, const float* inR, int32_t count) {
        if (count < 1) return;
        const float* in[2] = {inL, inR};
        for (int c = 0; c < 2; ++c) {
            lastInput[c][1] = count >= 2 ? in[c][count - 2] : lastInput[c][0];
            lastInput[c][0] = in[c][count - 1];
        }
    }
    // [audio thread] Absorption shelves and loop-stage decay from logCurrent.
    void updateDecay();
    // [audio thread] The early taps into a set for the current sizes, and the early low-pass.
    void rebuildEarly(EarlyTapSet& set, float earlySize, float spread);

    // --- processing ---
    // [audio thread, prepared] count stereo samples, cut at the 32-sample control boundaries.
    void processBlock(const float* inL, const float* inR, float* outL, float* outR, int32_t count);
    // [audio thread, prepared] Advances the control cycle and modulation by n samples without audio.
    void skipSamples(int32_t n);
    // [audio thread] True when input and tail are silent and nothing moves.
    bool isSettled() const;
    // [audio thread] The modulation depth in samples that the settings ask for.
    float modDepthTarget() const;
    // [audio thread] The per-cycle control update.
    void updateControl();
    // [audio thread] Rebuilds the network for the pending algorithm and quality.
    void switchAlgorithm();

    // Which kernel processBlock runs: the vectorised form, or the plain reference form.
    bool useReferenceKernel = false;
};

// The plain per-sample kernel: the reference the fast form is checked against.
void processKernelReference(ReverbEngine& engine, const float* inL, const float* inR, float* outL, float* outR,
                            int32_t count);
// The vectorised kernel that processBlock runs.
void processKernel(ReverbEngine& engine, const float* inL, const float* inR, float* outL, float* outR,
                   int32_t count);
// The sixteen line outputs of the current sample, with modulation, crossfade and interpolation.
void readLines(ReverbEngine& engine, float x[16]);
// Line c at the fractional delay d through interpolator slot `slot`.
float allpassRead(ReverbEngine& engine, int c, int slot, float d);

}  // namespace veltrane
