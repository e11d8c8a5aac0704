/*
 * Carries data both ways across one host callback. Transport arrives in a record the host owns and
 * is copied field by field into the caller's context; MIDI and parameter values go out. With a
 * null callback each call returns without effect. Outgoing MIDI is built in member arrays that the
 * next sendMidi overwrites, so two sends must not overlap. Callers get no result: without a time
 * record the context stays as it was.
 */
#include "framework/vst2/VstHostLink.h"

namespace zyk {

namespace {

// Bits 9 to 13: 0x200 + 0x400 + 0x800 + 0x1000 + 0x2000 = 0x3E00. A field read under a new valid
// bit needs that bit here too.
constexpr VstIntPtr kTimeInfoRequest = kVstPpqPosValid | kVstTempoValid | kVstBarsValid | kVstCyclePosValid |
                                       kVstTimeSigValid;
static_assert(kTimeInfoRequest == 0x3E00, "time request mask");

// A value whose valid bit is clear is skipped, so the context keeps what it held before the call.
void readTimeInfo(const VstTimeInfo& info, ProcessContext& context) {
    const VstInt32 flags = info.flags;
    context.hasTimeInfo = true;
    context.playing = (flags & kVstTransportPlaying) != 0;
    context.recording = (flags & kVstTransportRecording) != 0;
    context.cycleActive = (flags & kVstTransportCycleActive) != 0;
    context.tempoValid = (flags & kVstTempoValid) != 0;
    if (context.tempoValid) context.tempo = info.tempo;
    context.ppqValid = (flags & kVstPpqPosValid) != 0;
    if (context.ppqValid) context.ppqPos = info.ppqPos;
    if (flags & kVstBarsValid) context.barStartPos = info.barStartPos;
    if (flags & kVstCyclePosValid) {
        context.cycleStartPos = info.cycleStartPos;
        context.cycleEndPos = info.cycleEndPos;
    }
    context.samplePos = info.samplePos;
    if (flags & kVstTimeSigValid) {
        context.timeSigNumerator = info.timeSigNumerator;
        context.timeSigDenominator = info.timeSigDenominator;
    }
}

}  // namespace

VstHostLink::VstHostLink(AEffect* e, audioMasterCallback callback)
    : effect(e), audioMaster(callback), midiOutEvents(), midiOutPointers(), midiOutList() {}

void VstHostLink::readTransport(ProcessContext& context) {
    if (audioMaster == nullptr || effect == nullptr) return;
    const VstIntPtr answer = audioMaster(effect, audioMasterGetTime, 0, kTimeInfoRequest, nullptr, 0.0f);
    if (answer != 0) readTimeInfo(*reinterpret_cast<const VstTimeInfo*>(answer), context);
}

void VstHostLink::sendMidi(const MidiEventSlot* events, int32_t count) {
    if (audioMaster == nullptr || effect == nullptr) return;
    // Events past the limit are dropped, because the member arrays hold no more.
    if (count > kMaxMidiEvents) count = kMaxMidiEvents;
    for (int32_t i = 0; i < count; ++i) {
        VstMidiEvent& event = midiOutEvents[i];
        event = VstMidiEvent{};
        event.type = kVstMidiType;
        event.byteSize = static_cast<VstInt32>(sizeof(VstMidiEvent));
        event.deltaFrames = events[i].deltaFrames;
        event.midiData[0] = events[i].data[0];
        event.midiData[1] = events[i].data[1];
        event.midiData[2] = events[i].data[2];
        // The cast works because both records are 32 bytes and start with the same four fields.
        midiOutPointers[i] = reinterpret_cast<VstEvent*>(&event);
    }
    midiOutList.numEvents = count;
    midiOutList.reserved = 0;
    for (int32_t i = 0; i < count; ++i) midiOutList.events[i] = midiOutPointers[i];
    audioMaster(effect, audioMasterProcessEvents, 0, 0, &midiOutList, 0.0f);
}

void VstHostLink::parameterAutomated(int32_t index, float normalized) {
    if (audioMaster != nullptr) audioMaster(effect, audioMasterAutomate, index, 0, nullptr, normalized);
}

}  // namespace zyk
