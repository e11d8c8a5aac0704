// The reverb's identity and its 29 parameter descriptors: ids and order are the stored format.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "reverb/Veltrane.h"

namespace veltrane {
namespace {

using zyk::ParamKind;

TEST(ParameterSet, Identity) {
    Veltrane plugin;
    EXPECT_STREQ(plugin.effectName, "Veltrane");
    EXPECT_STREQ(plugin.vendorName, "Quillmark");
    // The four characters are packed with the first in the top byte: 0x51, 0x76, 0x35, 0x6B. The
    // next check pins the same number in hex, so a change to either spelling shows.
    EXPECT_EQ(plugin.uniqueId, ('Q' << 24) | ('v' << 16) | ('5' << 8) | 'k');
    EXPECT_EQ(plugin.uniqueId, 0x5176356B);
    EXPECT_EQ(plugin.vendorVersion, 1203);
    EXPECT_FALSE(plugin.isSynth);
    EXPECT_EQ(plugin.numInputs, 2);
    EXPECT_EQ(plugin.numOutputs, 2);
    EXPECT_FALSE(plugin.receivesMidi);
    EXPECT_FALSE(plugin.sendsMidi);
    EXPECT_EQ(plugin.initialDelay, 0);
    EXPECT_EQ(plugin.tailSize, 1323000);
    // Program 0 is reported as current although the cells hold the descriptor defaults, which
    // differ from that program's values; CellsHoldNormalizedDefaults checks that side.
    EXPECT_EQ(plugin.currentProgram, 0);
    EXPECT_EQ(plugin.programs.size(), 8u);
}

TEST(ParameterSet, DescriptorsInHostOrder) {
    // One expected descriptor. Limits and default are plain values in the given unit, not
    // normalized ones, and log tells whether the cell maps to them logarithmically.
    struct Row {
        const char* id; const char* name; const char* unit; ParamKind kind;
        float min, max, def; bool log; uint32_t decimals;
    };
    const auto C = ParamKind::Continuous;
    // A row's position is the parameter index it is checked against, so inserting or moving a row
    // shifts every later one. A new parameter also needs the count of 29 raised here and in the
    // loops below.
    const Row rows[] = {
        {"output", "Output", "dB", C, -24, 12, 0, false, 1},
        {"algorithm", "Algorithm", "", ParamKind::Choice, 0, 4, 0, false, 2},
        {"decay", "Decay", "s", C, 0.2f, 20, 2.6f, true, 2},
        {"predelay", "Pre-Delay", "ms", C, 0.5f, 500, 18, true, 0},
        {"size", "Size", "%", C, 50, 150, 100, false, 0},
        {"damping", "Damping", "%", C, 0, 100, 20, false, 0},
        {"balance", "ER/Late", "%", C, -100, 100, 0, false, 0},
        {"mix", "Mix", "%", C, 0, 100, 30, false, 0},
        {"lowmult", "Low Decay", "x", C, 0.25f, 3, 1.25f, true, 2},
        {"highmult", "High Decay", "x", C, 0.1f, 1.5f, 0.6f, true, 2},
        {"lowx", "Low X-Over", "Hz", C, 80, 800, 250, true, 0},
        {"highx", "High X-Over", "Hz", C, 1000, 16000, 4500, true, 0},
        {"inhp", "Input HP", "Hz", C, 10, 1000, 40, true, 0},
        {"inlp", "Input LP", "Hz", C, 1000, 20000, 16000, true, 0},
        {"diffusion", "Diffusion", "%", C, 0, 100, 75, false, 0},
        {"buildup", "Build-Up", "%", C, 0, 100, 35, false, 0},
        {"ersize", "ER Size", "%", C, 0, 100, 65, false, 0},
        {"spread", "Spread", "%", C, 0, 100, 60, false, 0},
        {"erlevel", "ER Level", "dB", C, -24, 6, -6.9f, false, 1},
        {"latelevel", "Late Level", "dB", C, -24, 6, 0, false, 1},
        {"width", "Width", "%", C, 0, 150, 100, false, 0},
        {"modrate", "Mod Rate", "Hz", C, 0.05f, 3, 0.45f, true, 2},
        {"moddepth", "Mod Depth", "%", C, 0, 100, 30, false, 0},
        {"quality", "Quality", "", ParamKind::Choice, 0, 1, 1, false, 2},
        {"inl", "In L", "dB", C, -60, 0, -60, false, 1},
        {"inr", "In R", "dB", C, -60, 0, -60, false, 1},
        {"outl", "Out L", "dB", C, -60, 0, -60, false, 1},
        {"outr", "Out R", "dB", C, -60, 0, -60, false, 1},
        {"power", "Power", "", ParamKind::Switch, 0, 1, 1, false, 2},
    };
    Veltrane plugin;
    // Both sizes are fatal checks because the loop indexes the descriptors without a bounds test.
    ASSERT_EQ(plugin.numParams(), 29);
    ASSERT_EQ(plugin.values.size(), 29u);
    for (int32_t i = 0; i < 29; ++i) {
        const Row& r = rows[i];
        const zyk::ParamDesc& d = plugin.params[static_cast<size_t>(i)];
        // Adds the index and id to any failure below, which would otherwise show only the two
        // differing values.
        SCOPED_TRACE(std::string("index ") + std::to_string(i) + " " + r.id);
        EXPECT_EQ(d.id, r.id);
        EXPECT_EQ(d.name, r.name);
        EXPECT_EQ(d.unit, r.unit);
        EXPECT_EQ(d.kind, r.kind);
        // Limits and defaults are compared exactly, without a tolerance, so even a last-digit
        // change in a descriptor fails.
        EXPECT_EQ(d.minValue, r.min);
        EXPECT_EQ(d.maxValue, r.max);
        EXPECT_EQ(d.defaultValue, r.def);
        EXPECT_EQ(d.logarithmic, r.log);
        EXPECT_EQ(d.decimals, r.decimals);
        // Skew and automation are the same for all 29, the meters included, so they have no column
        // in the table.
        EXPECT_EQ(d.skew, 1.0f);
        EXPECT_TRUE(d.automatable);
    }
    // The position in the list is the plain value of the choice: 0 is Concert Hall and 4 is Studio
    // Plate, matching the 0 to 4 range in the table. Reordering the names would relabel stored
    // settings.
    const std::vector<std::string> algorithms = {"Concert Hall", "Scoring Stage", "Vocal Chamber", "Studio Room",
                                                 "Studio Plate"};
    EXPECT_EQ(plugin.params[kAlgorithm].choices, algorithms);
    EXPECT_EQ(plugin.params[kQuality].choices, (std::vector<std::string>{"Eco", "HD"}));
    for (int32_t i = 0; i < 29; ++i) {
        // Power has no choice list either, since it is a switch and not a choice.
        if (i != kAlgorithm && i != kQuality) {
            EXPECT_TRUE(plugin.params[static_cast<size_t>(i)].choices.empty()) << i;
        }
    }
}

// A fresh instance starts at the descriptor defaults, not at program 0.
TEST(ParameterSet, CellsHoldNormalizedDefaults) {
    Veltrane plugin;
    // Logarithmic cells hold ln(value / min) / ln(max / min): for decay ln(2.6 / 0.2) / ln(20 /
    // 0.2) = 2.565 / 4.605 = 0.55697, and for pre-delay ln(36) / ln(1000) = 0.51877.
    EXPECT_NEAR(plugin.value(kDecay), 0.55697f, 1e-5f);
    EXPECT_NEAR(plugin.value(kPreDelay), 0.51877f, 1e-5f);
    // Linear: 30 of 0 to 100 is 0.3.
    EXPECT_NEAR(plugin.value(kMix), 0.3f, 1e-6f);
    EXPECT_EQ(plugin.value(kAlgorithm), 0.0f);
    EXPECT_EQ(plugin.value(kQuality), 1.0f);
    // The meters rest at their minimum of -60 dB, which is exactly 0 in the cell.
    for (int32_t i = kMeterInL; i <= kMeterOutR; ++i) EXPECT_EQ(plugin.value(i), 0.0f) << i;
    EXPECT_EQ(plugin.value(kPower), 1.0f);
    // Reading back goes through the normalized cell, so the plain value returns only within float
    // rounding and needs a tolerance. It is still tight enough to tell 0.6 from 0.595.
    EXPECT_NEAR(plugin.plainValue(kHighMult), 0.6f, 1e-5f);  // program 0 would give 0.595
    EXPECT_NEAR(plugin.plainValue(kErLevel), -6.9f, 1e-5f);
}

}  // namespace
}  // namespace veltrane
