/*
 * Takes a plug-in from command-line settings to rendered audio. resolveSettings turns keys and
 * times into indices and frames in time order, configurePlugin applies those without a time and
 * switches the plug-in on, and renderAudio applies the rest while it runs the blocks; both expect
 * the sorted list and use applySetting. Audio leaves renderAudio through the sink, which gets a
 * tail frame only once it is known to belong to the output. Each step reports failure by returning
 * false with a text in error.
 */
#include "tools/vsthost/Render.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "tools/vsthost/HostedPlugin.h"

namespace vsthost {

bool readBytes(const std::string& path, std::vector<uint8_t>& bytes, std::string& error) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        error = "cannot read '" + path + "': " + std::strerror(errno);
        return false;
    }
    bytes.clear();
    uint8_t buffer[65536];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.insert(bytes.end(), buffer, buffer + got);
    // fread returns 0 both at the end of the file and on an error, so the two are told apart here,
    // before fclose gives up the stream.
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) {
        error = "cannot read '" + path + "'";
        return false;
    }
    return true;
}

bool writeBytes(const std::string& path, const std::vector<uint8_t>& bytes, std::string& error) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) {
        error = "cannot write '" + path + "': " + std::strerror(errno);
        return false;
    }
    const bool written = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // fclose stands first in the condition so that the file is closed even after a short write. It
    // also flushes buffered data, so a full disk may show up only here. An incomplete file is
    // removed rather than left behind.
    if (std::fclose(file) != 0 || !written) {
        error = "cannot write '" + path + "'";
        std::remove(path.c_str());
        return false;
    }
    return true;
}

bool resolveSettings(HostedPlugin& plugin, const std::vector<ParameterSetting>& settings, double sampleRate,
                     std::vector<ResolvedSetting>& resolved, std::string& error) {
    const ParameterTable table = readParameterTable(plugin);
    resolved.clear();
    for (const ParameterSetting& s : settings) {
        ResolvedSetting r;
        r.index = findParameter(table, s.key);
        if (r.index < 0) {
            error = "unknown parameter '" + s.key + "' (see 'vsthost info' for the plug-in's " +
                    std::to_string(table.names.size()) + " parameters)";
            return false;
        }
        r.value = s.value;
        // At 48000 Hz a time of 2.5 s becomes frame 120000. Settings without a time all get -1 and
        // so sort to the front in the order given.
        r.frame = s.time < 0.0 ? -1 : static_cast<int64_t>(std::llround(s.time * sampleRate));
        resolved.push_back(r);
    }
    // Automation in time order; points at the same time keep their order on the command line.
    std::stable_sort(resolved.begin(), resolved.end(),
                     [](const ResolvedSetting& a, const ResolvedSetting& b) { return a.frame < b.frame; });
    return true;
}

