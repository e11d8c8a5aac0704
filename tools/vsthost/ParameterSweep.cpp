/*
 * Turns a sweep request from the command line into a table of normalized parameter values, one per
 * audio block, covering a single triangle period. The request text is first split into a key and
 * two end texts; make then resolves the key to an index, converts each end by trying it on the
 * live plug-in, and fills the table. The helpers share that plug-in: they move the parameter, read
 * its display and restore the saved value.
 */
#include "tools/vsthost/ParameterSweep.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>

#include "tools/vsthost/HostedPlugin.h"

namespace vsthost {

namespace {

std::string nameKey(const std::string& text) {
    std::string key;
    for (char c : text) {
        if (std::isalnum(static_cast<unsigned char>(c)))
            key += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return key;
}

// strtod skips leading spaces and stops at the unit, so "2.50 s" gives 2.5, while "-inf dB" parses
// as infinity and is rejected.
bool leadingNumber(const std::string& text, double& out) {
    char* end = nullptr;
    out = std::strtod(text.c_str(), &end);
    return end != text.c_str() && std::isfinite(out);
}

// The normalized value for a text: through the plug-in's text entry, or else a number looked up on the
// display, which must be monotonic over the range. The parameter is put back afterwards.
bool normalizedFor(HostedPlugin& plugin, int32_t index, const std::string& text, float& value, std::string& error) {
    const float saved = plugin.getParameter(index);
    bool found = false;
    // An accepted text moves the parameter itself, so the normalized value is read back from it.
    if (plugin.setParamText(index, text)) {
        value = plugin.getParameter(index);
        found = true;
    } else {
        double target = 0.0, atLow = 0.0, atHigh = 0.0;
        const auto shown = [&](float v, double& number) {
            plugin.setParameter(index, v);
            return leadingNumber(plugin.paramDisplay(index), number);
        };
        char* end = nullptr;
        target = std::strtod(text.c_str(), &end);
        // The typed text must be a number to its last character, though the display may carry a
        // unit. Both ends are probed before the range check, which needs their numbers.
        if (end != text.c_str() && *end == '\0' && shown(0.0f, atLow) && shown(1.0f, atHigh) &&
            target >= std::min(atLow, atHigh) && target <= std::max(atLow, atHigh)) {
            const bool rising = atHigh >= atLow;
            float lo = 0.0f, hi = 1.0f;
            // Each step halves the interval, so the width limit is met after 24 steps (2^-24 is
            // about 6e-8).
            for (int step = 0; step < 40 && hi - lo > 1e-7f; ++step) {
                const float mid = 0.5f * (lo + hi);
                double number = 0.0;
                if (!shown(mid, number)) break;
                // On a falling display a number below the target means mid is too high, so hi
                // moves instead of lo.
                if ((number < target) == rising) lo = mid;
                else hi = mid;
            }
            value = 0.5f * (lo + hi);
            found = true;
        }
    }
    plugin.setParameter(index, saved);
    if (!found) {
        error = "cannot read '" + text + "' as a value of " + plugin.paramName(index) +
                " (neither its text entry nor a number within its displayed range)";
    }
    return found;
}

std::string displayAt(HostedPlugin& plugin, int32_t index, float value) {
    const float saved = plugin.getParameter(index);
    plugin.setParameter(index, value);
    std::string text = plugin.paramDisplay(index);
    const std::string label = plugin.paramLabel(index);
    plugin.setParameter(index, saved);
    // For an all-blank display the first erase empties the text, and npos + 1 wraps to 0 in the
    // second.
    text.erase(0, text.find_first_not_of(' '));
    text.erase(text.find_last_not_of(' ') + 1);
    if (!label.empty() && text.find(label) == std::string::npos) text += " " + label;
    return text;
}

}  // namespace

bool parseSweepRequest(const std::string& argument, SweepRequest& request) {
    request = SweepRequest{};
    const size_t eq = argument.find('=');
    request.key = argument.substr(0, eq);
    if (request.key.empty()) return false;
    if (eq == std::string::npos) return true;
    const std::string range = argument.substr(eq + 1);
    const size_t colon = range.find(':');
    if (colon == std::string::npos) return false;
    request.low = range.substr(0, colon);
    request.high = range.substr(colon + 1);
    return !request.low.empty() && !request.high.empty();
}

int32_t findParameterByName(HostedPlugin& plugin, const std::string& key) {
    for (int32_t i = 0; i < plugin.numParams(); ++i)
        if (std::to_string(i) == key) return i;
    // An index match wins over a name. A key without letters or digits matches nothing, and among
    // equal names the first is taken.
    for (int32_t i = 0; i < plugin.numParams(); ++i)
        if (!nameKey(key).empty() && nameKey(plugin.paramName(i)) == nameKey(key)) return i;
    return -1;
}

bool ParameterSweep::make(HostedPlugin& plugin, const SweepRequest& request, double rate, int32_t block,
                          ParameterSweep& sweep, std::string& error) {
    const int32_t index = findParameterByName(plugin, request.key);
    if (index < 0) {
        error = "no parameter '" + request.key + "'; the parameters are";
        for (int32_t i = 0; i < plugin.numParams(); ++i) error += (i ? ", " : " ") + plugin.paramName(i);
        return false;
    }
    float low = 0.0f, high = 1.0f;
    if (!request.low.empty() &&
        (!normalizedFor(plugin, index, request.low, low, error) || !normalizedFor(plugin, index, request.high, high, error)))
        return false;

    const double blocks = std::round(kSweepPeriodSeconds * rate / std::max<int32_t>(block, 1));
    // Two blocks are the minimum that visits both ends; an empty table would make valueAt divide
    // by zero.
    const size_t period = static_cast<size_t>(std::max(2.0, blocks));
    // The sweep is written only from here on, so a failed request leaves it untouched.
    sweep.index_ = index;
    sweep.values_.resize(period);
    for (size_t k = 0; k < period; ++k) {
        const double phase = static_cast<double>(k) / static_cast<double>(period);
        // A period of 4 gives 0, 0.5, 1, 0.5, and the wrap to the first entry supplies the next 0.
        // If low exceeds high, the sweep falls first.
        const double triangle = phase < 0.5 ? 2.0 * phase : 2.0 - 2.0 * phase;
        sweep.values_[k] = static_cast<float>(low + (static_cast<double>(high) - low) * triangle);
    }
    sweep.description_ = plugin.paramName(index) + " " + displayAt(plugin, index, low) + " to " +
                         displayAt(plugin, index, high);
    return true;
}

}  // namespace vsthost
