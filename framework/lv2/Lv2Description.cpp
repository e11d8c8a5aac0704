/*
 * Writes the three Turtle texts of an LV2 bundle from a plug-in, its identity and the bundle's
 * file names. describeBundle runs one builder for each text: the manifest points the host to the
 * other two, the plug-in text describes groups, ports and features, and the presets text lists
 * port values. The builders append to a string in reading order, so punctuation between entries
 * depends on what came before. The texts refer to one another by URI and port symbol, which must
 * therefore be formed the same way in each.
 */
#include "framework/lv2/Lv2Description.h"

#include <cctype>
#include <cmath>
#include <cstdio>

#include "framework/CNumeric.h"
#include "framework/lv2/PortLayout.h"

namespace zyk {
namespace lv2 {

namespace {

// Turtle prefixes hold only in the document that declares them, so all three texts begin with this
// block. A new vocabulary used below needs its prefix here first.
const char* const kPrefixes =
    "@prefix bufsz: <http://lv2plug.in/ns/ext/buf-size#> .\n"
    "@prefix doap: <http://usefulinc.com/ns/doap#> .\n"
    "@prefix foaf: <http://xmlns.com/foaf/0.1/> .\n"
    "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
    "@prefix opts: <http://lv2plug.in/ns/ext/options#> .\n"
    "@prefix pg: <http://lv2plug.in/ns/ext/port-groups#> .\n"
    "@prefix pprops: <http://lv2plug.in/ns/ext/port-props#> .\n"
    "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
    "@prefix rdf: <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
    "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
    "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
    "@prefix units: <http://lv2plug.in/ns/extensions/units#> .\n"
    "@prefix urid: <http://lv2plug.in/ns/ext/urid#> .\n"
    "\n";

// A bare quote would end the literal and a bare backslash would start an escape, so both get a
// backslash in front.
std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string iri(const std::string& uri) { return "<" + uri + ">"; }

std::string unsignedLiteral(uint32_t value) { return std::to_string(value); }

// A stepped port's numbers are whole: a bound between two steps moves inwards, so the range holds only
// values the parameter can take, and the default is the step it rounds to.
std::string wholeLiteral(double whole) { return std::to_string(static_cast<long long>(whole)); }

// The units vocabulary's unit for a parameter's unit text; an unknown text becomes a unit of its own
// that shows the text as its symbol.
std::string unitOf(const std::string& unit) {
    struct Known {
        const char* text;
        const char* unit;
    };
    static const Known known[] = {{"dB", "units:db"}, {"s", "units:s"},   {"ms", "units:ms"},
                                  {"Hz", "units:hz"}, {"kHz", "units:khz"}, {"%", "units:pc"}};
    // The match is exact, including case: "Hz" gives units:hz, while "hz" falls through to a unit
    // of its own.
    for (const Known& k : known)
        if (unit == k.text) return k.unit;
    // units:render is a printf-style pattern. For "st" it reads "%f st", and the host puts the
    // value in place of %f.
    return "[ a units:Unit ; rdfs:label " + quoted(unit) + " ; units:symbol " + quoted(unit) +
           " ; units:render " + quoted("%f " + unit) + " ]";
}

// An empty designation marks a numbered channel, and writeAudioPort then writes neither group nor
// designation.
struct AudioPortNames {
    std::string symbol, name, designation;
};

// Two channels are a stereo pair (left and right); any other count is numbered.
AudioPortNames audioPortNames(uint32_t channel, uint32_t count, bool input) {
    // The direction is part of the symbol because inputs and outputs share one set of symbols.
    // Channel 0 of two inputs is "in_l", and channel 0 of a single input is "in_1".
    const std::string direction = input ? "in" : "out";
    const std::string word = input ? "In" : "Out";
    if (count == 2) {
        const bool left = channel == 0;
        return {direction + (left ? "_l" : "_r"), std::string(left ? "Left " : "Right ") + word,
                left ? "pg:left" : "pg:right"};
    }
    const std::string number = std::to_string(channel + 1);
    return {direction + "_" + number, word + " " + number, ""};
}

// index is the port's place among all ports of the plug-in; channel is its place within its own
// direction.
void writeAudioPort(std::string& out, uint32_t index, uint32_t channel, uint32_t count, bool input,
                    const std::string& group) {
    const AudioPortNames names = audioPortNames(channel, count, input);
    out += "    [\n";
    out += std::string("        a lv2:AudioPort , ") + (input ? "lv2:InputPort" : "lv2:OutputPort") + " ;\n";
    out += "        lv2:index " + unsignedLiteral(index) + " ;\n";
    out += "        lv2:symbol " + quoted(names.symbol) + " ;\n";
    out += "        lv2:name " + quoted(names.name) + " ;\n";
    // Only a stereo pair has a designation, and pluginText defines a group under the same
    // condition, a count of 2. Both tests must change together, or a port would name a group that
    // is not described.
    if (!names.designation.empty()) {
        out += "        pg:group " + iri(group) + " ;\n";
        out += "        lv2:designation " + names.designation + " ;\n";
    }
    out += "    ]";
}

void writeControlPort(std::string& out, uint32_t index, const ParamDesc& desc, bool output, bool enable) {
    // A switch does not count as stepped: it is marked lv2:toggled without lv2:integer, and its
    // bounds are written as float literals.
    const bool stepped = desc.kind == ParamKind::Integer || desc.kind == ParamKind::Choice;
    // A descriptor may run downwards, but an LV2 minimum must not exceed the maximum. A parameter
    // from 10 to 0 is written with minimum 0 and maximum 10.
    const float lo = desc.minValue < desc.maxValue ? desc.minValue : desc.maxValue;
    const float hi = desc.minValue < desc.maxValue ? desc.maxValue : desc.minValue;
    out += "    [\n";
    out += std::string("        a lv2:ControlPort , ") + (output ? "lv2:OutputPort" : "lv2:InputPort") + " ;\n";
    out += "        lv2:index " + unsignedLiteral(index) + " ;\n";
    // The parameter's id doubles as the port symbol, which presetsText uses to address the port.
    // LV2 wants symbols unique within the plug-in, so an id must also differ from audio symbols
    // such as "in_l".
    out += "        lv2:symbol " + quoted(desc.id) + " ;\n";
    out += "        lv2:name " + quoted(desc.name) + " ;\n";
    if (stepped) {
        // Bounds 0.5 and 7.8 become 1 and 7. A default of 0.2 rounds to 0 and is then lifted to 1,
        // so it stays inside the narrowed range.
        const double first = std::ceil(static_cast<double>(lo)), last = std::floor(static_cast<double>(hi));
        const double step = std::fmin(std::fmax(std::round(static_cast<double>(desc.defaultValue)), first), last);
        out += "        lv2:default " + wholeLiteral(step) + " ;\n";
        out += "        lv2:minimum " + wholeLiteral(first) + " ;\n";
        out += "        lv2:maximum " + wholeLiteral(last) + " ;\n";
    } else {
        out += "        lv2:default " + floatLiteral(desc.defaultValue) + " ;\n";
        out += "        lv2:minimum " + floatLiteral(lo) + " ;\n";
        out += "        lv2:maximum " + floatLiteral(hi) + " ;\n";
    }
    if (!desc.unit.empty()) out += "        units:unit " + unitOf(desc.unit) + " ;\n";
    // This designation makes the port the host's own on/off control for the plug-in, which is why
    // presetsText skips it.
    if (enable) out += "        lv2:designation lv2:enabled ;\n";

    // Properties are collected first because there may be none, and lv2:portProperty without a
    // value would not be valid Turtle.
    std::string properties;
    const auto add = [&properties](const char* property) {
        properties += properties.empty() ? "" : " , ";
        properties += property;
    };
    if (desc.kind == ParamKind::Switch) add("lv2:toggled");
    if (stepped) add("lv2:integer");
    if (desc.kind == ParamKind::Choice) add("lv2:enumeration");
    if (desc.logScale()) add("pprops:logarithmic");
    if (!desc.automatable) add("pprops:notAutomatic");
    if (!properties.empty()) out += "        lv2:portProperty " + properties + " ;\n";

    // A choice's plain value is its label's index, as the saved state and a VST host have it.
    for (size_t k = 0; desc.kind == ParamKind::Choice && k < desc.choices.size(); ++k)
        out += "        lv2:scalePoint [ rdfs:label " + quoted(desc.choices[k]) + " ; rdf:value " +
               std::to_string(k) + " ] ;\n";
    out += "    ]";
}

std::string pluginText(const Plugin& plugin, const Lv2Identity& identity, const BundleNames& names) {
    const PortLayout layout = PortLayout::of(plugin);
    const std::string uri = identity.uri;
    const std::string inGroup = uri + ":in";
    const std::string outGroup = uri + ":out";
    const bool stereoIn = layout.audioInputs == 2;
    const bool stereoOut = layout.audioOutputs == 2;

    std::string out = kPrefixes;
    out += iri(identity.licenseUri) + "\n    rdfs:label " + quoted(identity.licenseLabel) + " .\n\n";
    if (stereoIn)
        out += iri(inGroup) + "\n    a pg:InputGroup , pg:StereoGroup ;\n    lv2:symbol \"in\" ;\n" +
               "    rdfs:label \"Input\" .\n\n";
    if (stereoOut) {
        out += iri(outGroup) + "\n    a pg:OutputGroup , pg:StereoGroup ;\n    lv2:symbol \"out\" ;\n" +
               "    rdfs:label \"Output\" ";
        // pg:source says which group the output is made from, so it is written only when the input
        // group was defined above.
        if (stereoIn) out += ";\n    pg:source " + iri(inGroup) + " ";
        out += ".\n\n";
    }

    // The statement about the plug-in stays open from here. Each property ends in a semicolon and
    // the full stop after the port list closes it, so a new property belongs before lv2:port.
    out += iri(uri) + "\n";
    // pluginClass is the bare class name, since the prefix is added here: "DelayPlugin" gives
    // lv2:DelayPlugin.
    out += std::string("    a doap:Project , lv2:Plugin , lv2:") + identity.pluginClass + " ;\n";
    out += "    doap:name " + quoted(plugin.effectName) + " ;\n";
    if (identity.description != nullptr) out += "    rdfs:comment " + quoted(identity.description) + " ;\n";
    out += "    doap:license " + iri(identity.licenseUri) + " ;\n";
    out += "    doap:maintainer [\n        a foaf:Person ;\n        foaf:name " + quoted(identity.maintainerName) +
           " ;\n    ] ;\n";
    out += "    lv2:minorVersion " + unsignedLiteral(names.minorVersion) + " ;\n";
    out += "    lv2:microVersion " + unsignedLiteral(names.microVersion) + " ;\n";
    // A host that lacks these may still load the plug-in; a feature it cannot run without would
    // need lv2:requiredFeature instead.
    out += "    lv2:optionalFeature lv2:hardRTCapable , urid:map , opts:options ;\n";
    out += "    opts:supportedOption bufsz:maxBlockLength ;\n";
    // Announces what extensionData in Lv2Entry.cpp answers with the save and restore callbacks;
    // the two must agree.
    out += "    lv2:extensionData state:interface ;\n";
    if (stereoIn) out += "    pg:mainInput " + iri(inGroup) + " ;\n";
    if (stereoOut) out += "    pg:mainOutput " + iri(outGroup) + " ;\n";
    out += "    lv2:port\n";

    std::string ports;
    // Puts the comma before every port but the first. The three loops share it, so any of them may
    // be empty without leaving a stray comma.
    const auto next = [&ports] { ports += ports.empty() ? "" : " ,\n"; };
    for (uint32_t c = 0; c < layout.audioInputs; ++c) {
        next();
        // Audio inputs are numbered from 0, so the channel is also the port index. The later loops
        // take their indices from the layout.
        writeAudioPort(ports, c, c, layout.audioInputs, true, inGroup);
    }
    for (uint32_t c = 0; c < layout.audioOutputs; ++c) {
        next();
        writeAudioPort(ports, layout.firstAudioOutput() + c, c, layout.audioOutputs, false, outGroup);
    }
    for (int32_t i = 0; i < plugin.numParams(); ++i) {
        next();
        // Without an isOutputParameter function every parameter is an input port.
        const bool output = identity.isOutputParameter != nullptr && identity.isOutputParameter(i);
        writeControlPort(ports, layout.controlPort(i), plugin.params[static_cast<size_t>(i)], output,
                         i == identity.enableParameter);
    }
    out += ports + " .\n";
    return out;
}

// Hosts read the manifest first and follow rdfs:seeAlso for the rest. The file names are relative
// URIs, resolved against the manifest's own place in the bundle.
std::string manifestText(const Plugin& plugin, const Lv2Identity& identity, const BundleNames& names) {
    std::string out = kPrefixes;
    out += iri(identity.uri) + "\n    a lv2:Plugin ;\n    lv2:binary " + iri(names.binary) + " ;\n" +
           "    rdfs:seeAlso " + iri(names.pluginFile) + " .\n";
    for (const Program& program : plugin.programs)
        out += "\n" + iri(presetUri(identity, program.name)) + "\n    a pset:Preset ;\n    lv2:appliesTo " +
               iri(identity.uri) + " ;\n    rdfs:label " + quoted(program.name) + " ;\n    rdfs:seeAlso " +
               iri(names.presetsFile) + " .\n";
    return out;
}

// A preset is a sound: it sets the input ports a program sets, but leaves the host's bypass alone.
std::string presetsText(const Plugin& plugin, const Lv2Identity& identity) {
    std::string out = kPrefixes;
    for (const Program& program : plugin.programs) {
        out += iri(presetUri(identity, program.name)) + "\n    a pset:Preset ;\n    lv2:appliesTo " +
               iri(identity.uri) + " ;\n    rdfs:label " + quoted(program.name) + " ;\n    lv2:port";
        std::string values;
        // Values belong to parameters by index, and the loop ends with the shorter list, so a
        // program with fewer values leaves the remaining ports out.
        for (size_t i = 0; i < program.values.size() && i < plugin.params.size(); ++i) {
            const int32_t index = static_cast<int32_t>(i);
            if (index == identity.enableParameter) continue;
            // Output ports are written by the plug-in itself, so a preset has nothing to set
            // there.
            if (identity.isOutputParameter != nullptr && identity.isOutputParameter(index)) continue;
            values += values.empty() ? "\n" : " ,\n";
            values += "        [ lv2:symbol " + quoted(plugin.params[i].id) + " ; pset:value " +
                      floatLiteral(program.values[i]) + " ]";
        }
        out += values + " .\n\n";
    }
    return out;
}

}  // namespace

// "Warm Pad (2)" becomes "warm-pad-2": a run of other characters gives one dash, and dashes at
// either end are dropped. Names must differ in letters or digits, as "Pad 1" and "pad-1" give the
// same URI. The URI is the preset's identity, so renaming a program makes it a different preset to
// a host.
std::string presetUri(const Lv2Identity& identity, const std::string& programName) {
    std::string slug;
    for (char c : programName) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (std::isalnum(u))
            slug += static_cast<char>(std::tolower(u));
        else if (!slug.empty() && slug.back() != '-')
            slug += '-';
    }
    while (!slug.empty() && slug.back() == '-') slug.pop_back();
    return std::string(identity.uri) + ":preset:" + slug;
}

std::string floatLiteral(float value) {
    // Fixed point reads best for the ranges of controls; the exponent form serves the rest.
    const float magnitude = std::fabs(value);
    // Zero is tested apart because it lies below the 1e-4 limit yet reads best as "0.0".
    const bool fixed = magnitude == 0.0f || (magnitude >= 1e-4f && magnitude < 1e9f);
    char text[64] = "";
    // digits counts decimals in the fixed form and significant digits in the exponent form. 0.25
    // fails as a one-decimal text and stops at "0.25". Nine significant digits identify any float,
    // and 17 decimals still leave 14 of them at 1e-4, so each finite value finds its match.
    for (int digits = 1; digits <= 17; ++digits) {
        char format[16];
        std::snprintf(format, sizeof format, fixed ? "%%.%df" : "%%.%dg", digits);
        formatNumber(text, sizeof text, format, static_cast<double>(value));
        double back = 0.0;
        // The comparison is made in float: the double 0.1 is not equal to 0.1f, but narrows to it,
        // so "0.1" is enough.
        if (parseNumber(text, back) && static_cast<float>(back) == value) break;
    }
    std::string literal = text;
    // Turtle reads a number with neither point nor exponent as an integer.
    if (literal.find_first_of(".eE") == std::string::npos) literal += ".0";
    return literal;
}

// The caller must save the plug-in and presets texts under names.pluginFile and names.presetsFile,
// because the manifest refers to them by those names.
BundleText describeBundle(const Plugin& plugin, const Lv2Identity& identity, const BundleNames& names) {
    BundleText text;
    text.manifest = manifestText(plugin, identity, names);
    text.plugin = pluginText(plugin, identity, names);
    text.presets = presetsText(plugin, identity);
    return text;
}

}  // namespace lv2
}  // namespace zyk
