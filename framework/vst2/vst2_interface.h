// Our own description of the VST 2.4 binary interface: opcode numbers, flag bits and record layouts
// as hosts and plug-ins exchange them on Linux (x86_64, aarch64, 32-bit ARM hard-float).
// Only the host binding and the host-side tools include this file; plug-in code never does.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

typedef int32_t VstInt32;
// Wide enough for a pointer on each target, since addresses travel through it: the answer to
// audioMasterGetTime is a VstTimeInfo address cast to this type, and zero means there is none.
typedef intptr_t VstIntPtr;

struct AEffect;

// The opcode decides which of the remaining arguments count. audioMasterGetTime takes its flag
// mask in value, audioMasterProcessEvents its list in ptr, and audioMasterAutomate the parameter
// in index with the new value in opt.
typedef VstIntPtr (*audioMasterCallback)(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value,
                                         void* ptr, float opt);
// Same shape as the host callback but called in the other direction, so an opcode number means
// nothing without knowing which of the two receives it: 0 is effOpen here and audioMasterAutomate
// there.
typedef VstIntPtr (*AEffectDispatcherProc)(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value,
                                           void* ptr, float opt);
typedef void (*AEffectProcessProc)(AEffect* effect, float** inputs, float** outputs, VstInt32 sampleFrames);
typedef void (*AEffectProcessDoubleProc)(AEffect* effect, double** inputs, double** outputs,
                                         VstInt32 sampleFrames);
typedef void (*AEffectSetParameterProc)(AEffect* effect, VstInt32 index, float value);
typedef float (*AEffectGetParameterProc)(AEffect* effect, VstInt32 index);

// 'VstP' packed big-endian into an int32.
const VstInt32 kEffectMagic = 0x56737450;

// The record the plug-in's entry point returns and the host then calls through, handing it back as
// the first argument of each function. Host and plug-in are built separately and agree only on
// byte offsets, so fields must not be added, removed, reordered or resized.
struct AEffect {
    VstInt32 magic;
    AEffectDispatcherProc dispatcher;
    AEffectProcessProc process;  // deprecated accumulating form, left null
    AEffectSetParameterProc setParameter;
    AEffectGetParameterProc getParameter;
    VstInt32 numPrograms;
    VstInt32 numParams;
    VstInt32 numInputs;
    VstInt32 numOutputs;
    VstInt32 flags;
    VstIntPtr resvd1;
    VstIntPtr resvd2;
    VstInt32 initialDelay;
    VstInt32 realQualities;
    VstInt32 offQualities;
    float ioRatio;
    // Untyped on the host's side. The fuzz host casts it straight to zyk::Plugin*, so the pointer
    // stored here must have been a zyk::Plugin* before it became void*; a derived pointer could
    // have a different address.
    void* object;
    void* user;
    VstInt32 uniqueID;
    VstInt32 version;
    AEffectProcessProc processReplacing;
    AEffectProcessDoubleProc processDoubleReplacing;
    // Fills the record up to its fixed size: 136 + 56 = 192 bytes with 8-byte pointers, 88 + 56 =
    // 144 with 4-byte ones.
    char future[56];
};

