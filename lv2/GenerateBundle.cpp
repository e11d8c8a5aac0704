// Writes the LV2 description of the bundle (manifest.ttl, veltrane.ttl, presets.ttl) from the plug-in's
// own parameters and programs. Runs on the build machine at build time, also for cross builds.
// Usage: veltrane_lv2_ttl <bundle-dir> <binary-file-name> <minor-version> <micro-version>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "framework/Plugin.h"
#include "framework/lv2/Lv2Description.h"
#include "framework/lv2/Lv2Identity.h"

namespace {

bool writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) std::fprintf(stderr, "veltrane_lv2_ttl: cannot write %s\n", path.c_str());
    return static_cast<bool>(out);
}

bool parseVersion(const char* text, uint32_t& value) {
    char* end = nullptr;
    const unsigned long v = std::strtoul(text, &end, 10);
    if (end == text || *end != '\0' || v > 0xFFFFFFFFul) return false;
    value = static_cast<uint32_t>(v);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    zyk::lv2::BundleNames names;
    if (argc != 5 || !parseVersion(argv[3], names.minorVersion) || !parseVersion(argv[4], names.microVersion)) {
        std::fprintf(stderr, "usage: veltrane_lv2_ttl <bundle-dir> <binary-file-name> <minor> <micro>\n");
        return 2;
    }
    const std::string dir = argv[1];
    names.binary = argv[2];
    names.pluginFile = "veltrane.ttl";
    names.presetsFile = "presets.ttl";

    const std::unique_ptr<zyk::Plugin> plugin(zyk::createPlugin());
    const zyk::lv2::BundleText text = zyk::lv2::describeBundle(*plugin, zyk::lv2::lv2Identity(), names);
    const bool ok = writeFile(dir + "/manifest.ttl", text.manifest) &&
                    writeFile(dir + "/" + names.pluginFile, text.plugin) &&
                    writeFile(dir + "/" + names.presetsFile, text.presets);
    return ok ? 0 : 1;
}
