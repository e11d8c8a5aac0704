// What the audio frame hands to a plug-in's process for one block.
#pragma once

#include <cstdint>

namespace zyk {

// One received or queued MIDI event.
struct MidiEventSlot {
    int32_t deltaFrames = 0;  // offset inside the block, never negative
    uint8_t data[3] = {0, 0, 0};
    uint8_t length = 0;  // meaningful bytes in data: 1, 2 or 3
};
static_assert(sizeof(MidiEventSlot) == 8, "MidiEventSlot is an 8-byte record");

struct ProcessContext {
    float** inputs = nullptr;
    float** outputs = nullptr;
    int32_t numInputs = 0;
    int32_t numOutputs = 0;
    int32_t numSamples = 0;
    const MidiEventSlot* events = nullptr;
    int32_t numEvents = 0;
    double sampleRate = 44100.0;
    bool hasTimeInfo = false;
    bool playing = false;
    bool recording = false;
    bool cycleActive = false;
    bool tempoValid = false;
    bool ppqValid = false;
    double tempo = 120.0;
    double ppqPos = 0.0;
    double barStartPos = 0.0;
    double cycleStartPos = 0.0;
    double cycleEndPos = 0.0;
    double samplePos = 0.0;
    int32_t timeSigNumerator = 4;
    int32_t timeSigDenominator = 4;
};

}  // namespace zyk