// Dispatcher opcodes (host -> plug-in).
enum {
    // The numbers are part of the binary interface and have gaps, such as 15 to 19, so each one is
    // written out; counting on from the previous entry would shift the later ones.
    effOpen = 0,
    effClose = 1,
    effSetProgram = 2,
    effGetProgram = 3,
    effSetProgramName = 4,
    effGetProgramName = 5,
    effGetParamLabel = 6,
    effGetParamDisplay = 7,
    effGetParamName = 8,
    effGetVu = 9,
    // The rate travels in opt as a float, while the block size of the next opcode travels in
    // value.
    effSetSampleRate = 10,
    effSetBlockSize = 11,
    effMainsChanged = 12,
    effEditGetRect = 13,
    effEditOpen = 14,
    effEditClose = 15,
    effEditIdle = 19,
    effIdentify = 22,
    // The plug-in writes the address of its data through ptr, which points to a void*, and returns
    // the size in bytes. effSetChunk goes the other way: ptr is the data itself and value its
    // size.
    effGetChunk = 23,
    effSetChunk = 24,
    effProcessEvents = 25,
    effCanBeAutomated = 26,
    effString2Parameter = 27,
    effGetNumProgramCategories = 28,
    effGetProgramNameIndexed = 29,
    effGetInputProperties = 33,
    effGetOutputProperties = 34,
    effGetPlugCategory = 35,
    effSetSpeakerArrangement = 42,
    effSetBypass = 44,
    effGetEffectName = 45,
    effGetVendorString = 47,
    effGetProductString = 48,
    effGetVendorVersion = 49,
    effVendorSpecific = 50,
    effCanDo = 51,
    effGetTailSize = 52,
    effIdle = 53,
    effGetParameterProperties = 56,
    effGetVstVersion = 58,
    effStartProcess = 71,
    effStopProcess = 72,
    effSetProcessPrecision = 77,
    effGetNumMidiInputChannels = 78,
    effGetNumMidiOutputChannels = 79,
};

// Host callback opcodes (plug-in -> host).
enum {
    audioMasterAutomate = 0,
    audioMasterVersion = 1,
    audioMasterCurrentId = 2,
    audioMasterIdle = 3,
    audioMasterWantMidi = 6,
    audioMasterGetTime = 7,
    audioMasterProcessEvents = 8,
    audioMasterIOChanged = 13,
    audioMasterSizeWindow = 15,
    audioMasterGetSampleRate = 16,
    audioMasterGetBlockSize = 17,
    audioMasterGetCurrentProcessLevel = 23,
    audioMasterGetAutomationState = 24,
    audioMasterGetVendorString = 32,
    audioMasterGetProductString = 33,
    audioMasterGetVendorVersion = 34,
    audioMasterCanDo = 37,
    audioMasterGetLanguage = 38,
    audioMasterUpdateDisplay = 42,
    audioMasterBeginEdit = 43,
    audioMasterEndEdit = 44,
};

enum {
    // Single bits combined in AEffect::flags: replacing, chunks and synth together give 0x10 +
    // 0x20 + 0x100 = 0x130.
    effFlagsHasEditor = 1 << 0,
    effFlagsCanReplacing = 1 << 4,
    effFlagsProgramChunks = 1 << 5,
    effFlagsIsSynth = 1 << 8,
    effFlagsNoSoundInStop = 1 << 9,
    effFlagsCanDoubleReplacing = 1 << 12,
};

enum {
    kVstProcessPrecision32 = 0,
    kVstProcessPrecision64 = 1,
};

enum {
    kVstMidiType = 1,
    kVstSysExType = 6,
    // A bit for VstMidiEvent::flags, not an event type, although it has the same value as
    // kVstMidiType.
    kVstMidiEventIsRealtime = 1,
};

const VstInt32 kVstVersion = 2400;

enum {
    kPlugCategUnknown = 0,
    kPlugCategEffect = 1,
    kPlugCategSynth = 2,
    kPlugCategAnalysis = 3,
    kPlugCategMastering = 4,
    kPlugCategSpacializer = 5,
    kPlugCategRoomFx = 6,
    kPlugSurroundFx = 7,
    kPlugCategRestoration = 8,
    kPlugCategOfflineProcess = 9,
    kPlugCategShell = 10,
    kPlugCategGenerator = 11,
};

// Text limits: characters without the terminating NUL for dispatcher texts; array sizes with the NUL
// for the fixed arrays inside records.
enum {
    kVstMaxProgNameLen = 24,
    kVstMaxParamStrLen = 8,
    kVstMaxEffectNameLen = 32,
    kVstMaxVendorStrLen = 64,
    kVstMaxProductStrLen = 64,
    kVstMaxLabelLen = 64,
    kVstMaxShortLabelLen = 8,
    kVstMaxCategLabelLen = 24,
};

