/*
 * Runs the audio commands of the host: rendering a file through a plug-in, measuring a plug-in's
 * impulse response, writing a test signal and comparing two files. Each command splits its words
 * with parseArguments, checks them, does its work and returns the exit code, 0 or the 1 that fail
 * gives back. Rendering and analysis share one path: options, plug-in, resolved settings,
 * configured plug-in, then renderAudio, which hands its output to a callback. That callback writes
 * to a file in one case and collects samples in memory in the other. The remaining helpers turn
 * the analysis into printed columns, data files and a gnuplot picture.
 */
#include "tools/vsthost/Commands.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "tools/vsthost/Analysis.h"
#include "tools/vsthost/AudioFile.h"
#include "tools/vsthost/HostedPlugin.h"
#include "tools/vsthost/ParameterKeys.h"
#include "tools/vsthost/Progress.h"
#include "tools/vsthost/Render.h"
#include "tools/vsthost/TestSignal.h"

namespace vsthost {

namespace {

// Returns the exit code as well as printing, so that a command can end with one "return
// fail(error)".
int fail(const std::string& message) {
    std::fprintf(stderr, "vsthost: %s\n", message.c_str());
    return 1;
}

// Command-line words split into options (--name value or --name=value), positional words and settings
// (id=value after the positional words).
struct Arguments {
    // Keyed by the name without its dashes; an option given twice keeps the later value.
    std::map<std::string, std::string> options;
    std::vector<std::string> positional;
    // Kept in command-line order.
    std::vector<ParameterSetting> settings;
};

// Starts at word 1 because argv[0] is the command's own name. Options may stand anywhere, also
// between or after the positional words, since only words that are not options count towards
// positionalCount. On false, args may already be partly filled, so callers stop there.
bool parseArguments(int argc, char** argv, size_t positionalCount, const std::vector<std::string>& known,
                    Arguments& args, std::string& error) {
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        // The length test lets a bare "--" through as an ordinary word instead of an option with
        // an empty name.
        if (word.size() > 2 && word.compare(0, 2, "--") == 0) {
            std::string name = word.substr(2), value;
            const size_t equals = name.find('=');
            // The first equals sign splits the word, so the value may hold more of them:
            // --name=a=b gives the option "name" the value "a=b".
            if (equals != std::string::npos) {
                value = name.substr(equals + 1);
                name.erase(equals);
            } else if (i + 1 < argc) {
                // The next word is taken as the value whatever it looks like, even if it begins
                // with dashes.
                value = argv[++i];
            } else {
                error = "option --" + name + " needs a value";
                return false;
            }
            bool isKnown = false;
            for (const std::string& k : known) isKnown = isKnown || k == name;
            if (!isKnown) {
                error = "unknown option --" + name;
                return false;
            }
            args.options[name] = value;
        } else if (args.positional.size() < positionalCount) {
            // The count alone decides here, not the spelling: the first positionalCount words are
            // paths even when they contain an equals sign, and only later ones are read as
            // settings.
            args.positional.push_back(word);
        } else {
            ParameterSetting setting;
            if (!parseParameterSetting(word, setting, error)) return false;
            args.settings.push_back(setting);
        }
    }
    if (args.positional.size() < positionalCount) {
        error = "missing arguments (see 'vsthost' for usage)";
        return false;
    }
    return true;
}

// Writes to value only when the option is present and valid. An absent option counts as success
// and leaves the caller's default in place, so value must be initialised before the call.
bool parseNumber(const std::map<std::string, std::string>& options, const std::string& name, double low,
                 double high, double& value, std::string& error) {
    const auto found = options.find(name);
    if (found == options.end()) return true;
    // strtod sets errno on a range error but does not clear it on success; a value left from an
    // earlier call would make a good number look bad.
    errno = 0;
    char* end = nullptr;
    const double v = std::strtod(found->second.c_str(), &end);
    // The empty text needs its own test, because strtod stops at its terminating zero and it would
    // pass as 0. The range is tested in negated form so that "nan", which strtod accepts, is
    // refused too: its comparisons are both false.
    if (found->second.empty() || *end != '\0' || errno != 0 || !(v >= low && v <= high)) {
        char range[64];
        std::snprintf(range, sizeof range, " is not a number from %g to %g", low, high);
        error = "--" + name + " '" + found->second + "'" + range;
        return false;
    }
    value = v;
    return true;
}

// Handles the options that rendering and analysis have in common. Defaults come from the
// RenderOptions passed in and stay where an option is absent.
bool readCommonOptions(const Arguments& args, RenderOptions& options, std::string& error) {
    // Read as a double because parseNumber knows no other type; 512.5 passes the range check and
    // is refused by the floor test. Within 1 to 65536 the later cast to int32_t is exact.
    double block = options.blockSize;
    if (!parseNumber(args.options, "block", 1, 65536, block, error)) return false;
    if (block != std::floor(block)) {
        error = "--block must be a whole number";
        return false;
    }
    options.blockSize = static_cast<int32_t>(block);
    if (!parseNumber(args.options, "tail-limit", 0, 600, options.tailLimit, error)) return false;
    // An absent option and one given an empty value both come out as an empty string, so later
    // code cannot tell them apart.
    auto get = [&](const char* name) {
        const auto found = args.options.find(name);
        return found == args.options.end() ? std::string() : found->second;
    };
    options.program = get("program");
    options.loadState = get("load-state");
    options.settings = args.settings;
    return true;
}

// Null on failure, with the path added to the loader's reason; otherwise the caller owns the
// plug-in.
std::unique_ptr<HostedPlugin> openPlugin(const std::string& path, std::string& error) {
    std::string reason;
    auto plugin = HostedPlugin::open(path, reason);
    if (!plugin) error = "cannot load plug-in '" + path + "': " + reason;
    return plugin;
}

// The flag is checked before the chunk is requested, so a plug-in without chunk support gets a
// message that says so rather than the one about an empty chunk.
bool saveState(HostedPlugin& plugin, const std::string& path, std::string& error) {
    if (!(plugin.effect()->flags & effFlagsProgramChunks)) {
        error = "the plug-in does not save state chunks";
        return false;
    }
    const std::vector<uint8_t> chunk = plugin.getChunk(false);
    // An empty chunk is an error, so that no empty state file is written and reported as a
    // success.
    if (chunk.empty()) {
        error = "the plug-in gave an empty state chunk";
        return false;
    }
    return writeBytes(path, chunk, error);
}

// Makes a name fit for a file name: letters and digits in lower case, each run of other characters
// turned into one dash, none at either end. "Large Hall (2)" becomes "large-hall-2": the space
// before the bracket adds a dash, the bracket adds none because one is already there, and the last
// dash is popped.
std::string slugOf(const std::string& name) {
    std::string slug;
    for (char c : name) {
        // The casts matter: isalnum and tolower are undefined for the negative values a plain char
        // can have.
        if (std::isalnum(static_cast<unsigned char>(c))) slug += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        else if (!slug.empty() && slug.back() != '-') slug += '-';
    }
    while (!slug.empty() && slug.back() == '-') slug.pop_back();
    // A name without a single letter or digit would leave the plot files nameless, hence the fixed
    // word.
    return slug.empty() ? "impulse" : slug;
}

// Text that is safe inside a double-quoted gnuplot string.
std::string plotText(const std::string& text) {
    std::string out;
    for (char c : text)
        if (std::isprint(static_cast<unsigned char>(c)) && c != '"' && c != '\\') out += c;
    return out;
}

}  // namespace

