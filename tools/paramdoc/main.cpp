// Writes docs/parameters.md from the plug-in itself: every parameter's id, name, range, unit and default
// as the descriptors give them (the default shown in the plug-in's own text), and the factory programs
// with their settings, so that the reference cannot drift from the code. The sentences saying what a
// control does and what a program is for are written here, beside the table they belong to.
// Usage: veltrane_paramdoc > docs/parameters.md
#include <cstdio>
#include <string>

#include "framework/CNumeric.h"
#include "reverb/Veltrane.h"

namespace {

using veltrane::Veltrane;

// Entry i describes parameter i, and nothing but the position links them: a parameter added in the
// middle needs its sentence at the same place, or the later texts move to the wrong rows.
// Neighbouring literals join, so a lost comma merges two entries with the same effect. Numbers
// quoted in the text count from 0 as well: 8 is the low-band decay multiple and 22 the modulation
// depth. The sentences go unescaped into a Markdown table, so a vertical bar or a line break would
// split the row.
const char* const kWhatItDoes[] = {
    "Output gain after the dry/wet mix.",
    "The room model: five sixteen-line networks with their own sizes, diffusion and early reflections. "
    "Choosing an algorithm alone loads its tone settings (parameters 8 to 22) where the host shows the "
    "values the plug-in sets: in every VST host, and in LV2 hosts that move ports on the plug-in's request; "
    "in other LV2 hosts the tone settings stay as they are.",
    "Reverb time at middle frequencies: the time the tail takes to fall by 60 dB.",
    "Delay before the early reflections and the tail begin.",
    "Scales the room: line lengths and early-reflection geometry. Changes crossfade.",
    "Shortens the high-frequency decay further, on top of High Decay.",
    "Balance between the early reflections and the late tail.",
    "Dry/wet balance (equal power); from 99 % on the output is fully wet.",
    "Reverb time below the low crossover, as a multiple of Decay.",
    "Reverb time above the high crossover, as a multiple of Decay.",
    "Crossover between the low and middle decay bands.",
    "Crossover between the middle and high decay bands.",
    "High-pass filter on the reverb's input; Off at its lowest setting, which removes only DC and below 5 Hz.",
    "Low-pass filter on the reverb's input; Off at its highest setting.",
    "Density of the input diffuser: low values keep single echoes audible.",
    "How fast the tail's density builds up (the in-loop allpasses).",
    "Size of the early-reflection pattern.",
    "Stereo spread of the early reflections.",
    "Level of the early reflections; Off at its lowest setting.",
    "Level of the late tail; Off at its lowest setting.",
    "Stereo width of the tail: 0 % mono, 100 % natural, 150 % wider.",
    "Speed of the delay-line modulation that smooths the tail.",
    "Depth of that modulation.",
    "Eco: the plain network. HD: two more diffusion stages in the loop for a denser tail.",
    "Input level meter, left (written by the plug-in).",
    "Input level meter, right (written by the plug-in).",
    "Output level meter, left (written by the plug-in).",
    "Output level meter, right (written by the plug-in).",
    "Off crossfades to the dry signal within 10 ms; hosts use it as bypass.",
};

// Matched to the plug-in's programs by position, 0 to 7, under the same rules as the table above.
// Reordering the programs means reordering these lines.
const char* const kProgramUse[] = {
    "A large concert hall, for orchestral and acoustic music.",
    "A film scoring stage: big and clear, for ensembles and pads.",
    "A vocal chamber: dense and mid-sized, for voices and solo instruments.",
    "A small studio live room: short and natural, for drums, guitars and ensembles in the mix.",
    "A studio plate: dense, with no distinct early echoes, for vocals and snare.",
    "A cathedral: the hall network with a very long decay, for choirs, organ and ambient textures.",
    "A tight drum room: strong early reflections and a brief tail.",
    "A vocal plate: a medium-long plate with pre-delay that keeps the voice in front.",
};

// The logarithmic flag is shown for continuous parameters only; for the three other kinds it is
// ignored.
const char* kindText(const zyk::ParamDesc& d) {
    switch (d.kind) {
        case zyk::ParamKind::Choice: return "choice";
        case zyk::ParamKind::Switch: return "switch";
        case zyk::ParamKind::Integer: return "integer";
        default: return d.logarithmic ? "continuous, logarithmic" : "continuous";
    }
}

// With %g a bound prints without trailing zeros, so 20 stays "20" and a half is "0.5".
std::string number(float v) {
    char text[32];
    zyk::formatNumber(text, sizeof text, "%g", v);
    return text;
}

}  // namespace

