/*
 * Drives one VST 2.4 plug-in from the host side and answers what it asks in return. Both factories
 * build the object and hand the entry point to start(), which stores the effect record and opens
 * the plug-in; after that, requests go out through the record's function pointers. The plug-in's
 * own calls come back through the static callback(), which finds the owning object and lets
 * answer() read or update the shared state_. That state also carries the transport, which
 * process() advances block by block. The calling order is open() or fromEntry(), then setup(),
 * then sendMidi() and process().
 */
#include "tools/vsthost/HostedPlugin.h"

#include <dlfcn.h>

#include <cstring>

namespace vsthost {

namespace {

// The plug-in calls back before its record exists (from inside the entry point); this names the host
// that is loading on this thread until the record can carry it.
thread_local HostedPlugin* loadingHost = nullptr;

// Text buffers handed to the plug-in are larger than any limit of the interface, so a plug-in that
// writes a little more than it should still stays inside.
constexpr size_t kTextBuffer = 256;

}  // namespace

// A tempo of 0.0 means the caller supplied no transport, so a playing 4/4 at 120 is filled in and
// the flags are replaced. With any other tempo the caller's time signature and flags stay as
// given. Only the sample rate is overwritten in both cases.
HostedPlugin::HostedPlugin(const HostState& state) : state_(state) {
    state_.time.sampleRate = state_.sampleRate;
    if (state_.time.tempo == 0.0) {
        state_.time.tempo = 120.0;
        state_.time.timeSigNumerator = 4;
        state_.time.timeSigDenominator = 4;
        state_.time.flags = kVstTransportPlaying | kVstPpqPosValid | kVstTempoValid | kVstBarsValid |
                            kVstTimeSigValid;
    }
}

// effClose must come before dlclose, because the dispatcher's code lives in the library. The
// plug-in may still call back while closing, which works because state_ is destroyed only after
// this body. After a failed start() effect_ is null, so only the library is released.
HostedPlugin::~HostedPlugin() {
    if (effect_ != nullptr) effect_->dispatcher(effect_, effClose, 0, 0, nullptr, 0.0f);
    if (library_ != nullptr) dlclose(library_);
}

std::unique_ptr<HostedPlugin> HostedPlugin::open(const std::string& path, std::string& error,
                                                 const HostState& state) {
    // Every early return below destroys this object, and its destructor unloads whatever dlopen
    // had loaded.
    std::unique_ptr<HostedPlugin> host(new HostedPlugin(state));
    host->library_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (host->library_ == nullptr) {
        const char* reason = dlerror();
        error = "cannot load " + path + ": " + (reason != nullptr ? reason : "unknown reason");
        return nullptr;
    }
    void* symbol = dlsym(host->library_, "VSTPluginMain");
    if (symbol == nullptr) symbol = dlsym(host->library_, "main");
    if (symbol == nullptr) {
        error = path + " is not a VST 2.4 plug-in: neither VSTPluginMain nor main is exported";
        return nullptr;
    }
    VstPluginMainProc entry;
    // The bytes are copied because dlsym yields an object pointer, which standard C++ does not
    // guarantee can be cast to a function pointer.
    std::memcpy(&entry, &symbol, sizeof entry);
    if (!host->start(entry, error)) {
        error = path + ": " + error;
        return nullptr;
    }
    return host;
}

std::unique_ptr<HostedPlugin> HostedPlugin::fromEntry(VstPluginMainProc entry, std::string& error,
                                                      const HostState& state) {
    std::unique_ptr<HostedPlugin> host(new HostedPlugin(state));
    if (!host->start(entry, error)) return nullptr;
    return host;
}

// Returns false with effect_ still null when the record is missing or lacks the magic, so the
// destructor never dispatches through a rejected record.
bool HostedPlugin::start(VstPluginMainProc entry, std::string& error) {
    loadingHost = this;
    AEffect* effect = entry(&HostedPlugin::callback);
    loadingHost = nullptr;
    if (effect == nullptr) {
        error = "the plug-in refused to load (entry point returned null)";
        return false;
    }
    if (effect->magic != kEffectMagic) {
        error = "the entry point returned a record without the VST magic";
        return false;
    }
    effect_ = effect;
    // Must precede effOpen: loadingHost is already cleared, so callbacks made while opening can
    // reach this host only through the record.
    effect_->user = this;
    dispatch(effOpen);
    return true;
}

VstIntPtr HostedPlugin::callback(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                                 float opt) {
    HostedPlugin* host = effect != nullptr && effect->user != nullptr ? static_cast<HostedPlugin*>(effect->user)
                                                                       : loadingHost;
    // With no host to ask, the version query still gets a usable answer, and every other opcode
    // gets 0.
    if (host == nullptr) return opcode == audioMasterVersion ? kVstVersion : 0;
    return host->answer(opcode, index, value, ptr, opt);
}

VstIntPtr HostedPlugin::answer(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt) {
    switch (opcode) {
    case audioMasterAutomate:
        state_.automated.push_back({index, opt});
        return 0;
    case audioMasterVersion:
        return state_.versionAnswer;
    // The request and its mask are recorded even when answerTime makes the host refuse. The
    // returned pointer refers to state_.time itself, so it stays valid as long as this object and
    // its contents change with each process().
    case audioMasterGetTime:
        ++state_.timeRequests;
        state_.lastTimeMask = value;
        if (!state_.answerTime) return 0;
        state_.time.sampleRate = state_.sampleRate;
        return reinterpret_cast<VstIntPtr>(&state_.time);
    case audioMasterProcessEvents: {
        const VstEvents* list = static_cast<const VstEvents*>(ptr);
        if (list != nullptr)
            for (VstInt32 i = 0; i < list->numEvents; ++i) {
                // Events are copied by value, so the plug-in may reuse its list after the call.
                // Null entries and types other than MIDI are skipped.
                const VstEvent* event = list->events[i];
                if (event != nullptr && event->type == kVstMidiType)
                    state_.midiReceived.push_back(*reinterpret_cast<const VstMidiEvent*>(event));
            }
        return 1;
    }
    case audioMasterGetSampleRate:
        return static_cast<VstIntPtr>(state_.sampleRate);
    case audioMasterGetBlockSize:
        return state_.blockSize;
    case audioMasterWantMidi:
    case audioMasterUpdateDisplay:
    case audioMasterBeginEdit:
    case audioMasterEndEdit:
    case audioMasterGetLanguage:  // 1: English
        return 1;
    case audioMasterGetVendorString:
        if (ptr != nullptr) std::strcpy(static_cast<char*>(ptr), "vsthost");
        return 1;
    case audioMasterGetProductString:
        if (ptr != nullptr) std::strcpy(static_cast<char*>(ptr), "vsthost");
        return 1;
    case audioMasterGetVendorVersion:
        return 1;
    // The match is exact and case-sensitive; a null or unlisted text gets 0.
    case audioMasterCanDo: {
        const char* text = static_cast<const char*>(ptr);
        if (text == nullptr) return 0;
        for (const char* yes : {"sendVstEvents", "sendVstMidiEvent", "sendVstTimeInfo", "receiveVstEvents",
                                "receiveVstMidiEvent"})
            if (std::strcmp(text, yes) == 0) return 1;
        return 0;
    }
    default:
        return 0;
    }
}

VstIntPtr HostedPlugin::dispatch(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt) {
    return effect_->dispatcher(effect_, opcode, index, value, ptr, opt);
}

// The zeroed buffer turns an opcode the plug-in ignores into an empty string, and the forced last
// terminator limits the result to 255 characters.
std::string HostedPlugin::text(VstInt32 opcode, VstInt32 index) {
    char buffer[kTextBuffer] = {};
    dispatch(opcode, index, 0, buffer);
    buffer[kTextBuffer - 1] = '\0';
    return buffer;
}

std::string HostedPlugin::effectName() { return text(effGetEffectName, 0); }
std::string HostedPlugin::vendorString() { return text(effGetVendorString, 0); }
std::string HostedPlugin::productString() { return text(effGetProductString, 0); }
std::string HostedPlugin::paramName(int32_t index) { return text(effGetParamName, index); }
std::string HostedPlugin::paramLabel(int32_t index) { return text(effGetParamLabel, index); }
std::string HostedPlugin::paramDisplay(int32_t index) { return text(effGetParamDisplay, index); }
std::string HostedPlugin::programName() { return text(effGetProgramName, 0); }

// name is assigned even when the result is false, usually to an empty string.
bool HostedPlugin::programNameIndexed(int32_t index, std::string& name) {
    char buffer[kTextBuffer] = {};
    const bool known = dispatch(effGetProgramNameIndexed, index, 0, buffer) != 0;
    buffer[kTextBuffer - 1] = '\0';
    name = buffer;
    return known;
}

// The record is cleared first so that fields the plug-in leaves alone hold no values from an
// earlier call.
bool HostedPlugin::inputProperties(int32_t index, VstPinProperties& out) {
    out = VstPinProperties{};
    return dispatch(effGetInputProperties, index, 0, &out) != 0;
}

bool HostedPlugin::outputProperties(int32_t index, VstPinProperties& out) {
    out = VstPinProperties{};
    return dispatch(effGetOutputProperties, index, 0, &out) != 0;
}

bool HostedPlugin::paramProperties(int32_t index, VstParameterProperties& out) {
    out = VstParameterProperties{};
    return dispatch(effGetParameterProperties, index, 0, &out) != 0;
}

bool HostedPlugin::setParamText(int32_t index, const std::string& text) {
    std::vector<char> copy(text.begin(), text.end());
    copy.push_back('\0');
    return dispatch(effString2Parameter, index, 0, copy.data()) != 0;
}

// The plug-in stores the address of its own memory in data; the bytes are copied and that memory
// is not freed here. An empty result stands for both a failure and an empty chunk.
std::vector<uint8_t> HostedPlugin::getChunk(bool singleProgram) {
    void* data = nullptr;
    const VstIntPtr size = dispatch(effGetChunk, singleProgram ? 1 : 0, 0, &data);
    if (size <= 0 || data == nullptr) return {};
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    return std::vector<uint8_t>(bytes, bytes + size);
}

bool HostedPlugin::setChunk(const std::vector<uint8_t>& chunk, bool singleProgram) {
    std::vector<uint8_t> copy(chunk);  // a plug-in may keep nothing of the host's buffer
    return dispatch(effSetChunk, singleProgram ? 1 : 0, static_cast<VstIntPtr>(copy.size()),
                    copy.empty() ? nullptr : copy.data()) != 0;
}

// state_ is updated first so that a plug-in asking for the rate or block size during these calls
// gets the new values. Both are sent before resume(), since plug-ins commonly allocate their
// buffers when switched on. No suspend() is sent here, so a running plug-in is not switched off
// first.
void HostedPlugin::setup(double sampleRate, int32_t blockSize) {
    state_.sampleRate = sampleRate;
    state_.blockSize = blockSize;
    dispatch(effSetSampleRate, 0, 0, nullptr, static_cast<float>(sampleRate));
    dispatch(effSetBlockSize, 0, blockSize);
    resume();
    dispatch(effStartProcess);
}

void HostedPlugin::sendMidi(const std::vector<VstMidiEvent>& events) {
    // A VstEvents block with room for every pointer: header, then the pointer array.
    std::vector<VstMidiEvent> records(events);
    // Room for two extra pointers keeps the block valid for an empty list too: three events get
    // the header plus five pointers. The block and the records live only until dispatch returns.
    std::vector<uint8_t> block(offsetof(VstEvents, events) + sizeof(VstEvent*) * (records.size() + 2));
    VstEvents* list = reinterpret_cast<VstEvents*>(block.data());
    list->numEvents = static_cast<VstInt32>(records.size());
    list->reserved = 0;
    for (size_t i = 0; i < records.size(); ++i) list->events[i] = reinterpret_cast<VstEvent*>(&records[i]);
    dispatch(effProcessEvents, 0, 0, list);
}

void HostedPlugin::process(float** inputs, float** outputs, int32_t frames) {
    effect_->processReplacing(effect_, inputs, outputs, frames);
    // The position moves after the call, so a plug-in asking for the time while processing sees
    // the start of its block. At 120 beats per minute and 44100 Hz, 22050 frames add 22050 * 120 /
    // (60 * 44100) = 1 quarter note.
    state_.time.samplePos += frames;
    state_.time.ppqPos += frames * state_.time.tempo / (60.0 * state_.sampleRate);
}

void HostedPlugin::process(std::vector<std::vector<float>>& inputs, std::vector<std::vector<float>>& outputs,
                           int32_t frames) {
    std::vector<float*> in, out;
    for (auto& channel : inputs) in.push_back(channel.data());
    for (auto& channel : outputs) out.push_back(channel.data());
    // Plug-ins index up to their own channel counts; give them valid (silent / scratch) channels.
    std::vector<std::vector<float>> spare;
    spare.reserve(static_cast<size_t>(numInputs() + numOutputs()) + 2);
    // A plug-in with two inputs given one channel gets one silent spare. Spare outputs are filled
    // below in the same way, and what is written to them is discarded on return.
    while (in.size() < static_cast<size_t>(numInputs())) {
        spare.emplace_back(static_cast<size_t>(frames), 0.0f);
        in.push_back(spare.back().data());
    }
    while (out.size() < static_cast<size_t>(numOutputs())) {
        spare.emplace_back(static_cast<size_t>(frames), 0.0f);
        out.push_back(spare.back().data());
    }
    process(in.data(), out.data(), frames);
}

// Takes the bytes from the highest down and replaces those outside printable ASCII, so 0x41420043
// gives "AB?C". The unsigned cast keeps a negative id from shifting in sign bits.
std::string fourCharacters(int32_t id) {
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char c = static_cast<char>((static_cast<uint32_t>(id) >> shift) & 0xFF);
        text += (c >= 32 && c < 127) ? c : '?';
    }
    return text;
}

}  // namespace vsthost
