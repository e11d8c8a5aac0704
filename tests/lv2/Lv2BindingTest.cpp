// The LV2 library against the VST library, both loaded from their built files the way hosts load them:
// the same settings and input give the same samples, bit for bit; the state is the same chunk; the
// ports behave as the LV2 format promises a host.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "support/TestHost.h"
#include "tools/lv2host/HostedLv2.h"

namespace {

constexpr double kRate = 48000.0;
constexpr int32_t kFrames = 36000;  // a burst of 0.375 s and as much tail

using Channels = std::vector<std::vector<float>>;

// Deterministic noise on both channels (they differ), then silence.
Channels testInput() {
    Channels in(2, std::vector<float>(kFrames, 0.0f));
    uint32_t state = 12345;
    for (int32_t s = 0; s < kFrames / 2; ++s)
        for (auto& channel : in) {
            state = state * 1664525u + 1013904223u;
            channel[static_cast<size_t>(s)] = static_cast<float>(state >> 8) / 16777216.0f - 0.5f;
        }
    return in;
}

// A change made between two blocks, at a frame both renders cut a block at.
struct Change {
    int32_t frame;
    std::string symbol;  // the LV2 port symbol, which is the parameter's stored id
    float value;         // the port's plain value
    std::string label;   // what a VST host types for a choice: its label; empty for a number
};

std::string vstText(const Change& change);

std::unique_ptr<lv2host::HostedLv2> openLv2() {
    std::string error;
    auto plugin = lv2host::HostedLv2::open(VELTRANE_LV2_BUNDLE, kRate, error);
    if (!plugin) ADD_FAILURE() << error;
    return plugin;
}

// The LV2 control ports are the parameters in index order, with the parameters' ids as symbols: the
// VST index of a port symbol, read from the bundle's description.
int32_t vstIndex(vsthost::HostedPlugin& vst, const std::string& id) {
    static const lv2host::BundleInfo bundle = [] {
        lv2host::BundleInfo b;
        std::string error;
        if (!lv2host::readBundle(VELTRANE_LV2_BUNDLE, b, error)) ADD_FAILURE() << error;
        return b;
    }();
    int32_t index = 0;
    for (const lv2host::PortInfo& port : bundle.ports) {
        if (port.audio) continue;
        if (port.symbol == id) return index;
        ++index;
    }
    ADD_FAILURE() << "no parameter " << id << " among " << vst.numParams();
    return -1;
}

std::string text(float value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.9g", static_cast<double>(value));
    return buffer;
}

std::string vstText(const Change& change) { return change.label.empty() ? text(change.value) : change.label; }

Channels renderVst(int32_t program, const std::vector<Change>& changes, int32_t block) {
    auto vst = testhost::loadVeltrane();
    if (!vst) return {};
    if (program >= 0) vst->setProgram(program);
    size_t next = 0;
    for (; next < changes.size() && changes[next].frame == 0; ++next)
        EXPECT_TRUE(vst->setParamText(vstIndex(*vst, changes[next].symbol), vstText(changes[next])));
    vst->setup(kRate, block);
    Channels in = testInput();
    Channels out(2, std::vector<float>(kFrames, 0.0f));
    for (int32_t done = 0; done < kFrames; done += block) {
        for (; next < changes.size() && changes[next].frame == done; ++next)
            EXPECT_TRUE(vst->setParamText(vstIndex(*vst, changes[next].symbol), vstText(changes[next])));
        const int32_t n = std::min(block, kFrames - done);
        float* ins[2] = {in[0].data() + done, in[1].data() + done};
        float* outs[2] = {out[0].data() + done, out[1].data() + done};
        vst->process(ins, outs, n);
    }
    return out;
}

Channels renderLv2(const std::string& preset, const std::vector<Change>& changes, int32_t block,
                   bool inPlace = false) {
    auto lv2 = openLv2();
    if (!lv2) return {};
    if (!preset.empty()) {
        EXPECT_TRUE(lv2->applyPreset(preset)) << preset;
    }
    size_t next = 0;
    for (; next < changes.size() && changes[next].frame == 0; ++next)
        EXPECT_TRUE(lv2->setControl(changes[next].symbol, changes[next].value));
    lv2->activate();
    Channels in = testInput();
    Channels out(2, std::vector<float>(kFrames, 0.0f));
    for (int32_t done = 0; done < kFrames; done += block) {
        for (; next < changes.size() && changes[next].frame == done; ++next)
            EXPECT_TRUE(lv2->setControl(changes[next].symbol, changes[next].value));
        const uint32_t n = static_cast<uint32_t>(std::min(block, kFrames - done));
        float* ins[2] = {in[0].data() + done, in[1].data() + done};
        float* outs[2] = {out[0].data() + done, out[1].data() + done};
        lv2->run(ins, inPlace ? ins : outs, n);
    }
    return inPlace ? in : out;
}

// The first frame where two renders differ in any bit, or -1.
int32_t firstDifference(const Channels& a, const Channels& b) {
    if (a.size() != 2 || b.size() != 2) return 0;
    for (int32_t s = 0; s < kFrames; ++s)
        for (size_t c = 0; c < 2; ++c)
            if (std::memcmp(&a[c][static_cast<size_t>(s)], &b[c][static_cast<size_t>(s)], sizeof(float)) != 0)
                return s;
    return -1;
}

bool audible(const Channels& out) {
    double energy = 0.0;
    for (const auto& channel : out)
        for (size_t s = static_cast<size_t>(kFrames / 2); s < channel.size(); ++s) energy += channel[s] * channel[s];
    return energy > 1e-3;
}

TEST(Lv2Binding, EveryPresetSoundsLikeItsVstProgram) {
    auto lv2 = openLv2();
    ASSERT_TRUE(lv2);
    const std::vector<lv2host::Preset>& presets = lv2->bundle().presets;
    ASSERT_EQ(presets.size(), 8u);
    auto vst = testhost::loadVeltrane();
    ASSERT_TRUE(vst);
    for (int32_t program = 0; program < 8; ++program) {
        vst->setProgram(program);
        const std::string name = vst->programName();
        EXPECT_EQ(presets[static_cast<size_t>(program)].label, name);
        const Channels expected = renderVst(program, {}, 256);
        EXPECT_TRUE(audible(expected)) << name;
        EXPECT_EQ(firstDifference(expected, renderLv2(name, {}, 256)), -1) << name;
    }
}

TEST(Lv2Binding, SettingsAndAutomationSoundAlikeAtAnyBlockSize) {
    // Settings before audio starts, then changes while it runs: a lone algorithm change (which loads that
    // algorithm's tone), a quality switch, a glide of a logarithmic control, the power switch.
    const std::vector<Change> changes = {
        {0, "decay", 6.5f, ""},
        {0, "mix", 100.0f, ""},
        {0, "predelay", 40.0f, ""},
        {6144, "algorithm", 3.0f, "Studio Room"},
        {12288, "quality", 0.0f, "Eco"},
        {18432, "decay", 1.25f, ""},
        {24576, "power", 0.0f, ""},
        {30720, "power", 1.0f, ""},
    };
    // A change takes effect where a host block begins, so each block size is compared with a VST render
    // at that block size.
    struct Case {
        int32_t block;
        bool inPlace;
    };
    for (const Case& c : {Case{512, false}, Case{512, true}, Case{1, false}, Case{96, false}, Case{6144, true}}) {
        const Channels expected = renderVst(-1, changes, c.block);
        ASSERT_TRUE(audible(expected));
        EXPECT_EQ(firstDifference(expected, renderLv2("", changes, c.block, c.inPlace)), -1)
            << "block " << c.block << (c.inPlace ? ", in place" : "");
    }
}

TEST(Lv2Binding, PortValuesThatNameNoValueChangeNothing) {
    const Channels expected = renderLv2("Drum Room", {}, 256);
    EXPECT_EQ(firstDifference(expected, renderLv2("Drum Room", {{4096, "decay", NAN, ""}, {8192, "size", NAN, ""}}, 256)), -1);
}

TEST(Lv2Binding, StateIsTheVstChunkAndRestoresLikeAStateLoad) {
    auto vst = testhost::loadVeltrane();
    auto lv2 = openLv2();
    ASSERT_TRUE(vst && lv2);
    vst->setProgram(5);
    ASSERT_TRUE(vst->setParamText(vstIndex(*vst, "mix"), "55"));
    ASSERT_TRUE(lv2->applyPreset("Cathedral"));
    ASSERT_TRUE(lv2->setControl("mix", 55.0f));
    lv2->activate();
    Channels in = testInput(), out = in;
    float* ins[2] = {in[0].data(), in[1].data()};
    float* outs[2] = {out[0].data(), out[1].data()};
    lv2->run(ins, outs, 64);  // the ports reach the cells in a run
    vst->setup(kRate, 64);     // and the meters move alike
    Channels vstIn = testInput(), vstOut = vstIn;
    float* vstIns[2] = {vstIn[0].data(), vstIn[1].data()};
    float* vstOuts[2] = {vstOut[0].data(), vstOut[1].data()};
    vst->process(vstIns, vstOuts, 64);

    std::vector<lv2host::HostedLv2::Property> saved;
    ASSERT_TRUE(lv2->saveState(saved));
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(lv2->unmap(saved[0].type), "http://lv2plug.in/ns/ext/atom#Chunk");
    EXPECT_EQ(saved[0].value, vst->getChunk());
    ASSERT_GE(saved[0].value.size(), 4u);
    EXPECT_EQ(std::string(saved[0].value.begin(), saved[0].value.begin() + 4), "ZYKP");

    // A fresh instance whose ports still hold their defaults takes the state, not the ports, like a VST
    // instance loading the chunk; after that its ports move it as usual.
    auto restored = openLv2();
    ASSERT_TRUE(restored);
    restored->activate();
    std::vector<lv2host::HostedLv2::Property> foreign = saved;
    foreign[0].key = restored->map(lv2->unmap(saved[0].key).c_str());
    foreign[0].type = restored->map(lv2->unmap(saved[0].type).c_str());
    EXPECT_EQ(restored->restoreState(foreign), LV2_STATE_SUCCESS);
    std::vector<lv2host::HostedLv2::Property> again;
    ASSERT_TRUE(restored->saveState(again));
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].value, saved[0].value);

    auto loaded = testhost::loadVeltrane();
    ASSERT_TRUE(loaded && loaded->setChunk(vst->getChunk()));
    loaded->setup(kRate, 512);
    vstIn = testInput();
    vstOut.assign(2, std::vector<float>(kFrames));
    Channels lv2In = testInput(), lv2Out(2, std::vector<float>(kFrames));
    for (int32_t done = 0; done < kFrames; done += 512) {
        if (done == 12288) {
            ASSERT_TRUE(loaded->setParamText(vstIndex(*loaded, "decay"), "2"));
            ASSERT_TRUE(restored->setControl("decay", 2.0f));
        }
        float* vi[2] = {vstIn[0].data() + done, vstIn[1].data() + done};
        float* vo[2] = {vstOut[0].data() + done, vstOut[1].data() + done};
        float* li[2] = {lv2In[0].data() + done, lv2In[1].data() + done};
        float* lo[2] = {lv2Out[0].data() + done, lv2Out[1].data() + done};
        loaded->process(vi, vo, std::min(512, kFrames - done));
        restored->run(li, lo, static_cast<uint32_t>(std::min(512, kFrames - done)));
    }
    EXPECT_TRUE(audible(vstOut));
    EXPECT_EQ(firstDifference(vstOut, lv2Out), -1);
}

