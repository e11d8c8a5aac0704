// vsthost: a command-line VST 2.4 host. "info" prints everything a plug-in's dispatcher reports.
#include <cstdio>
#include <cstring>
#include <string>

#include "tools/vsthost/Bench.h"
#include "tools/vsthost/HostedPlugin.h"
#include "tools/vsthost/Worst.h"
#ifdef VSTHOST_AUDIO
#include "tools/vsthost/Commands.h"
#endif

namespace {

// The stream is a parameter because the same text serves two cases: requested help goes to
// standard output, a wrong command line gets it on standard error. The options listed for worst
// are parsed by parseOptions in Worst.cpp, so a change there needs a change here too.
void printUsage(std::FILE* to) {
    std::fprintf(to, "usage: vsthost info <plugin.so>\n"
                     "       vsthost bench <plugin.so> [--program N] [--seconds S] [--block B] [--rate R]\n"
                     "                     [--feed C] [--silence [--settle S]] [--rounds N] [--set NAME=TEXT]...\n"
                     "                     [--automate ID[=LOW:HIGH]]... [--instances N] [--against <peer.so>]...\n"
                     "       vsthost worst <plugin.so> [--rate R]... [--block B] [--seconds S] [--runs N] [--seed N]\n"
                     "                     [--top N]\n");
#ifdef VSTHOST_AUDIO
    // The audio commands appear in the usage only when they are compiled in, under the same macro
    // that guards their dispatch in main.
    vsthost::printAudioUsage(to);
#endif
    std::fprintf(to, "       vsthost --help | --version\n");
}

// Exit status 2 means a wrong command line, as in worstUsage; info returns 1 when the plug-in
// cannot be opened.
int usage() {
    printUsage(stderr);
    return 2;
}

// Accepts the bare word "help" too, so main has to decide where that word may count as a request
// and where it is an ordinary argument.
bool isHelp(const char* word) {
    return std::strcmp(word, "--help") == 0 || std::strcmp(word, "-h") == 0 || std::strcmp(word, "help") == 0;
}

// Only the sign counts: 1 gives "yes", -1 gives "no", and 0 gives "don't know".
const char* answerText(int32_t answer) { return answer > 0 ? "yes" : (answer < 0 ? "no" : "don't know"); }

// Names the set bits in table order, separated by single spaces: effFlagsCanReplacing with
// effFlagsHasEditor gives "editor replacing". Bits outside the table are dropped without a trace,
// which is why info prints the hexadecimal value beside the names. No bits set gives an empty
// string.
std::string flagText(int32_t flags) {
    struct Bit {
        int32_t bit;
        const char* name;
    } const bits[] = {{effFlagsHasEditor, "editor"},
                      {effFlagsCanReplacing, "replacing"},
                      {effFlagsProgramChunks, "chunks"},
                      {effFlagsIsSynth, "synth"},
                      {effFlagsNoSoundInStop, "no-sound-in-stop"},
                      {effFlagsCanDoubleReplacing, "double-replacing"}};
    std::string text;
    for (const Bit& b : bits)
        if (flags & b.bit) text += (text.empty() ? "" : " ") + std::string(b.name);
    return text;
}

// Works like flagText, but over the flags of a single parameter's properties.
std::string paramFlagText(int32_t flags) {
    struct Bit {
        int32_t bit;
        const char* name;
    } const bits[] = {{kVstParameterIsSwitch, "switch"},
                      {kVstParameterUsesIntegerMinMax, "int-range"},
                      {kVstParameterUsesFloatStep, "float-step"},
                      {kVstParameterUsesIntStep, "int-step"},
                      {kVstParameterSupportsDisplayIndex, "display-index"},
                      {kVstParameterSupportsDisplayCategory, "category"},
                      {kVstParameterCanRamp, "ramp"}};
    std::string text;
    for (const Bit& b : bits)
        if (flags & b.bit) text += (text.empty() ? "" : " ") + std::string(b.name);
    return text;
}

void printPins(vsthost::HostedPlugin& plugin, bool inputs) {
    const int32_t count = inputs ? plugin.numInputs() : plugin.numOutputs();
    for (int32_t i = 0; i < count; ++i) {
        // Left uninitialised here, so its fields are read only once the plug-in has reported
        // properties for this pin.
        VstPinProperties pin;
        const bool known = inputs ? plugin.inputProperties(i, pin) : plugin.outputProperties(i, pin);
        if (!known) {
            std::printf("  %s %d: (no properties)\n", inputs ? "input" : "output", i);
            continue;
        }
        // The labels are fixed-size arrays filled from outside. Forcing the last byte to zero
        // keeps %s from reading past the array when a label fills it completely.
        pin.label[sizeof pin.label - 1] = '\0';
        pin.shortLabel[sizeof pin.shortLabel - 1] = '\0';
        std::printf("  %s %d: \"%s\" short \"%s\" flags %d arrangement %d\n", inputs ? "input" : "output", i,
                    pin.label, pin.shortLabel, pin.flags, pin.arrangementType);
    }
}

int info(const char* path) {
    std::string error;
    auto plugin = vsthost::HostedPlugin::open(path, error);
    if (!plugin) {
        std::fprintf(stderr, "vsthost: %s\n", error.c_str());
        return 1;
    }
    // This is a plain pointer to the plug-in's own record and is used down to the end of the
    // function, so plugin has to stay alive until then.
    const AEffect* e = plugin->effect();
    std::printf("file: %s\n", path);
    std::printf("effect name: \"%s\"\n", plugin->effectName().c_str());
    std::printf("product: \"%s\"\n", plugin->productString().c_str());
    std::printf("vendor: \"%s\"\n", plugin->vendorString().c_str());
    std::printf("vendor version: %d\n", plugin->vendorVersion());
    std::printf("unique id: 0x%08X '%s'\n", static_cast<unsigned>(e->uniqueID),
                vsthost::fourCharacters(e->uniqueID).c_str());
    std::printf("record version: %d\n", e->version);
    std::printf("VST version: %d\n", plugin->vstVersion());
    std::printf("category: %d\n", plugin->category());
    std::printf("flags: 0x%X (%s)\n", static_cast<unsigned>(e->flags), flagText(e->flags).c_str());
    std::printf("inputs: %d  outputs: %d  parameters: %d  programs: %d\n", e->numInputs, e->numOutputs,
                e->numParams, e->numPrograms);
    std::printf("initial delay: %d  io ratio: %g\n", e->initialDelay, static_cast<double>(e->ioRatio));
    std::printf("tail size: %d\n", plugin->tailSize());
    std::printf("MIDI channels: in %d, out %d\n", static_cast<int>(plugin->dispatch(effGetNumMidiInputChannels)),
                static_cast<int>(plugin->dispatch(effGetNumMidiOutputChannels)));
    // Each answer comes from asking the plug-in to switch to that precision, not from a mere
    // query, so its setting may have changed afterwards. Nothing here processes audio; code added
    // below that does must choose the precision first.
    std::printf("32-bit precision: %s  64-bit precision: %s\n",
                plugin->dispatch(effSetProcessPrecision, 0, kVstProcessPrecision32) ? "yes" : "no",
                plugin->dispatch(effSetProcessPrecision, 0, kVstProcessPrecision64) ? "yes" : "no");

    std::printf("parameters:\n");
    // The line stays open after this print, because the properties are optional; the newline at
    // the end of the loop body closes it in either case.
    for (int32_t i = 0; i < e->numParams; ++i) {
        std::printf("  %2d \"%s\" value %.6f display \"%s\" label \"%s\" automatable %s", i,
                    plugin->paramName(i).c_str(), static_cast<double>(plugin->getParameter(i)),
                    plugin->paramDisplay(i).c_str(), plugin->paramLabel(i).c_str(),
                    plugin->canBeAutomated(i) ? "yes" : "no");
        VstParameterProperties props;
        if (plugin->paramProperties(i, props)) {
            props.label[sizeof props.label - 1] = '\0';
            props.shortLabel[sizeof props.shortLabel - 1] = '\0';
            std::printf(" properties: label \"%s\" short \"%s\" flags 0x%X (%s)", props.label, props.shortLabel,
                        static_cast<unsigned>(props.flags), paramFlagText(props.flags).c_str());
            // The range and step fields are printed only when their flag declares them, since
            // otherwise their contents mean nothing.
            if (props.flags & kVstParameterUsesIntegerMinMax)
                std::printf(" range %d..%d", props.minInteger, props.maxInteger);
            if (props.flags & kVstParameterUsesIntStep)
                std::printf(" step %d/%d", props.stepInteger, props.largeStepInteger);
        }
        std::printf("\n");
    }

    std::printf("programs (current %d \"%s\"):\n", plugin->program(), plugin->programName().c_str());
    // Names are asked for by index, so listing them needs no setProgram call and the current
    // program printed above stays selected.
    for (int32_t i = 0; i < e->numPrograms; ++i) {
        std::string name;
        if (plugin->programNameIndexed(i, name))
            std::printf("  %2d \"%s\"\n", i, name.c_str());
        else
            std::printf("  %2d (no name reported)\n", i);
    }

    std::printf("pins:\n");
    printPins(*plugin, true);
    printPins(*plugin, false);

    std::printf("can do:\n");
    // The longest of these strings has 19 characters, so the width of 20 keeps the answers in one
    // column.
    for (const char* text : {"sendVstEvents", "sendVstMidiEvent", "receiveVstEvents", "receiveVstMidiEvent",
                             "receiveVstTimeInfo", "offline", "midiProgramNames", "bypass"})
        std::printf("  %-20s %s\n", text, answerText(plugin->canDo(text)));

    // Chunks are requested only from a plug-in that declares them. Both are fetched whole just to
    // learn their sizes.
    if (e->flags & effFlagsProgramChunks)
        std::printf("chunk size: bank %zu bytes, program %zu bytes\n", plugin->getChunk(false).size(),
                    plugin->getChunk(true).size());
    else
        std::printf("chunk size: none (no chunks)\n");
    return 0;
}

}  // namespace

