// One parameter's descriptor and the mappings between its normalized value (what the host sees, 0..1)
// and its plain value (in the parameter's own unit). All arithmetic is single precision.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zyk {

enum class ParamKind : int32_t { Continuous = 0, Integer = 1, Switch = 2, Choice = 3 };

struct ParamDesc {
    ParamKind kind = ParamKind::Continuous;
    std::string id;    // stable key in the saved state
    std::string name;  // shown to the user
    std::string unit;  // shown as the parameter's label
    float minValue = 0.0f;
    float maxValue = 1.0f;
    float defaultValue = 0.0f;
    float skew = 1.0f;
    bool logarithmic = false;
    uint32_t decimals = 2;
    bool automatable = true;
    std::vector<std::string> choices;

    // The normalized value runs logarithmically over the range (a logarithmic continuous parameter whose
    // range lies above zero).
    bool logScale() const;
    float normalize(float plain) const;
    float denormalize(float normalized) const;
    // Generic value text (used when the plug-in supplies none of its own).
    std::string formatValue(float plain) const;
};

ParamDesc makeChoiceParameter(std::string id, std::string name, std::vector<std::string> labels,
                              int32_t defaultIndex);

// Rounds halves away from zero in single precision.
float nearestInteger(float x);

}  // namespace zyk
