// Mappings between normalized and plain values, and the generic value text.
#include <gtest/gtest.h>

#include <cmath>

#include "framework/ParamDesc.h"

namespace {

// Builds parameter descriptions of each kind and checks how they map between normalized and plain
// values and how they turn plain values into text. The small functions up front return ready
// descriptions, and the two table tests run them row by row, naming the row or its value when one
// fails. The remaining tests cover round trips, the rounding of integer values and the fields of a
// choice.
zyk::ParamDesc continuous(float lo, float hi, bool logarithmic = false, float skew = 1.0f, uint32_t decimals = 2) {
    zyk::ParamDesc d;
    d.minValue = lo;
    d.maxValue = hi;
    d.logarithmic = logarithmic;
    d.skew = skew;
    d.decimals = decimals;
    return d;
}

// The two decimals inherited from the continuous description have no effect on this kind: 2.5 is
// shown as "3".
zyk::ParamDesc integer(float lo, float hi) {
    zyk::ParamDesc d = continuous(lo, hi);
    d.kind = zyk::ParamKind::Integer;
    return d;
}

zyk::ParamDesc switchParam() {
    zyk::ParamDesc d;
    d.kind = zyk::ParamKind::Switch;
    return d;
}

// Five labels give the plain range 0 to 4, so neighbouring choices lie 0.25 apart in normalized
// terms. The last argument is the default index.
zyk::ParamDesc fiveChoices() { return zyk::makeChoiceParameter("c", "C", {"a", "b", "c", "d", "e"}, 1); }

struct MappingCase {
    const char* what;
    zyk::ParamDesc desc;
    bool toNormalized;  // normalize when true, denormalize otherwise
    float input;
    float expected;
    // Zero demands an exact match.
    float tolerance;
};

TEST(ParamDesc, MappingsGiveTheDocumentedValues) {
    // Logarithmic ranges interpolate the ratio: 0.5 between 0.2 and 20 gives 0.2 * sqrt(100) = 2.
    // Skew is a power when normalizing, so 0.5 with skew 2 becomes 0.25, and the inverse root when
    // denormalizing. Stepped kinds round halves away from zero: 0.875 * 4 = 3.5 becomes 4, and -10
    // + 0.75 * 10 = -2.5 becomes -3.
    const MappingCase cases[] = {
        {"log decay normalize", continuous(0.2f, 20.0f, true), true, 2.6f, 0.55697f, 1e-5f},
        {"log decay denormalize", continuous(0.2f, 20.0f, true), false, 0.5f, 2.0f, 1e-5f},
        {"log crossover denormalize", continuous(80.0f, 800.0f, true), false, 0.5f, 252.98f, 0.01f},
        {"linear centre", continuous(-100.0f, 100.0f), false, 0.5f, 0.0f, 0.0f},
        {"linear above range", continuous(-100.0f, 100.0f), true, 150.0f, 1.0f, 0.0f},
        {"linear below range", continuous(-100.0f, 100.0f), true, -150.0f, 0.0f, 0.0f},
        {"choice 0.6 -> 2", fiveChoices(), false, 0.6f, 2.0f, 0.0f},
        {"choice 0.875 -> 4", fiveChoices(), false, 0.875f, 4.0f, 0.0f},
        {"choice 3 -> 0.75", fiveChoices(), true, 3.0f, 0.75f, 0.0f},
        {"one label normalize", zyk::makeChoiceParameter("c", "C", {"x"}, 0), true, 3.0f, 0.0f, 0.0f},
        {"one label denormalize", zyk::makeChoiceParameter("c", "C", {"x"}, 0), false, 0.9f, 0.0f, 0.0f},
        {"switch normalize 0.4", switchParam(), true, 0.4f, 0.0f, 0.0f},
        {"switch denormalize 0.5", switchParam(), false, 0.5f, 1.0f, 0.0f},
        {"integer half away from zero", integer(0.0f, 10.0f), false, 0.25f, 3.0f, 0.0f},
        {"integer negative half", integer(-10.0f, 0.0f), false, 0.75f, -3.0f, 0.0f},
        {"empty range normalize", continuous(3.0f, 3.0f), true, 7.0f, 0.0f, 0.0f},
        {"empty range denormalize", continuous(3.0f, 3.0f), false, 0.7f, 3.0f, 0.0f},
        {"skew 2 normalize", continuous(0.0f, 1.0f, false, 2.0f), true, 0.5f, 0.25f, 1e-7f},
        {"skew 2 denormalize", continuous(0.0f, 1.0f, false, 2.0f), false, 0.25f, 0.5f, 1e-7f},
        {"log with non-positive bound is linear", continuous(0.0f, 10.0f, true), false, 0.5f, 5.0f, 0.0f},
        {"denormalize clamps input", continuous(0.0f, 10.0f), false, 1.5f, 10.0f, 0.0f},
        {"NaN normalizes to the lower end", continuous(0.0f, 10.0f), true, std::nanf(""), 0.0f, 0.0f},
        {"NaN denormalizes to the lower end", continuous(2.0f, 10.0f), false, std::nanf(""), 2.0f, 0.0f},
    };
    for (const MappingCase& c : cases) {
        const float got = c.toNormalized ? c.desc.normalize(c.input) : c.desc.denormalize(c.input);
        // A NaN result fails this comparison, so the NaN rows also show that none passes through
        // the mapping.
        EXPECT_NEAR(got, c.expected, c.tolerance) << c.what;
    }
}

TEST(ParamDesc, ContinuousRoundTripAndStepSnapping) {
    const zyk::ParamDesc log = continuous(0.2f, 20.0f, true);
    // The step of 1/16 is exact in binary, so the loop reaches 1.0 itself and tests both ends of
    // the range.
    for (float v = 0.0f; v <= 1.0f; v += 0.0625f) EXPECT_NEAR(log.normalize(log.denormalize(v)), v, 2e-6f) << v;
    // A stepped kind maps its snapped plain value back to the step position.
    const zyk::ParamDesc choice = fiveChoices();
    // 0.3 * 4 = 1.2 snaps to choice 1, and 1 / 4 is 0.25.
    EXPECT_EQ(choice.normalize(choice.denormalize(0.3f)), 0.25f);
}

TEST(ParamDesc, IntegerDenormalizeRoundsTheFusedResult) {
    // Find a normalized value where rounding the product first moves the sum onto a different integer;
    // the mapping must follow the single rounding of the fused form.
    const float lo = -7.0f, hi = 13.0f;
    const zyk::ParamDesc d = integer(lo, hi);
    int found = 0;
    // Walks through neighbouring floats, because the two forms differ only where v * 20 - 7 falls
    // extremely close to a half. There a product rounded on its own can tip the sum to the other
    // side.
    for (float v = 0.01f; v < 1.0f && found < 3; v = std::nextafter(v, 2.0f)) {
        const float fused = std::round(std::fma(v, hi - lo, lo));
        const float product = v * (hi - lo);
        const float separate = std::round(product + lo);
        if (fused != separate) {
            EXPECT_EQ(d.denormalize(v), fused) << v;
            ++found;
        }
    }
    // Without this the test would also pass if the search found no such value and so checked
    // nothing.
    EXPECT_EQ(found, 3);
}

TEST(ParamDesc, ChoiceDescriptorFields) {
    const zyk::ParamDesc d = fiveChoices();
    EXPECT_EQ(d.kind, zyk::ParamKind::Choice);
    EXPECT_EQ(d.maxValue, 4.0f);
    EXPECT_EQ(d.defaultValue, 1.0f);
    EXPECT_TRUE(d.unit.empty());
    EXPECT_TRUE(d.automatable);
    // An empty label list must give the maximum 0, not the -1 that count minus one would yield.
    EXPECT_EQ(zyk::makeChoiceParameter("e", "E", {}, 0).maxValue, 0.0f);
}

// A negative value that rounds to zero loses its sign: -0.04 with one decimal is "0.0", while
// -0.06 is "-0.1". Choices round to the nearest label and clamp at both ends, so 3.4 gives "d" and
// 9 gives "e". An empty list gives empty text, and a switch turns on from 0.5.
TEST(ParamDesc, GenericText) {
    struct Case {
        zyk::ParamDesc desc;
        float plain;
        const char* text;
    } const cases[] = {
        {continuous(-1.0f, 1.0f, false, 1.0f, 1), -0.04f, "0.0"},
        {continuous(-1.0f, 1.0f, false, 1.0f, 1), -0.06f, "-0.1"},
        {continuous(-1.0f, 1.0f, false, 1.0f, 0), -0.4f, "0"},
        {continuous(0.0f, 100.0f), 12.345f, "12.35"},
        {integer(-10.0f, 10.0f), -2.5f, "-3"},
        {integer(0.0f, 10.0f), 2.5f, "3"},
        {fiveChoices(), 3.4f, "d"},
        {fiveChoices(), 9.0f, "e"},
        {fiveChoices(), -1.0f, "a"},
        {zyk::makeChoiceParameter("e", "E", {}, 0), 0.0f, ""},
        {switchParam(), 0.5f, "On"},
        {switchParam(), 0.49f, "Off"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.desc.formatValue(c.plain), c.text) << c.plain;
}

}  // namespace
