// The LV2 description of a plug-in (manifest.ttl, the plug-in's own file, its presets), written from
// the same parameter descriptors, programs and port layout the binding serves. Used by the bundle
// generator at build time only; the plug-in library does not contain it.
#pragma once

#include <cstdint>
#include <string>

#include "framework/Plugin.h"
#include "framework/lv2/Lv2Identity.h"

namespace zyk {
namespace lv2 {

struct BundleNames {
    std::string binary;       // the library's file name inside the bundle
    std::string pluginFile;   // e.g. "veltrane.ttl"
    std::string presetsFile;  // e.g. "presets.ttl"
    uint32_t minorVersion = 0;
    uint32_t microVersion = 0;
};

struct BundleText {
    std::string manifest;
    std::string plugin;
    std::string presets;
};

BundleText describeBundle(const Plugin& plugin, const Lv2Identity& identity, const BundleNames& names);

// The URI of a program's preset: the plug-in's URI, ":preset:" and the name in lower case with dashes.
std::string presetUri(const Lv2Identity& identity, const std::string& programName);
// The shortest decimal that reads back as exactly this float, always with a point or an exponent.
std::string floatLiteral(float value);

}  // namespace lv2
}  // namespace zyk
