// Number text that does not depend on the process locale: a host may have set a locale whose decimal
// separator is a comma, but parameter texts and text entry always use a point.
#pragma once

#include <cstddef>

namespace zyk {

// snprintf of one double with a printf format ("%.2f s"), in the "C" locale. Always terminated.
int formatNumber(char* buffer, size_t size, const char* format, double value);
// strtod in the "C" locale: leading white space skipped, the longest number prefix taken, the rest
// ignored. False when no character was converted.
bool parseNumber(const char* text, double& value);
// The same, also telling where the number ended.
bool parseNumber(const char* text, double& value, const char*& end);

}  // namespace zyk
