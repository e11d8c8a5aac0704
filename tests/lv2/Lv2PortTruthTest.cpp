// What an LV2 host's ports show is what the plug-in plays: a lone algorithm change loads the
// algorithm's tone only where the host moves ports on the plug-in's request (and then the ports follow),
// and a stepped port between two steps plays the step the host shows. The cells the plug-in plays are
// read from its saved state.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/AlgorithmTable.h"
#include "reverb/Veltrane.h"
#include "tools/lv2host/HostedLv2.h"

namespace {

using lv2host::HostedLv2;

constexpr double kRate = 48000.0;
constexpr int32_t kPastResetGuard = 14400;  // 0.3 s: a lone algorithm change counts from 0.25 s on

std::unique_ptr<HostedLv2> open(bool offerPortRequests) {
    std::string error;
    auto plugin = HostedLv2::open(VELTRANE_LV2_BUNDLE, kRate, error, offerPortRequests);
    if (!plugin) ADD_FAILURE() << error;
    return plugin;
}

// Silence in blocks of 256: enough for the control path, which an algorithm change wakes from sleep.
void runSilence(HostedLv2& lv2, int32_t frames) {
    std::vector<float> l(256), r(256);
    float* ins[2] = {l.data(), r.data()};
    for (int32_t done = 0; done < frames; done += 256) {
        std::fill(l.begin(), l.end(), 0.0f);
        std::fill(r.begin(), r.end(), 0.0f);
        lv2.run(ins, ins, 256);
    }
}

uint32_t u32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 | uint32_t{b[at + 3]} << 24;
}

// The value cells (normalized) the saved state holds, by parameter id; the meters, which follow the
// audio, are left out.
std::map<std::string, float> cellsOf(HostedLv2& lv2) {
    std::map<std::string, float> cells;
    std::vector<HostedLv2::Property> saved;
    if (!lv2.saveState(saved) || saved.size() != 1) {
        ADD_FAILURE() << "no state saved";
        return cells;
    }
    const std::vector<uint8_t>& b = saved[0].value;
    size_t at = 12;
    const uint32_t count = b.size() >= 12 ? u32(b, 8) : 0;
    for (uint32_t i = 0; i < count && at < b.size(); ++i) {
        const size_t length = b[at];
        const std::string id(b.begin() + static_cast<std::ptrdiff_t>(at + 1),
                             b.begin() + static_cast<std::ptrdiff_t>(at + 1 + length));
        at += 1 + length + 4;  // the plain value, then the cell
        const uint32_t bits = u32(b, at);
        at += 4;
        float cell;
        std::memcpy(&cell, &bits, sizeof cell);
        if (id != "inl" && id != "inr" && id != "outl" && id != "outr") cells[id] = cell;
    }
    return cells;
}

// Every input control port's value, by symbol.
std::map<std::string, float> inputPorts(const HostedLv2& lv2) {
    std::map<std::string, float> ports;
    for (const lv2host::PortInfo& port : lv2.bundle().ports) {
        if (port.audio || !port.input) continue;
        float value = 0.0f;
        EXPECT_TRUE(lv2.control(port.symbol, value));
        ports[port.symbol] = value;
    }
    return ports;
}

// A fresh instance whose ports are set to the values before it runs: what a host's snapshot replays.
std::map<std::string, float> cellsOfSnapshot(const std::map<std::string, float>& ports) {
    auto fresh = open(false);
    if (!fresh) return {};
    for (const auto& port : ports) EXPECT_TRUE(fresh->setControl(port.first, port.second)) << port.first;
    fresh->activate();
    runSilence(*fresh, 2048);
    return cellsOf(*fresh);
}

// High Decay set by the user, then the algorithm alone changed to Studio Plate.
void highDecayThenStudioPlate(HostedLv2& lv2) {
    ASSERT_TRUE(lv2.setControl("highmult", 1.4f));
    lv2.activate();
    runSilence(lv2, kPastResetGuard);
    ASSERT_TRUE(lv2.setControl("algorithm", 4.0f));
    runSilence(lv2, 2048);
}

}  // namespace

TEST(Lv2PortTruth, WithoutPortRequestsALoneAlgorithmChangeKeepsTheHostsTone) {
    auto lv2 = open(false);
    ASSERT_TRUE(lv2);
    const std::map<std::string, float> before = inputPorts(*lv2);
    highDecayThenStudioPlate(*lv2);
    std::map<std::string, float> expected = before;
    expected["highmult"] = 1.4f;
    expected["algorithm"] = 4.0f;
    EXPECT_EQ(inputPorts(*lv2), expected);
    // The reverb plays what the ports say: the same cells as an instance set to them from the start.
    EXPECT_EQ(cellsOf(*lv2), cellsOfSnapshot(expected));
}