TEST(Lv2Binding, RestoreRefusesWhatIsNoStateOfOurs) {
    auto lv2 = openLv2();
    ASSERT_TRUE(lv2);
    std::vector<lv2host::HostedLv2::Property> saved;
    ASSERT_TRUE(lv2->saveState(saved));
    ASSERT_EQ(saved.size(), 1u);
    const std::vector<uint8_t> before = saved[0].value;

    // A preset holds no state property; a property of another type or with other bytes is refused.
    EXPECT_EQ(lv2->restoreState({}), LV2_STATE_ERR_NO_PROPERTY);
    auto wrongType = saved;
    wrongType[0].type = lv2->map("http://lv2plug.in/ns/ext/atom#String");
    EXPECT_EQ(lv2->restoreState(wrongType), LV2_STATE_ERR_BAD_TYPE);
    auto garbage = saved;
    garbage[0].value.assign({'N', 'O', 'P', 'E', 0, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(lv2->restoreState(garbage), LV2_STATE_ERR_UNKNOWN);
    // A state of another sound cut short anywhere inside its entries is refused whole.
    auto other = openLv2();
    ASSERT_TRUE(other && other->applyPreset("Cathedral"));
    other->activate();
    Channels in = testInput(), out = in;
    float* ins[2] = {in[0].data(), in[1].data()};
    float* outs[2] = {out[0].data(), out[1].data()};
    other->run(ins, outs, 64);
    std::vector<lv2host::HostedLv2::Property> cathedral;
    ASSERT_TRUE(other->saveState(cathedral));
    ASSERT_EQ(cathedral.size(), 1u);
    for (size_t keep : {size_t{40}, cathedral[0].value.size() / 2, cathedral[0].value.size() - 9}) {
        auto cut = saved;
        cut[0].value.assign(cathedral[0].value.begin(), cathedral[0].value.begin() + static_cast<std::ptrdiff_t>(keep));
        EXPECT_EQ(lv2->restoreState(cut), LV2_STATE_ERR_UNKNOWN) << keep;
    }

    std::vector<lv2host::HostedLv2::Property> after;
    ASSERT_TRUE(lv2->saveState(after));
    EXPECT_EQ(after[0].value, before);
}

TEST(Lv2Binding, MetersReachTheOutputPortsInDecibels) {
    auto lv2 = openLv2();
    ASSERT_TRUE(lv2);
    ASSERT_TRUE(lv2->setControl("mix", 100.0f));
    lv2->activate();
    Channels in = testInput(), out = in;
    const char* meters[] = {"inl", "inr", "outl", "outr"};
    for (int32_t done = 0; done < 9600; done += 480) {
        float* blockIn[2] = {in[0].data() + done, in[1].data() + done};
        float* blockOut[2] = {out[0].data() + done, out[1].data() + done};
        lv2->run(blockIn, blockOut, 480);
    }
    for (const char* meter : meters) {
        float db = 0.0f;
        ASSERT_TRUE(lv2->control(meter, db));
        // Noise at up to -6 dBFS: every meter reads well above its floor and never above full scale.
        EXPECT_GT(db, -30.0f) << meter;
        EXPECT_LE(db, 0.0f) << meter;
    }
    // A run of no frames is allowed and changes no meter.
    float before = 0.0f, after = 0.0f;
    ASSERT_TRUE(lv2->control("outl", before));
    float* ins[2] = {in[0].data(), in[1].data()};
    float* outs[2] = {out[0].data(), out[1].data()};
    lv2->run(ins, outs, 0);
    ASSERT_TRUE(lv2->control("outl", after));
    EXPECT_EQ(before, after);
}


// The rate given at instantiation is checked as the VST rate is: one the engine cannot serve is
// replaced by 44.1 kHz, and the plug-in then sounds bit for bit as it does at 44.1 kHz.
TEST(Lv2Binding, RatesNoEngineServesSoundAsTheStandInRate) {
    auto render = [](double rate) {
        Channels out(2, std::vector<float>(kFrames, 0.0f));
        std::string error;
        auto lv2 = lv2host::HostedLv2::open(VELTRANE_LV2_BUNDLE, rate, error);
        if (!lv2) {
            ADD_FAILURE() << error;
            return out;
        }
        lv2->activate();
        Channels in = testInput();
        for (int32_t done = 0; done < kFrames; done += 512) {
            const uint32_t n = static_cast<uint32_t>(std::min(512, kFrames - done));
            float* ins[2] = {in[0].data() + done, in[1].data() + done};
            float* outs[2] = {out[0].data() + done, out[1].data() + done};
            lv2->run(ins, outs, n);
        }
        return out;
    };
    const Channels standIn = render(44100.0);
    for (double rate : {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN(), 5e9,
                        768001.0, 1000.0, 0.0}) {
        SCOPED_TRACE(rate);
        const Channels out = render(rate);
        for (const auto& channel : out)
            for (float v : channel) ASSERT_TRUE(std::isfinite(v));
        EXPECT_EQ(firstDifference(out, standIn), -1);
    }
}

}  // namespace
