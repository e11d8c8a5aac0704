#include "framework/ParamDesc.h"
// Placeholder: to be written.
namespace zyk {
float ParamDesc::normalize(float) const { return 0.0f; }
float ParamDesc::denormalize(float) const { return 0.0f; }
std::string ParamDesc::formatValue(float) const { return {}; }
ParamDesc makeChoiceParameter(std::string, std::string, std::vector<std::string>, int32_t) { return {}; }
float nearestInteger(float x) { return x; }
}  // namespace zyk
