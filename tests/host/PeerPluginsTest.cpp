// The host library against plug-ins built elsewhere: packaged reverbs, loaded and run like any host would.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <random>

#include "tools/vsthost/HostedPlugin.h"

namespace {

// One packaged plug-in: where it is installed, and the name, parameter count and channel counts it
// must report once loaded.
struct Peer {
    const char* path;
    const char* name;
    int32_t params;
    int32_t inputs, outputs;
};

TEST(PeerPlugins, LoadDescribeAndProcessNoise) {
#if !defined(__x86_64__)
    GTEST_SKIP() << "the packaged peer plug-ins are x86_64 builds";
#elif defined(__SANITIZE_THREAD__)
    // Their own uninstrumented worker threads make ThreadSanitizer report inside the peers.
    GTEST_SKIP() << "the packaged peer plug-ins start threads ThreadSanitizer cannot follow";
#else
    const Peer peers[] = {
        {"/usr/lib/lxvst/DragonflyHallReverb-vst.so", "Dragonfly Hall Reverb", 18, 2, 2},
        {"/usr/lib/lxvst/DragonflyPlateReverb-vst.so", "Dragonfly Plate Reverb", 9, 2, 2},
        {"/usr/lib/x86_64-linux-gnu/iem-plugin-suite/vst/libFdnReverb.so", "FdnReverb", 11, 64, 64},
    };
    int loaded = 0;
    for (const Peer& peer : peers) {
        // A peer that is not installed is passed over. One that is there but does not load fails
        // the test below and ends it, so later peers are not tried.
        if (access(peer.path, R_OK) != 0) continue;
        SCOPED_TRACE(peer.path);
        std::string error;
        auto plugin = vsthost::HostedPlugin::open(peer.path, error);
        ASSERT_TRUE(plugin) << error;
        ++loaded;
        EXPECT_EQ(plugin->effectName(), peer.name);
        EXPECT_EQ(plugin->numParams(), peer.params);
        EXPECT_EQ(plugin->numInputs(), peer.inputs);
        EXPECT_EQ(plugin->numOutputs(), peer.outputs);
        for (int32_t i = 0; i < plugin->numParams(); ++i) EXPECT_FALSE(plugin->paramName(i).empty()) << i;

        const int32_t block = 256;
        plugin->setup(48000.0, block);
        // Seeded anew for each peer, so all of them get the same noise on every run.
        std::mt19937 random(7);
        std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
        double energy = 0.0;
        bool finite = true;
        for (int b = 0; b < 40; ++b) {
            // Two channels are passed even to the peer with 64 inputs and outputs, so this also
            // relies on process() coping with fewer buffers than the plug-in has channels.
            std::vector<std::vector<float>> in(2, std::vector<float>(block, 0.0f));
            std::vector<std::vector<float>> out(2, std::vector<float>(block, 0.0f));
            // Noise fills the first 4 blocks, 1024 frames, and the other 36 are silent, so most of
            // the output measured is the reverb's tail.
            if (b < 4)
                for (auto& channel : in)
                    for (float& s : channel) s = noise(random);
            plugin->process(in, out, block);
            for (const auto& channel : out)
                for (float s : channel) {
                    // Gathered in a flag and checked once, so that a bad output gives one failure
                    // and not one per sample.
                    finite = finite && std::isfinite(s);
                    energy += static_cast<double>(s) * s;
                }
        }
        EXPECT_TRUE(finite);
        EXPECT_GT(energy, 1e-6);
        plugin->suspend();
    }
    // With no peer found, nothing was tested, and the run is reported as skipped instead of
    // passed.
    if (loaded == 0) GTEST_SKIP() << "no peer plug-in installed";
#endif
}

}  // namespace
