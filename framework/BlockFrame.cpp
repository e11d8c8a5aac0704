#include "framework/Plugin.h"
// Placeholder: to be written.
namespace zyk {
void Plugin::runBlock(float**, float**, int32_t) {}
}  // namespace zyk