// Check a field's valid bit in flags before using it, as the host may fill in only part of the
// record. The fuzz host sets just tempo and flags, 0x400 + 0x2 = 0x402, so a reader learns the
// tempo and that the transport is playing, but no musical position.
struct VstTimeInfo {
    double samplePos;
    double sampleRate;
    double nanoSeconds;
    double ppqPos;
    double tempo;
    double barStartPos;
    double cycleStartPos;
    double cycleEndPos;
    VstInt32 timeSigNumerator;
    VstInt32 timeSigDenominator;
    VstInt32 smpteOffset;
    VstInt32 smpteFrameRate;
    VstInt32 samplesToNextClock;
    VstInt32 flags;
};

enum {
    // Bits 0 to 7 describe states, bits 8 to 15 say which fields hold data. The second group also
    // serves as the request mask passed with audioMasterGetTime.
    kVstTransportChanged = 1 << 0,
    kVstTransportPlaying = 1 << 1,
    kVstTransportCycleActive = 1 << 2,
    kVstTransportRecording = 1 << 3,
    kVstAutomationWriting = 1 << 6,
    kVstAutomationReading = 1 << 7,
    kVstNanosValid = 1 << 8,
    kVstPpqPosValid = 1 << 9,
    kVstTempoValid = 1 << 10,
    kVstBarsValid = 1 << 11,
    kVstCyclePosValid = 1 << 12,
    kVstTimeSigValid = 1 << 13,
    kVstSmpteValid = 1 << 14,
    kVstClockValid = 1 << 15,
};

// The common form of an event: read type first, and only then cast to the matching record.
struct VstEvent {
    VstInt32 type;
    VstInt32 byteSize;
    VstInt32 deltaFrames;
    VstInt32 flags;
    char data[16];
};

struct VstMidiEvent {
    VstInt32 type;
    VstInt32 byteSize;
    VstInt32 deltaFrames;
    VstInt32 flags;
    VstInt32 noteLength;
    VstInt32 noteOffset;
    unsigned char midiData[4];  // unsigned: plain char is unsigned on ARM and signed on x86
    signed char detune;
    unsigned char noteOffVelocity;
    unsigned char reserved1;
    unsigned char reserved2;
};

// Declared with two entries; a real list carries numEvents pointers.
struct VstEvents {
    // With 8-byte pointers a list of five events takes 16 + 5 * 8 = 56 bytes, so
    // sizeof(VstEvents), which is 32, is too small for more than two. MidiOutList repeats these
    // leading fields and must change with them.
    VstInt32 numEvents;
    VstIntPtr reserved;
    VstEvent* events[2];
};

struct VstPinProperties {
    // The array size includes the NUL, which leaves 63 characters of text.
    char label[kVstMaxLabelLen];
    VstInt32 flags;
    VstInt32 arrangementType;
    char shortLabel[kVstMaxShortLabelLen];
    char future[48];
};

enum {
    kVstPinIsActive = 1 << 0,
    kVstPinIsStereo = 1 << 1,
    kVstPinUseSpeaker = 1 << 2,
};

// The plug-in fills this in a buffer the host provides, so a larger record here would write past
// the host's memory.
struct VstParameterProperties {
    float stepFloat;
    float smallStepFloat;
    float largeStepFloat;
    char label[kVstMaxLabelLen];
    VstInt32 flags;
    VstInt32 minInteger;
    VstInt32 maxInteger;
    VstInt32 stepInteger;
    VstInt32 largeStepInteger;
    char shortLabel[kVstMaxShortLabelLen];
    int16_t displayIndex;
    int16_t category;
    int16_t numParametersInCategory;
    int16_t reserved;
    char categoryLabel[kVstMaxCategLabelLen];
    char future[16];
};

enum {
    kVstParameterIsSwitch = 1 << 0,
    kVstParameterUsesIntegerMinMax = 1 << 1,
    kVstParameterUsesFloatStep = 1 << 2,
    kVstParameterUsesIntStep = 1 << 3,
    kVstParameterSupportsDisplayIndex = 1 << 4,
    kVstParameterSupportsDisplayCategory = 1 << 5,
    kVstParameterCanRamp = 1 << 6,
};

