// The shape of the algorithm switch's fades: 6 f^5 - 15 f^4 + 10 f^3, whose slope and curvature are
// both zero at either end. A fade shaped f * f * (3 - 2 f) still leaves a step in its curvature at the
// end of the fade-in, heard as a faint click on a loud low signal. Both ends are exact: 0 at 0, 1 at 1.
#pragma once

namespace veltrane {

inline float fadeShape(float f) { return f * f * f * (f * (f * 6.0f - 15.0f) + 10.0f); }

}  // namespace veltrane
