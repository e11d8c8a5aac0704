/*
 * Turns typed text into a plain parameter value. plainFromText folds the text, tries the choice
 * labels or the switch words, and otherwise parses a number and hands whatever follows it to
 * unitScale. Both sides of a label or unit comparison go through foldedText, so case and outer
 * spaces do not decide a match.
 */
#include "framework/TextEntry.h"

#include <cctype>
#include <cmath>

#include "framework/CNumeric.h"

namespace zyk {

namespace {

bool isSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

}  // namespace

std::string foldedText(const char* text) {
    std::string out;
    if (text == nullptr) return out;
    // tolower is defined only for unsigned char values and EOF, hence the cast before the call.
    for (const char* p = text; *p != '\0'; ++p) out += static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
    size_t first = 0;
    while (first < out.size() && isSpace(out[first])) ++first;
    size_t last = out.size();
    while (last > first && isSpace(out[last - 1])) --last;
    return out.substr(first, last - first);
}

double unitScale(const std::string& unit, const std::string& word) {
    const std::string u = foldedText(unit.c_str()), w = foldedText(word.c_str());
    if (w.empty() || w == u) return 1.0;
    if (u == "hz" && w == "khz") return 1000.0;
    if (u == "ms" && w == "s") return 1000.0;
    if (u == "s" && w == "ms") return 0.001;
    return 0.0;
}

bool plainFromText(const ParamDesc& desc, const char* text, float& plain) {
    if (text == nullptr) return false;
    const std::string folded = foldedText(text);
    if (desc.kind == ParamKind::Choice) {
        for (size_t k = 0; k < desc.choices.size(); ++k) {
            if (foldedText(desc.choices[k].c_str()) == folded) {
                plain = static_cast<float>(k);
                return true;
            }
        }
        return false;
    }
    if (desc.kind == ParamKind::Switch && (folded == "on" || folded == "off")) {
        plain = folded == "on" ? desc.maxValue : desc.minValue;
        return true;
    }
    // A multiplier may be written with its sign in front, as it is shown: "x1.50".
    const char* start = folded.c_str();
    const std::string unit = foldedText(desc.unit.c_str());
    while (isSpace(*start)) ++start;
    bool unitInFront = false;
    if (unit == "x" && *start == 'x') {
        ++start;
        unitInFront = true;
    }
    double number = 0.0;
    const char* end = nullptr;
    // "nan" converts, but names no value of any parameter.
    if (!parseNumber(start, number, end) || std::isnan(number)) return false;
    const std::string word = foldedText(end);
    // With the sign in front nothing may follow the number: "x1.5x" is refused, while "1.5x"
    // passes.
    if (unitInFront && !word.empty()) return false;
    const double scale = unitScale(desc.unit, word);
    if (scale == 0.0) return false;
    // "6 kHz" on a Hz parameter gives 6 * 1000 = 6000. The range is not checked here, so the
    // result may lie outside minValue and maxValue.
    plain = static_cast<float>(number * scale);
    return true;
}

}  // namespace zyk
