// A small framework plug-in for the binding, frame and state tests: four parameters of every kind,
// counters for the lifecycle calls and a copy of what each process call saw.
#pragma once

#include <cmath>
#include <vector>

#include "framework/Plugin.h"

// Records what the framework passes to a plug-in, so that a test can drive the framework and then
// read the results from public fields. The constructor fills in the identity fields and registers
// four parameters; after that the overrides count calls, copy their arguments or queue MIDI, and
// process writes no audio. A test sets extraToSave and queueMidi beforehand. The lists changes,
// lengths, eventsByCall and loadedExtraSizes grow for the life of the object, so a count in them
// covers every call since construction.
class ProbePlugin : public zyk::Plugin {
public:
    ProbePlugin() {
        effectName = "A probe with a name that is longer than forty chars";
        vendorName = "Probe Works";
        uniqueId = 0x50726F62;  // 'Prob'
        vendorVersion = 42;
        numInputs = 2;
        numOutputs = 2;
        initialDelay = 7;
        tailSize = 1000;

        // The order of the addParameter calls fixes the indices that tests and program value lists
        // rely on: gain 0, steps 1, power 2, shape 3.
        zyk::ParamDesc gain;
        gain.id = "gain";
        gain.name = "Gain";
        gain.unit = "dB";
        gain.minValue = -24.0f;
        gain.maxValue = 24.0f;
        gain.decimals = 1;
        addParameter(gain);

        zyk::ParamDesc steps;
        steps.kind = zyk::ParamKind::Integer;
        steps.id = "steps";
        steps.name = "Steps and more steps";
        steps.minValue = -2.7f;
        steps.maxValue = 10.0f;
        steps.automatable = false;
        addParameter(steps);

        zyk::ParamDesc power;
        power.kind = zyk::ParamKind::Switch;
        power.id = "power";
        power.name = "Power";
        power.defaultValue = 1.0f;
        addParameter(power);

        addParameter(zyk::makeChoiceParameter("shape", "Shape", {"Sine", "Square", "Saw", "Noise", "Studio Room"}, 2));
    }

    void prepare(double rate, int32_t maxBlock) override {
        ++prepares;
        preparedRate = rate;
        preparedBlock = maxBlock;
    }
    void reset() override {
        ++resets;
        // Holds the number of process calls made before the latest reset: 0 means the reset came
        // before the first block, -1 that there was none.
        resetsBeforeProcess = processes;
    }
    void process(const zyk::ProcessContext& context) override {
        ++processes;
        // Copies the context itself but not the buffers it points to, so the events and first
        // output samples are copied separately during the call.
        last = context;
        events.assign(context.events, context.events + context.numEvents);
        lengths.push_back(context.numSamples);
        eventsByCall.push_back(events);
        outputsAtProcess.clear();
        // Nothing here writes to the outputs, so each value is what the caller left in the buffer;
        // -1 marks a null channel.
        for (int32_t c = 0; c < context.numOutputs; ++c)
            outputsAtProcess.push_back(context.outputs[c] != nullptr ? context.outputs[c][0] : -1.0f);
        // A denormal product: zero only when the frame flushes denormal results.
        volatile float tiny = 1e-20f;
        // Because tiny is volatile, the product is computed at run time under the current
        // floating-point mode instead of being folded by the compiler.
        const float product = tiny * tiny;  // 1e-40 lies in the denormal range
        denormalSeen = product != 0.0f;
        // With queueMidi at 3 this queues note-ons 60, 61 and 62 at frames 0, 1 and 2; a full
        // queue ends the loop early.
        for (int32_t i = 0; i < queueMidi && midiOutCount < zyk::kMaxMidiEvents; ++i) {
            zyk::MidiEventSlot& slot = midiOut[midiOutCount++];
            slot.deltaFrames = i;
            slot.data[0] = 0x90;
            slot.data[1] = static_cast<uint8_t>(60 + i);
            slot.data[2] = 100;
            slot.length = 3;
        }
    }
    void parameterChanged(int32_t index, float plain) override { changes.push_back({index, plain}); }
    void saveExtraState(std::vector<uint8_t>& out) override { out = extraToSave; }
    void loadExtraState(const uint8_t* data, size_t size) override { extraLoaded.assign(data, data + size); }
    void stateLoaded(size_t extraSize) override { loadedExtraSizes.push_back(extraSize); }

    struct Change {
        int32_t index;
        float plain;
    };
    int prepares = 0, resets = 0, processes = 0, resetsBeforeProcess = -1;
    double preparedRate = 0.0;
    int32_t preparedBlock = 0;
    zyk::ProcessContext last;
    std::vector<zyk::MidiEventSlot> events;
    std::vector<int32_t> lengths;                            // of every process call
    std::vector<std::vector<zyk::MidiEventSlot>> eventsByCall;  // of every process call
    std::vector<float> outputsAtProcess;
    bool denormalSeen = true;
    int32_t queueMidi = 0;
    std::vector<Change> changes;
    std::vector<uint8_t> extraToSave, extraLoaded;
    std::vector<size_t> loadedExtraSizes;
};

// The same probe with factory programs and MIDI in both directions.
class ProgramProbe : public ProbePlugin {
public:
    ProgramProbe() {
        receivesMidi = true;
        sendsMidi = true;
        addProgram("First", {0.0f, 1.0f, 1.0f, 0.0f});
        // These are plain values, and two exceed their parameter's maximum: 48 against 24 for
        // gain, 20 against 10 for steps.
        addProgram("Second program with a long name", {48.0f, 20.0f, 0.0f, 4.0f});
        addProgram("Short list", {-6.0f});
    }
};