// The caller picks the stream. The defaults in the text are typed by hand, so a default changed in
// the code has to be changed here too.
void printAudioUsage(std::FILE* to) {
    std::fprintf(to,
                 "       vsthost render <plugin.so> <input> <output> [options] [id=value ...] [id=value@time ...]\n"
                 "       vsthost analyse <plugin.so> [options] [id=value ...]\n"
                 "       vsthost generate <output> [--rate 48000] [--length 4]\n"
                 "       vsthost compare <a> <b>   (bit for bit, over the frames both files hold)\n"
                 "options: --program N|NAME  --load-state FILE  --save-state FILE  --block N (512)\n"
                 "         --tail-limit SECONDS (30)  --format 16|24|32|float (render)\n"
                 "         --rate HZ (analyse, 48000)  --plots DIR  --name NAME (analyse)\n"
                 "id: parameter index, name or stored id; value: a number or text the plug-in accepts, e.g.\n"
                 "    decay=3.5 predelay=\"40 ms\" mix=100@2.5s\n");
}

// Everything that can be refused (options, format, input, plug-in, settings, channel counts) is
// checked before the output file is created, so a mistyped parameter does not cost an earlier
// result.
int renderCommand(int argc, char** argv) {
    Arguments args;
    std::string error;
    if (!parseArguments(argc, argv, 3, {"program", "load-state", "save-state", "block", "tail-limit", "format"}, args,
                        error))
        return fail(error);
    RenderOptions options;
    if (!readCommonOptions(args, options, error)) return fail(error);
    const std::string& pluginPath = args.positional[0];
    const std::string& inputPath = args.positional[1];
    const std::string& outputPath = args.positional[2];

    // The extension is judged first even when --format is given, so an unsuitable output name ends
    // the command before any audio is read.
    SampleFormat format;
    if (!defaultSampleFormat(outputPath, format, error)) return fail(error);
    if (args.options.count("format") && !parseSampleFormat(args.options["format"], format))
        return fail("--format '" + args.options["format"] + "' is not one of 16, 24, 32, float");

    // Device and inode identify the file itself, so links and different spellings of one path are
    // caught, which comparing the names would miss. If the output does not exist yet, its stat
    // fails and the check passes.
    struct stat in {}, out {};
    if (stat(inputPath.c_str(), &in) == 0 && stat(outputPath.c_str(), &out) == 0 && in.st_dev == out.st_dev &&
        in.st_ino == out.st_ino) {
        return fail("'" + outputPath + "' is the input file; rendering would overwrite it");
    }
    AudioData input;
    if (!readAudioFile(inputPath, input, error)) return fail(error);
    auto plugin = openPlugin(pluginPath, error);
    if (!plugin) return fail(error);
    // The floor of 1 lets a plug-in without inputs still take a mono file, which then sets the
    // rate and the length. A plug-in with two inputs takes mono or stereo, while a six-channel
    // file is refused.
    if (static_cast<int>(input.channels.size()) > std::max(plugin->numInputs(), 1)) {
        return fail("'" + inputPath + "' has " + std::to_string(input.channels.size()) +
                    " channels and the plug-in takes " + std::to_string(plugin->numInputs()) +
                    "; mix it down to mono or stereo first");
    }
    // Ids and value texts mean something only to the loaded plug-in, so they are resolved here and
    // not while the command line is parsed.
    std::vector<ResolvedSetting> settings;
    if (!resolveSettings(*plugin, options.settings, input.sampleRate, settings, error)) return fail(error);
    if (!configurePlugin(*plugin, input.sampleRate, options, settings, error)) return fail(error);

    // At least stereo, but no more than the plug-in puts out. A mono file through a two-output
    // plug-in gives min(2, max(1, 2)) = 2 channels, through a one-output plug-in 1, and a stereo
    // file through an eight-output plug-in 2.
    const int channels = std::min(plugin->numOutputs(), std::max(static_cast<int>(input.channels.size()), 2));
    if (channels < 1) return fail("the plug-in has no audio outputs");
    auto writer = AudioWriter::create(outputPath, input.sampleRate, channels, format, error);
    if (!writer) return fail(error);

    ProgressBar bar(stderrIsTerminal(), input.sampleRate);
    RenderResult result;
    // The first callback passes each rendered stretch to the writer and returns its verdict, with
    // the reason in e; the second only moves the progress bar.
    const bool rendered = renderAudio(
        *plugin, input, options, settings,
        [&](const std::vector<std::vector<float>>& data, int64_t offset, int64_t frames, std::string& e) {
            return writer->write(data, offset, frames, e);
        },
        [&](int64_t done, int64_t total, bool tail) { bar.update(done, total, tail); }, result, error);
    bar.finish();
    // Closing is part of the success test because it flushes, and a full disk may show only then.
    // After a failed render close is skipped, and error keeps the reason from the render. The
    // writer is destroyed before the file is removed.
    if (!rendered || !writer->close(error)) {
        writer.reset();
        std::remove(outputPath.c_str());  // a half-written file must not pass for a result
        return fail(error);
    }
    // Runs after the render, so the chunk reflects the plug-in as the render left it, timed
    // settings included. A failure here gives exit code 1 but leaves the finished audio file in
    // place.
    if (args.options.count("save-state") && !saveState(*plugin, args.options["save-state"], error)) return fail(error);

    const double rate = input.sampleRate;
    // The tail is what the output has beyond the input: 120000 frames from 48000 at 48 kHz give
    // 1.50 s. A peak of 0.5 shows as -6.0 dBFS, and a silent output as minus infinity.
    std::printf("%s: %lld frames, %d channels, %.0f Hz; tail %.2f s (%s), peak %.1f dBFS\n", outputPath.c_str(),
                static_cast<long long>(result.outputFrames), result.outputChannels, rate,
                static_cast<double>(result.outputFrames - result.inputFrames) / rate,
                result.tailQuiet ? "until quiet" : "cut at the limit",
                result.peak > 0.0f ? 20.0 * std::log10(result.peak) : -INFINITY);
    // This warning and the next go to stderr and leave the exit code at 0, since the file itself
    // is complete.
    if (writer->clippedSamples() > 0)
        std::fprintf(stderr, "vsthost: warning: %lld samples beyond full scale were clipped; use --format float\n",
                     static_cast<long long>(writer->clippedSamples()));
    if (result.unreachedPoints > 0)
        std::fprintf(stderr, "vsthost: warning: %d automation points lie after the end of the output\n",
                     result.unreachedPoints);
    return 0;
}