// Type of the exported VSTPluginMain. A null result means no effect was created, as when the
// processor cannot run the build.
typedef AEffect* (*VstPluginMainProc)(audioMasterCallback audioMaster);

}  // extern "C"

// Layout checks: a mismatch here means hosts would read our records at the wrong offsets.
#if UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
static_assert(sizeof(AEffect) == 192 && alignof(AEffect) == 8, "AEffect layout (LP64)");
// The 4-byte magic is followed by 4 bytes of padding, and five pointers from 8 on end at 40.
static_assert(offsetof(AEffect, dispatcher) == 8 && offsetof(AEffect, numPrograms) == 40, "AEffect (LP64)");
static_assert(offsetof(AEffect, flags) == 56 && offsetof(AEffect, resvd1) == 64, "AEffect (LP64)");
static_assert(offsetof(AEffect, initialDelay) == 80 && offsetof(AEffect, ioRatio) == 92, "AEffect (LP64)");
static_assert(offsetof(AEffect, object) == 96 && offsetof(AEffect, uniqueID) == 112, "AEffect (LP64)");
static_assert(offsetof(AEffect, processReplacing) == 120 && offsetof(AEffect, future) == 136, "AEffect (LP64)");
static_assert(sizeof(VstEvents) == 32 && offsetof(VstEvents, events) == 16, "VstEvents (LP64)");
#else
static_assert(sizeof(void*) == 4, "only 32- and 64-bit targets are described");
static_assert(sizeof(AEffect) == 144 && alignof(AEffect) == 4, "AEffect layout (armhf)");
// With 4-byte pointers there is no padding: magic ends at 4 and five pointers end at 24 less the 4
// of magic's place, so numPrograms sits at 4 + 4 * 4 = 20.
static_assert(offsetof(AEffect, dispatcher) == 4 && offsetof(AEffect, numPrograms) == 20, "AEffect (armhf)");
static_assert(offsetof(AEffect, flags) == 36 && offsetof(AEffect, resvd1) == 40, "AEffect (armhf)");
static_assert(offsetof(AEffect, initialDelay) == 48 && offsetof(AEffect, ioRatio) == 60, "AEffect (armhf)");
static_assert(offsetof(AEffect, object) == 64 && offsetof(AEffect, uniqueID) == 72, "AEffect (armhf)");
static_assert(offsetof(AEffect, processReplacing) == 80 && offsetof(AEffect, future) == 88, "AEffect (armhf)");
static_assert(sizeof(VstEvents) == 16 && offsetof(VstEvents, events) == 8, "VstEvents (armhf)");
#endif
// Eight doubles and six 32-bit integers: 64 + 24 = 88. The alignment check fails on 32-bit x86
// Linux, where doubles inside records align to 4.
static_assert(sizeof(VstTimeInfo) == 88 && alignof(VstTimeInfo) == 8, "VstTimeInfo");
static_assert(offsetof(VstTimeInfo, ppqPos) == 24 && offsetof(VstTimeInfo, timeSigNumerator) == 64, "VstTimeInfo");
static_assert(offsetof(VstTimeInfo, flags) == 84, "VstTimeInfo");
static_assert(sizeof(VstEvent) == 32 && sizeof(VstMidiEvent) == 32, "VstEvent");
static_assert(offsetof(VstMidiEvent, deltaFrames) == 8 && offsetof(VstMidiEvent, midiData) == 24, "VstMidiEvent");
static_assert(sizeof(VstPinProperties) == 128 && offsetof(VstPinProperties, flags) == 64, "VstPinProperties");
static_assert(offsetof(VstPinProperties, shortLabel) == 72, "VstPinProperties");
// 12 + 64 + 5 * 4 + 8 + 4 * 2 + 24 + 16 = 152, without padding.
static_assert(sizeof(VstParameterProperties) == 152, "VstParameterProperties");
static_assert(offsetof(VstParameterProperties, label) == 12 && offsetof(VstParameterProperties, flags) == 76,
              "VstParameterProperties");
static_assert(offsetof(VstParameterProperties, shortLabel) == 96 &&
                  offsetof(VstParameterProperties, categoryLabel) == 112,
              "VstParameterProperties");
