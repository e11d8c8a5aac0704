/*
 * Opens the built plug-in library for the tests and fills stereo buffers with known values.
 */
#include "support/TestHost.h"

#include <gtest/gtest.h>

namespace testhost {

std::unique_ptr<vsthost::HostedPlugin> loadVeltrane(const vsthost::HostState& state) {
    std::string error;
    auto plugin = vsthost::HostedPlugin::open(VELTRANE_SO_PATH, error, state);
    // ADD_FAILURE records the error but does not end the test, so the null pointer still reaches
    // the caller's own check.
    if (!plugin) ADD_FAILURE() << error;
    return plugin;
}

StereoBuffers::StereoBuffers(int32_t frames, float input, float marker)
    : in(2, std::vector<float>(static_cast<size_t>(frames), input)),
      out(2, std::vector<float>(static_cast<size_t>(frames), marker)) {}

}  // namespace testhost