int generateCommand(int argc, char** argv) {
    Arguments args;
    std::string error;
    if (!parseArguments(argc, argv, 1, {"rate", "length"}, args, error)) return fail(error);
    // parseArguments accepts id=value words for every command, so a command without a plug-in has
    // to refuse them itself.
    if (!args.settings.empty()) return fail("generate takes no parameter settings");
    double rate = 48000.0, length = 4.0;
    if (!parseNumber(args.options, "rate", 8000, 384000, rate, error)) return fail(error);
    if (!parseNumber(args.options, "length", 1, 600, length, error)) return fail(error);
    const AudioData audio = makeTestSignal(rate, length);
    SampleFormat format;
    if (!defaultSampleFormat(args.positional[0], format, error)) return fail(error);
    // The channel count must agree with the number of channels makeTestSignal returns.
    auto writer = AudioWriter::create(args.positional[0], rate, 2, format, error);
    if (!writer || !writer->write(audio.channels, 0, audio.frames(), error) || !writer->close(error)) {
        writer.reset();
        std::remove(args.positional[0].c_str());
        return fail(error);
    }
    std::printf("%s: %.1f s test signal at %.0f Hz\n", args.positional[0].c_str(), length, rate);
    return 0;
}

// Returns 0 only for identical samples. Differences and errors both give 1, so a script has to
// read the output to tell them apart.
int compareCommand(int argc, char** argv) {
    Arguments args;
    std::string error;
    if (!parseArguments(argc, argv, 2, {}, args, error)) return fail(error);
    if (!args.settings.empty()) return fail("compare takes no parameter settings");
    AudioData a, b;
    if (!readAudioFile(args.positional[0], a, error) || !readAudioFile(args.positional[1], b, error)) return fail(error);
    if (a.channels.size() != b.channels.size() || a.sampleRate != b.sampleRate)
        return fail("the files differ in channels or rate");
    // A render goes on into the tail; the frames both files hold are compared.
    const int64_t frames = std::min(a.frames(), b.frames());
    if (frames == 0) return fail("no frames to compare");
    int64_t firstDifference = -1, differing = 0;
    double largest = 0.0;
    for (size_t c = 0; c < a.channels.size(); ++c)
        for (int64_t s = 0; s < frames; ++s) {
            const float x = a.channels[c][static_cast<size_t>(s)], y = b.channels[c][static_cast<size_t>(s)];
            // Compares the bits, not the values: 0.0 and -0.0 count as different, while two NaNs
            // with the same bits count as equal. An ordinary comparison would judge both cases the
            // other way round.
            if (std::memcmp(&x, &y, sizeof x) == 0) continue;
            ++differing;
            // The loop goes channel by channel, so a later channel may differ at an earlier frame;
            // the minimum over all of them is kept.
            if (firstDifference < 0 || s < firstDifference) firstDifference = s;
            // With a NaN in either sample the difference is NaN, and max in this argument order
            // then keeps the previous largest. Such a sample is still counted above.
            largest = std::max(largest, std::fabs(static_cast<double>(x) - static_cast<double>(y)));
        }
    if (differing == 0) {
        std::printf("identical: %lld frames, %zu channels, every sample bit for bit\n", static_cast<long long>(frames),
                    a.channels.size());
        return 0;
    }
    // Counts are samples over all channels, the position is a frame: two channels of 1000 frames
    // are reported as "of 2000 samples".
    std::printf("different: %lld of %lld samples, first at frame %lld, largest difference %.3g\n",
                static_cast<long long>(differing), static_cast<long long>(frames * static_cast<int64_t>(a.channels.size())),
                static_cast<long long>(firstDifference), largest);
    return 1;
}

