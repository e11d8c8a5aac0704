#include "framework/CNumeric.h"

#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <locale.h>

namespace zyk {

namespace {

// Created once, on first use, and kept for the life of the process: later calls allocate nothing.
locale_t cLocale() {
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return locale;
}

}  // namespace

int formatNumber(char* buffer, size_t size, const char* format, double value) {
    if (buffer == nullptr || size == 0) return 0;
    buffer[0] = '\0';
    const locale_t c = cLocale();
    // uselocale(0) would only query, so a missing locale object formats in the thread's locale.
    const locale_t previous = c != static_cast<locale_t>(0) ? uselocale(c) : static_cast<locale_t>(0);
    const int written = std::snprintf(buffer, size, format, value);
    if (previous != static_cast<locale_t>(0)) uselocale(previous);
    if (written < 0) buffer[0] = '\0';
    buffer[size - 1] = '\0';
    return written;
}

bool parseNumber(const char* text, double& value, const char*& end) {
    if (text == nullptr) return false;
    char* stop = nullptr;
    const locale_t c = cLocale();
    const double number = c != static_cast<locale_t>(0) ? strtod_l(text, &stop, c) : std::strtod(text, &stop);
    if (stop == text) return false;
    value = number;
    end = stop;
    return true;
}

bool parseNumber(const char* text, double& value) {
    const char* end = nullptr;
    return parseNumber(text, value, end);
}

}  // namespace zyk
