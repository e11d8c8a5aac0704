// The frame around every processReplacing call.
#include <gtest/gtest.h>

#include "framework/ProbePlugin.h"
#include "support/TestHost.h"

namespace {

using testhost::hostPlugin;
using testhost::instance;
using testhost::StereoBuffers;

// A host may process without announcing a rate or block size. The first block then prepares the
// plug-in itself, at 44100 and for 128 frames although only 64 were sent.
TEST(BlockFrame, PreparesOnDemandAndGrowsBlockSize) {
    auto host = hostPlugin<ProbePlugin>();
    ProbePlugin& p = instance<ProbePlugin>(*host);
    StereoBuffers io(512);
    host->process(io.in, io.out, 64);
    EXPECT_EQ(p.prepares, 1);
    EXPECT_EQ(p.preparedBlock, 128);
    EXPECT_EQ(p.preparedRate, 44100.0);
    host->process(io.in, io.out, 512);
    EXPECT_EQ(p.prepares, 1);
    // The longer block raises blockSize to 512 but does not prepare again, so a plug-in can meet a
    // block longer than the one it was prepared for.
    EXPECT_EQ(p.blockSize, 512);

    // Announcing 0 drops the earlier size: the next preparation sees the block's own 200 frames,
    // not the 512 reached before. Both new settings are taken up by a single preparation.
    host->dispatch(effSetBlockSize, 0, 0);
    host->dispatch(effSetSampleRate, 0, 0, nullptr, 48000.0f);
    host->process(io.in, io.out, 200);
    EXPECT_EQ(p.prepares, 2);
    EXPECT_EQ(p.preparedBlock, 200);
    EXPECT_EQ(p.preparedRate, 48000.0);
    EXPECT_EQ(p.last.sampleRate, 48000.0);

    // Nothing at all happens for an empty block.
    const int requests = host->host().timeRequests;
    // Leaves a new rate waiting, so an empty block has something it could wrongly act on. It must
    // not prepare, process or even ask the host for the time.
    host->dispatch(effSetSampleRate, 0, 0, nullptr, 96000.0f);
    host->process(io.in, io.out, 0);
    EXPECT_EQ(p.prepares, 2);
    EXPECT_EQ(p.processes, 3);
    EXPECT_EQ(host->host().timeRequests, requests);
}

// Switching on prepares only if something changed since the last preparation, but resets every
// time. The second resume has nothing new to prepare for and still clears the plug-in's state.
TEST(BlockFrame, SwitchOnPreparesOnceAndAlwaysResets) {
    auto host = hostPlugin<ProbePlugin>();
    ProbePlugin& p = instance<ProbePlugin>(*host);
    host->dispatch(effSetSampleRate, 0, 0, nullptr, 48000.0f);
    host->resume();
    EXPECT_EQ(p.prepares, 1);
    EXPECT_EQ(p.resets, 1);
    host->suspend();
    host->resume();
    EXPECT_EQ(p.prepares, 1);
    EXPECT_EQ(p.resets, 2);
}

// A rate or block size the plug-in is prepared for, sent again, changes nothing; any other prepares at
// the next block or switch-on. A block size is served up to kMaxBlockSize, whatever is announced.
TEST(BlockFrame, ConfigurationAlreadyPreparedChangesNothing) {
    auto host = hostPlugin<ProbePlugin>();
    ProbePlugin& p = instance<ProbePlugin>(*host);
    StereoBuffers io(256);
    host->dispatch(effSetSampleRate, 0, 0, nullptr, 48000.0f);
    host->dispatch(effSetBlockSize, 0, 256);
    host->resume();
    ASSERT_EQ(p.prepares, 1);
    host->process(io.in, io.out, 256);
    // A step fills in either block or rate, whichever its opcode uses, and leaves the other at 0.
    struct Step {
        VstInt32 opcode;
        VstIntPtr block;
        float rate;
        int prepares;       // after the next block
        int32_t prepared;   // block size that preparation saw
    };
    // The steps run in order on one plug-in, so prepares is a running total. Sizes beyond the
    // maximum count as the maximum, which is why 20000 after 0x7FFFFFFF changes nothing. Sizes 0
    // and -3 each cost a new preparation, even though both come out at 256.
    const Step steps[] = {
        {effSetSampleRate, 0, 48000.0f, 1, 256},
        {effSetBlockSize, 256, 0.0f, 1, 256},
        {effSetBlockSize, 512, 0.0f, 2, 512},
        {effSetBlockSize, 512, 0.0f, 2, 512},
        {effSetSampleRate, 0, 44100.0f, 3, 512},
        {effSetSampleRate, 0, 44100.0f, 3, 512},
        {effSetBlockSize, 0x7FFFFFFF, 0.0f, 4, zyk::kMaxBlockSize},
        {effSetBlockSize, zyk::kMaxBlockSize, 0.0f, 4, zyk::kMaxBlockSize},
        {effSetBlockSize, 20000, 0.0f, 4, zyk::kMaxBlockSize},
        {effSetBlockSize, 0, 0.0f, 5, 256},  // 0: each block's own length, as before
        {effSetBlockSize, -3, 0.0f, 6, 256},
    };
    for (const Step& s : steps) {
        host->dispatch(s.opcode, 0, s.block, nullptr, s.rate);
        // Sending a setting does not prepare by itself; this block is what makes a waiting change
        // take effect before the counts are read.
        host->process(io.in, io.out, 256);
        EXPECT_EQ(p.prepares, s.prepares) << s.opcode << " " << s.block << " " << s.rate;
        EXPECT_EQ(p.preparedBlock, s.prepared) << s.opcode << " " << s.block << " " << s.rate;
    }
    EXPECT_EQ(p.resets, 1);  // only the switch-on's: nothing else reset the plug-in
}

// A block longer than kMaxBlockSize is processed in pieces of that length; every MIDI event reaches its
// piece at its offset there, and queued events leave at their place in the whole block.
TEST(BlockFrame, LongBlocksRunInPieces) {
    vsthost::HostState state;
    state.time.flags = kVstPpqPosValid | kVstTempoValid;
    state.time.tempo = 120.0;
    state.time.ppqPos = 8.0;
    state.time.samplePos = 1000.0;
    auto host = hostPlugin<ProgramProbe>(state);
    ProgramProbe& p = instance<ProgramProbe>(*host);
    host->dispatch(effSetBlockSize, 0, 0x7FFFFFFF);
    host->resume();
    EXPECT_EQ(p.preparedBlock, zyk::kMaxBlockSize);
    // Two full pieces and a remainder of 100 frames, so the first, a middle and a short last piece
    // are all covered.
    const int32_t frames = 2 * zyk::kMaxBlockSize + 100;
    std::vector<VstMidiEvent> events(5);
    // Offsets chosen at the seams: the last frame of the first piece, the first frame of the
    // second, and one beyond the whole block. The late one is sent first, so the events also have
    // to be put in order. Each event carries its index in the second data byte.
    const VstInt32 offsets[5] = {frames + 7, 0, zyk::kMaxBlockSize - 1, zyk::kMaxBlockSize, 2 * zyk::kMaxBlockSize + 3};
    for (int i = 0; i < 5; ++i) {
        events[i].type = kVstMidiType;
        events[i].deltaFrames = offsets[i];
        events[i].midiData[0] = 0x90;
        events[i].midiData[1] = static_cast<unsigned char>(i);
    }
    host->sendMidi(events);
    // The probe queues this many events in every process call, so three pieces should produce six.
    p.queueMidi = 2;
    StereoBuffers io(frames);
    host->process(io.in, io.out, frames);
    EXPECT_EQ(p.lengths, (std::vector<int32_t>{zyk::kMaxBlockSize, zyk::kMaxBlockSize, 100}));
    EXPECT_EQ(p.blockSize, zyk::kMaxBlockSize);
    ASSERT_EQ(p.eventsByCall.size(), 3u);
    // Packs offset and event index into one number so that a list can be compared at once: event 4
    // at offset 3 becomes 34, and event 0 at offset 99 becomes 990.
    auto offsetsOf = [](const std::vector<zyk::MidiEventSlot>& list) {
        std::vector<int32_t> out;
        for (const zyk::MidiEventSlot& e : list) out.push_back(e.deltaFrames * 10 + e.data[1]);
        return out;
    };
    EXPECT_EQ(offsetsOf(p.eventsByCall[0]), (std::vector<int32_t>{0 * 10 + 1, (zyk::kMaxBlockSize - 1) * 10 + 2}));
    EXPECT_EQ(offsetsOf(p.eventsByCall[1]), (std::vector<int32_t>{0 * 10 + 3}));
    EXPECT_EQ(offsetsOf(p.eventsByCall[2]), (std::vector<int32_t>{3 * 10 + 4, 99 * 10 + 0}));  // past the end: the last frame
    // The transport of the last piece starts at its first frame.
    EXPECT_EQ(p.last.samplePos, 1000.0 + 2 * zyk::kMaxBlockSize);
    // At 120 beats per minute two quarter notes pass each second, so the position advances by
    // frames / 44100 * 2; 22050 frames would add exactly one quarter. Without this step every
    // piece would repeat the start position of the host's block.
    EXPECT_EQ(p.last.ppqPos, 8.0 + 2.0 * zyk::kMaxBlockSize / 44100.0 * 2.0);
    // Two queued events per piece, sent once, at their places in the host's block.
    ASSERT_EQ(host->host().midiReceived.size(), 6u);
    // The plug-in queues offsets 0 and 1 relative to its piece, and the start of the piece is
    // added before sending. The host sees one block and knows nothing of the pieces.
    const int32_t sent[6] = {0, 1, zyk::kMaxBlockSize, zyk::kMaxBlockSize + 1, 2 * zyk::kMaxBlockSize,
                             2 * zyk::kMaxBlockSize + 1};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(host->host().midiReceived[static_cast<size_t>(i)].deltaFrames, sent[i]) << i;
}

// Two program changes and a restored chunk between blocks cost one reset in total, and it comes
// before the next process call, so no block runs the new settings on old state. The third block
// shows that the request is used up.
TEST(BlockFrame, ReloadsResetExactlyOnceBeforeProcess) {
    auto host = hostPlugin<ProgramProbe>();
    ProgramProbe& p = instance<ProgramProbe>(*host);
    StereoBuffers io(32);
    host->process(io.in, io.out, 32);
    host->setProgram(1);
    host->setProgram(0);
    EXPECT_TRUE(host->setChunk(host->getChunk()));
    host->process(io.in, io.out, 32);
    EXPECT_EQ(p.resets, 1);
    EXPECT_EQ(p.resetsBeforeProcess, 1);
    host->process(io.in, io.out, 32);
    EXPECT_EQ(p.resets, 1);
}

// Outputs are zeroed before the plug-in runs, except where the host passes the same buffer for
// input and output: clearing that one would destroy the input. Hence the first channel still shows
// 0.5, while the separate buffer has gone from 9 to 0.
TEST(BlockFrame, OutputClearing) {
    auto host = hostPlugin<ProbePlugin>();
    ProbePlugin& p = instance<ProbePlugin>(*host);
    std::vector<float> left(16, 0.5f), right(16, 0.25f), separate(16, 9.0f);
    float* inputs[2] = {left.data(), right.data()};
    float* outputs[2] = {left.data(), separate.data()};  // first channel in place
    host->process(inputs, outputs, 16);
    ASSERT_EQ(p.outputsAtProcess.size(), 2u);
    EXPECT_EQ(p.outputsAtProcess[0], 0.5f);
    EXPECT_EQ(p.outputsAtProcess[1], 0.0f);
    for (float s : separate) EXPECT_EQ(s, 0.0f);

    // A host may leave an output unconnected. Clearing has to skip the null pointer, and the probe
    // records -1 for such a channel, a value none of these buffers contains.
    float* nullOutput[2] = {nullptr, separate.data()};
    host->process(inputs, nullOutput, 16);
    EXPECT_EQ(p.outputsAtProcess[0], -1.0f);
}

TEST(BlockFrame, MidiOrderAndOffsets) {
    auto host = hostPlugin<ProgramProbe>();
    ProgramProbe& p = instance<ProgramProbe>(*host);
    std::vector<VstMidiEvent> events(3);
    // Out of order, with a tie and one offset beyond the block. Sorting must keep the two events
    // at 10 in arrival order, since swapping a note-off and a note-on at the same frame would
    // change what sounds. The 300 is moved to the last frame, 255.
    const VstInt32 offsets[3] = {300, 10, 10};
    for (int i = 0; i < 3; ++i) {
        events[i].type = kVstMidiType;
        events[i].deltaFrames = offsets[i];
        events[i].midiData[0] = 0x90;
        events[i].midiData[1] = static_cast<unsigned char>(i);
    }
    host->sendMidi(events);
    StereoBuffers io(256);
    host->process(io.in, io.out, 256);
    ASSERT_EQ(p.events.size(), 3u);
    EXPECT_EQ(p.events[0].deltaFrames, 10);
    EXPECT_EQ(p.events[0].data[1], 1);
    EXPECT_EQ(p.events[1].deltaFrames, 10);
    EXPECT_EQ(p.events[1].data[1], 2);
    EXPECT_EQ(p.events[2].deltaFrames, 255);
    EXPECT_EQ(p.events[2].data[1], 0);
    host->process(io.in, io.out, 256);
    // Events are handed over once; a second block without new ones must not replay them.
    EXPECT_TRUE(p.events.empty());
}

// Three hosts: one that gives no time at all, and two that fill in fields without setting the
// matching valid flag. A field counts only if its flag is set; otherwise the plug-in sees a
// default, so stray numbers from a host cannot reach it.
TEST(BlockFrame, TimeInformation) {
    StereoBuffers io(64);
    {
        vsthost::HostState state;
        state.answerTime = false;
        auto host = hostPlugin<ProbePlugin>(state);
        host->process(io.in, io.out, 64);
        const zyk::ProcessContext& c = instance<ProbePlugin>(*host).last;
        EXPECT_EQ(host->host().lastTimeMask, 0x3E00);
        EXPECT_FALSE(c.hasTimeInfo);
        EXPECT_EQ(c.tempo, 120.0);
        EXPECT_EQ(c.timeSigNumerator, 4);
        EXPECT_EQ(c.timeSigDenominator, 4);
    }
    {
        vsthost::HostState state;
        state.time.flags = kVstTempoValid | kVstTransportRecording;
        state.time.tempo = 93.5;
        // Filled in but not flagged, like the numerator of 7 below, so the plug-in must see 0 and
        // 4 instead. The sample position has no flag of its own and is passed on as it is.
        state.time.ppqPos = 17.0;
        state.time.samplePos = 4410.0;
        state.time.timeSigNumerator = 7;
        auto host = hostPlugin<ProbePlugin>(state);
        host->process(io.in, io.out, 64);
        const zyk::ProcessContext& c = instance<ProbePlugin>(*host).last;
        EXPECT_TRUE(c.hasTimeInfo);
        EXPECT_TRUE(c.tempoValid);
        EXPECT_EQ(c.tempo, 93.5);
        EXPECT_FALSE(c.ppqValid);
        EXPECT_EQ(c.ppqPos, 0.0);
        EXPECT_EQ(c.samplePos, 4410.0);
        EXPECT_TRUE(c.recording);
        EXPECT_FALSE(c.playing);
        EXPECT_EQ(c.timeSigNumerator, 4);
    }
    {
        vsthost::HostState state;
        state.time.flags = kVstTransportPlaying | kVstTransportCycleActive | kVstPpqPosValid | kVstBarsValid |
                           kVstCyclePosValid | kVstTimeSigValid;
        // The reverse of the case before: here the tempo is the field without a flag, so 140 gives
        // way to the default 120, while position, bar, cycle and time signature all come through.
        state.time.tempo = 140.0;
        state.time.ppqPos = 8.5;
        state.time.barStartPos = 8.0;
        state.time.cycleStartPos = 4.0;
        state.time.cycleEndPos = 12.0;
        state.time.timeSigNumerator = 6;
        state.time.timeSigDenominator = 8;
        auto host = hostPlugin<ProbePlugin>(state);
        host->process(io.in, io.out, 64);
        const zyk::ProcessContext& c = instance<ProbePlugin>(*host).last;
        EXPECT_TRUE(c.playing && c.cycleActive && c.ppqValid);
        EXPECT_FALSE(c.tempoValid);
        EXPECT_EQ(c.tempo, 120.0);
        EXPECT_EQ(c.ppqPos, 8.5);
        EXPECT_EQ(c.barStartPos, 8.0);
        EXPECT_EQ(c.cycleStartPos, 4.0);
        EXPECT_EQ(c.cycleEndPos, 12.0);
        EXPECT_EQ(c.timeSigNumerator, 6);
        EXPECT_EQ(c.timeSigDenominator, 8);
    }
}

// Queued events go out only if the plug-in declares that it sends MIDI. The plain probe queues
// five and the host receives none; the sender's three all arrive.
TEST(BlockFrame, MidiSendingOnlyForSenders) {
    StereoBuffers io(64);
    auto quiet = hostPlugin<ProbePlugin>();
    instance<ProbePlugin>(*quiet).queueMidi = 5;
    quiet->process(io.in, io.out, 64);
    EXPECT_TRUE(quiet->host().midiReceived.empty());

    auto sender = hostPlugin<ProgramProbe>();
    instance<ProgramProbe>(*sender).queueMidi = 3;
    sender->process(io.in, io.out, 64);
    const auto& sent = sender->host().midiReceived;
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[2].byteSize, 32);
    EXPECT_EQ(sent[2].deltaFrames, 2);
    EXPECT_EQ(sent[2].midiData[0], 0x90);
    EXPECT_EQ(sent[2].midiData[1], 62);
    // The message has three bytes, so the fourth must be zero rather than whatever was in memory.
    EXPECT_EQ(sent[2].midiData[3], 0);
    // The queue is emptied after sending; otherwise the next block would send the same events
    // again.
    EXPECT_EQ(instance<ProgramProbe>(*sender).midiOutCount, 0);
}

TEST(BlockFrame, ProcessRunsFlushedToZeroAndModeIsRestored) {
    auto host = hostPlugin<ProbePlugin>();
    StereoBuffers io(16);
    // The square is about 1e-40: too small for a normal float but still representable as a
    // denormal, so it is non-zero only while denormals are kept. volatile makes the multiplication
    // happen at run time under the current processor mode instead of being folded by the compiler.
    volatile float tiny = 1e-20f;
    ASSERT_NE(tiny * tiny, 0.0f) << "denormals already flushed outside the block";
    host->process(io.in, io.out, 16);
    EXPECT_FALSE(instance<ProbePlugin>(*host).denormalSeen);
    // The mode belongs to the host's thread, so it must be put back once the block is done; the
    // same product has to be non-zero again.
    EXPECT_NE(tiny * tiny, 0.0f);
}

}  // namespace
