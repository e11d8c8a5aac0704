// The binding's one descriptor, behind the exported lv2_descriptor (Lv2Export.cpp).
#pragma once

#include <cstdint>

#include <lv2/core/lv2.h>

namespace zyk {
namespace lv2 {

// The plug-in's descriptor for index 0, null for any other.
const LV2_Descriptor* descriptor(uint32_t index);

}  // namespace lv2
}  // namespace zyk
