// zyk::Plugin: the framework's base for a plug-in. It owns everything the host binding needs to answer
// a host without asking the derived class (identity, channel configuration, parameters and their value
// cells, programs, sample rate, block size, saved state, MIDI buffers) and declares the virtual
// operations through which the framework calls into the concrete plug-in. It knows no plug-in format:
// a binding (framework/vst2, framework/lv2) drives it and serves it through a HostLink.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "framework/BulkWrites.h"
#include "framework/HostLink.h"
#include "framework/ParamDesc.h"
#include "framework/ProcessContext.h"

namespace zyk {

constexpr int32_t kMaxMidiEvents = 1024;
// The longest block a plug-in is prepared for and handed in one process call. A longer host block is
// run in pieces of this length, so memory sized from the block size does not grow with what a host
// announces.
constexpr int32_t kMaxBlockSize = 8192;

// A normalized value cell: written by host threads, read by the audio thread; always whole 32 bits.
using ValueCell = std::atomic<float>;

struct Program {
    std::string name;
    std::vector<float> values;  // plain values in parameter index order
};

class Plugin {
public:
    Plugin();
    virtual ~Plugin();
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

    // [host thread, audio idle] Sizes everything for the rate and largest block.
    virtual void prepare(double sampleRate, int32_t maxBlockSize);
    // [audio thread or host thread with audio idle] Applies all current parameter values at once.
    virtual void reset();
    // [audio thread, prepared, flush-to-zero] Processes one block.
    virtual void process(const ProcessContext& context) = 0;
    // [audio thread, unprepared] Fills the outputs of a block that cannot be processed because the last
    // preparation found no memory. The base writes silence to every output.
    virtual void processUnprepared(const ProcessContext& context);
    // [any thread] A parameter got a new value from the host, text entry, a program or a state load.
    virtual void parameterChanged(int32_t index, float plain);
    // [host thread] Appends plug-in specific bytes to the saved state.
    virtual void saveExtraState(std::vector<uint8_t>& out);
    // [host thread] Receives the plug-in specific bytes of a loaded state.
    virtual void loadExtraState(const uint8_t* data, size_t size);
    // [host thread] A state load finished; extraSize is the length of the extra block handed over.
    virtual void stateLoaded(size_t extraSize);
    // [host thread] Fills text with the plug-in's own value text; false means "use the generic text".
    virtual bool parameterText(int32_t index, std::string& text, float plain);
    // [host thread] Reads the plug-in's own words for a value ("Off", "Even"); false means "not one of
    // them", and the framework reads labels, numbers and units.
    virtual bool parameterFromText(int32_t index, const std::string& folded, float& plain);

    // [constructor] Registers a parameter; returns its index.
    int32_t addParameter(const ParamDesc& desc);
    // [host thread, lock-free] Sets a parameter from a plain value (text entry).
    void setParameterPlain(int32_t index, float plain);
    // [host thread, lock-free] Sets a parameter from typed text; false, and nothing changed, when the text
    // names no value of it.
    bool setParameterFromText(int32_t index, const char* text);
    // [host thread] The value text shown for a parameter; index must be valid.
    std::string parameterDisplay(int32_t index);
    // [constructor] Appends a factory program.
    void addProgram(std::string name, std::vector<float> values);
    // [host thread] Applies a factory program as one bulk write; the next block resets. Never blocks
    // the audio thread; may wait the few cell stores of an own write of the audio thread.
    void setProgram(int32_t number);
    // [host thread] Builds the state chunk in chunkBuffer and returns its bytes.
    const std::vector<uint8_t>& saveState();
    // [host thread] Loads a state chunk as one bulk write (as setProgram); true when accepted. The whole
    // chunk is read first: a refused chunk changes nothing.
    bool loadState(const void* data, size_t size);
    // [host thread, audio idle] Switch-on: prepares when needed, then resets.
    void mainsOn();
    // [host thread with audio idle, or the audio thread on demand] Calls prepare for the stored rate.
    // When it fails (no memory), the plug-in stays unprepared and blocks are not prepared on demand
    // again until the host switches it on or sets a rate or block size. Throws nothing.
    bool prepareFor(int32_t maxBlockSize) noexcept;
    // [host thread, audio idle] A new rate or block size: the next switch-on or block prepares again.
    void unprepare() {
        prepared = false;
        preparationFailed = false;
    }
    // [host thread] The host's sample rate. The rate the plug-in is prepared for changes nothing: no
    // preparation follows and the sound goes on.
    void setSampleRate(double rate);
    // [host thread] The host's largest block, at most kMaxBlockSize (0 and below: each block's own
    // length). The size the plug-in is prepared for changes nothing.
    void setBlockSize(int32_t size);
    // [audio thread] Runs one host block of at least one frame around process, in pieces of at most
    // kMaxBlockSize frames.
    void runBlock(float** inputs, float** outputs, int32_t frames);

    int32_t numParams() const { return static_cast<int32_t>(params.size()); }
    float value(int32_t index) const { return values[static_cast<size_t>(index)]->load(std::memory_order_relaxed); }
    void storeValue(int32_t index, float normalized) {
        values[static_cast<size_t>(index)]->store(normalized, std::memory_order_relaxed);
    }
    float plainValue(int32_t index) const { return params[static_cast<size_t>(index)].denormalize(value(index)); }
    // [audio thread] Tells the host that the plug-in changed a parameter itself.
    void notifyHost(int32_t index, float normalized);
    // [audio thread] The host shows the values the plug-in writes into input parameters (see HostLink);
    // with no host, nobody else holds values, and the plug-in's own are the truth.
    bool hostShowsPluginWrites() const { return host == nullptr || host->showsPluginWrites(); }

    // The binding's services while audio runs; null while no binding serves the instance.
    HostLink* host = nullptr;

    // Identity and configuration; the derived constructor sets them before registering parameters.
    const char* effectName = nullptr;
    const char* vendorName = nullptr;
    int32_t uniqueId = 0;
    int32_t vendorVersion = 0;
    bool isSynth = false;
    int32_t numInputs = 0;
    int32_t numOutputs = 0;
    bool receivesMidi = false;
    bool sendsMidi = false;
    int32_t initialDelay = 0;
    int32_t tailSize = 0;

    std::vector<ParamDesc> params;
    std::vector<ValueCell*> values;  // one cell each, allocated on its own so its address never moves
    std::vector<Program> programs;
    int32_t currentProgram = 0;
    double sampleRate = 44100.0;
    int32_t blockSize = 128;
    int32_t preparedBlockSize = 0;  // what the last successful preparation was given
    bool prepared = false;
    bool preparationFailed = false;  // the last preparation found no memory
    std::atomic<bool> reloadPending{false};
    BulkWrites bulkWrites;  // programs and states written while audio runs
    std::vector<uint8_t> chunkBuffer;
    MidiEventSlot midiIn[kMaxMidiEvents];
    int32_t midiInCount = 0;
    MidiEventSlot midiOut[kMaxMidiEvents];
    int32_t midiOutCount = 0;

private:
    void processInPieces(const ProcessContext& block);

    // Channel pointers of one piece of a long block, sized with the preparation.
    std::vector<float*> pieceInputs_, pieceOutputs_;
};

// Defined by the plug-in library: builds the one plug-in this library offers.
Plugin* createPlugin();

}  // namespace zyk