int main() {
    // No host and no audio are involved: the object is built just to be asked for its descriptors,
    // texts and programs. Standard output is the document itself, so a diagnostic printed there
    // would end up in the Markdown.
    Veltrane plugin;
    std::printf("# Parameters and programs\n\n");
    std::printf("Generated from the plug-in's own parameter descriptors and programs by `veltrane_paramdoc`\n"
                "(`tools/paramdoc`); a test fails when this file and the code disagree. Regenerate with\n"
                "`build/x86_64/tools/paramdoc/veltrane_paramdoc > docs/parameters.md`.\n\n");
    std::printf("Hosts see every value normalized to 0..1; the range below is the plain value the text entry and\n"
                "the LV2 ports use. Typed values may carry the unit or a scaled form of it (\"6 kHz\", \"0.04 s\").\n\n");
    // Eight columns; the row format in the loop below must keep the same number and order.
    std::printf("| # | id | name | range | unit | default | kind | what it does |\n");
    std::printf("|---:|---|---|---|---|---|---|---|\n");
    // This table has to come before the programs. parameterDisplay gives the text of the current
    // value, which stands for the default only while the object is as constructed; setProgram
    // changes it further down.
    for (int32_t i = 0; i < plugin.numParams(); ++i) {
        const zyk::ParamDesc& d = plugin.params[static_cast<size_t>(i)];
        std::string range;
        if (d.kind == zyk::ParamKind::Choice) {
            // The separator goes in front of each choice but the first, so A, B and C become "A,
            // B, C".
            for (size_t k = 0; k < d.choices.size(); ++k) range += (k ? ", " : "") + d.choices[k];
        } else if (d.kind == zyk::ParamKind::Switch) {
            range = "Off, On";
        } else {
            // These are plain values, in the unit printed in the next column, not the normalized 0
            // to 1 that hosts see.
            range = number(d.minValue) + " to " + number(d.maxValue);
        }
        // The size of the array is the limit: it has 29 entries, so a parameter numbered 29 would
        // get an empty cell and not a read past the end. The cast keeps the comparison signed.
        const char* what = i < static_cast<int32_t>(sizeof kWhatItDoes / sizeof *kWhatItDoes) ? kWhatItDoes[i] : "";
        std::printf("| %d | `%s` | %s | %s | %s | %s | %s | %s |\n", i, d.id.c_str(), d.name.c_str(), range.c_str(),
                    d.unit.c_str(), plugin.parameterDisplay(i).c_str(), kindText(d), what);
    }
    std::printf("\n## Factory programs\n\n");
    std::printf("| # | program | algorithm | decay | pre-delay | mix | quality | for |\n");
    std::printf("|---:|---|---|---|---|---|---|---|\n");
    for (int32_t p = 0; p < static_cast<int32_t>(plugin.programs.size()); ++p) {
        // Loads the program into the object first, because the cells below are read back through
        // parameterDisplay. They show the settings as the plug-in words them, not raw numbers from
        // the program.
        plugin.setProgram(p);
        // A ninth program, number 8, would be listed with an empty last cell until kProgramUse
        // gets a line for it.
        const char* use = p < static_cast<int32_t>(sizeof kProgramUse / sizeof *kProgramUse) ? kProgramUse[p] : "";
        // The cells follow the heading printed above: number, name, five settings, then the use.
        // Another setting needs a change in the heading, the alignment row and this format
        // together.
        std::printf("| %d | %s | %s | %s | %s | %s | %s | %s |\n", p,
                    plugin.programs[static_cast<size_t>(p)].name.c_str(),
                    plugin.parameterDisplay(veltrane::kAlgorithm).c_str(), plugin.parameterDisplay(veltrane::kDecay).c_str(),
                    plugin.parameterDisplay(veltrane::kPreDelay).c_str(), plugin.parameterDisplay(veltrane::kMix).c_str(),
                    plugin.parameterDisplay(veltrane::kQuality).c_str(), use);
    }
    return 0;
}
