// A plug-in loaded and driven the way a VST 2.4 host drives it: through its entry point, the AEffect
// record and the host callback. Used by the vsthost tool and by the tests.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/vst2/vst2_interface.h"

namespace vsthost {

// One audioMasterAutomate call as the host received it.
struct AutomateCall {
    int32_t index;
    float value;
};

// What the host answers and remembers; tests may change the answers before a call.
struct HostState {
    double sampleRate = 44100.0;
    int32_t blockSize = 512;
    bool answerTime = true;   // false: audioMasterGetTime answers null
    VstTimeInfo time{};       // handed out by audioMasterGetTime; samplePos advances with process()
    int32_t timeRequests = 0;
    VstIntPtr lastTimeMask = 0;
    std::vector<AutomateCall> automated;
    std::vector<VstMidiEvent> midiReceived;  // events sent by the plug-in through audioMasterProcessEvents
    int32_t versionAnswer = kVstVersion;     // what audioMasterVersion answers
};

class HostedPlugin {
public:
    // Loads a plug-in library (dlopen with RTLD_NOW | RTLD_LOCAL), finds VSTPluginMain or else main and
    // calls it. Null with a one-line reason in error when anything fails.
    static std::unique_ptr<HostedPlugin> open(const std::string& path, std::string& error,
                                              const HostState& state = HostState());
    // Same for an entry function already in this process (a plug-in linked into a test).
    static std::unique_ptr<HostedPlugin> fromEntry(VstPluginMainProc entry, std::string& error,
                                                   const HostState& state = HostState());
    ~HostedPlugin();  // effClose, then the library is unloaded
    HostedPlugin(const HostedPlugin&) = delete;
    HostedPlugin& operator=(const HostedPlugin&) = delete;

    AEffect* effect() const { return effect_; }
    HostState& host() { return state_; }
    VstIntPtr dispatch(VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr,
                       float opt = 0.0f);

    // Identity and configuration.
    std::string effectName();
    std::string vendorString();
    std::string productString();
    int32_t vendorVersion() { return static_cast<int32_t>(dispatch(effGetVendorVersion)); }
    int32_t vstVersion() { return static_cast<int32_t>(dispatch(effGetVstVersion)); }
    int32_t category() { return static_cast<int32_t>(dispatch(effGetPlugCategory)); }
    int32_t tailSize() { return static_cast<int32_t>(dispatch(effGetTailSize)); }
    int32_t canDo(const char* text) { return static_cast<int32_t>(dispatch(effCanDo, 0, 0, const_cast<char*>(text))); }
    int32_t numParams() const { return effect_->numParams; }
    int32_t numPrograms() const { return effect_->numPrograms; }
    int32_t numInputs() const { return effect_->numInputs; }
    int32_t numOutputs() const { return effect_->numOutputs; }
    bool inputProperties(int32_t index, VstPinProperties& out);
    bool outputProperties(int32_t index, VstPinProperties& out);

    // Parameters.
    std::string paramName(int32_t index);
    std::string paramLabel(int32_t index);
    std::string paramDisplay(int32_t index);
    bool canBeAutomated(int32_t index) { return dispatch(effCanBeAutomated, index) != 0; }
    bool paramProperties(int32_t index, VstParameterProperties& out);
    bool setParamText(int32_t index, const std::string& text);
    float getParameter(int32_t index) { return effect_->getParameter(effect_, index); }
    void setParameter(int32_t index, float value) { effect_->setParameter(effect_, index, value); }

    // Programs.
    int32_t program() { return static_cast<int32_t>(dispatch(effGetProgram)); }
    void setProgram(int32_t number) { dispatch(effSetProgram, 0, number); }
    std::string programName();
    // False when the plug-in does not know the program.
    bool programNameIndexed(int32_t index, std::string& name);

    // State.
    std::vector<uint8_t> getChunk(bool singleProgram = false);
    bool setChunk(const std::vector<uint8_t>& chunk, bool singleProgram = false);

    // Audio. setup() sends rate and block size and switches the plug-in on.
    void setup(double sampleRate, int32_t blockSize);
    void suspend() { dispatch(effMainsChanged, 0, 0); }
    void resume() { dispatch(effMainsChanged, 0, 1); }
    void sendMidi(const std::vector<VstMidiEvent>& events);
    // One processReplacing call; afterwards the host's sample position advances by frames.
    void process(float** inputs, float** outputs, int32_t frames);
    // Same with owned channel buffers; every channel must hold at least frames samples.
    void process(std::vector<std::vector<float>>& inputs, std::vector<std::vector<float>>& outputs,
                 int32_t frames);

private:
    HostedPlugin(const HostState& state);
    static VstIntPtr callback(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                              float opt);
    VstIntPtr answer(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt);
    std::string text(VstInt32 opcode, VstInt32 index);
    bool start(VstPluginMainProc entry, std::string& error);

    void* library_ = nullptr;
    AEffect* effect_ = nullptr;
    HostState state_;
};

// Prints the readable name of a four-character id, e.g. 0x5176356B -> "Qv5k".
std::string fourCharacters(int32_t id);

}  // namespace vsthost
