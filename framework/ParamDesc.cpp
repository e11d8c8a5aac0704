/*
 * Maps a parameter between its plain and normalized values and prints plain values as text. Both
 * mappings branch on the kind first; a continuous parameter then follows a logarithmic, linear or
 * skewed curve, and normalize and denormalize must choose the same one to stay inverses. Inputs
 * are clamped on the way, so out-of-range values land on an end of the range.
 */
#include "framework/ParamDesc.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "framework/CNumeric.h"

namespace zyk {

namespace {

// Unlike std::clamp this also sends NaN to the lower bound, so a broken value can never travel on.
float clampTo(float x, float lo, float hi) {
    if (x > hi) return hi;
    // NaN fails both comparisons and so reaches the last return.
    if (x >= lo) return x;
    return lo;
}

// The nearest integer as an int, safe for values outside the int range.
int32_t toInt(float x) {
    const float r = nearestInteger(x);
    if (!(r == r)) return 0;
    // This is the largest float below 2^31. Casting a float outside the int range is undefined, so
    // such values saturate instead.
    if (r >= 2147483520.0f) return std::numeric_limits<int32_t>::max();
    if (r <= -2147483520.0f) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(r);
}

}  // namespace

float nearestInteger(float x) { return std::round(x); }

bool ParamDesc::logScale() const {
    // The logarithm of the ratio needs both bounds above zero; otherwise the mappings fall back to
    // skew or a straight line.
    return kind == ParamKind::Continuous && logarithmic && minValue > 0.0f && maxValue > 0.0f;
}

float ParamDesc::normalize(float x) const {
    switch (kind) {
    case ParamKind::Choice: {
        const size_t n = choices.size();
        if (n < 2) return 0.0f;
        // With 5 labels, index 3 gives 3 / 4 = 0.75, and denormalize returns 0.75 * 4 = 3. Fewer
        // than two labels would divide by zero or less.
        return clampTo(x / static_cast<float>(n - 1), 0.0f, 1.0f);
    }
    case ParamKind::Switch:
        return x >= 0.5f ? 1.0f : 0.0f;
    case ParamKind::Continuous:
    case ParamKind::Integer:
        break;
    }
    if (maxValue == minValue) return 0.0f;
    // Ordering the bounds here lets a descriptor run downwards, with minValue above maxValue.
    x = clampTo(x, std::fmin(minValue, maxValue), std::fmax(minValue, maxValue));
    // For a range of 20 to 20000, 200 gives log(10) / log(1000), about 0.333.
    if (logScale()) return clampTo(std::log(x / minValue) / std::log(maxValue / minValue), 0.0f, 1.0f);
    const float t = (x - minValue) / (maxValue - minValue);
    if (kind == ParamKind::Integer || skew == 1.0f) return clampTo(t, 0.0f, 1.0f);
    // With skew 0.5, t = 0.25 becomes 0.5; denormalize raises 0.5 to the power 2 and gets 0.25
    // back.
    return clampTo(std::pow(t, skew), 0.0f, 1.0f);
}

float ParamDesc::denormalize(float v) const {
    v = clampTo(v, 0.0f, 1.0f);
    switch (kind) {
    case ParamKind::Integer:
        // For a range of 1 to 16, 0.5 gives 8.5, which rounds away from zero to 9. Skew is ignored
        // in both directions.
        return nearestInteger(std::fma(v, maxValue - minValue, minValue));
    case ParamKind::Choice: {
        const size_t n = choices.size();
        if (n < 2) return 0.0f;
        const float last = static_cast<float>(n - 1);
        return clampTo(nearestInteger(v * last), 0.0f, last);
    }
    case ParamKind::Switch:
        return v >= 0.5f ? 1.0f : 0.0f;
    case ParamKind::Continuous:
        break;
    }
    if (logScale()) return minValue * std::pow(maxValue / minValue, v);
    if (skew == 1.0f) return minValue + v * (maxValue - minValue);
    return minValue + (maxValue - minValue) * std::pow(v, 1.0f / skew);
}

std::string ParamDesc::formatValue(float x) const {
    char text[64];
    text[0] = '\0';
    switch (kind) {
    case ParamKind::Integer:
        std::snprintf(text, sizeof text, "%d", static_cast<int>(toInt(x)));
        break;
    case ParamKind::Choice: {
        if (choices.empty()) return {};
        const int32_t last = static_cast<int32_t>(choices.size() - 1);
        int32_t k = toInt(x);
        k = k < 0 ? 0 : (k > last ? last : k);
        return choices[static_cast<size_t>(k)];
    }
    case ParamKind::Switch:
        return x >= 0.5f ? "On" : "Off";
    case ParamKind::Continuous: {
        // More digits than the buffer holds would only be cut off.
        const unsigned digits = decimals > 60u ? 60u : static_cast<unsigned>(decimals);
        char format[16];
        // Builds the format at run time: 2 digits give "%.2f".
        std::snprintf(format, sizeof format, "%%.%uf", digits);
        formatNumber(text, sizeof text, format, static_cast<double>(x));
        // A value that rounds to zero shows without a sign: "-0.0" reads as a different value.
        if (text[0] == '-' && text[1] != '\0' && std::strspn(text + 1, "0.") == std::strlen(text + 1))
            std::memmove(text, text + 1, std::strlen(text));
        break;
    }
    }
    return text;
}

ParamDesc makeChoiceParameter(std::string id, std::string name, std::vector<std::string> labels,
                              int32_t defaultIndex) {
    ParamDesc d;
    d.kind = ParamKind::Choice;
    d.id = std::move(id);
    d.name = std::move(name);
    d.minValue = 0.0f;
    // The empty case is tested first because size() - 1 would wrap around. The labels are moved
    // out only after their size has been read.
    d.maxValue = labels.empty() ? 0.0f : static_cast<float>(labels.size() - 1);
    d.defaultValue = static_cast<float>(defaultIndex);
    d.choices = std::move(labels);
    return d;
}

}  // namespace zyk
