#include "framework/CNumeric.h"

#include <cstdio>
#include <cstdlib>
// Placeholder: to be written locale-independent.
namespace zyk {
int formatNumber(char* buffer, size_t size, const char* format, double value) {
    return std::snprintf(buffer, size, format, value);
}
bool parseNumber(const char* text, double& value) {
    char* end = nullptr;
    value = std::strtod(text, &end);
    return end != text;
}
}  // namespace zyk
