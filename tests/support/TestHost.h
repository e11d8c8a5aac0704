// Shared test helpers: hosting the built plug-in library, and hosting a plug-in class linked into the
// test through the same AEffect record and host callback a real host uses.
#pragma once

#include <memory>
#include <string>

#include "framework/Plugin.h"
#include "framework/vst2/VstBinding.h"
#include "tools/vsthost/HostedPlugin.h"

namespace testhost {

// Loads the built veltrane.so through its entry point. On failure records a test failure and returns
// null, so callers write: auto plugin = testhost::loadVeltrane(); ASSERT_TRUE(plugin);
std::unique_ptr<vsthost::HostedPlugin> loadVeltrane(const vsthost::HostState& state = vsthost::HostState());

template <class P>
AEffect* entryFor(audioMasterCallback audioMaster) {
    return zyk::createEffect(new P(), audioMaster);
}

// Hosts a framework plug-in class P (default-constructible) through zyk::createEffect.
template <class P>
std::unique_ptr<vsthost::HostedPlugin> hostPlugin(const vsthost::HostState& state = vsthost::HostState()) {
    std::string error;
    return vsthost::HostedPlugin::fromEntry(&entryFor<P>, error, state);
}

// The plug-in object behind a hosted framework plug-in.
template <class P>
P& instance(vsthost::HostedPlugin& hosted) {
    return *static_cast<P*>(hosted.effect()->object);
}

// A stereo buffer pair for process calls: inputs filled with a value, outputs with a marker.
struct StereoBuffers {
    explicit StereoBuffers(int32_t frames, float input = 0.0f, float marker = 777.0f);
    std::vector<std::vector<float>> in, out;
};

}  // namespace testhost
