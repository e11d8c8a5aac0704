// The reverb's identity, its 29 parameters and its eight factory programs.
#include "reverb/Veltrane.h"

#include <string>
#include <utility>
#include <vector>

#include "engine/AlgorithmTable.h"

namespace veltrane {
namespace {

// Construction does all the work here: it fills in the identity fields, then builds a parameter
// list and a program list that later code addresses by position. Parameters are appended one call
// at a time, so the sequence of calls has to agree with the ParamIndex enum in the header.
// Programs are derived from the defaults blocks in algorithmTable, either unchanged or from an
// edited copy, and makeProgramValues flattens each into one plain value per parameter. The table's
// order therefore ties together the algorithm choices and the programs.
zyk::ParamDesc continuous(const char* id, const char* name, const char* unit, float minValue, float maxValue,
                          float defaultValue, bool logarithmic, uint32_t decimals) {
    zyk::ParamDesc d;
    d.kind = zyk::ParamKind::Continuous;
    d.id = id;
    d.name = name;
    d.unit = unit;
    d.minValue = minValue;
    d.maxValue = maxValue;
    d.defaultValue = defaultValue;
    d.logarithmic = logarithmic;
    d.decimals = decimals;
    return d;
}

// A logarithmic range needs a minimum above zero, which is why Pre-Delay starts at 0.5 ms; ranges
// that touch or cross zero use kLinear.
constexpr bool kLog = true;
constexpr bool kLinear = false;

}  // namespace

Veltrane::Veltrane() {
    effectName = "Veltrane";
    vendorName = "Quillmark";
    uniqueId = 0x5176356B;  // 'Qv5k'
    vendorVersion = VELTRANE_VENDOR_VERSION;  // from the file VERSION
    isSynth = false;
    numInputs = 2;
    numOutputs = 2;
    receivesMidi = false;
    sendsMidi = false;
    initialDelay = 0;
    tailSize = 1323000;  // 30 s at 44.1 kHz
    registerParameters();
    registerPrograms();
}

// The engine and the reverb's own lists are members: they are released here, before the base class
// releases the value cells, parameters and programs.
Veltrane::~Veltrane() = default;

// The position of each call must equal its ParamIndex value: "decay" is the third call and kDecay
// is 2. A new entry needs its enum constant at the same place.
void Veltrane::registerParameters() {
    // The ids are the keys of the saved state and the order is the host's parameter numbering: neither
    // may change.
    addParameter(continuous("output", "Output", "dB", -24.0f, 12.0f, 0.0f, kLinear, 1));

    std::vector<std::string> algorithms;
    // A choice's position is its index in algorithmTable, the same number registerPrograms passes
    // to makeProgramValues.
    for (const AlgorithmDesc* a : algorithmTable) algorithms.emplace_back(a->name);
    addParameter(zyk::makeChoiceParameter("algorithm", "Algorithm", std::move(algorithms), 0));

    addParameter(continuous("decay", "Decay", "s", 0.2f, 20.0f, 2.6f, kLog, 2));
    addParameter(continuous("predelay", "Pre-Delay", "ms", 0.5f, 500.0f, 18.0f, kLog, 0));
    addParameter(continuous("size", "Size", "%", 50.0f, 150.0f, 100.0f, kLinear, 0));
    addParameter(continuous("damping", "Damping", "%", 0.0f, 100.0f, 20.0f, kLinear, 0));
    addParameter(continuous("balance", "ER/Late", "%", -100.0f, 100.0f, 0.0f, kLinear, 0));
    addParameter(continuous("mix", "Mix", "%", 0.0f, 100.0f, 30.0f, kLinear, 0));
    // The tone block starts here at index 8 and runs without a gap to "moddepth" at 22. kFirstTone
    // and kToneCount (22 - 8 + 1 = 15) describe this span and size toneSnapshot.
    addParameter(continuous("lowmult", "Low Decay", "x", 0.25f, 3.0f, 1.25f, kLog, 2));
    addParameter(continuous("highmult", "High Decay", "x", 0.1f, 1.5f, 0.6f, kLog, 2));
    addParameter(continuous("lowx", "Low X-Over", "Hz", 80.0f, 800.0f, 250.0f, kLog, 0));
    addParameter(continuous("highx", "High X-Over", "Hz", 1000.0f, 16000.0f, 4500.0f, kLog, 0));
    addParameter(continuous("inhp", "Input HP", "Hz", 10.0f, 1000.0f, 40.0f, kLog, 0));
    addParameter(continuous("inlp", "Input LP", "Hz", 1000.0f, 20000.0f, 16000.0f, kLog, 0));
    addParameter(continuous("diffusion", "Diffusion", "%", 0.0f, 100.0f, 75.0f, kLinear, 0));
    addParameter(continuous("buildup", "Build-Up", "%", 0.0f, 100.0f, 35.0f, kLinear, 0));
    addParameter(continuous("ersize", "ER Size", "%", 0.0f, 100.0f, 65.0f, kLinear, 0));
    addParameter(continuous("spread", "Spread", "%", 0.0f, 100.0f, 60.0f, kLinear, 0));
    addParameter(continuous("erlevel", "ER Level", "dB", -24.0f, 6.0f, -6.9f, kLinear, 1));
    addParameter(continuous("latelevel", "Late Level", "dB", -24.0f, 6.0f, 0.0f, kLinear, 1));
    addParameter(continuous("width", "Width", "%", 0.0f, 150.0f, 100.0f, kLinear, 0));
    addParameter(continuous("modrate", "Mod Rate", "Hz", 0.05f, 3.0f, 0.45f, kLog, 2));
    addParameter(continuous("moddepth", "Mod Depth", "%", 0.0f, 100.0f, 30.0f, kLinear, 0));

    // The default 1 selects HD. switchIsOn draws the line at about half: 0.5 gives 2 * 0.5 +
    // 0.0001 = 1.0001, which counts as HD.
    addParameter(zyk::makeChoiceParameter("quality", "Quality", {"Eco", "HD"}, 1));

    // Level meters: written by the reverb itself, otherwise ordinary parameters.
    addParameter(continuous("inl", "In L", "dB", -60.0f, 0.0f, -60.0f, kLinear, 1));
    addParameter(continuous("inr", "In R", "dB", -60.0f, 0.0f, -60.0f, kLinear, 1));
    addParameter(continuous("outl", "Out L", "dB", -60.0f, 0.0f, -60.0f, kLinear, 1));
    addParameter(continuous("outr", "Out R", "dB", -60.0f, 0.0f, -60.0f, kLinear, 1));

    // Filled in by hand because continuous() fixes the kind to Continuous. It is the last entry,
    // index 28, and its default of 1 agrees with powerWasOn starting as true.
    zyk::ParamDesc power;
    power.kind = zyk::ParamKind::Switch;
    power.id = "power";
    power.name = "Power";
    power.minValue = 0.0f;
    power.maxValue = 1.0f;
    power.defaultValue = 1.0f;
    addParameter(power);
}

void Veltrane::registerPrograms() {
    // The variations start from copies; the algorithm records stay untouched.
    ReverbSettings cathedral = algorithmTable[0]->defaults;
    // Values are in the settings record's units, not the parameters': size 1.4 below is a ratio,
    // while the Size parameter runs from 50 to 150 percent.
    cathedral.decay = 6.5f;
    cathedral.lowMultiplier = 1.4f;
    // The multipliers scale the decay per band: the lows ring for 6.5 * 1.4 = 9.1 s and the highs
    // for 6.5 * 0.4 = 2.6 s.
    cathedral.highMultiplier = 0.4f;
    cathedral.preDelayMs = 35.0f;
    cathedral.size = 1.4f;
    cathedral.buildUp = 0.6f;
    cathedral.earlyGain = 0.35f;
    cathedral.earlySize = 0.95f;
    cathedral.modDepth = 0.35f;

    ReverbSettings drumRoom = algorithmTable[3]->defaults;
    drumRoom.decay = 0.35f;
    drumRoom.size = 0.8f;
    drumRoom.diffusion = 0.45f;
    // The early gain is exactly twice the late gain set next, about 6 dB more.
    drumRoom.earlyGain = 1.1f;
    drumRoom.lateGain = 0.55f;
    drumRoom.earlySize = 0.45f;
    drumRoom.inputHighPass = 80.0f;

    ReverbSettings vocalPlate = algorithmTable[4]->defaults;
    vocalPlate.decay = 1.3f;
    vocalPlate.highMultiplier = 0.75f;
    vocalPlate.preDelayMs = 28.0f;
    vocalPlate.inputHighPass = 160.0f;

    // The index and the defaults must name the same algorithm, or a program would select one
    // algorithm with another's tone. The last argument is the mix in percent. The number of
    // addProgram calls matches kProgramCount.
    addProgram("Concert Hall", makeProgramValues(0, algorithmTable[0]->defaults, 30.0f));
    addProgram("Scoring Stage", makeProgramValues(1, algorithmTable[1]->defaults, 30.0f));
    addProgram("Vocal Chamber", makeProgramValues(2, algorithmTable[2]->defaults, 25.0f));
    addProgram("Studio Room", makeProgramValues(3, algorithmTable[3]->defaults, 25.0f));
    addProgram("Studio Plate", makeProgramValues(4, algorithmTable[4]->defaults, 25.0f));
    addProgram("Cathedral", makeProgramValues(0, cathedral, 30.0f));
    addProgram("Drum Room", makeProgramValues(3, drumRoom, 25.0f));
    addProgram("Vocal Plate", makeProgramValues(4, vocalPlate, 20.0f));
}

}  // namespace veltrane

// The caller receives a raw pointer from new and owns the instance.
zyk::Plugin* zyk::createPlugin() { return new veltrane::Veltrane(); }
