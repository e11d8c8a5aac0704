// The bench's automation, in process: the sweep resolves a parameter by any spelling of its name, moves it
// through the plug-in's setParameter to a new value before every block, as a triangle over the range
// with a period of 8 s, and gives the same values on every run. Dragonfly Hall (no text entry) is swept
// by numbers found on its display when Debian's build is installed.
#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "tools/vsthost/HostedPlugin.h"
#include "tools/vsthost/ParameterSweep.h"

namespace {

using vsthost::HostedPlugin;
using vsthost::ParameterSweep;
using vsthost::SweepRequest;

// A sweep is built in two stages here: parseSweepRequest splits the argument into key, low and
// high texts without knowing any plug-in, then ParameterSweep::make resolves those texts against a
// loaded plug-in, a sample rate and a block size. The finished sweep is a table of normalised
// values indexed by block number, which the tests read through valueAt and feed to setParameter
// themselves. The helpers report failures without stopping the test, so callers assert on the
// loaded pointer before using it.
std::unique_ptr<HostedPlugin> load(const char* path) {
    std::string error;
    auto plugin = HostedPlugin::open(path, error);
    EXPECT_TRUE(plugin) << error;
    return plugin;
}

// Uses EXPECT because the ASSERT macros need a function returning void. After a failure the test
// goes on with whatever the sweep then holds. Rate and block size are fixed at 48 kHz and 256,
// which the block numbers in the tests depend on.
ParameterSweep sweepOf(HostedPlugin& plugin, const std::string& argument) {
    SweepRequest request;
    EXPECT_TRUE(vsthost::parseSweepRequest(argument, request)) << argument;
    ParameterSweep sweep;
    std::string error;
    EXPECT_TRUE(ParameterSweep::make(plugin, request, 48000.0, 256, sweep, error)) << argument << ": " << error;
    return sweep;
}

// Leaves the parameter at the given value, so anything that compares against the earlier value
// must run before this.
std::string displayAt(HostedPlugin& plugin, int32_t index, float value) {
    plugin.setParameter(index, value);
    return plugin.paramDisplay(index);
}

TEST(ParameterSweep, ParsesIdsAndRangesAndRefusesHalfRanges) {
    const struct {
        const char* argument;
        bool valid;
        const char *key, *low, *high;
    } cases[] = {
        {"decay", true, "decay", "", ""},
        {"Pre-Delay=10:200", true, "Pre-Delay", "10", "200"},
        {"2=-6:+3", true, "2", "-6", "+3"},
        {"", false, "", "", ""},
        {"=1:5", false, "", "", ""},
        {"decay=", false, "", "", ""},
        {"decay=1", false, "", "", ""},
        {"decay=:5", false, "", "", ""},
        {"decay=1:", false, "", "", ""},
    };
    for (const auto& c : cases) {
        SweepRequest request;
        ASSERT_EQ(vsthost::parseSweepRequest(c.argument, request), c.valid) << c.argument;
        // A refused argument has no defined key or range to compare, so only the return value
        // counts.
        if (!c.valid) continue;
        EXPECT_EQ(request.key, c.key);
        EXPECT_EQ(request.low, c.low);
        EXPECT_EQ(request.high, c.high);
    }
}

TEST(ParameterSweep, ANewValueEveryBlockInATriangleOfEightSeconds) {
    auto plugin = load(VELTRANE_SO_PATH);
    ASSERT_TRUE(plugin);
    const ParameterSweep sweep = sweepOf(*plugin, "DECAY");
    ASSERT_EQ(sweep.index(), 2);
    ASSERT_EQ(sweep.periodBlocks(), 1500u);  // 8 s of blocks of 256 at 48 kHz
    EXPECT_EQ(sweep.valueAt(0), 0.0f);
    // The peak sits at half the period, block 750, and block 1500 starts the next triangle at 0
    // again.
    EXPECT_EQ(sweep.valueAt(750), 1.0f);
    EXPECT_EQ(sweep.valueAt(1500), 0.0f);
    for (int64_t n = 1; n < 1500; ++n) {
        // The comparisons are strict, so two neighbouring blocks may never share a value, not even
        // around the peak: 751 must already be below 750.
        if (n <= 750) EXPECT_GT(sweep.valueAt(n), sweep.valueAt(n - 1)) << n;
        else EXPECT_LT(sweep.valueAt(n), sweep.valueAt(n - 1)) << n;
        // Block 1 pairs with 1499, 2 with 1498, and so on; exact equality means both halves must
        // give identical floats.
        EXPECT_EQ(sweep.valueAt(n), sweep.valueAt(1500 - n)) << n;  // down the way it went up
    }
    // The index "2" and the name "DECAY" must lead to the same parameter and the same table.
    EXPECT_EQ(sweepOf(*plugin, "2").values(), sweep.values());  // the same values on every run

    // Through the plug-in, block by block: each block starts at the sweep's new value.
    plugin->setup(48000.0, 256);
    std::vector<std::vector<float>> in(2, std::vector<float>(256, 0.01f)), out(2, std::vector<float>(256));
    // Lies outside the 0 to 1 range, so the first block's value cannot match it by accident.
    float previous = -1.0f;
    // Forty blocks stay well inside the rising half, where each value differs from the one before.
    for (int64_t n = 0; n < 40; ++n) {
        plugin->setParameter(sweep.index(), sweep.valueAt(n));
        plugin->process(in, out, 256);
        const float now = plugin->getParameter(sweep.index());
        EXPECT_EQ(now, sweep.valueAt(n)) << n;
        EXPECT_NE(now, previous) << n;
        previous = now;
    }
}

TEST(ParameterSweep, RangeAsThePluginsTextAndItsEndsInTheDescription) {
    auto plugin = load(VELTRANE_SO_PATH);
    ASSERT_TRUE(plugin);
    // Read before the sweep is made, because the displayAt calls further down move the parameter.
    const float decayBefore = plugin->getParameter(2);
    const ParameterSweep sweep = sweepOf(*plugin, "decay=1:5");
    EXPECT_EQ(plugin->getParameter(2), decayBefore);  // resolving leaves the parameter as it was
    EXPECT_EQ(sweep.description(), "Decay 1.00 s to 5.00 s");
    EXPECT_EQ(displayAt(*plugin, 2, sweep.valueAt(0)), "1.00 s");
    EXPECT_EQ(displayAt(*plugin, 2, sweep.valueAt(750)), "5.00 s");

    EXPECT_EQ(sweepOf(*plugin, "mix").description(), "Mix 0 % to 100 %");  // the whole range
}

TEST(ParameterSweep, UnknownNamesAndTextsAreRefusedWithAReason) {
    auto plugin = load(VELTRANE_SO_PATH);
    ASSERT_TRUE(plugin);
    const struct {
        const char* argument;
        const char* reason;
    } cases[] = {
        {"nosuch", "no parameter 'nosuch'; the parameters are Output, Algorithm, Decay"},
        {"29", "no parameter '29'"},
        {"decay=abc:5", "cannot read 'abc' as a value of Decay"},
        {"decay=1:xyz", "cannot read 'xyz' as a value of Decay"},
    };
    for (const auto& c : cases) {
        SweepRequest request;
        // These arguments are well formed, so parsing must succeed; only make, which knows the
        // plug-in, can refuse them.
        ASSERT_TRUE(vsthost::parseSweepRequest(c.argument, request));
        ParameterSweep sweep;
        std::string error;
        EXPECT_FALSE(ParameterSweep::make(*plugin, request, 48000.0, 256, sweep, error)) << c.argument;
        // Only a part of the message is required, so the list of parameter names may go on after
        // the third.
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.argument << ": " << error;
    }
}

TEST(ParameterSweep, APluginWithoutTextEntryIsSweptByNumbersOnItsDisplay) {
#if !defined(__x86_64__)
    GTEST_SKIP() << "the packaged peer plug-ins are x86_64 builds";
#elif defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the packaged peer plug-ins start threads ThreadSanitizer cannot follow";
#else
    const char* dragonfly = "/usr/lib/lxvst/DragonflyHallReverb-vst.so";
    if (access(dragonfly, R_OK) != 0) GTEST_SKIP() << dragonfly << " is not installed";
    auto plugin = load(dragonfly);
    ASSERT_TRUE(plugin);
    const ParameterSweep sweep = sweepOf(*plugin, "decay=1:5");
    EXPECT_EQ(plugin->paramName(sweep.index()), "Decay");
    // stod reads the leading number and ignores a unit after it. The tolerance is needed because
    // the value comes from a search over the display, not from exact text entry.
    EXPECT_NEAR(std::stod(displayAt(*plugin, sweep.index(), sweep.valueAt(0))), 1.0, 1e-4);
    EXPECT_NEAR(std::stod(displayAt(*plugin, sweep.index(), sweep.valueAt(750))), 5.0, 1e-4);
    // rfind with position 0 tests for a prefix, so text after the second percent sign is accepted.
    EXPECT_EQ(sweepOf(*plugin, "dry level").description().rfind("Dry Level 0.000000 % to 100.000000 %", 0), 0u);

    SweepRequest outside;
    ASSERT_TRUE(vsthost::parseSweepRequest("decay=1:1000", outside));
    ParameterSweep sweep2;
    std::string error;
    EXPECT_FALSE(ParameterSweep::make(*plugin, outside, 48000.0, 256, sweep2, error));
    // The low end, 1, was reachable in the sweep above, so the error has to name the end that is
    // not.
    EXPECT_NE(error.find("cannot read '1000'"), std::string::npos) << error;
#endif
}

}  // namespace