// Order matters: the argument count is checked before argv[1] is read, and help is looked for
// before any command runs.
int main(int argc, char** argv) {
    if (argc < 2) return usage();
    if (std::strcmp(argv[1], "--version") == 0) {
        std::printf("vsthost %s\n", VELTRANE_VERSION_TEXT);
        return 0;
    }
    // "vsthost --help" and "vsthost render --help" alike: the usage on standard output, and success.
    for (int i = 1; i < argc; ++i) {
        // A bare "help" counts only as the first argument, so "vsthost info help" still opens a
        // file named help, while "--help" and "-h" count anywhere.
        if (isHelp(argv[i]) && (i == 1 || argv[i][0] == '-')) {
            printUsage(stdout);
            return 0;
        }
    }
    if (std::strcmp(argv[1], "info") == 0) {
        if (argc != 3) return usage();
        return info(argv[2]);
    }
    // Shifting by one makes the command's own name its argv[0], so its option parsing can start at
    // index 1 like a normal main.
    if (std::strcmp(argv[1], "bench") == 0) return vsthost::benchCommand(argc - 1, argv + 1);
    if (std::strcmp(argv[1], "worst") == 0) return vsthost::worstCommand(argc - 1, argv + 1);
#ifdef VSTHOST_AUDIO
    if (std::strcmp(argv[1], "render") == 0) return vsthost::renderCommand(argc - 1, argv + 1);
    if (std::strcmp(argv[1], "analyse") == 0) return vsthost::analyseCommand(argc - 1, argv + 1);
    if (std::strcmp(argv[1], "generate") == 0) return vsthost::generateCommand(argc - 1, argv + 1);
    if (std::strcmp(argv[1], "compare") == 0) return vsthost::compareCommand(argc - 1, argv + 1);
#endif
    // Without VSTHOST_AUDIO, "render" and the other audio commands also end up here.
    std::fprintf(stderr, "vsthost: unknown command '%s'\n", argv[1]);
    return usage();
}
