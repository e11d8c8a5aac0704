// Bounded copies of text into buffers owned by the host.
#pragma once

#include <cstddef>

namespace zyk {

// Copies at most limit characters of source and always terminates, so the destination receives at most
// limit + 1 bytes. A null source leaves an empty text.
inline void copyText(char* destination, const char* source, size_t limit) {
    size_t n = 0;
    if (source != nullptr)
        while (n < limit && source[n] != '\0') {
            destination[n] = source[n];
            ++n;
        }
    destination[n] = '\0';
}

}  // namespace zyk
