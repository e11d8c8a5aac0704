// What a host needs from a bundle's description, read from the files as the project's generator writes
// them (one statement per line): the plug-in's URI and library, its ports and its presets. No general
// Turtle reader: this host is for our own bundle, on machines (the ARM targets) without lilv.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace lv2host {

struct PortInfo {
    uint32_t index = 0;
    std::string symbol;
    bool audio = false;
    bool input = false;
    float defaultValue = 0.0f;
};

struct Preset {
    std::string uri;
    std::string label;
    std::vector<std::pair<std::string, float>> values;  // port symbol, value
};

struct BundleInfo {
    std::string dir;
    std::string uri;
    std::string binary;  // path of the library
    std::vector<PortInfo> ports;  // by index
    std::vector<Preset> presets;
};

// False with a one-line reason when a file is missing or the description is not complete.
bool readBundle(const std::string& dir, BundleInfo& bundle, std::string& error);

}  // namespace lv2host
