/*
 * Turns a bundle's Turtle text into a BundleInfo by matching single lines. readBundle makes up to
 * three passes over one shared line buffer: the manifest gives the URI, the library and the names
 * of the other files, the plug-in's file gives the ports, and an optional presets file gives the
 * presets. The later passes depend on the names found in the first. A failure stops the work with
 * a reason in error and can leave the bundle partly filled.
 */
#include "tools/lv2host/BundleFiles.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>

namespace lv2host {

namespace {

bool readLines(const std::string& path, std::vector<std::string>& lines, std::string& error) {
    std::ifstream in(path);
    if (!in) {
        error = "cannot read '" + path + "'";
        return false;
    }
    lines.clear();
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return true;
}

std::string trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The text between the first pair of quotes, or between < and >.
std::string between(const std::string& text, char open, char close) {
    const size_t a = text.find(open);
    // Searching from a + 1 lets one character both open and close, as quotes do. A missing opener
    // is passed on as npos, and a missing closer also gives an empty string.
    const size_t b = a == std::string::npos ? a : text.find(close, a + 1);
    return b == std::string::npos ? std::string() : text.substr(a + 1, b - a - 1);
}

// The word after key on a line "key value ;".
bool valueAfter(const std::string& line, const std::string& key, std::string& value) {
    const std::string t = trimmed(line);
    if (t.compare(0, key.size() + 1, key + " ") != 0) return false;
    value = trimmed(t.substr(key.size() + 1));
    // The value ends at its first space or semicolon: "lv2:index 3 ;" gives "3". Quoted text with
    // spaces would be cut here, so preset labels are taken from the whole line instead.
    const size_t end = value.find_first_of(" ;");
    if (end != std::string::npos) value = value.substr(0, end);
    return true;
}

float number(const std::string& text) { return std::strtof(text.c_str(), nullptr); }

}  // namespace

bool readBundle(const std::string& dir, BundleInfo& bundle, std::string& error) {
    bundle = BundleInfo();
    bundle.dir = dir;
    std::vector<std::string> lines;
    if (!readLines(dir + "/manifest.ttl", lines, error)) return false;
    std::string pluginFile, presetsFile, subject;
    for (const std::string& line : lines) {
        std::string value;
        if (!line.empty() && line[0] == '<') subject = between(line, '<', '>');
        if (valueAfter(line, "lv2:binary", value)) {
            bundle.uri = subject;
            bundle.binary = dir + "/" + between(value, '<', '>');
        }
        // The subject's lv2:binary line has to come before this one: until it has set bundle.uri,
        // the plug-in's own file would be taken for the presets file.
        if (valueAfter(line, "rdfs:seeAlso", value)) {
            const std::string file = between(value, '<', '>');
            (subject == bundle.uri ? pluginFile : presetsFile) = file;
        }
    }
    if (bundle.uri.empty() || pluginFile.empty()) {
        error = "the manifest in '" + dir + "' names no plug-in library";
        return false;
    }

    if (!readLines(dir + "/" + pluginFile, lines, error)) return false;
    PortInfo port;
    bool inPort = false;
    for (const std::string& line : lines) {
        const std::string t = trimmed(line);
        std::string value;
        // A port opens at a line holding just "[". Starting from a fresh PortInfo keeps one port's
        // values out of the next.
        if (t == "[" || t == "lv2:port") {
            port = PortInfo();
            inPort = t == "[";
        } else if (inPort && t.compare(0, 2, "a ") == 0) {
            port.audio = t.find("lv2:AudioPort") != std::string::npos;
            port.input = t.find("lv2:InputPort") != std::string::npos;
        } else if (inPort && valueAfter(t, "lv2:index", value)) {
            port.index = static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 10));
        } else if (inPort && valueAfter(t, "lv2:symbol", value)) {
            port.symbol = between(value, '"', '"');
        } else if (inPort && valueAfter(t, "lv2:default", value)) {
            port.defaultValue = number(value);
        } else if (inPort && (t == "]" || t == "] ," || t == "] .")) {
            bundle.ports.push_back(port);
            inPort = false;
        }
    }
    // HostedLv2 uses a port's index as its position in this vector, so the two must agree after
    // sorting. Indices 0 and 2 fail at i = 1, and so do two ports both numbered 0.
    std::sort(bundle.ports.begin(), bundle.ports.end(),
              [](const PortInfo& a, const PortInfo& b) { return a.index < b.index; });
    for (size_t i = 0; i < bundle.ports.size(); ++i)
        if (bundle.ports[i].index != i || bundle.ports[i].symbol.empty()) {
            error = "the ports in '" + pluginFile + "' are not numbered 0 to " + std::to_string(bundle.ports.size() - 1);
            return false;
        }
    if (bundle.ports.empty()) {
        error = "'" + pluginFile + "' describes no ports";
        return false;
    }

    if (presetsFile.empty()) return true;
    if (!readLines(dir + "/" + presetsFile, lines, error)) return false;
    for (const std::string& line : lines) {
        std::string value;
        if (!line.empty() && line[0] == '<') {
            bundle.presets.emplace_back();
            bundle.presets.back().uri = between(line, '<', '>');
        } else if (bundle.presets.empty()) {
            // Lines before the first subject, such as prefixes, belong to no preset.
            continue;
        } else if (valueAfter(line, "rdfs:label", value)) {
            bundle.presets.back().label = between(trimmed(line), '"', '"');
        } else if (line.find("lv2:symbol") != std::string::npos && line.find("pset:value") != std::string::npos) {
            const std::string symbol = between(line, '"', '"');
            // 10 is the length of "pset:value". In a line with lv2:symbol "mix" ; pset:value 35 ]
            // the symbol is mix, and number skips the space, reads 35 and stops at the bracket.
            const size_t at = line.find("pset:value") + 10;
            bundle.presets.back().values.emplace_back(symbol, number(line.substr(at)));
        }
    }
    return true;
}

}  // namespace lv2host
