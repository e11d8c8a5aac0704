// The reverb's value texts. They mark the points where the engine switches a stage off or to its limit
// ("0 ms", "Off", full wet mix from 99 %), and they read the algorithm, quality and power from the
// normalized cell the same way the engine does, so the text always names what is heard. Every text shown
// reads back as the value it shows: the words below, the rest through the framework's text entry.
#include <cmath>
#include <cstddef>

#include "engine/AlgorithmTable.h"
#include "framework/CNumeric.h"
#include "framework/TextEntry.h"
#include "reverb/Veltrane.h"

namespace veltrane {
namespace {

constexpr size_t kTextSize = 48;
// Hz to kHz is a single-precision product; the thresholds below are single-precision too, so that a
// value stored as 0.55f still reads "0 ms".
constexpr float kMilli = 0.001f;

// Prints one number with a printf format; the text is always terminated and never depends on the
// process locale.
std::string format(const char* pattern, double value) {
    char buffer[kTextSize] = {};
    zyk::formatNumber(buffer, sizeof buffer, pattern, value);
    buffer[kTextSize - 1] = '\0';
    return buffer;
}

std::string percent(float x) { return format("%.0f %%", x); }

std::string frequency(float x) {
    if (x < 1000.0f) return format("%.0f Hz", x);
    return format("%.1f kHz", x * kMilli);
}

std::string level(float x) {
    if (x <= -23.95f) return "Off";
    return format("%+.1f dB", x);
}

}  // namespace

bool Veltrane::parameterText(int32_t index, std::string& text, float x) {
    if (index < 0 || index >= kParamCount || index >= numParams()) return false;
    switch (index) {
        case kSize:
        case kDamping:
        case kDiffusion:
        case kBuildUp:
        case kErSize:
        case kSpread:
        case kWidth:
        case kModDepth: text = percent(x); break;
        case kOutput: text = format("%+.1f dB", x); break;
        case kAlgorithm: text = algorithmTable[algorithmIndex(value(kAlgorithm))]->name; break;
        case kDecay: text = x < 10.0f ? format("%.2f s", x) : format("%.1f s", x); break;
        case kPreDelay:
            if (x <= 0.55f) text = "0 ms";
            else if (x < 10.0f) text = format("%.1f ms", x);
            else text = format("%.0f ms", x);
            break;
        case kBalance:
            if (std::fabs(x) < 0.5f) text = "Even";
            else if (x < 0.0f) text = format("Early %.0f", std::fabs(x));
            else text = format("Late %.0f", x);
            break;
        // From 99 % on the engine runs fully wet, so the text says so.
        case kMix: text = percent(x >= 99.0f ? 100.0f : x); break;
        case kLowMult:
        case kHighMult: text = format("x%.2f", x); break;
        case kLowX:
        case kHighX: text = frequency(x); break;
        case kInputHp: text = x <= 10.5f ? std::string("Off") : format("%.0f Hz", x); break;
        case kInputLp: text = x >= 19900.0f ? std::string("Off") : format("%.1f kHz", x * kMilli); break;
        case kErLevel:
        case kLateLevel: text = level(x); break;
        case kModRate: text = format("%.2f Hz", x); break;
        case kQuality: text = switchIsOn(value(kQuality)) ? "HD" : "Eco"; break;
        case kMeterInL:
        case kMeterInR:
        case kMeterOutL:
        case kMeterOutR: text = x <= -59.95f ? std::string("-INF") : format("%.1f", x); break;
        case kPower: text = switchIsOn(value(kPower)) ? "On" : "Off"; break;
        default: return false;
    }
    return true;
}

bool Veltrane::parameterFromText(int32_t index, const std::string& folded, float& plain) {
    if (index < 0 || index >= kParamCount || index >= numParams()) return false;
    const zyk::ParamDesc& desc = params[static_cast<size_t>(index)];
    switch (index) {
        case kInputHp:
        case kErLevel:
        case kLateLevel:
            if (folded != "off") return false;
            plain = desc.minValue;
            return true;
        case kInputLp:
            if (folded != "off") return false;
            plain = desc.maxValue;
            return true;
        case kBalance: {
            if (folded == "even") {
                plain = 0.0f;
                return true;
            }
            // "Early 40" leans towards the early reflections, "Late 40" towards the tail.
            const bool early = folded.compare(0, 5, "early") == 0, late = folded.compare(0, 4, "late") == 0;
            if (!early && !late) return false;
            double amount = 0.0;
            const char* end = nullptr;
            const char* number = folded.c_str() + (early ? 5 : 4);
            if (!zyk::parseNumber(number, amount, end) || !(amount >= 0.0)) return false;
            const std::string rest = zyk::foldedText(end);
            if (!rest.empty() && rest != "%") return false;
            plain = static_cast<float>(early ? -amount : amount);
            return true;
        }
        default:
            return false;
    }
}

}  // namespace veltrane
