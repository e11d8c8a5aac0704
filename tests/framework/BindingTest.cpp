// The AEffect record and the dispatcher, driven through the host library exactly as a host drives them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "framework/ProbePlugin.h"
#include "support/TestHost.h"

namespace {

using testhost::hostPlugin;
using testhost::instance;

// Reads the record straight from the loaded plug-in, so the expected values are those a host sees
// before it has dispatched anything itself in this test. The last check repeats the program count
// on ProgramProbe, which has a list of its own: its 3 gives valid indices 0 to 2, which later
// tests step over on purpose.
TEST(Binding, RecordFields) {
    auto host = hostPlugin<ProbePlugin>();
    ASSERT_TRUE(host);
    const AEffect* e = host->effect();
    EXPECT_EQ(e->magic, 0x56737450);
    EXPECT_EQ(e->flags, 48);
    EXPECT_EQ(e->numPrograms, 1);  // no programs: one called "Default"
    EXPECT_EQ(e->numParams, 4);
    EXPECT_EQ(e->numInputs, 2);
    EXPECT_EQ(e->numOutputs, 2);
    EXPECT_EQ(e->initialDelay, 7);
    EXPECT_EQ(e->ioRatio, 1.0f);
    EXPECT_EQ(e->uniqueID, 0x50726F62);
    EXPECT_EQ(e->version, 42);
    EXPECT_EQ(e->process, nullptr);
    EXPECT_EQ(e->processDoubleReplacing, nullptr);
    EXPECT_NE(e->processReplacing, nullptr);
    EXPECT_EQ(e->resvd1, 0);
    EXPECT_EQ(e->realQualities, 0);
    for (char c : e->future) EXPECT_EQ(c, 0);
    EXPECT_EQ(host->numPrograms(), 1);
    EXPECT_EQ(testhost::hostPlugin<ProgramProbe>()->numPrograms(), 3);
}

// One table covers every opcode whose reply is a bare number. Null pointers, bad indices and
// unknown opcodes are mixed in with ordinary requests because a host may send any of them, and
// each still has a defined answer.
TEST(Binding, NumericAnswers) {
    auto host = hostPlugin<ProbePlugin>();
    auto midi = hostPlugin<ProgramProbe>();
    // Passed as the pointer in rows where nothing may be written, such as a program name past the
    // end or an unknown opcode. One buffer is shared by all of them and compared once after the
    // loop, so any stray write by a row shows there.
    char text[64] = "untouched";
    struct Row {
        const char* what;
        vsthost::HostedPlugin* plugin;
        VstInt32 opcode, index;
        VstIntPtr value;
        void* ptr;
        VstIntPtr expected;
    } const rows[] = {
        {"program", host.get(), effGetProgram, 0, 0, nullptr, 0},
        {"category", host.get(), effGetPlugCategory, 0, 0, nullptr, kPlugCategEffect},
        {"vendor version", host.get(), effGetVendorVersion, 0, 0, nullptr, 42},
        {"tail", host.get(), effGetTailSize, 0, 0, nullptr, 1000},
        {"vst version", host.get(), effGetVstVersion, 0, 0, nullptr, 2400},
        {"precision 32", host.get(), effSetProcessPrecision, 0, kVstProcessPrecision32, nullptr, 1},
        {"precision 64", host.get(), effSetProcessPrecision, 0, kVstProcessPrecision64, nullptr, 0},
        {"midi in, effect", host.get(), effGetNumMidiInputChannels, 0, 0, nullptr, 0},
        {"midi out, effect", host.get(), effGetNumMidiOutputChannels, 0, 0, nullptr, 0},
        {"midi in, receiver", midi.get(), effGetNumMidiInputChannels, 0, 0, nullptr, 16},
        {"midi out, sender", midi.get(), effGetNumMidiOutputChannels, 0, 0, nullptr, 16},
        {"automatable", host.get(), effCanBeAutomated, 0, 0, nullptr, 1},
        {"not automatable", host.get(), effCanBeAutomated, 1, 0, nullptr, 0},
        {"automatable, bad index", host.get(), effCanBeAutomated, 4, 0, nullptr, 0},
        {"automatable, negative", host.get(), effCanBeAutomated, -1, 0, nullptr, 0},
        {"events, null", host.get(), effProcessEvents, 0, 0, nullptr, 1},
        {"chunk, null", host.get(), effGetChunk, 0, 0, nullptr, 0},
        {"set chunk, null", host.get(), effSetChunk, 0, 100, nullptr, 0},
        {"set chunk, negative size", host.get(), effSetChunk, 0, -1, text, 0},
        {"pin, null", host.get(), effGetInputProperties, 0, 0, nullptr, 0},
        {"param properties, null", host.get(), effGetParameterProperties, 0, 0, nullptr, 0},
        {"string2parameter, null", host.get(), effString2Parameter, 0, 0, nullptr, 0},
        {"name indexed, null buffer", midi.get(), effGetProgramNameIndexed, 1, 0, nullptr, 1},
        {"name indexed, past end", midi.get(), effGetProgramNameIndexed, 3, 0, text, 0},
        {"name indexed, negative", midi.get(), effGetProgramNameIndexed, -1, 0, text, 0},
        {"name indexed, default 1", host.get(), effGetProgramNameIndexed, 1, 0, text, 0},
        {"can do, null", host.get(), effCanDo, 0, 0, nullptr, 0},
        {"effect name, null", host.get(), effGetEffectName, 0, 0, nullptr, 1},
        {"open", host.get(), effOpen, 0, 0, nullptr, 0},
        {"editor open", host.get(), effEditOpen, 0, 0, text, 0},
        {"idle", host.get(), effIdle, 0, 0, nullptr, 0},
        {"unknown opcode", host.get(), 9999, 0, 0, text, 0},
    };
    // A null buffer is not a failure in itself: asking for program name 1 with no buffer still
    // answers 1, because the index exists, while index 3 with a real buffer answers 0. The row's
    // text is printed on a mismatch, as the line number is the same for every row.
    for (const Row& r : rows) EXPECT_EQ(r.plugin->dispatch(r.opcode, r.index, r.value, r.ptr), r.expected) << r.what;
    EXPECT_STREQ(text, "untouched");
    // None of the requests above may count as a parameter change, so the probe's record of changes
    // must still be empty.
    EXPECT_EQ(instance<ProbePlugin>(*host).changes.size(), 0u);
}

// Each kind of text has its own length limit, and a longer source is cut rather than refused. The
// effect name stops after 32 characters, giving "A probe with a name that is long", while the
// product string carries all 51 characters of the same text.
TEST(Binding, TextsAreCopiedWithLimits) {
    auto host = hostPlugin<ProbePlugin>();
    auto programs = hostPlugin<ProgramProbe>();
    EXPECT_EQ(host->effectName(), std::string("A probe with a name that is longer than forty chars").substr(0, 32));
    EXPECT_EQ(host->productString(), "A probe with a name that is longer than forty chars");
    EXPECT_EQ(host->vendorString(), "Probe Works");
    EXPECT_EQ(host->paramName(1), "Steps and more steps");
    EXPECT_EQ(host->paramLabel(0), "dB");
    EXPECT_EQ(host->paramLabel(2), "");
    EXPECT_EQ(host->paramDisplay(0), "0.0");
    EXPECT_EQ(host->paramDisplay(2), "On");
    EXPECT_EQ(host->paramDisplay(3), "Saw");
    EXPECT_EQ(host->programName(), "Default");
    std::string name;
    EXPECT_TRUE(host->programNameIndexed(0, name));
    EXPECT_EQ(name, "Default");
    EXPECT_TRUE(programs->programNameIndexed(1, name));
    // Program names are cut at 24 characters, so this one ends in the middle of a word: "Second
    // program with a lo".
    EXPECT_EQ(name, std::string("Second program with a long name").substr(0, 24));

    // Bad indices leave the host's buffer alone.
    char buffer[40];
    // The fill makes a write visible. Even an empty string would put a zero in the first byte, so
    // checking buffer[0] is enough to catch an answer of "" for a bad index. The indices -1 and 4
    // lie just outside the four parameters.
    std::memset(buffer, 'x', sizeof buffer);
    for (VstInt32 opcode : {effGetParamName, effGetParamLabel, effGetParamDisplay})
        for (VstInt32 index : {-1, 4}) EXPECT_EQ(host->dispatch(opcode, index, 0, buffer), 0);
    EXPECT_EQ(buffer[0], 'x');

    // A program number outside the list names nothing.
    instance<ProgramProbe>(*programs).currentProgram = 7;
    // The program number was set directly on the plug-in because setProgram refuses numbers
    // outside the list. The lookup must therefore check the range for itself and give an empty
    // name instead of reading past the three programs.
    EXPECT_EQ(programs->programName(), "");
}

// Pins are indexed from 0 but labelled from 1, so input 0 is "In 1" and output 1 is "Out 2"; the
// short label drops the space. With two channels each way, index 2 and index -1 are both refused.
TEST(Binding, PinAndParameterProperties) {
    auto host = hostPlugin<ProbePlugin>();
    VstPinProperties pin;
    ASSERT_TRUE(host->inputProperties(0, pin));
    EXPECT_STREQ(pin.label, "In 1");
    EXPECT_STREQ(pin.shortLabel, "In1");
    EXPECT_EQ(pin.flags, 3);
    ASSERT_TRUE(host->outputProperties(1, pin));
    EXPECT_STREQ(pin.label, "Out 2");
    EXPECT_STREQ(pin.shortLabel, "Out2");
    EXPECT_EQ(pin.flags, 1);
    EXPECT_EQ(pin.arrangementType, 0);
    EXPECT_FALSE(host->inputProperties(2, pin));
    EXPECT_FALSE(host->outputProperties(-1, pin));

    // Integer bounds and a step are expected only for the stepped parameter and the choice. The
    // continuous parameter and the switch report zeros there and differ from each other in their
    // flags alone.
    struct Row {
        VstInt32 index;
        VstInt32 flags, minInteger, maxInteger, step;
        const char* shortLabel;
    } const rows[] = {
        {0, 0, 0, 0, 0, "Gain"},
        {1, 0x0A, -2, 10, 1, "Steps a"},  // bounds truncated toward zero
        {2, 0x01, 0, 0, 0, "Power"},
        {3, 0x0A, 0, 4, 1, "Shape"},
    };
    for (const Row& r : rows) {
        VstParameterProperties props;
        // The pattern makes stale memory recognisable: a field that nobody sets would read
        // 0x55555555 instead of the expected 0, so the zeros checked below cannot be left over
        // from the stack.
        std::memset(&props, 0x55, sizeof props);
        ASSERT_TRUE(host->paramProperties(r.index, props));
        EXPECT_EQ(props.flags, r.flags) << r.index;
        EXPECT_EQ(props.minInteger, r.minInteger) << r.index;
        EXPECT_EQ(props.maxInteger, r.maxInteger) << r.index;
        EXPECT_EQ(props.stepInteger, r.step) << r.index;
        EXPECT_EQ(props.largeStepInteger, r.step) << r.index;
        EXPECT_STREQ(props.shortLabel, r.shortLabel);
        EXPECT_EQ(props.stepFloat, 0.0f);
        EXPECT_EQ(props.category, 0);
    }
    VstParameterProperties props;
    EXPECT_FALSE(host->paramProperties(4, props));
}

// The answers have three values: 1 for yes, -1 for a definite no and 0 for a question the plug-in
// does not know. Matching is by exact case, so "bypass" gets -1 but "Bypass" gets 0. Only the four
// MIDI questions separate the two probes.
TEST(Binding, CanDoAnswers) {
    auto effect = hostPlugin<ProbePlugin>();
    auto midi = hostPlugin<ProgramProbe>();
    struct Row {
        const char* text;
        int32_t effect, midi;
    } const rows[] = {
        {"receiveVstEvents", -1, 1}, {"receiveVstMidiEvent", -1, 1}, {"sendVstEvents", -1, 1},
        {"sendVstMidiEvent", -1, 1}, {"receiveVstTimeInfo", 1, 1},   {"bypass", -1, -1},
        {"offline", -1, -1},         {"Bypass", 0, 0},               {"midiProgramNames", 0, 0},
        {"", 0, 0},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(effect->canDo(r.text), r.effect) << r.text;
        EXPECT_EQ(midi->canDo(r.text), r.midi) << r.text;
    }
}

// Follows a value from the host to both places it ends up: the normalized cell that getParameter
// reads back, and the plain value handed to the plug-in, which the probe records in changes.
TEST(Binding, SetAndGetParameter) {
    auto host = hostPlugin<ProbePlugin>();
    ProbePlugin& p = instance<ProbePlugin>(*host);
    // Out-of-range values are clamped, not refused, so this still counts as a change: the cell
    // becomes 1.0 and the recorded plain value is the top of the range, 24.
    host->setParameter(0, 1.7f);
    EXPECT_EQ(host->getParameter(0), 1.0f);
    host->setParameter(0, -0.5f);
    EXPECT_EQ(host->getParameter(0), 0.0f);
    host->setParameter(3, 0.3f);  // a choice keeps its unsnapped cell
    EXPECT_EQ(host->getParameter(3), 0.3f);
    ASSERT_EQ(p.changes.size(), 3u);
    // The cell and the plain value differ for a choice. On a scale from 0 to 4, 0.3 lies at 1.2;
    // the plug-in is told 1, while the host reads back its own 0.3.
    EXPECT_EQ(p.changes[2].plain, 1.0f);
    EXPECT_EQ(p.changes[0].plain, 24.0f);

    host->setParameter(0, std::nanf(""));  // ignored: the cell never holds NaN
    EXPECT_EQ(host->getParameter(0), 0.0f);
    host->setParameter(-1, 0.5f);
    host->setParameter(4, 0.5f);
    // Still the three changes from before: the NaN and the two bad indices must neither touch a
    // cell nor notify the plug-in. Reading a bad index gives 0.
    EXPECT_EQ(p.changes.size(), 3u);
    EXPECT_EQ(host->getParameter(4), 0.0f);
    EXPECT_EQ(host->getParameter(-1), 0.0f);
    // Moving single parameters must not request a reload; loading a program does, as the Programs
    // test checks.
    EXPECT_FALSE(p.reloadPending.load());
}

// Typed text: a number with the parameter's unit or none, labels in any case, On and Off for a switch;
// a word that is no unit of the parameter is refused and changes nothing.
TEST(Binding, TextEntry) {
    // For refused rows, plain is the parameter's default, which shows that nothing moved. A number
    // out of range is clamped ("1e9" gives 24) and a stepped value is rounded ("3.4" gives 3). A
    // choice takes only its labels, so "1" is refused, as is the partial label "Sa".
    struct Row {
        VstInt32 index;
        const char* text;
        bool accepted;
        float plain;  // plain value afterwards
    } const rows[] = {
        {0, " -6.5 dB", true, -6.5f},
        {0, "abc", false, 0.0f},
        {0, "", false, 0.0f},
        {0, "nan", false, 0.0f},
        {0, "1e9", true, 24.0f},
        {0, "-6.5dB", true, -6.5f},
        {0, "-6.5 Hz", false, 0.0f},
        {0, "-6.5 dBx", false, 0.0f},
        {1, "3.4", true, 3.0f},
        {2, "Off", true, 0.0f},
        {2, " on ", true, 1.0f},
        {2, "0", true, 0.0f},
        {2, "0 off", false, 1.0f},
        {3, "Studio Room", true, 4.0f},
        {3, "studio room", true, 4.0f},
        {3, "SAW ", true, 2.0f},
        {3, "Sa", false, 2.0f},
        {3, "1", false, 2.0f},
    };
    for (const Row& r : rows) {
        // A new plug-in for each row keeps the expected values independent of row order. With a
        // shared one, a refused row would show whatever the row before it had set.
        auto host = hostPlugin<ProbePlugin>();
        EXPECT_EQ(host->setParamText(r.index, r.text), r.accepted) << r.text;
        EXPECT_EQ(instance<ProbePlugin>(*host).plainValue(r.index), r.plain) << r.text;
        EXPECT_FALSE(instance<ProbePlugin>(*host).reloadPending.load());
    }
    auto host = hostPlugin<ProbePlugin>();
    EXPECT_FALSE(host->setParamText(-1, "1"));
    EXPECT_FALSE(host->setParamText(4, "1"));
}

TEST(Binding, Programs) {
    auto host = hostPlugin<ProgramProbe>();
    ProgramProbe& p = instance<ProgramProbe>(*host);
    // Creating the plug-in does not load program 0, even though that is the current number.
    // Parameter 1 stands at its default, plain 0, until a program is chosen.
    EXPECT_EQ(host->getParameter(1), p.params[1].normalize(0.0f));  // defaults, not program 0
    host->setProgram(1);
    EXPECT_EQ(host->program(), 1);
    EXPECT_EQ(host->getParameter(0), 1.0f);  // 48 clamps to the top
    EXPECT_EQ(p.plainValue(1), 10.0f);
    EXPECT_EQ(host->programName(), "Second program with a lo");
    // Loading a program asks for a reload, which the next block answers with a reset, as the
    // BlockFrame tests show.
    EXPECT_TRUE(p.reloadPending.load());
    host->setProgram(2);  // a short list leaves later parameters alone
    EXPECT_EQ(p.plainValue(0), -6.0f);
    EXPECT_EQ(p.plainValue(3), 4.0f);
    // The two numbers just outside the list of three. Both are ignored, so the current program
    // stays at 2 rather than being clamped or wrapped.
    for (VstIntPtr bad : {VstIntPtr{3}, VstIntPtr{-1}}) {
        host->setProgram(static_cast<int32_t>(bad));
        EXPECT_EQ(host->program(), 2);
    }
}

TEST(Binding, MidiIntake) {
    auto host = hostPlugin<ProgramProbe>();
    ProgramProbe& p = instance<ProgramProbe>(*host);
    // More events than the intake holds, to show that the surplus is dropped without writing past
    // the end.
    std::vector<VstMidiEvent> events(1100);
    for (size_t i = 0; i < events.size(); ++i) {
        events[i].type = kVstMidiType;
        events[i].byteSize = sizeof(VstMidiEvent);
        events[i].deltaFrames = static_cast<VstInt32>(i % 7);
        events[i].midiData[0] = 0x90;
        events[i].midiData[1] = static_cast<unsigned char>(i & 0x7F);
    }
    host->sendMidi(events);
    EXPECT_EQ(p.midiInCount, 1024);
    // Tells which events were kept. Slot 1023 holds event 1023, whose data byte is 127; had the
    // oldest been pushed out instead, it would hold event 1099 with data byte 75.
    EXPECT_EQ(p.midiIn[1023].data[1], 1023 & 0x7F);

    // No block runs in this test to take the events, so the count is cleared by hand before the
    // second batch.
    p.midiInCount = 0;
    // The stored length follows from the status byte: 3 for a note, 2 for program change and
    // channel pressure, 1 for single-byte system messages. A negative offset is raised to 0.
    struct Row {
        uint8_t status;
        VstInt32 delta;
        uint8_t length;
        VstInt32 storedDelta;
    } const rows[] = {
        {0x90, -5, 3, 0}, {0xC3, 2, 2, 2}, {0xD0, 0, 2, 0}, {0xE1, 0, 3, 0}, {0xF8, 0, 1, 0},
        {0xF2, 0, 3, 0},  {0xF1, 0, 2, 0}, {0xF3, 0, 2, 0}, {0xF0, 0, 1, 0}, {0xFF, 0, 1, 0},
    };
    std::vector<VstMidiEvent> table;
    for (const Row& r : rows) {
        VstMidiEvent e{};
        e.type = kVstMidiType;
        e.deltaFrames = r.delta;
        e.midiData[0] = r.status;
        table.push_back(e);
    }
    VstMidiEvent sysex{};
    sysex.type = kVstSysExType;
    // Placed second rather than last, so that an intake which left a gap for it would shift every
    // later event away from its row in the comparison below.
    table.insert(table.begin() + 1, sysex);  // skipped
    host->sendMidi(table);
    ASSERT_EQ(p.midiInCount, static_cast<int32_t>(sizeof rows / sizeof rows[0]));
    for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
        EXPECT_EQ(p.midiIn[i].data[0], rows[i].status);
        // The cast matters: a uint8_t would be printed as a character, not as the hexadecimal
        // status.
        EXPECT_EQ(p.midiIn[i].length, rows[i].length) << std::hex << int(rows[i].status);
        EXPECT_EQ(p.midiIn[i].deltaFrames, rows[i].storedDelta);
    }
    host->resume();  // switching on drops what arrived while off
    EXPECT_EQ(p.midiInCount, 0);
}

// A host that answers 0 to the version question gets no plug-in. The second half loads with the
// ordinary host state, so the refusal above cannot simply come from a library that fails to load.
TEST(Binding, EntryPointRefusesHostWithoutVersion) {
    std::string error;
    vsthost::HostState state;
    state.versionAnswer = 0;
    EXPECT_FALSE(vsthost::HostedPlugin::open(VELTRANE_SO_PATH, error, state));
    auto plugin = testhost::loadVeltrane();
    ASSERT_TRUE(plugin);
    EXPECT_EQ(plugin->effect()->magic, kEffectMagic);
}

}  // namespace
