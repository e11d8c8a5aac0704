// The VST 2.4 binding: the exported entry point, the AEffect record and the four callbacks a host calls.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "framework/CNumeric.h"
#include "framework/Plugin.h"
#include "framework/TextCopy.h"
#include "framework/vst2/VstBinding.h"
#include "framework/vst2/VstHostLink.h"

namespace zyk {

namespace {

// These limits go to copyText for text written into buffers the host owns. The dispatcher receives
// only a pointer, so the binding cannot check how much room there is.
constexpr size_t kParamTextLimit = 31;
constexpr size_t kProgramNameLimit = kVstMaxProgNameLen;
constexpr size_t kEffectNameLimit = kVstMaxEffectNameLen;
constexpr size_t kVendorLimit = kVstMaxVendorStrLen;
constexpr size_t kProductLimit = kVstMaxProductStrLen;

// The static_cast from void* is valid only because createEffect stores exactly a Plugin* in
// object; storing a pointer of another type there would break every callback. A null result makes
// the callbacks return without doing anything.
Plugin* instanceOf(AEffect* effect) { return effect != nullptr ? static_cast<Plugin*>(effect->object) : nullptr; }

// Guards each place that casts the index to size_t for params[]; without the test for negatives,
// -1 would become an enormous subscript.
bool validParam(const Plugin& p, VstInt32 index) { return index >= 0 && index < p.numParams(); }

// Status byte -> number of meaningful bytes of a short MIDI message.
uint8_t midiLength(uint8_t status) {
    // The mask drops the channel and the lowest command bit, so 0xC0 to 0xDF (program change and
    // channel pressure) match: 0xC5 & 0xE0 is 0xC0 and gives 2, while 0x93 & 0xE0 is 0x80 and
    // gives 3.
    if (status < 0xF0) return (status & 0xE0) == 0xC0 ? 2 : 3;
    if (status == 0xF2) return 3;
    // Clearing bit 1 lets one test catch both 0xF1 and 0xF3, as 0xF3 & 0xFD is 0xF1. The other
    // system messages count as a lone status byte.
    if ((status & 0xFD) == 0xF1) return 2;
    return 1;
}

// Appends to the plug-in's queue and does not reset midiInCount, so several event lists delivered
// before one block add up.
void receiveEvents(Plugin& p, const VstEvents* list) {
    if (list == nullptr) return;
    // The host's pointer array runs past the two entries the record declares; index it through a
    // plain pointer, not the declared array, whose bound the compiler may otherwise take at its word.
    VstEvent* const* events = list->events;
    for (VstInt32 i = 0; i < list->numEvents; ++i) {
        const VstEvent* event = events[i];
        // The type must be tested before the cast below: only a MIDI event has the layout of
        // VstMidiEvent. Other kinds are skipped without using a slot.
        if (event == nullptr || event->type != kVstMidiType) continue;
        // Once the queue is full the rest of the list is dropped, and the events already queued
        // stay as they are.
        if (p.midiInCount >= kMaxMidiEvents) return;
        const VstMidiEvent* midi = reinterpret_cast<const VstMidiEvent*>(event);
        MidiEventSlot& slot = p.midiIn[p.midiInCount++];
        // A negative offset would lie before the block, so such an event moves to its first
        // sample: -5 becomes 0.
        slot.deltaFrames = midi->deltaFrames < 0 ? 0 : midi->deltaFrames;
        slot.data[0] = midi->midiData[0];
        slot.data[1] = midi->midiData[1];
        slot.data[2] = midi->midiData[2];
        slot.length = midiLength(midi->midiData[0]);
    }
}

// Answers follow the VST convention: 1 for yes, -1 for a definite no, 0 for a question this
// binding does not know.
VstIntPtr canDo(const Plugin& p, const char* text) {
    if (text == nullptr) return 0;
    const auto is = [text](const char* word) { return std::strcmp(text, word) == 0; };
    if (is("receiveVstEvents") || is("receiveVstMidiEvent")) return p.isSynth || p.receivesMidi ? 1 : -1;
    if (is("sendVstEvents") || is("sendVstMidiEvent")) return p.sendsMidi ? 1 : -1;
    if (is("receiveVstTimeInfo")) return 1;
    if (is("bypass") || is("offline")) return -1;
    return 0;
}

VstIntPtr pinProperties(VstInt32 index, VstInt32 count, const char* prefix, void* ptr) {
    if (ptr == nullptr || index < 0 || index >= count) return 0;
    VstPinProperties* pin = static_cast<VstPinProperties*>(ptr);
    // Cleared first, so that the fields not set below reach the host as zero instead of whatever
    // its buffer held.
    std::memset(pin, 0, sizeof *pin);
    char label[32];
    std::snprintf(label, sizeof label, "%s %d", prefix, static_cast<int>(index) + 1);
    copyText(pin->label, label, sizeof pin->label - 1);
    std::snprintf(label, sizeof label, "%s%d", prefix, static_cast<int>(index) + 1);
    copyText(pin->shortLabel, label, sizeof pin->shortLabel - 1);
    // Only the left pin of a complete pair carries the stereo flag. With three pins, index 0 is
    // flagged, index 1 is the second of its pair, and index 2 has no partner, so it stays a plain
    // active pin.
    const bool firstOfPair = index % 2 == 0 && index + 1 < count;
    pin->flags = firstOfPair ? (kVstPinIsActive | kVstPinIsStereo) : kVstPinIsActive;
    return 1;
}

VstIntPtr parameterProperties(const Plugin& p, VstInt32 index, void* ptr) {
    if (ptr == nullptr || !validParam(p, index)) return 0;
    const ParamDesc& desc = p.params[static_cast<size_t>(index)];
    VstParameterProperties* props = static_cast<VstParameterProperties*>(ptr);
    std::memset(props, 0, sizeof *props);
    copyText(props->label, desc.name.c_str(), sizeof props->label - 1);
    copyText(props->shortLabel, desc.name.c_str(), sizeof props->shortLabel - 1);
    // The flags start at zero from the memset, so a continuous parameter reports no special
    // traits. The integer kinds give the host their plain range and a step of 1, with fractions of
    // the bounds cut off by the cast.
    switch (desc.kind) {
    case ParamKind::Integer:
    case ParamKind::Choice:
        props->flags |= kVstParameterUsesIntegerMinMax | kVstParameterUsesIntStep;
        props->minInteger = static_cast<VstInt32>(desc.minValue);
        props->maxInteger = static_cast<VstInt32>(desc.maxValue);
        props->stepInteger = 1;
        props->largeStepInteger = 1;
        break;
    case ParamKind::Switch:
        props->flags |= kVstParameterIsSwitch;
        break;
    case ParamKind::Continuous:
        break;
    }
    return 1;
}

VstIntPtr stringToParameter(Plugin& p, VstInt32 index, const char* text) {
    if (text == nullptr || !validParam(p, index)) return 0;
    return p.setParameterFromText(index, text) ? 1 : 0;
}

VstIntPtr programName(const Plugin& p, char* text) {
    if (text == nullptr) return 0;
    // An empty bank still shows one program named "Default", in step with programNameIndexed and
    // with the count of 1 that createEffect reports.
    if (p.programs.empty())
        copyText(text, "Default", kProgramNameLimit);
    else if (p.currentProgram >= 0 && static_cast<size_t>(p.currentProgram) < p.programs.size())
        copyText(text, p.programs[static_cast<size_t>(p.currentProgram)].name.c_str(), kProgramNameLimit);
    else
        copyText(text, nullptr, kProgramNameLimit);
    return 0;
}

VstIntPtr programNameIndexed(const Plugin& p, VstInt32 index, char* text) {
    if (index < 0) return 0;
    const char* name = nullptr;
    if (p.programs.empty()) {
        if (index != 0) return 0;
        name = "Default";
    } else {
        if (static_cast<size_t>(index) >= p.programs.size()) return 0;
        name = p.programs[static_cast<size_t>(index)].name.c_str();
    }
    // The return value tells whether the program exists, even when there is no buffer for its
    // name. With three programs, index 2 gives 1 and index 3 gives 0.
    if (text != nullptr) copyText(text, name, kProgramNameLimit);
    return 1;
}

// What index, value, ptr and opt mean depends on the opcode. Cases may throw, since
// dispatcherThunk catches; effect itself is used only to free the record at effClose.
VstIntPtr dispatch(AEffect* effect, Plugin& p, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                   float opt) {
    char* text = static_cast<char*>(ptr);
    switch (opcode) {
    case effClose: {
        // The link must be read out before the plug-in that holds it is deleted. The plug-in goes
        // before the link, so its host pointer stays valid throughout its destruction, and the
        // record goes last, with free because createEffect took it from calloc. Neither p nor
        // effect may be touched afterwards.
        HostLink* link = p.host;
        delete &p;
        delete link;
        std::free(effect);
        return 0;
    }
    case effSetProgram:
        p.setProgram(static_cast<int32_t>(value));
        return 0;
    case effGetProgram:
        return p.currentProgram;
    case effGetProgramName:
        return programName(p, text);
    case effGetParamLabel:
        if (validParam(p, index) && text != nullptr)
            copyText(text, p.params[static_cast<size_t>(index)].unit.c_str(), kParamTextLimit);
        return 0;
    case effGetParamDisplay:
        if (validParam(p, index)) {
            const std::string display = p.parameterDisplay(index);
            if (text != nullptr) copyText(text, display.c_str(), kParamTextLimit);
        }
        return 0;
    case effGetParamName:
        if (validParam(p, index) && text != nullptr)
            copyText(text, p.params[static_cast<size_t>(index)].name.c_str(), kParamTextLimit);
        return 0;
    case effSetSampleRate:
        p.setSampleRate(static_cast<double>(opt));
        return 0;
    case effSetBlockSize:
        p.setBlockSize(static_cast<int32_t>(value));
        return 0;
    case effMainsChanged:
        // Only switching on has an effect; switching off is accepted and ignored.
        if (value != 0) p.mainsOn();
        return 0;
    case effGetChunk: {
        if (ptr == nullptr) return 0;
        // The reference matters: the host receives a pointer into this vector, so a local copy
        // would leave it dangling on return. The memory stays the plug-in's. The index, by which a
        // host tells a bank from a single program, is ignored, so both requests return the same
        // state.
        const std::vector<uint8_t>& chunk = p.saveState();
        *static_cast<void**>(ptr) = const_cast<uint8_t*>(chunk.data());
        return static_cast<VstIntPtr>(chunk.size());
    }
    case effSetChunk:
        // A negative byte count would turn into an enormous size and let the reader leave the buffer.
        if (value < 0) return 0;
        return p.loadState(ptr, static_cast<size_t>(value)) ? 1 : 0;
    case effProcessEvents:
        receiveEvents(p, static_cast<const VstEvents*>(ptr));
        return 1;
    case effCanBeAutomated:
        return validParam(p, index) && p.params[static_cast<size_t>(index)].automatable ? 1 : 0;
    case effString2Parameter:
        return stringToParameter(p, index, text);
    case effGetProgramNameIndexed:
        return programNameIndexed(p, index, text);
    case effGetInputProperties:
        return pinProperties(index, p.numInputs, "In", ptr);
    case effGetOutputProperties:
        return pinProperties(index, p.numOutputs, "Out", ptr);
    case effGetPlugCategory:
        return p.isSynth ? kPlugCategSynth : kPlugCategEffect;
    case effGetEffectName:
        if (text != nullptr) copyText(text, p.effectName, kEffectNameLimit);
        return 1;
    case effGetVendorString:
        if (text != nullptr) copyText(text, p.vendorName, kVendorLimit);
        return 1;
    case effGetProductString:
        if (text != nullptr) copyText(text, p.effectName, kProductLimit);
        return 1;
    case effGetVendorVersion:
        return p.vendorVersion;
    case effCanDo:
        return canDo(p, text);
    case effGetTailSize:
        return p.tailSize;
    case effGetParameterProperties:
        return parameterProperties(p, index, ptr);
    case effGetVstVersion:
        return kVstVersion;
    case effSetProcessPrecision:
        // Accepts 32-bit processing only, matching the null processDoubleReplacing in the record.
        return value == kVstProcessPrecision32 ? 1 : 0;
    case effGetNumMidiInputChannels:
        return p.isSynth || p.receivesMidi ? 16 : 0;
    case effGetNumMidiOutputChannels:
        return p.sendsMidi ? 16 : 0;
    default:
        return 0;
    }
}

void silence(float** outputs, int32_t count, int32_t frames) {
    if (outputs == nullptr) return;
    for (int32_t c = 0; c < count; ++c)
        if (float* out = outputs[c]) std::fill(out, out + frames, 0.0f);
}

VstIntPtr dispatcherThunk(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                          float opt) {
    Plugin* p = instanceOf(effect);
    if (p == nullptr) return 0;
    // No exception may travel into the host; a text that cannot be built is a neutral answer.
    try {
        return dispatch(effect, *p, opcode, index, value, ptr, opt);
    } catch (...) {
        return 0;
    }
}

void setParameterThunk(AEffect* effect, VstInt32 index, float value) {
    Plugin* p = instanceOf(effect);
    if (p == nullptr || !validParam(*p, index)) return;
    // This has to come before the clamp: both comparisons there are false for a NaN, which would
    // pass through and be stored.
    if (value != value) return;  // NaN names no value; the parameter keeps the one it has
    const float v = value > 1.0f ? 1.0f : (value < 0.0f ? 0.0f : value);
    p->storeValue(index, v);
    try {
        // Runs after the value is stored, so if the notification throws, getParameterThunk still
        // returns the new value. The host works in 0 to 1, while parameterChanged receives the
        // plain value.
        p->parameterChanged(index, p->params[static_cast<size_t>(index)].denormalize(v));
    } catch (...) {
    }
}

float getParameterThunk(AEffect* effect, VstInt32 index) {
    Plugin* p = instanceOf(effect);
    if (p == nullptr || !validParam(*p, index)) return 0.0f;
    return p->value(index);
}

void processReplacingThunk(AEffect* effect, float** inputs, float** outputs, VstInt32 sampleFrames) {
    Plugin* p = instanceOf(effect);
    if (p == nullptr || sampleFrames < 1) return;
    // The frame catches a failed preparation itself; this is the last guard, so that nothing a
    // plug-in throws ends the host. The block it broke off is silent.
    try {
        p->runBlock(inputs, outputs, sampleFrames);
    } catch (...) {
        // Overwrites whatever part of the block was already written, so the host never plays a
        // half-finished one. Null channels are skipped.
        silence(outputs, p->numOutputs, sampleFrames);
    }
}

}  // namespace

AEffect* createEffect(Plugin* plugin, audioMasterCallback audioMaster) {
    if (plugin == nullptr) return nullptr;
    // Zeroed memory leaves the fields not assigned below at null or 0.
    AEffect* effect = static_cast<AEffect*>(std::calloc(1, sizeof(AEffect)));
    VstHostLink* link = effect != nullptr ? new (std::nothrow) VstHostLink(effect, audioMaster) : nullptr;
    // Covers both failed allocations, as the link is also null when the record is; free accepts
    // null. The plug-in is deleted here because this function owns it from the call on.
    if (link == nullptr) {
        std::free(effect);
        delete plugin;
        return nullptr;
    }
    effect->magic = kEffectMagic;
    effect->dispatcher = dispatcherThunk;
    effect->process = nullptr;
    effect->setParameter = setParameterThunk;
    effect->getParameter = getParameterThunk;
    // This and the fields below are copied once; later changes to the plug-in's own members are
    // not carried over by this function.
    effect->numPrograms = plugin->programs.empty() ? 1 : static_cast<VstInt32>(plugin->programs.size());
    effect->numParams = plugin->numParams();
    effect->numInputs = plugin->numInputs;
    effect->numOutputs = plugin->numOutputs;
    // The chunk flag makes hosts save state through effGetChunk and effSetChunk instead of
    // parameter by parameter.
    effect->flags = effFlagsCanReplacing | effFlagsProgramChunks | (plugin->isSynth ? effFlagsIsSynth : 0);
    effect->initialDelay = plugin->initialDelay;
    effect->ioRatio = 1.0f;
    effect->object = plugin;
    effect->uniqueID = plugin->uniqueId;
    effect->version = plugin->vendorVersion;
    effect->processReplacing = processReplacingThunk;
    effect->processDoubleReplacing = nullptr;
    // From here the plug-in can reach the host, but not in its constructor, which has already run.
    // The link is released only at effClose.
    plugin->host = link;
    return effect;
}

}  // namespace zyk

AEffect* zyk::vstPluginMain(audioMasterCallback audioMaster) {
    // The effect argument is null because no record exists yet. A host answering version 0 is
    // refused before anything is built; without a callback the question is skipped and loading
    // goes on.
    if (audioMaster != nullptr && audioMaster(nullptr, audioMasterVersion, 0, 0, nullptr, 0.0f) == 0)
        return nullptr;
    // A plug-in that cannot be built refuses to load; no exception reaches the host.
    zyk::Plugin* plugin = nullptr;
    try {
        plugin = zyk::createPlugin();
    } catch (...) {
        return nullptr;
    }
    // A null from createPlugin needs no test here, since createEffect returns null for it.
    return zyk::createEffect(plugin, audioMaster);
}
