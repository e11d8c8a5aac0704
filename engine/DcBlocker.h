// The input high-pass at Input HP's lowest setting, which blocks DC: a second-order Butterworth
// high-pass whose corner lies so close to 0 Hz that the transposed direct form of the other input
// filters cannot hold it in single precision (its poles sit within a few float steps of 1, and a DC
// input leaves states near the input's size whose rounding becomes a DC output of its own).
//
// It runs as the difference equation y = b0 (x - 2 x1 + x2) - a1 y1 - a2 y2, rewritten on differences:
// with m = 1 + a1 + a2 (small and positive, designed directly in double precision),
//     y - y1 = a2 (y1 - y2) - m y1 + b0 ((x - x1) - (x1 - x2)).
// A constant input makes the input difference exactly 0, so the output decays to exactly 0; every
// rounding is relative to a difference or to the output, never to the input's level; and the filter is
// stable for any rounding of a2 below 1 and of m above 0.
#pragma once

namespace veltrane {

// One step of the recurrence, for one filter (float) or for filters side by side as vector lanes.
template <typename T>
inline T dcBlockerStep(T x, T b0, T a2, T m, T& x1, T& dx1, T& y1, T& dy1) {
    const T dx = x - x1;
    const T curvature = dx - dx1;
    const T dy = (a2 * dy1 - m * y1) + b0 * curvature;
    const T y = y1 + dy;
    x1 = x;
    dx1 = dx;
    y1 = y;
    dy1 = dy;
    return y;
}

struct DcBlocker {
    float b0 = 1.0f, a2 = 0.0f, m = 0.0f;
    float x1 = 0.0f;   // the last input
    float dx1 = 0.0f;  // the last input less the one before
    float y1 = 0.0f;   // the last output
    float dy1 = 0.0f;  // the last output less the one before

    float step(float x) { return dcBlockerStep(x, b0, a2, m, x1, dx1, y1, dy1); }
    void clearState() { x1 = dx1 = y1 = dy1 = 0.0f; }
};

}  // namespace veltrane
