#include "framework/Plugin.h"
// Placeholder: to be written.
namespace zyk {
const std::vector<uint8_t>& Plugin::saveState() { return chunkBuffer; }
bool Plugin::loadState(const void*, size_t) { return false; }
}  // namespace zyk