TEST(Lv2PortTruth, WithPortRequestsTheToneFollowsALoneAlgorithmChangeOnTheHostsPorts) {
    auto lv2 = open(true);
    ASSERT_TRUE(lv2);
    ASSERT_TRUE(lv2->setControl("highmult", 1.4f));
    lv2->activate();
    runSilence(*lv2, kPastResetGuard);
    // The announcement after the reset asks for nothing: every port shows its value already.
    EXPECT_TRUE(lv2->portRequests.empty());

    const std::map<std::string, float> before = inputPorts(*lv2);
    ASSERT_TRUE(lv2->setControl("algorithm", 4.0f));
    runSilence(*lv2, 256);

    // One request per tone parameter whose cell changed, in index order, for its port, with the plain
    // value of the loaded cell; none for a meter or any other port.
    std::unique_ptr<zyk::Plugin> model(zyk::createPlugin());
    float plate[veltrane::kParamCount];
    veltrane::makeProgramValues(4, veltrane::algorithmTable[4]->defaults, 30.0f, plate);
    std::vector<std::pair<uint32_t, float>> expected;
    std::map<std::string, float> after = before;
    after["algorithm"] = 4.0f;
    for (int32_t i = veltrane::kFirstTone; i < veltrane::kFirstTone + veltrane::kToneCount; ++i) {
        const zyk::ParamDesc& desc = model->params[static_cast<size_t>(i)];
        const float cell = std::clamp(desc.normalize(plate[i]), 0.0f, 1.0f);
        if (cell == std::clamp(desc.normalize(before.at(desc.id)), 0.0f, 1.0f)) continue;
        expected.emplace_back(4u + static_cast<uint32_t>(i), desc.denormalize(cell));
        after[desc.id] = desc.denormalize(cell);
    }
    ASSERT_GE(expected.size(), 10u);  // Studio Plate's tone is not Concert Hall's
    std::vector<std::pair<uint32_t, float>> requested;
    for (const HostedLv2::PortRequest& r : lv2->portRequests) requested.emplace_back(r.port, r.value);
    EXPECT_EQ(requested, expected);
    EXPECT_EQ(inputPorts(*lv2), after);

    // The values the host wrote back are no change of the user's: nothing more is asked or loaded, and
    // a snapshot of the ports plays the same cells.
    runSilence(*lv2, 4096);
    EXPECT_EQ(lv2->portRequests.size(), expected.size());
    EXPECT_EQ(inputPorts(*lv2), after);
    EXPECT_EQ(cellsOf(*lv2), cellsOfSnapshot(after));
}

TEST(Lv2PortTruth, RefusedPortRequestsGiveTheHostsToneBack) {
    auto lv2 = open(true);
    ASSERT_TRUE(lv2);
    lv2->refusePortRequests = true;
    const std::map<std::string, float> before = inputPorts(*lv2);
    highDecayThenStudioPlate(*lv2);
    EXPECT_FALSE(lv2->portRequests.empty());
    const size_t asked = lv2->portRequests.size();
    std::map<std::string, float> expected = before;
    expected["highmult"] = 1.4f;
    expected["algorithm"] = 4.0f;
    EXPECT_EQ(inputPorts(*lv2), expected);
    EXPECT_EQ(cellsOf(*lv2), cellsOfSnapshot(expected));
    runSilence(*lv2, 4096);
    EXPECT_EQ(lv2->portRequests.size(), asked);  // asked once, not again on every run
}

// A host that restores a state without its port values (as some do, and replay the ports themselves
// later) gets the restored values on its ports where it moves ports on request; its bypass stays its
// own, in the port and in the sound.
TEST(Lv2PortTruth, WithPortRequestsARestoredStateMovesThePortsThatDisagree) {
    auto source = open(false);
    ASSERT_TRUE(source);
    ASSERT_TRUE(source->applyPreset("Cathedral"));
    source->activate();
    runSilence(*source, 512);
    std::vector<HostedLv2::Property> saved;
    ASSERT_TRUE(source->saveState(saved));
    ASSERT_EQ(saved.size(), 1u);

    auto lv2 = open(true);
    ASSERT_TRUE(lv2);
    ASSERT_TRUE(lv2->setControl("power", 0.0f));  // bypassed by the host
    lv2->activate();
    runSilence(*lv2, 512);
    ASSERT_TRUE(lv2->portRequests.empty());
    saved[0].key = lv2->map(source->unmap(saved[0].key).c_str());
    saved[0].type = lv2->map(source->unmap(saved[0].type).c_str());
    ASSERT_EQ(lv2->restoreState(saved), LV2_STATE_SUCCESS);
    runSilence(*lv2, 512);
    EXPECT_FALSE(lv2->portRequests.empty());
    std::map<std::string, float> cathedral = inputPorts(*source);
    cathedral["power"] = 0.0f;
    const std::map<std::string, float> shown = inputPorts(*lv2);
    for (const auto& port : cathedral) EXPECT_FLOAT_EQ(shown.at(port.first), port.second) << port.first;
    std::map<std::string, float> cells = cellsOf(*source);
    cells["power"] = 0.0f;
    EXPECT_EQ(cellsOf(*lv2), cells);
    // Neither a meter (28 to 31) nor the bypass switch (32) is asked for.
    for (const HostedLv2::PortRequest& r : lv2->portRequests) EXPECT_LT(r.port, 28u) << r.port;
}

// A stepped port (a choice, a switch) between two steps plays the nearest one, the step hosts show;
// the same rule on every such port.
TEST(Lv2PortTruth, AStepPortBetweenStepsPlaysTheNearestStep) {
    struct Case {
        const char* symbol;
        float value;
        float nearest;
    };
    const Case cases[] = {
        {"algorithm", 3.3f, 3.0f}, {"algorithm", 1.5f, 2.0f},  {"algorithm", 2.49f, 2.0f},
        {"algorithm", 3.6f, 4.0f}, {"quality", 0.4f, 0.0f},    {"quality", 0.5f, 1.0f},
        {"power", 0.4f, 0.0f},     {"power", 0.6f, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.symbol) + " " + std::to_string(c.value));
        auto lv2 = open(false);
        ASSERT_TRUE(lv2);
        lv2->activate();
        runSilence(*lv2, kPastResetGuard);
        std::map<std::string, float> ports = inputPorts(*lv2);
        ASSERT_TRUE(lv2->setControl(c.symbol, c.value));
        runSilence(*lv2, 2048);
        ports[c.symbol] = c.nearest;
        EXPECT_EQ(cellsOf(*lv2), cellsOfSnapshot(ports));
    }
}