namespace {

// The decay the controls of a framework reverb ask for at a frequency: the mid-band decay, with the low and
// high multipliers (the high one lowered by damping) reached through second-order shelves at the crossovers.
// The shelves act on the decay rate, so the rates are blended. NaN when the plug-in has no such controls.
double expectedDecay(const ParameterTable& table, double frequency) {
    // Looks up the plain value by exact stored id. NaN marks a missing control, so the checks
    // below need no separate flag.
    auto plain = [&](const char* id) {
        for (size_t i = 0; i < table.ids.size(); ++i)
            if (table.ids[i] == id) return static_cast<double>(table.plain[i]);
        return std::nan("");
    };
    const double decay = plain("decay"), low = plain("lowmult"), high = plain("highmult");
    const double lowX = plain("lowx"), highX = plain("highx");
    double damping = plain("damping");
    // Damping is the one optional control; without it the high multiplier applies as it stands.
    if (std::isnan(damping)) damping = 0.0;
    if (std::isnan(decay) || std::isnan(low) || std::isnan(high) || std::isnan(lowX) || std::isnan(highX))
        return std::nan("");
    // Damping is in percent and takes away up to 80 % of the high multiplier: 50 with a multiplier
    // of 1 gives 1 - 0.8 * 0.5 = 0.6. The floor of 0.05 keeps the division below away from zero.
    const double highMult = std::max((1.0 - 0.8 * damping * 0.01) * high, 0.05);
    // Weights from 0 to 1, each 0.5 at its crossover. One octave below lowX wLow is 1 / (1 + 1/16)
    // = 0.94, one octave above it 1 / 17 = 0.06; wHigh mirrors this around highX.
    const double wLow = 1.0 / (1.0 + std::pow(frequency / lowX, 4.0));
    const double wHigh = 1.0 / (1.0 + std::pow(highX / frequency, 4.0));
    // With a decay of 2 s, a low multiplier of 1.5 and the high shelf negligible, the rate at lowX
    // is 0.5 + 0.5 * (1/3 - 0.5) = 0.417, which is 2.4 s. Averaging the times 2 s and 3 s would
    // give 2.5 s.
    const double rate = 1.0 / decay + wLow * (1.0 / (decay * low) - 1.0 / decay) +
                        wHigh * (1.0 / (decay * highMult) - 1.0 / decay);
    return 1.0 / rate;
}

// Takes the nearest measured point without interpolating, NaN if there is none. Distance is a
// ratio of frequencies: for 1000 Hz the point at 1500 wins over the one at 600, although 600 is
// closer in hertz. A point at 0 Hz is infinitely far away and is not chosen.
double responseAt(const ImpulseAnalysis& a, double frequency) {
    double best = std::nan(""), distance = INFINITY;
    for (size_t i = 0; i < a.responseFrequency.size(); ++i) {
        const double d = std::fabs(std::log(a.responseFrequency[i] / frequency));
        if (d < distance) {
            distance = d;
            best = a.responseDb[i];
        }
    }
    return best;
}

// Returns the first value at or after the given time, so densityTime must ascend. The 1e-9 margin
// keeps a time that rounding left just below, say, 0.02 from being passed over. NaN when the
// measurement ends earlier.
double densityAt(const ImpulseAnalysis& a, double seconds) {
    for (size_t i = 0; i < a.densityTime.size(); ++i)
        if (a.densityTime[i] >= seconds - 1e-9) return a.density[i];
    return std::nan("");
}

// The dash for a missing value is padded to six characters, the width of %6.2f, which keeps the
// printed columns aligned.
std::string seconds(double value) {
    if (std::isnan(value)) return "   -  ";
    char text[32];
    std::snprintf(text, sizeof text, "%6.2f", value);
    return text;
}

// The same text for every plug-in; writePlots must define slug, title and hasSet before it runs.
// Data files are named without a folder, so gnuplot has to run inside the plot folder. Columns are
// picked by number and have to follow the order in which writePlots writes them.
const char* kPlotScript = R"GP(# Drawn by vsthost analyse from the data files beside this script.
if (strstrt(GPVAL_TERMINALS, "pngcairo") > 0) {
    set terminal pngcairo size 1000,720 font ",9" noenhanced
} else {
    set terminal png size 1000,720 noenhanced
}
set output slug."-analysis.png"
set datafile missing "nan"
set multiplot layout 2,2 title title
set grid
set key top right
set title "Impulse response envelope (10 ms windows) and energy decay curve"
set xlabel "time (s)"
set ylabel "dB"
set yrange [-100:5]
plot slug."-envelope.dat" using 1:2 with lines lw 1 title "envelope", \
     "" using 1:3 with lines lw 2 title "decay curve"
set title "Decay time per octave band"
set logscale x 2
set xrange [88:11300]
set xtics ("125" 125, "250" 250, "500" 500, "1k" 1000, "2k" 2000, "4k" 4000, "8k" 8000)
set xlabel "band (Hz)"
set ylabel "seconds"
set yrange [0:*]
if (hasSet) {
    plot slug."-bands.dat" using 1:2 with linespoints lw 2 pt 7 title "T30 measured", \
         "" using 1:3 with linespoints lw 1 pt 6 title "EDT measured", \
         "" using 1:4 with lines dt 2 lw 2 title "set"
} else {
    plot slug."-bands.dat" using 1:2 with linespoints lw 2 pt 7 title "T30 measured", \
         "" using 1:3 with linespoints lw 1 pt 6 title "EDT measured"
}
set title "Echo density (1 = diffuse)"
unset logscale x
set xrange [0:*]
set xtics auto
set xlabel "time after onset (s)"
set ylabel "normalized echo density"
set yrange [0:1.3]
plot slug."-density.dat" using 1:2 with lines lw 2 notitle
set title "Frequency response of the wet signal (third-octave smoothed)"
set logscale x 10
set xrange [20:20000]
set xtics auto
set xlabel "frequency (Hz)"
set ylabel "dB"
set yrange [*:*]
plot slug."-response.dat" using 1:2 with lines lw 2 notitle
unset multiplot
)GP";

