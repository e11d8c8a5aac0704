// Finding a plug-in's parameters and programs by what a user types: an index, a name, a name written as
// a key ("predelay" for "Pre-Delay"), or the id under which the plug-in stores the parameter in its state.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vsthost {

class HostedPlugin;

struct ParameterTable {
    std::vector<std::string> names;  // per index, as the plug-in reports them
    std::vector<std::string> ids;    // per index from a "ZYKP" state chunk; empty for other plug-ins
    std::vector<float> plain;        // plain values from that chunk, same order
};

// Lower-case letters and digits of a text, everything else dropped: "Pre-Delay" -> "predelay".
std::string normalizedKey(const std::string& text);

// Reads the entries of a "ZYKP" state chunk (magic, version, count, entries of idLength, id, plain and,
// from version 2 on, normalized). False when the bytes are not such a chunk or end inside an entry.
bool parseZykpChunk(const std::vector<uint8_t>& chunk, std::vector<std::string>& ids, std::vector<float>& plain);

// Names of all parameters, and ids and plain values when the plug-in's chunk is of the "ZYKP" kind.
ParameterTable readParameterTable(HostedPlugin& plugin);

// The index for a key, or -1: a decimal index, then the exact name (any case), then the normalized
// name, then a stored id (any case).
int32_t findParameter(const ParameterTable& table, const std::string& key);

// The program number for a decimal number or a program name (any case), or -1.
int32_t findProgram(HostedPlugin& plugin, const std::string& key);

// A parameter setting from the command line: key=value, or key=value@time for a change during the
// render (time in seconds, or with a unit: "2.5s", "250ms"). A bad time after "@" is an error.
struct ParameterSetting {
    std::string key;
    std::string value;
    double time = -1.0;  // negative: set before audio starts
};

bool parseParameterSetting(const std::string& argument, ParameterSetting& setting, std::string& error);
// "2.5", "2.5s" or "250ms" in seconds; false for anything else or a negative time.
bool parseTime(const std::string& text, double& seconds);

}  // namespace vsthost
