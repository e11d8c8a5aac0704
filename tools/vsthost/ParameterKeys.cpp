/*
 * Turns typed text into parameter indices, program numbers, times and settings. readParameterTable
 * collects the names from the plug-in and, where parseZykpChunk can read its state chunk, ids and
 * plain values; findParameter then searches that table alone. findProgram keeps no table and asks
 * the plug-in on each call. parseParameterSetting only splits text and leaves the key unresolved,
 * so it needs no plug-in.
 */
#include "tools/vsthost/ParameterKeys.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "tools/vsthost/HostedPlugin.h"

namespace vsthost {

namespace {

std::string lower(const std::string& text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// At most nine digits are taken, so the largest value, 999999999, fits a 32-bit long as well as
// int32_t and strtol cannot overflow.
bool isIndex(const std::string& text, long& value) {
    if (text.empty() || text.size() > 9) return false;
    for (char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    value = std::strtol(text.c_str(), nullptr, 10);
    return true;
}

// Lowest byte first, whatever the byte order of the machine: 02 01 00 00 gives 2 + 256 = 258.
uint32_t readU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

float readFloat(const uint8_t* p) {
    const uint32_t bits = readU32(p);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

}  // namespace

std::string normalizedKey(const std::string& text) {
    std::string out;
    for (char c : text)
        if (std::isalnum(static_cast<unsigned char>(c))) out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// On false the vectors may still hold the entries read so far, so the caller has to discard them.
// Bytes after the last counted entry are ignored.
bool parseZykpChunk(const std::vector<uint8_t>& chunk, std::vector<std::string>& ids, std::vector<float>& plain) {
    ids.clear();
    plain.clear();
    if (chunk.size() < 12 || std::memcmp(chunk.data(), "ZYKP", 4) != 0) return false;
    const uint32_t version = readU32(chunk.data() + 4);
    const uint32_t count = readU32(chunk.data() + 8);
    const size_t size = chunk.size();
    size_t p = 12;
    for (uint32_t i = 0; i < count; ++i) {
        if (p >= size) return false;
        const size_t length = chunk[p];
        // With an id of 5 characters an entry takes 1 + 5 + 4 = 10 bytes in version 1 and 14 from
        // version 2 on.
        const size_t entry = 1 + length + 4 + (version >= 2 ? 4 : 0);
        if (entry > size - p) return false;
        ids.emplace_back(reinterpret_cast<const char*>(chunk.data() + p + 1), length);
        plain.push_back(readFloat(chunk.data() + p + 1 + length));
        p += entry;
    }
    return true;
}

ParameterTable readParameterTable(HostedPlugin& plugin) {
    ParameterTable table;
    for (int32_t i = 0; i < plugin.numParams(); ++i) table.names.push_back(plugin.paramName(i));
    if (plugin.effect()->flags & effFlagsProgramChunks) {
        // The ids line up with the indices only when the chunk lists every parameter in index order.
        if (!parseZykpChunk(plugin.getChunk(false), table.ids, table.plain) ||
            table.ids.size() != table.names.size()) {
            table.ids.clear();
            table.plain.clear();
        }
    }
    return table;
}

int32_t findParameter(const ParameterTable& table, const std::string& key) {
    const int32_t count = static_cast<int32_t>(table.names.size());
    long index = 0;
    // A key of one to nine digits is an index and nothing else: with 8 parameters "8" gives -1,
    // even if one is named "8".
    if (isIndex(key, index)) return index < count ? static_cast<int32_t>(index) : -1;
    const std::string wanted = lower(key);
    // Each pass covers the whole table before the next one starts, so an exact name at a high
    // index beats a normalized match at a low one. Among duplicates the lowest index wins.
    for (int32_t i = 0; i < count; ++i)
        if (lower(table.names[i]) == wanted) return i;
    const std::string wantedKey = normalizedKey(key);
    // A key such as "--" normalizes to nothing and would match the first name without letters or
    // digits.
    if (!wantedKey.empty())
        for (int32_t i = 0; i < count; ++i)
            if (normalizedKey(table.names[i]) == wantedKey) return i;
    for (int32_t i = 0; i < static_cast<int32_t>(table.ids.size()); ++i)
        if (lower(table.ids[i]) == wanted) return i;
    return -1;
}

int32_t findProgram(HostedPlugin& plugin, const std::string& key) {
    long number = 0;
    if (isIndex(key, number)) return number < plugin.numPrograms() ? static_cast<int32_t>(number) : -1;
    const std::string wanted = lower(key);
    for (int32_t i = 0; i < plugin.numPrograms(); ++i) {
        std::string name;
        if (plugin.programNameIndexed(i, name) && lower(name) == wanted) return i;
    }
    return -1;
}

bool parseTime(const std::string& text, double& seconds) {
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
    errno = 0;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (end == text.c_str() || errno != 0 || !std::isfinite(value) || value < 0.0) return false;
    // The rest must be exactly a unit: "250ms" leaves "ms" and gives 0.25, while "2.5 s" leaves "
    // s" and is refused.
    const std::string unit(end);
    if (unit.empty() || unit == "s") seconds = value;
    else if (unit == "ms") seconds = value * 0.001;
    else return false;
    return true;
}

bool parseParameterSetting(const std::string& argument, ParameterSetting& setting, std::string& error) {
    const size_t equals = argument.find('=');
    if (equals == std::string::npos || equals == 0) {
        error = "'" + argument + "' is not a parameter setting (expected id=value or id=value@time)";
        return false;
    }
    setting.key = argument.substr(0, equals);
    setting.value = argument.substr(equals + 1);
    setting.time = -1.0;
    // The last '@' splits off the time: "mix=50%@2.5s" gives the value "50%" and the time 2.5.
    const size_t at = setting.value.rfind('@');
    if (at != std::string::npos) {
        const std::string when = setting.value.substr(at + 1);
        if (!parseTime(when, setting.time)) {
            error = "'" + when + "' in '" + argument + "' is not a time (seconds, e.g. 2.5s or 250ms)";
            return false;
        }
        setting.value.erase(at);
    }
    if (setting.value.empty()) {
        error = "no value given for '" + setting.key + "'";
        return false;
    }
    return true;
}

}  // namespace vsthost
