// Rendering audio through a hosted plug-in: set-up (rate, block size, program, state, parameters),
// the block loop with automation points, and a tail that runs until the plug-in has gone quiet.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tools/vsthost/AudioFile.h"
#include "tools/vsthost/ParameterKeys.h"

namespace vsthost {

class HostedPlugin;

struct RenderOptions {
    int32_t blockSize = 512;
    std::string program;    // number or name; empty keeps the plug-in's own
    std::string loadState;  // state chunk file to load before rendering; empty for none
    std::vector<ParameterSetting> settings;  // without time: before audio; with time: automation
    double tailLimit = 30.0;    // longest tail in seconds after the input ends
    double quietSeconds = 0.5;  // the tail ends after the output stayed this long below quietLevel
    float quietLevel = 1.0e-6f;  // -120 dBFS; a sleeping plug-in's exact zeros are below it as well
};

struct RenderResult {
    int64_t inputFrames = 0;
    int64_t outputFrames = 0;
    int outputChannels = 0;
    bool tailQuiet = false;  // false: the tail limit cut the tail
    float peak = 0.0f;
    int unreachedPoints = 0;  // automation points after the end of the output
};

// Receives the rendered audio in order: frames [offset, offset + frames) of the given planar channels.
using BlockSink = std::function<bool(const std::vector<std::vector<float>>& channels, int64_t offset,
                                     int64_t frames, std::string& error)>;
// Told after every block: frames done, frames of input, whether the tail is running.
using ProgressSink = std::function<void(int64_t done, int64_t inputFrames, bool tail)>;

// A parameter change resolved to its index and sample position.
struct ResolvedSetting {
    int32_t index = -1;
    std::string value;
    int64_t frame = -1;  // negative: before audio
};

// Checks every setting against the plug-in's parameters; false with a one-line reason for an unknown key.
bool resolveSettings(HostedPlugin& plugin, const std::vector<ParameterSetting>& settings, double sampleRate,
                     std::vector<ResolvedSetting>& resolved, std::string& error);

// Sets one parameter through the plug-in's own text entry. A plain number that a plug-in without text
// entry refuses is found by searching its displayed values. False with a reason when neither works.
bool applySetting(HostedPlugin& plugin, const ResolvedSetting& setting, std::string& error);

// Sends rate and block size, selects the program, loads the state and sets the parameters that have no
// time, then switches the plug-in on. The plug-in takes everything before its first block.
bool configurePlugin(HostedPlugin& plugin, double sampleRate, const RenderOptions& options,
                     const std::vector<ResolvedSetting>& settings, std::string& error);

// Runs a configured plug-in over the input and its tail. A mono input feeds the first two plug-in
// inputs; otherwise channel i feeds input i. The output has as many channels as the input, at least two,
// at most the plug-in's outputs. Trailing quiet output of the tail is dropped.
bool renderAudio(HostedPlugin& plugin, const AudioData& input, const RenderOptions& options,
                 const std::vector<ResolvedSetting>& settings, const BlockSink& sink, const ProgressSink& progress,
                 RenderResult& result, std::string& error);

// Reads a whole file of bytes (a state chunk); false with a reason.
bool readBytes(const std::string& path, std::vector<uint8_t>& bytes, std::string& error);
bool writeBytes(const std::string& path, const std::vector<uint8_t>& bytes, std::string& error);

}  // namespace vsthost