bool writeText(const std::string& path, const std::string& text, std::string& error) {
    return writeBytes(path, std::vector<uint8_t>(text.begin(), text.end()), error);
}

// NaN is spelled out because printf may add a sign to it, and the plot script recognises missing
// data by the exact word "nan".
std::string number(double v) {
    if (std::isnan(v)) return "nan";
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", v);
    return text;
}

// Writes four data tables and the script, then has gnuplot draw them in a child process and waits
// for it. If gnuplot fails, the text files stay, so the picture can still be drawn by hand.
bool writePlots(const ImpulseAnalysis& a, const ParameterTable& table, const std::string& dir, const std::string& slug,
                const std::string& title, std::string& error) {
    // An existing folder is the normal case here, since analyseCommand makes it beforehand.
    if (mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) {
        error = "cannot create '" + dir + "': " + std::strerror(errno);
        return false;
    }
    std::string envelope = "# time_s envelope_dB decay_curve_dB\n";
    // Indexes three vectors by the length of the first, so envelopeTime, envelopeDb and edcDb must
    // be equally long.
    for (size_t i = 0; i < a.envelopeTime.size(); ++i)
        envelope += number(a.envelopeTime[i]) + " " + number(a.envelopeDb[i]) + " " + number(a.edcDb[i]) + "\n";
    // The script draws columns 1 to 4; the T20 and response columns are there for readers of the
    // file. New columns belong at the end, or the script's numbers shift.
    std::string bands = "# band_Hz t30_s edt_s set_s t20_s response_dB\n";
    for (const BandDecay& b : a.bands)
        bands += number(b.centre) + " " + number(b.t30) + " " + number(b.edt) + " " +
                 number(expectedDecay(table, b.centre)) + " " + number(b.t20) + " " + number(responseAt(a, b.centre)) + "\n";
    std::string density = "# time_after_onset_s normalized_echo_density\n";
    for (size_t i = 0; i < a.densityTime.size(); ++i) density += number(a.densityTime[i]) + " " + number(a.density[i]) + "\n";
    std::string response = "# frequency_Hz level_dB\n";
    for (size_t i = 0; i < a.responseFrequency.size(); ++i)
        response += number(a.responseFrequency[i]) + " " + number(a.responseDb[i]) + "\n";
    const std::string base = dir + "/" + slug;
    if (!writeText(base + "-envelope.dat", envelope, error) || !writeText(base + "-bands.dat", bands, error) ||
        !writeText(base + "-density.dat", density, error) || !writeText(base + "-response.dat", response, error) ||
        !writeText(base + "-plot.gp", kPlotScript, error))
        return false;

    // gnuplot runs in the plot folder on file names made of [a-z0-9-] only; nothing reaches a shell.
    const bool hasSet = !a.bands.empty() && !std::isnan(expectedDecay(table, a.bands[0].centre));
    const std::string setSlug = "slug='" + slug + "'; title=\"" + plotText(title) + "\"; hasSet=" + (hasSet ? "1" : "0");
    const std::string script = slug + "-plot.gp";
    const pid_t child = fork();
    if (child < 0) {
        error = "cannot start gnuplot";
        return false;
    }
    // The child leaves through _exit, not exit: it holds a copy of the parent's stdio buffers, and
    // flushing them would print the analysis table a second time when the output goes to a file or
    // pipe.
    if (child == 0) {
        // Changing folder in the child makes the script's relative names work and leaves the
        // parent's working folder alone.
        if (chdir(dir.c_str()) != 0) _exit(126);
        execlp("gnuplot", "gnuplot", "-e", setSlug.c_str(), script.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    // A signal can interrupt the wait. Without the retry, status would keep its initial 0, which
    // the test below reads as success.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {}
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        // 127 is the code the child gives when execlp returns, that is, when gnuplot could not be
        // started.
        error = WIFEXITED(status) && WEXITSTATUS(status) == 127 ? "gnuplot is not installed (package gnuplot-nox)"
                                                                  : "gnuplot could not draw " + base + "-analysis.png";
        return false;
    }
    return true;
}

}  // namespace

