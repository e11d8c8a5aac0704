// Glides towards a target, stepped once per sample, that land exactly on the target.
#pragma once

#include <cmath>

namespace veltrane {

// Two one-pole stages in a row, each stepped with the same rule: `approach` follows the target and
// `current` follows `approach`. A single stage starts off at full slope, a corner that a gain applied to
// a loud signal turns into a click; the second stage starts every glide with zero slope. At rest all
// three values are equal and a step does nothing.
struct Smoother {
    float coef = 1.0f;  // per stage
    float current = 0.0f;
    float target = 0.0f;
    float approach = 0.0f;

    Smoother() = default;
    // A smoother at rest at `now` (unless `goal` differs), heading for `goal`.
    Smoother(float c, float now, float goal) : coef(c), current(now), target(goal), approach(now) {}

    void step() {
        if (current == target && approach == target) return;
        approach = stage(approach, target, coef);
        current = stage(current, approach, coef);
    }
    void snap() { current = approach = target; }
    bool settled() const { return current == target && approach == target; }

    // One step of one stage: a fused step towards the goal, landing on it when a step makes no
    // progress or comes within a millionth of it.
    static float stage(float value, float goal, float coef) {
        if (value == goal) return value;
        const float n = std::fma(goal - value, coef, value);
        if (n == value) return goal;
        const float magnitude = std::fabs(goal);
        const float tol = magnitude > 1.0f ? magnitude * 1e-6f : 1e-6f;
        return std::fabs(goal - n) <= tol ? goal : n;
    }
};

// The pre-delay in samples: the same two stages with their state in double precision. In single
// precision a delay of thousands of samples stops moving a few samples short of its target, where one
// step falls below half a unit in the last place, and then jumps the rest of the way. In double the
// glide comes within a millionth of a sample before it lands. `current` is the single-precision value
// the kernel reads. A moving delay bends the pitch of what it carries by its speed; a jump across most
// of the range would sweep a low tone up six-fold, well into the treble, so the delay never moves by
// more than kMaxSpeed samples per sample (a jump from 500 ms to nothing then takes about 170 ms).
struct DelayGlide {
    static constexpr double kMaxSpeed = 3.0;

    double coef = 1.0;
    float current = 0.0f;
    float target = 0.0f;
    double exact = 0.0;
    double approach = 0.0;

    DelayGlide() = default;
    DelayGlide(double c, float now, float goal) : coef(c), current(now), target(goal), exact(now), approach(now) {}

    void step() {
        if (current == target && exact == target && approach == target) return;
        approach = stage(approach, target, coef);
        const double moved = stage(exact, approach, coef);
        exact = moved > exact + kMaxSpeed ? exact + kMaxSpeed : moved < exact - kMaxSpeed ? exact - kMaxSpeed : moved;
        current = static_cast<float>(exact);
    }
    void snap() {
        current = target;
        exact = approach = target;
    }
    bool settled() const { return current == target && exact == target && approach == target; }

    static double stage(double value, double goal, double coef) {
        const double n = value + (goal - value) * coef;
        return std::fabs(goal - n) <= 1e-6 ? goal : n;
    }
};

// 1 - exp(-1 / (rate * seconds)): the per-sample coefficient of a one-pole with that time constant.
inline float smoothingCoefficient(double sampleRate, double seconds) {
    return static_cast<float>(1.0 - std::exp(-1.0 / (sampleRate * seconds)));
}

}  // namespace veltrane