namespace {

std::string lowerText(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// A number, optionally followed by the parameter's own unit ("40 ms" where the unit is "ms").
bool parseNumberWithUnit(const std::string& text, const std::string& unit, double& value) {
    errno = 0;
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    if (end == text.c_str() || errno != 0 || !std::isfinite(value)) return false;
    while (*end == ' ') ++end;
    // For "40 ms" the number ends before the space and "ms" is left to compare with the unit, in
    // any case. Text after the unit makes the value invalid.
    return *end == '\0' || (!unit.empty() && lowerText(end) == lowerText(unit));
}

// The number a parameter shows at a normalized value, or NaN when its display is not a number.
double shownValue(HostedPlugin& plugin, int32_t index, float normalized) {
    plugin.setParameter(index, normalized);
    double value = 0.0;
    const std::string shown = plugin.paramDisplay(index);
    errno = 0;
    char* end = nullptr;
    value = std::strtod(shown.c_str(), &end);
    return (end == shown.c_str() || errno != 0 || !std::isfinite(value)) ? std::nan("") : value;
}

// For plug-ins without text entry: searches the normalized value whose displayed number is the wanted
// one, assuming the display grows or falls steadily over the range.
bool setByDisplay(HostedPlugin& plugin, int32_t index, double wanted) {
    // Reading a display means setting the parameter, so each probe changes the plug-in. The
    // failure paths below put this value back; on success the last probe has already left the
    // parameter at the value found.
    const float original = plugin.getParameter(index);
    double lo = 0.0, hi = 1.0;
    const double atLo = shownValue(plugin, index, 0.0f), atHi = shownValue(plugin, index, 1.0f);
    // One ten-thousandth of the displayed range: 0 to 100 gives about 0.01. The tiny constant
    // keeps it above zero.
    const double tolerance = std::fabs(atHi - atLo) * 1e-4 + 1e-9;
    if (std::isnan(atLo) || std::isnan(atHi) || atLo == atHi ||
        wanted < std::min(atLo, atHi) - tolerance || wanted > std::max(atLo, atHi) + tolerance) {
        plugin.setParameter(index, original);
        return false;
    }
    const bool rising = atHi > atLo;
    for (int step = 0; step < 40; ++step) {
        const double mid = 0.5 * (lo + hi);
        const double shown = shownValue(plugin, index, static_cast<float>(mid));
        if (std::isnan(shown)) break;
        // On a rising display a number that is too small means going up; on a falling one it means
        // going down. With 100 falling to 0 and 25 wanted, the middle shows 50, both sides of the
        // comparison are false, and the search goes on in the upper half.
        if ((shown < wanted) == rising) lo = mid;
        else hi = mid;
    }
    const float best = static_cast<float>(0.5 * (lo + hi));
    const double shown = shownValue(plugin, index, best);
    // Displays are rounded, so a near hit counts: for a range of 0 to 100 and 50 wanted, up to
    // about 0.1 off. A display that jumps past the wanted number ends here as a failure.
    if (std::isnan(shown) || std::fabs(shown - wanted) > std::max(tolerance * 10.0, std::fabs(wanted) * 1e-3)) {
        plugin.setParameter(index, original);
        return false;
    }
    return true;
}

}  // namespace

bool applySetting(HostedPlugin& plugin, const ResolvedSetting& setting, std::string& error) {
    if (plugin.setParamText(setting.index, setting.value)) return true;
    double number = 0.0;
    if (parseNumberWithUnit(setting.value, plugin.paramLabel(setting.index), number) &&
        setByDisplay(plugin, setting.index, number))
        return true;
    error = "parameter " + std::to_string(setting.index) + " \"" + plugin.paramName(setting.index) +
            "\" did not accept the value '" + setting.value + "'";
    return false;
}

bool configurePlugin(HostedPlugin& plugin, double sampleRate, const RenderOptions& options,
                     const std::vector<ResolvedSetting>& settings, std::string& error) {
    plugin.host().sampleRate = sampleRate;
    plugin.host().blockSize = options.blockSize;
    plugin.dispatch(effSetSampleRate, 0, 0, nullptr, static_cast<float>(sampleRate));
    plugin.dispatch(effSetBlockSize, 0, options.blockSize);

    // Program, state and single settings follow in this order because each may overwrite what the
    // one before it set; a setting from the command line thus has the last word.
    if (!options.program.empty()) {
        const int32_t number = findProgram(plugin, options.program);
        if (number < 0) {
            error = "unknown program '" + options.program + "' (the plug-in has " +
                    std::to_string(plugin.numPrograms()) + " programs, numbered from 0)";
            return false;
        }
        plugin.setProgram(number);
    }
    if (!options.loadState.empty()) {
        std::vector<uint8_t> chunk;
        if (!readBytes(options.loadState, chunk, error)) return false;
        if (!(plugin.effect()->flags & effFlagsProgramChunks)) {
            error = "the plug-in does not load state chunks";
            return false;
        }
        if (chunk.empty() || !plugin.setChunk(chunk, false)) {
            error = "the plug-in refused the state in '" + options.loadState + "'";
            return false;
        }
    }
    for (const ResolvedSetting& s : settings)
        if (s.frame < 0 && !applySetting(plugin, s, error)) return false;
    plugin.resume();
    plugin.dispatch(effStartProcess);
    return true;
}

bool renderAudio(HostedPlugin& plugin, const AudioData& input, const RenderOptions& options,
                 const std::vector<ResolvedSetting>& settings, const BlockSink& sink, const ProgressSink& progress,
                 RenderResult& result, std::string& error) {
    result = RenderResult();
    const int32_t numIn = plugin.numInputs(), numOut = plugin.numOutputs();
    if (numOut < 1) {
        error = "the plug-in has no audio outputs";
        return false;
    }
    if (options.blockSize < 1) {
        error = "the block size must be at least 1";
        return false;
    }
    const int fileChannels = static_cast<int>(input.channels.size());
    // A mono file through a stereo plug-in gives two channels, through a plug-in with one output
    // only one.
    const int outChannels = std::min(numOut, std::max(fileChannels, 2));
    const double rate = input.sampleRate;
    const int64_t inputFrames = input.frames();
    const int64_t limitFrames = static_cast<int64_t>(std::llround(std::max(0.0, options.tailLimit) * rate));
    // At least one frame, since with zero the tail would count as quiet as soon as the input ends.
    const int64_t quietFrames = std::max<int64_t>(1, std::llround(options.quietSeconds * rate));
    const int64_t endLimit = inputFrames + limitFrames;
    result.inputFrames = inputFrames;
    result.outputChannels = outChannels;

    const int32_t block = options.blockSize;
    std::vector<std::vector<float>> in(numIn, std::vector<float>(block, 0.0f));
    std::vector<std::vector<float>> out(numOut, std::vector<float>(block, 0.0f));
    // Output not yet handed on: the frames after the last loud one may still be dropped as quiet tail.
    std::vector<std::vector<float>> held(outChannels);
    int64_t heldStart = 0;

    // configurePlugin has already applied the settings without a time; they are at the front of
    // the sorted list.
    size_t next = 0;
    while (next < settings.size() && settings[next].frame < 0) ++next;

    int64_t pos = 0;
    int64_t loudEnd = 0;  // one past the last frame at or above the quiet level
    bool quiet = false;
    while (pos < endLimit || pos < inputFrames) {
        while (next < settings.size() && settings[next].frame <= pos)
            if (!applySetting(plugin, settings[next++], error)) return false;
        int64_t frames = std::min<int64_t>(block, std::max(inputFrames, endLimit) - pos);
        // The block ends at the next automation point, so that a change takes effect on its exact
        // frame: at 1024 with a point at 1300, only 276 of 512 frames run. The loop above has used
        // up all points up to pos, so at least one frame remains.
        if (next < settings.size()) frames = std::min(frames, settings[next].frame - pos);
        const int32_t n = static_cast<int32_t>(frames);

        for (int32_t c = 0; c < numIn; ++c) {
            const int source = fileChannels == 1 ? (c < 2 ? 0 : -1) : (c < fileChannels ? c : -1);
            for (int32_t i = 0; i < n; ++i) {
                const int64_t p = pos + i;
                in[c][i] = (source >= 0 && p < inputFrames) ? input.channels[source][p] : 0.0f;
            }
        }
        // An output the plug-in does not write then holds silence instead of samples from the
        // previous block.
        for (auto& channel : out) std::fill(channel.begin(), channel.begin() + n, 0.0f);
        plugin.process(in, out, n);

        for (int32_t i = 0; i < n; ++i) {
            float loudest = 0.0f;
            bool loud = false;
            for (int c = 0; c < outChannels; ++c) {
                const float a = std::fabs(out[c][i]);
                if (!(a < options.quietLevel)) loud = true;  // a NaN counts as loud: it must not vanish
                // This comparison is false for a NaN, so the peak stays a number.
                if (a > loudest) loudest = a;
            }
            if (loud) loudEnd = pos + i + 1;
            result.peak = std::max(result.peak, loudest);
        }
        for (int c = 0; c < outChannels; ++c) held[c].insert(held[c].end(), out[c].begin(), out[c].begin() + n);
        pos += n;

        // Everything before the input end and before the last loud frame is final.
        const int64_t final = std::max(std::min(pos, inputFrames), loudEnd);
        // With 1000 input frames, pos at 1536 and the last loud frame at 1199, frames up to 1200
        // go out and 336 stay held. If a later block is loud again, they follow with it and the
        // pause is kept. held always begins at frame heldStart, hence the offset 0.
        if (final > heldStart) {
            const int64_t count = final - heldStart;
            if (!sink(held, 0, count, error)) return false;
            for (auto& channel : held) channel.erase(channel.begin(), channel.begin() + count);
            heldStart = final;
        }
        if (progress) progress(pos, inputFrames, pos > inputFrames);
        // Quiet is counted from the end of the input at the earliest, so silence at the end of the
        // input does not use up the wait for a late echo. Automation points still to come do not
        // keep the tail open.
        if (pos >= inputFrames && pos - std::max(loudEnd, inputFrames) >= quietFrames) {
            quiet = true;
            break;
        }
    }
    // A tail that ends at the limit is kept whole; a quiet one loses its quiet end.
    if (!quiet && pos > heldStart) {
        if (!sink(held, 0, pos - heldStart, error)) return false;
        heldStart = pos;
    }
    // With a limit of zero no tail was asked for, so none counts as cut.
    result.tailQuiet = quiet || limitFrames == 0;
    result.outputFrames = heldStart;
    // The loop leaves next at the first point that was not applied, so what remains lies at or
    // after the frame where rendering stopped.
    for (; next < settings.size(); ++next) ++result.unreachedPoints;
    return true;
}

}  // namespace vsthost
