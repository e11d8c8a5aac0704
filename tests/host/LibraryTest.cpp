// The built veltrane.so as a host sees it: loaded with dlopen, entered through VSTPluginMain.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "support/TestHost.h"

namespace {

// These tests check the plug-in at two levels: the raw C interface of the shared library, and the
// HostedPlugin wrapper that the host tool uses. The first test drives the AEffect struct by hand,
// from entry point through one processed block to effClose, and only then unloads the library. The
// two small callbacks play the host's part: one answers the version query with 2400, the other
// answers 0 to everything.
VstIntPtr stubHost(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float) {
    return opcode == audioMasterVersion ? 2400 : 0;
}
VstIntPtr silentHost(AEffect*, VstInt32, VstInt32, VstIntPtr, void*, float) { return 0; }

TEST(Library, EntryPointThroughDlopen) {
    void* library = dlopen(VELTRANE_SO_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    void* symbol = dlsym(library, "VSTPluginMain");
    ASSERT_NE(symbol, nullptr);
    VstPluginMainProc entry;
    // The bytes are copied because dlsym returns an object pointer, and C++ does not guarantee a
    // direct cast from that to a function pointer.
    std::memcpy(&entry, &symbol, sizeof entry);

    EXPECT_EQ(entry(&silentHost), nullptr);  // a host that reports no version
    // A null callback must still yield an effect, unlike a callback that answers 0 for the
    // version.
    for (audioMasterCallback host : {&stubHost, static_cast<audioMasterCallback>(nullptr)}) {
        AEffect* effect = entry(host);
        ASSERT_NE(effect, nullptr);
        EXPECT_EQ(effect->magic, kEffectMagic);
        EXPECT_EQ(effect->flags, 48);
        EXPECT_EQ(effect->ioRatio, 1.0f);
        EXPECT_NE(effect->object, nullptr);
        std::vector<float> in(64, 0.0f), out(64, 1.0f);
        float* inputs[2] = {in.data(), in.data()};
        float* outputs[2] = {out.data(), out.data()};
        // Only two channel pointers exist per side, so a plug-in with more channels must not be
        // run here: it would read past the arrays.
        if (effect->numInputs <= 2 && effect->numOutputs <= 2) effect->processReplacing(effect, inputs, outputs, 64);
        // effClose has to come before dlclose, since the dispatcher's code lives in the library.
        EXPECT_EQ(effect->dispatcher(effect, effClose, 0, 0, nullptr, 0.0f), 0);
    }
    dlclose(library);
}

TEST(Library, HostLibraryReportsLoadErrors) {
    std::string error;
    EXPECT_FALSE(vsthost::HostedPlugin::open("/nonexistent/plugin.so", error));
    EXPECT_NE(error.find("/nonexistent/plugin.so"), std::string::npos);
    EXPECT_EQ(error.find('\n'), std::string::npos);
}

// REVERB-SPECIFIC: the reverb's identity, 29 parameters and 8 programs. These expectations fail while the
// reverb class is still a placeholder and hold once its parameter set and programs are in.
TEST(Library, ReverbIdentityParametersAndPrograms) {
    auto plugin = testhost::loadVeltrane();
    ASSERT_TRUE(plugin);
    EXPECT_EQ(plugin->effectName(), "Veltrane");
    EXPECT_EQ(plugin->vendorString(), "Quillmark");
    EXPECT_EQ(plugin->effect()->uniqueID, 0x5176356B);
    EXPECT_EQ(plugin->effect()->version, 1203);
    EXPECT_EQ(plugin->vendorVersion(), 1203);
    EXPECT_EQ(plugin->tailSize(), 1323000);
    EXPECT_EQ(plugin->numInputs(), 2);
    EXPECT_EQ(plugin->numOutputs(), 2);
    EXPECT_EQ(plugin->canDo("receiveVstEvents"), -1);
    ASSERT_EQ(plugin->numParams(), 29);
    ASSERT_EQ(plugin->numPrograms(), 8);
    EXPECT_EQ(plugin->paramLabel(0), "dB");
    EXPECT_EQ(plugin->paramLabel(28), "");
    VstParameterProperties props;
    ASSERT_TRUE(plugin->paramProperties(1, props));  // "algorithm"
    EXPECT_EQ(props.flags, 0x0A);
    EXPECT_EQ(props.maxInteger, 4);
    ASSERT_TRUE(plugin->paramProperties(28, props));  // "power"
    EXPECT_EQ(props.flags, 1);
    const char* programs[] = {"Concert Hall", "Scoring Stage", "Vocal Chamber", "Studio Room",
                              "Studio Plate", "Cathedral",     "Drum Room",     "Vocal Plate"};
    for (int32_t i = 0; i < 8; ++i) {
        std::string name;
        EXPECT_TRUE(plugin->programNameIndexed(i, name));
        EXPECT_EQ(name, programs[i]);
    }
    std::string name;
    // Programs count from 0, so 8 is the first index past the end.
    EXPECT_FALSE(plugin->programNameIndexed(8, name));
    EXPECT_EQ(plugin->getChunk().size(), 448u);
    EXPECT_TRUE(plugin->setParamText(1, "Studio Room"));
    EXPECT_TRUE(plugin->setParamText(1, "vocal chamber"));
    EXPECT_FALSE(plugin->setParamText(1, "Studio"));
    // The refused "Studio" must leave the value set just before it untouched.
    EXPECT_EQ(plugin->paramDisplay(1), "Vocal Chamber");
}

}  // namespace
