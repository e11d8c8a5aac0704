// Veltrane: the reverb plug-in. Holds the 29 parameters, the factory programs, the control path that
// turns value cells into engine settings, and the output stage (mix, output gain, power switch,
// meters, sleep on silence).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/ReverbEngine.h"
#include "framework/Plugin.h"
#include "reverb/DryBypass.h"

namespace veltrane {

// Parameter indices, in the order the host sees them.
enum ParamIndex : int32_t {
    kOutput = 0,
    kAlgorithm,
    kDecay,
    kPreDelay,
    kSize,
    kDamping,
    kBalance,
    kMix,
    kLowMult,
    kHighMult,
    kLowX,
    kHighX,
    kInputHp,
    kInputLp,
    kDiffusion,
    kBuildUp,
    kErSize,
    kSpread,
    kErLevel,
    kLateLevel,
    kWidth,
    kModRate,
    kModDepth,
    kQuality,
    kMeterInL,
    kMeterInR,
    kMeterOutL,
    kMeterOutR,
    kPower,
    kParamCount
};
constexpr int32_t kFirstTone = kLowMult;  // parameters 8..22 are an algorithm's tone
constexpr int32_t kToneCount = kModDepth - kLowMult + 1;
constexpr int32_t kProgramCount = 8;

// The 29 plain values of a program from an algorithm's defaults block and a mix amount.
std::vector<float> makeProgramValues(int32_t algorithm, const ReverbSettings& defaults, float mix);
// The same values into a fixed array, for the audio thread (no allocation).
void makeProgramValues(int32_t algorithm, const ReverbSettings& defaults, float mix, float out[kParamCount]);
// "On"/"HD" from a normalized switch value: the integer part of 2v + 0.0001 is at least 1.
bool switchIsOn(float normalized);

class Veltrane final : public zyk::Plugin {
public:
    Veltrane();
    ~Veltrane() override;

    void prepare(double sampleRate, int32_t maxBlockSize) override;
    void reset() override;
    void process(const zyk::ProcessContext& context) override;
    void processUnprepared(const zyk::ProcessContext& context) override;
    bool parameterText(int32_t index, std::string& text, float plain) override;
    bool parameterFromText(int32_t index, const std::string& folded, float& plain) override;

    // [audio thread] Fills an engine settings record from the parameters.
    void buildSettings(ReverbSettings& s) const;
    // [audio thread] A lone algorithm change loads that algorithm's tone defaults, where the host shows
    // the values the plug-in writes; elsewhere the host's tone values stay.
    void loadAlgorithmDefaults();
    // [audio thread] Any tone parameter differs from the snapshot of the previous block.
    bool toneEdited() const;
    // [audio thread] Meter ballistics after n samples.
    void updateMeters(int32_t n);
    // [audio thread] Writes one meter parameter and tells the host.
    void setMeter(int32_t index, float db);

    float sleepSnapshot[kParamCount] = {};
    uint64_t silentSamples = 0;
    int32_t sleepThreshold = 8192;
    bool sleeping = false;
    int32_t powerHoldSamples = 442;
    int32_t powerHoldCountdown = 0;
    bool powerWasOn = true;
    int32_t voicedAlgorithm = 0;
    zyk::BulkWrites::Mark bulkMarkSeen;  // what loadAlgorithmDefaults saw of the bulk writes last time
    int32_t samplesSinceReset = 0;
    int32_t voicingGuardSamples = 11025;
    float toneSnapshot[kToneCount] = {};
    ReverbEngine engine;
    Smoother dryLevel, wetLevel, outputLevel;
    double rate = 44100.0;
    uint32_t activeHd = 1;
    uint32_t activeAlgorithm = 0;
    bool announcePending = false;
    DryBypass bypass;
    float inputPeak[2] = {};
    float outputPeak[2] = {};
    float meterDb[4] = {-60.0f, -60.0f, -60.0f, -60.0f};
    float meterSentDb[4] = {-1000.0f, -1000.0f, -1000.0f, -1000.0f};
    int32_t meterInterval = 1764;
    int32_t meterCountdown = 0;

private:
    void registerParameters();
    void registerPrograms();
    float cell(int32_t index) const;   // normalized value cell, 0 for an index not registered
    float plain(int32_t index) const;  // plain value of a registered parameter, 0 otherwise
    bool powerOn() const;
    bool matchesSleepSnapshot() const;
    void setMixTargets();
    void renderAwake(const float* inL, const float* inR, float* outL, float* outR, int32_t n);
    void trackOutputPeaks(const float* outL, const float* outR, int32_t n, bool& outputSilent);
    void endOfBlock(int32_t n);
};

}  // namespace veltrane
