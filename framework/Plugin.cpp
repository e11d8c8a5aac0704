#include "framework/Plugin.h"
// Placeholder: to be written.
namespace zyk {
Plugin::Plugin() {}
Plugin::~Plugin() {}
void Plugin::prepare(double, int32_t) {}
void Plugin::reset() {}
void Plugin::parameterChanged(int32_t, float) {}
void Plugin::saveExtraState(std::vector<uint8_t>&) {}
void Plugin::loadExtraState(const uint8_t*, size_t) {}
void Plugin::stateLoaded(size_t) {}
bool Plugin::parameterText(int32_t, std::string&, float) { return false; }
int32_t Plugin::addParameter(const ParamDesc&) { return 0; }
void Plugin::setParameterPlain(int32_t, float) {}
std::string Plugin::parameterDisplay(int32_t) { return {}; }
void Plugin::addProgram(std::string, std::vector<float>) {}
void Plugin::setProgram(int32_t) {}
void Plugin::mainsOn() {}
void Plugin::notifyHost(int32_t, float) {}
}  // namespace zyk
