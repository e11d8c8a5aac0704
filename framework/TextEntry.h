// Typed text to a parameter's plain value, as a host's text entry sends it: a choice label in any case,
// "On" or "Off" for a switch, or a number with an optional unit. A unit means what it says: the
// parameter's own ("250 ms"), or a scaled form of it ("6 kHz" for Hz, "0.04 s" for ms, "350ms" for s);
// a plain number is in the parameter's own unit, and a unit that does not fit is refused.
#pragma once

#include <string>

#include "framework/ParamDesc.h"

namespace zyk {

// The factor a typed unit word gives a number for a parameter shown in `unit`: 1 for the unit itself
// (any case) or no word, 1000 for "kHz" of Hz and for "s" of ms, 0.001 for "ms" of s; 0 when the word
// does not fit the parameter.
double unitScale(const std::string& unit, const std::string& word);

// The plain value a text names for a parameter; false, and plain untouched, when it names none.
bool plainFromText(const ParamDesc& desc, const char* text, float& plain);

// The text with leading and trailing white space removed and letters in lower case.
std::string foldedText(const char* text);

}  // namespace zyk
