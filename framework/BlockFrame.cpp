// The audio frame around every host block: preparation on demand, wholesale reloads, MIDI ordering,
// transport information, output clearing and MIDI sending, whatever the plug-in format.
#include "framework/FlushToZero.h"
#include "framework/Plugin.h"

namespace zyk {

namespace {

// Stable, allocation-free and fast for the short, mostly ordered lists a host delivers.
void sortByOffset(MidiEventSlot* events, int32_t count) {
    for (int32_t i = 1; i < count; ++i) {
        const MidiEventSlot slot = events[i];
        int32_t j = i;
        // The strict comparison keeps events with equal offsets in arrival order: offsets 5, 0, 5
        // become 0, 5, 5 with the first 5 still ahead of the second.
        while (j > 0 && events[j - 1].deltaFrames > slot.deltaFrames) {
            events[j] = events[j - 1];
            --j;
        }
        events[j] = slot;
    }
}

// Compares whole channel pointers to detect in-place processing, where the host passes one buffer
// as both input and output.
bool isInput(const float* channel, float* const* inputs, int32_t numInputs) {
    if (inputs == nullptr) return false;
    for (int32_t i = 0; i < numInputs; ++i)
        if (inputs[i] == channel) return true;
    return false;
}

}  // namespace

void Plugin::runBlock(float** inputs, float** outputs, int32_t frames) {
    FlushToZero flushToZero;

    // A preparation that found no memory is not retried on the audio thread at every block.
    if (!prepared && !preparationFailed) prepareFor(blockSize > 0 ? blockSize : frames);

    ProcessContext context;
    context.inputs = inputs;
    context.outputs = outputs;
    context.numInputs = numInputs;
    context.numOutputs = numOutputs;
    context.numSamples = frames;
    context.sampleRate = sampleRate;

    if (!prepared) {
        // Nothing to process with; a pending reload waits for the preparation that succeeds.
        processUnprepared(context);
        midiInCount = 0;
        return;
    }
    if (reloadPending.exchange(false, std::memory_order_acq_rel)) reset();
    if (frames > blockSize) blockSize = frames < kMaxBlockSize ? frames : kMaxBlockSize;

    if (midiInCount > 1) sortByOffset(midiIn, midiInCount);
    for (int32_t i = 0; i < midiInCount; ++i)
        if (midiIn[i].deltaFrames >= frames) midiIn[i].deltaFrames = frames - 1;
    context.events = midiIn;
    context.numEvents = midiInCount;

    if (host != nullptr) host->readTransport(context);

    if (outputs != nullptr)
        for (int32_t i = 0; i < numOutputs; ++i) {
            float* channel = outputs[i];
            if (channel == nullptr || isInput(channel, inputs, numInputs)) continue;
            for (int32_t s = 0; s < frames; ++s) channel[s] = 0.0f;
        }

    midiOutCount = 0;
    if (frames <= kMaxBlockSize)
        process(context);
    else
        processInPieces(context);

    // A plug-in that queued past the end of the buffer has overwritten its own memory already; never
    // hand the host more records than exist.
    int32_t n = midiOutCount;
    if (n > kMaxMidiEvents) n = kMaxMidiEvents;
    midiInCount = 0;

    if (n > 0 && host != nullptr && sendsMidi) {
        host->sendMidi(midiOut, n);
        midiOutCount = 0;
    }
}

// A block longer than any the plug-in is prepared for, in pieces of kMaxBlockSize frames: each piece
// gets its own events (offsets counted from the piece's start), the host's transport moved on to the
// piece's first frame, and the events it queues are sent at their place in the whole block.
void Plugin::processInPieces(const ProcessContext& block) {
    ProcessContext piece = block;
    float** pieceIn = block.inputs != nullptr ? pieceInputs_.data() : nullptr;
    float** pieceOut = block.outputs != nullptr ? pieceOutputs_.data() : nullptr;
    const int32_t channelsIn = static_cast<int32_t>(pieceInputs_.size());
    const int32_t channelsOut = static_cast<int32_t>(pieceOutputs_.size());
    int32_t nextEvent = 0;
    for (int32_t start = 0; start < block.numSamples; start += kMaxBlockSize) {
        const int32_t n = block.numSamples - start < kMaxBlockSize ? block.numSamples - start : kMaxBlockSize;
        for (int32_t c = 0; c < channelsIn && pieceIn != nullptr; ++c)
            pieceIn[c] = block.inputs[c] != nullptr ? block.inputs[c] + start : nullptr;
        for (int32_t c = 0; c < channelsOut && pieceOut != nullptr; ++c)
            pieceOut[c] = block.outputs[c] != nullptr ? block.outputs[c] + start : nullptr;
        piece.inputs = pieceIn;
        piece.outputs = pieceOut;
        piece.numSamples = n;

        // The events are sorted; those of this piece follow one another.
        const int32_t firstEvent = nextEvent;
        while (nextEvent < block.numEvents && midiIn[nextEvent].deltaFrames < start + n) {
            midiIn[nextEvent].deltaFrames -= start;
            ++nextEvent;
        }
        piece.events = midiIn + firstEvent;
        piece.numEvents = nextEvent - firstEvent;

        piece.samplePos = block.samplePos + start;
        if (block.ppqValid && block.tempoValid && block.sampleRate > 0.0)
            piece.ppqPos = block.ppqPos + start / block.sampleRate * (block.tempo / 60.0);

        const int32_t queuedBefore = midiOutCount;
        process(piece);
        const int32_t queued = midiOutCount < kMaxMidiEvents ? midiOutCount : kMaxMidiEvents;
        for (int32_t i = queuedBefore; i < queued; ++i) midiOut[i].deltaFrames += start;
    }
}

}  // namespace zyk