// Sends an impulse through the same renderAudio path as renderCommand, but gathers the output in
// memory for analyseImpulse, then prints the figures and draws plots if asked.
int analyseCommand(int argc, char** argv) {
    Arguments args;
    std::string error;
    if (!parseArguments(argc, argv, 1, {"program", "load-state", "block", "tail-limit", "rate", "plots", "name"}, args,
                        error))
        return fail(error);
    RenderOptions options;
    if (!readCommonOptions(args, options, error)) return fail(error);
    double rate = 48000.0;
    if (!parseNumber(args.options, "rate", 8000, 384000, rate, error)) return fail(error);

    if (args.options.count("plots")) {
        // Made (one level, as the plots would be) or refused before the work, not after it.
        const std::string& plots = args.options["plots"];
        struct stat folder {};
        // The result of mkdir is not looked at, because the second stat decides: it fails if
        // nothing was made, and S_ISDIR refuses an ordinary file of that name.
        if (stat(plots.c_str(), &folder) != 0) mkdir(plots.c_str(), 0777);
        if (stat(plots.c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode))
            return fail("--plots '" + plots + "' is not a folder and cannot be made");
    }
    auto plugin = openPlugin(args.positional[0], error);
    if (!plugin) return fail(error);

    // The wet signal is what is measured: a plug-in with a "Mix" control runs fully wet unless told otherwise.
    const ParameterTable names = readParameterTable(*plugin);
    const int32_t mixIndex = findParameter(names, "mix");
    bool mixGiven = false;
    // Compares parameter indices rather than spellings, so the mix counts as given whichever
    // accepted form of its id was typed.
    for (const ParameterSetting& s : options.settings) mixGiven = mixGiven || findParameter(names, s.key) == mixIndex;
    // Has to come before resolveSettings, so that the added value is resolved and applied like one
    // from the command line.
    if (mixIndex >= 0 && !mixGiven) options.settings.push_back({names.names[mixIndex], "100", -1.0});

    std::vector<ResolvedSetting> settings;
    if (!resolveSettings(*plugin, options.settings, rate, settings, error)) return fail(error);
    if (!configurePlugin(*plugin, rate, options, settings, error)) return fail(error);

    // A unit impulse on both inputs, then a second of silence before the tail watch begins.
    AudioData impulse;
    impulse.sampleRate = rate;
    impulse.channels.assign(2, std::vector<float>(static_cast<size_t>(rate), 0.0f));
    impulse.channels[0][0] = impulse.channels[1][0] = 1.0f;
    std::vector<std::vector<float>> response(2);
    RenderResult result;
    ProgressBar bar(stderrIsTerminal(), rate);
    const bool rendered = renderAudio(
        *plugin, impulse, options, settings,
        [&](const std::vector<std::vector<float>>& data, int64_t offset, int64_t frames, std::string&) {
            // The analysis gets two channels in every case: with a one-channel output, min(c, 0)
            // copies channel 0 to both sides. The offset is into data, so each call appends just
            // its own stretch.
            for (size_t c = 0; c < 2; ++c) {
                const std::vector<float>& source = data[std::min(c, data.size() - 1)];
                response[c].insert(response[c].end(), source.begin() + offset, source.begin() + offset + frames);
            }
            return true;
        },
        [&](int64_t done, int64_t total, bool tail) { bar.update(done, total, tail); }, result, error);
    bar.finish();
    if (!rendered) return fail(error);
    // Also protects the level printed below, as the logarithm of a zero peak has no finite value.
    if (result.peak <= 0.0f) return fail("the plug-in put out silence for an impulse; nothing to measure");

    const ImpulseAnalysis a = analyseImpulse(response, rate);
    // Read again because the table fetched earlier dates from before the settings were applied,
    // and expectedDecay needs the values that were in force during the measurement.
    const ParameterTable table = readParameterTable(*plugin);
    // The name comes from --name, else from the program chosen with --program, else from the
    // effect. It heads the report and, through slugOf, names the plot files.
    std::string programName = args.options.count("name") ? args.options["name"] : std::string();
    if (programName.empty() && !options.program.empty()) plugin->programNameIndexed(plugin->program(), programName);
    if (programName.empty()) programName = plugin->effectName();

    // A plug-in switched off passes its input: then there is no wet signal, whatever the mix.
    const int32_t powerIndex = findParameter(names, "power");
    const bool off = powerIndex >= 0 && plugin->paramDisplay(powerIndex) == "Off";
    std::printf("%s, impulse response at %.0f Hz%s\n", programName.c_str(), rate,
                off ? " (power off: the dry signal)" : mixIndex >= 0 && !mixGiven ? " (mix 100 %: wet signal only)" : "");
    // The length is where the response last reaches the quiet level, not the end of the rendered input.
    int64_t heard = 0;
    // Searches each channel backwards for its last sample at the quiet level or above and keeps
    // the latest end. If the left channel ends at index 999, heard is 1000 and the right one is
    // searched down to index 1000 only, since anything earlier cannot change the result.
    for (const std::vector<float>& channel : response) {
        for (int64_t i = static_cast<int64_t>(channel.size()); i-- > heard;) {
            if (std::fabs(channel[static_cast<size_t>(i)]) >= options.quietLevel) {
                heard = i + 1;
                break;
            }
        }
    }
    // A response cut at the limit never became quiet, so its whole rendered length is shown
    // instead of heard.
    std::printf("length %.2f s (%s), onset %.1f ms, peak %.1f dBFS\n",
                static_cast<double>(result.tailQuiet ? heard : result.outputFrames) / rate,
                result.tailQuiet ? "until quiet" : "cut at the limit", a.onset * 1000.0,
                20.0 * std::log10(result.peak));
    std::printf("band      T30 s   T20 s   EDT s   set s   level dB\n");
    for (const BandDecay& b : a.bands) {
        char band[16];
        // Bands from 1000 Hz up are shown in kilohertz: 500 gives "500 Hz", 2000 gives "2 kHz".
        std::snprintf(band, sizeof band, b.centre < 1000 ? "%.0f Hz" : "%.0f kHz", b.centre < 1000 ? b.centre : b.centre / 1000);
        std::printf("%-8s %s  %s  %s  %s  %7.1f\n", band, seconds(b.t30).c_str(), seconds(b.t20).c_str(),
                    seconds(b.edt).c_str(), seconds(expectedDecay(table, b.centre)).c_str(), responseAt(a, b.centre));
    }
    std::printf("%-8s %s  %s  %s\n", "all", seconds(a.broadband.t30).c_str(), seconds(a.broadband.t20).c_str(),
                seconds(a.broadband.edt).c_str());
    // A time beyond the measured stretch prints as nan, which is what densityAt returns for it.
    std::printf("echo density: %.2f at 20 ms, %.2f at 50 ms, %.2f at 100 ms, %.2f at 200 ms; ", densityAt(a, 0.02),
                densityAt(a, 0.05), densityAt(a, 0.1), densityAt(a, 0.2));
    if (std::isnan(a.denseAfter)) std::printf("not diffuse within 1 s\n");
    else std::printf("diffuse (0.7 and above) from %.0f ms after the onset\n", a.denseAfter * 1000.0);
    if (std::isnan(a.tailCorrelation)) std::printf("tail correlation L/R: none (no tail to measure)\n");
    else std::printf("tail correlation L/R: %.2f\n", a.tailCorrelation);

    // Comes last, so a missing gnuplot costs the picture and the exit code but not the figures
    // already printed.
    if (args.options.count("plots")) {
        const std::string slug = slugOf(programName);
        if (!writePlots(a, table, args.options["plots"], slug, programName, error)) return fail(error);
        std::printf("plots: %s/%s-analysis.png (data: %s-*.dat)\n", args.options["plots"].c_str(), slug.c_str(),
                    slug.c_str());
    }
    return 0;
}

}  // namespace vsthost
