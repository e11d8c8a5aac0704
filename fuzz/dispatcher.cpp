// Fuzz target: the dispatcher. A sequence of calls with any opcode, index, value and opt, each with a
// pointer to a buffer of exactly the size its opcode implies (or null), mixed with audio blocks, as a
// confused host might send them.
#include <cmath>
#include <cstddef>
#include <vector>

#include "fuzz/FuzzHost.h"

namespace {

constexpr int kAudioCall = 0xF0;  // call numbers from here on process a block instead

// Buffer size a host provides for an opcode that writes through ptr; 0 for one that reads a payload.
size_t bufferSize(VstInt32 opcode) {
    switch (opcode) {
    case effGetProgramName:
    case effGetProgramNameIndexed:
        return kVstMaxProgNameLen + 1;
    case effGetParamLabel:
    case effGetParamDisplay:
    case effGetParamName:
        return 32;
    case effGetEffectName:
        return kVstMaxEffectNameLen + 1;
    case effGetVendorString:
    case effGetProductString:
        return kVstMaxVendorStrLen + 1;
    case effGetInputProperties:
    case effGetOutputProperties:
        return sizeof(VstPinProperties);
    case effGetParameterProperties:
        return sizeof(VstParameterProperties);
    case effGetChunk:
        return sizeof(void*);
    default:
        return 256;
    }
}

// Any rate and any block size go through: the plug-in itself replaces rates it cannot serve and
// prepares for no more than its largest block.
void audio(AEffect* effect, fuzzhost::Reader& in) {
    const int32_t frames = static_cast<int32_t>(in.take<uint16_t>() % 1100) - 2;  // -2 .. 1097
    std::vector<float> l(frames > 0 ? frames : 1), r(l.size()), ol(l.size()), orr(l.size());
    for (size_t i = 0; i < l.size() && in.size; ++i) l[i] = r[i] = static_cast<int8_t>(in.take<uint8_t>()) / 128.0f;
    float* inputs[2] = {l.data(), r.data()};
    float* outputs[2] = {ol.data(), orr.data()};
    effect->processReplacing(effect, inputs, outputs, frames);
    if (frames > 0)
        for (size_t i = 0; i < ol.size(); ++i)
            if (!std::isfinite(ol[i]) || !std::isfinite(orr[i])) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzhost::restart();
    AEffect*& effect = fuzzhost::shared();
    fuzzhost::touched() = true;  // nearly every call sequence changes something
    fuzzhost::Reader in{data, size};
    for (int calls = 0; in.size > 0 && calls < 64; ++calls) {
        const uint8_t call = in.take<uint8_t>();
        if (call >= kAudioCall) {
            audio(effect, in);
            continue;
        }
        const VstInt32 opcode = call;
        const VstInt32 index = in.take<int16_t>();
        VstIntPtr value = in.take<int32_t>();
        float opt = in.take<float>();
        const uint8_t payload = in.take<uint8_t>();
        const size_t payloadSize = payload < in.size ? payload : in.size;
        std::vector<uint8_t> bytes(in.data, in.data + payloadSize);
        in.data += payloadSize;
        in.size -= payloadSize;

        if (opcode == effClose) {
            effect->dispatcher(effect, effClose, 0, 0, nullptr, 0.0f);
            effect = fuzzhost::open();
            continue;
        }

        const bool nullPointer = (payload & 0x80) != 0 && payloadSize == 0;
        void* ptr = nullptr;
        std::vector<uint8_t> buffer;
        std::vector<VstMidiEvent> midi;
        std::vector<uint8_t> eventList;
        if (nullPointer) {
            ptr = nullptr;
        } else if (opcode == effSetChunk) {
            // The announced size never exceeds what the host really hands over (negative ones aside).
            if (value > static_cast<VstIntPtr>(bytes.size())) value = static_cast<VstIntPtr>(bytes.size());
            buffer = bytes;
            ptr = buffer.empty() ? nullptr : buffer.data();
        } else if (opcode == effString2Parameter || opcode == effCanDo) {
            buffer = bytes;
            buffer.push_back(0);
            ptr = buffer.data();
        } else if (opcode == effProcessEvents) {
            const size_t count = bytes.size() / 4;
            midi.resize(count);
            for (size_t i = 0; i < count; ++i) {
                midi[i] = VstMidiEvent{};
                midi[i].type = bytes[4 * i] % 3 == 0 ? kVstSysExType : kVstMidiType;
                midi[i].byteSize = sizeof(VstMidiEvent);
                midi[i].deltaFrames = static_cast<int8_t>(bytes[4 * i]) * 8;
                std::memcpy(midi[i].midiData, &bytes[4 * i + 1], 3);
            }
            eventList.resize(sizeof(VstEvents) + count * sizeof(VstEvent*));
            VstEvents* list = reinterpret_cast<VstEvents*>(eventList.data());
            list->numEvents = static_cast<VstInt32>(count);
            // The pointer array runs on past its declared two entries, as hosts lay it out.
            VstEvent** slots = reinterpret_cast<VstEvent**>(eventList.data() + offsetof(VstEvents, events));
            for (size_t i = 0; i < count; ++i) slots[i] = reinterpret_cast<VstEvent*>(&midi[i]);
            ptr = list;
        } else {
            buffer.assign(bufferSize(opcode), 0xA5);
            ptr = buffer.data();
        }
        const VstIntPtr result = effect->dispatcher(effect, opcode, index, value, ptr, opt);
        if (opcode == effGetChunk && ptr != nullptr && result > 0) {
            void* chunk = nullptr;
            std::memcpy(&chunk, ptr, sizeof chunk);
            if (chunk == nullptr) __builtin_trap();
            volatile uint8_t sum = 0;
            for (VstIntPtr i = 0; i < result; ++i) sum = sum + static_cast<const uint8_t*>(chunk)[i];
        }
    }
    return 0;
}
