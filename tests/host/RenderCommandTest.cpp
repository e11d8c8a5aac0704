// The render, analyse and generate commands as a user runs them: good runs through the built reverb,
// and one clear error line with a non-zero exit, and no output file, for each kind of bad input.
#include <gtest/gtest.h>

#ifdef VSTHOST_AUDIO

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include "support/TestHost.h"
#include "tools/vsthost/AudioFile.h"
#include "tools/vsthost/ParameterKeys.h"
#include "tools/vsthost/Progress.h"

// Each RenderCommand test starts the built vsthost program as a child process and judges it by
// exit code, captured output and the files it leaves. The fixture gives every test its own
// temporary folder with a generated two-second signal, and run overwrites the same two capture
// files on each call, so results are copied into a CommandRun before returning. The tests at the
// end skip the child process and call the parameter lookup, setting parser and progress bar
// directly.
extern char** environ;

namespace {

// The code stays at -1 if the child could not be started, which no real exit status equals, so
// such a run cannot pass for a success or an expected failure.
struct CommandRun {
    int code = -1;
    std::string out, err;
};

// A file that cannot be opened gives an empty string, not an error.
std::string slurp(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

class RenderCommand : public ::testing::Test {
protected:
    void SetUp() override {
        // Has to be a writable array, since mkdtemp replaces the six X characters in place.
        char pattern[] = "/tmp/vsthost-render-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        // Set only once the folder exists; TearDown also runs after a failed SetUp and uses the
        // empty string to know there is nothing to remove.
        dir = pattern;
        signal = dir + "/signal.wav";
        // Needs dir to be set already, because run puts its capture files there.
        ASSERT_EQ(run({"generate", signal, "--length", "2"}).code, 0);
    }
    void TearDown() override {
        if (!dir.empty()) std::system(("rm -rf '" + dir + "'").c_str());
    }

    // Runs the program with the given arguments and waits for it to end. Output goes to files
    // rather than pipes, so a child that writes a lot cannot block while the parent is waiting.
    CommandRun run(const std::vector<std::string>& args) {
        std::vector<std::string> words{VSTHOST_PATH};
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char*> argv;
        // The pointers are taken only after words is complete; adding a string later could move
        // the others and leave argv dangling.
        for (std::string& w : words) argv.push_back(&w[0]);
        // The argument array must end with a null pointer.
        argv.push_back(nullptr);
        const std::string outPath = dir + "/stdout.txt", errPath = dir + "/stderr.txt";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // O_TRUNC clears what an earlier run in the same test wrote, so each result holds its own
        // output only.
        posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        CommandRun result;
        pid_t child;
        if (posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
            int status = 0;
            waitpid(child, &status, 0);
            // A child killed by a signal reports 128 plus the signal number, as shells do: an
            // abort (6) gives 134, which differs from the 0 and 1 the tests expect.
            result.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        posix_spawn_file_actions_destroy(&actions);
        result.out = slurp(outPath);
        result.err = slurp(errPath);
        return result;
    }

    // A failed read marks the test as failed but still returns, so callers check channel or frame
    // counts before indexing where it matters.
    vsthost::AudioData read(const std::string& path) {
        vsthost::AudioData audio;
        std::string error;
        EXPECT_TRUE(vsthost::readAudioFile(path, audio, error)) << error;
        return audio;
    }

    std::string dir, signal;
    const std::string plugin = VELTRANE_SO_PATH;
};

// Root mean square over the half-open range from..to, summed in double to keep precision over many
// samples. The range must not be empty, as its length is the divisor, and must lie within the
// vector.
double rms(const std::vector<float>& s, size_t from, size_t to) {
    double sum = 0.0;
    for (size_t i = from; i < to; ++i) sum += static_cast<double>(s[i]) * s[i];
    return std::sqrt(sum / static_cast<double>(to - from));
}

TEST_F(RenderCommand, RendersWithProgramParametersAndStateAndReproducesFromTheSavedState) {
    const std::string out = dir + "/out.wav", state = dir + "/state.bin", again = dir + "/again.wav";
    // The settings deliberately mix spellings: a program name in lower case, a value with its
    // unit, a name containing a space and a negative number.
    const CommandRun first = run({"render", plugin, signal, out, "--program", "cathedral", "decay=3.5", "predelay=40 ms",
                           "Low Decay=1.1", "balance=-20", "--save-state", state});
    ASSERT_EQ(first.code, 0) << first.err;
    EXPECT_EQ(first.err, "");  // nothing but the summary, and no progress bar off a terminal
    EXPECT_NE(first.out.find("until quiet"), std::string::npos) << first.out;
    const vsthost::AudioData input = read(signal), output = read(out);
    EXPECT_EQ(output.sampleRate, 48000.0);
    ASSERT_EQ(output.channels.size(), 2u);
    EXPECT_GT(output.frames(), input.frames() + 48000);  // a 3.5 s decay rings on well past the input
    EXPECT_LT(output.frames(), input.frames() + 30 * 48000);
    // The first 4800 frames after the input are 0.1 s at 48 kHz; they must hold audible reverb,
    // not just extra length.
    EXPECT_GT(rms(output.channels[0], input.frames(), input.frames() + 4800), 1e-4);

    // No program or setting is passed this time, so the match can only come from the state file.
    const CommandRun second = run({"render", plugin, signal, again, "--load-state", state});
    ASSERT_EQ(second.code, 0) << second.err;
    const vsthost::AudioData repeat = read(again);
    ASSERT_EQ(repeat.frames(), output.frames());
    // Compares whole channels sample for sample, without tolerance.
    for (int c = 0; c < 2; ++c) EXPECT_EQ(repeat.channels[c], output.channels[c]) << c;
}

TEST_F(RenderCommand, AutomationTakesEffectAtItsTime) {
    const std::string plain = dir + "/plain.wav", automated = dir + "/automated.wav";
    // Both renders use the same mix, so the output level is the only difference between them.
    ASSERT_EQ(run({"render", plugin, signal, plain, "mix=100"}).code, 0);
    const CommandRun r = run({"render", plugin, signal, automated, "mix=100", "output=-24@1.1s"});
    ASSERT_EQ(r.code, 0) << r.err;
    const vsthost::AudioData a = read(plain), b = read(automated);
    const size_t at = 52800;  // 1.1 s
    for (int c = 0; c < 2; ++c) {
        // Up to the change the renders must be identical, which catches automation applied early,
        // for instance at the start of the file.
        EXPECT_TRUE(std::equal(a.channels[c].begin(), a.channels[c].begin() + at, b.channels[c].begin())) << c;
        // The window runs from 0.2 s to 0.8 s after the change, leaving time for the level to
        // settle and ending at frame 91200, inside the two-second signal. Using the same window in
        // both files cancels the signal itself and leaves the gain.
        const double drop = 20.0 * std::log10(rms(b.channels[c], at + 9600, at + 38400) / rms(a.channels[c], at + 9600, at + 38400));
        EXPECT_NEAR(drop, -24.0, 0.5) << c;
    }
}

TEST_F(RenderCommand, FileFormatsChannelsAndTailLimits) {
    // A mono 16-bit input gives a stereo file; FLAC and AIFF are written in the formats asked for.
    vsthost::AudioData mono = read(signal);
    mono.channels.resize(1);
    const std::string monoPath = dir + "/mono.wav";
    {
        std::string error;
        // The samples are stored unchanged under a 44.1 kHz header, not resampled, so the frame
        // count stays that of the signal while its duration grows.
        auto writer = vsthost::AudioWriter::create(monoPath, 44100.0, 1, vsthost::SampleFormat::Pcm16, error);
        ASSERT_TRUE(writer) << error;
        // The close must succeed too before the file is used as input; it runs only if the write
        // did.
        ASSERT_TRUE(writer->write(mono.channels, 0, mono.frames(), error) && writer->close(error)) << error;
    }
    struct Case {
        std::string output;
        std::vector<std::string> extra;
        // For a limit given in seconds this is the limit times the rate: 0.25 s at 44100 Hz is
        // 11025 frames.
        int64_t tail;  // frames after the input; -1: some, ended by quiet
    } const cases[] = {
        {"a.flac", {"--tail-limit", "0"}, 0},
        {"b.aiff", {"--format", "24", "--tail-limit", "0.25", "decay=8"}, 11025},
        {"c.wav", {"--block", "100"}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        std::vector<std::string> args{"render", plugin, monoPath, dir + "/" + c.output};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const CommandRun r = run(args);
        ASSERT_EQ(r.code, 0) << r.err;
        const vsthost::AudioData out = read(dir + "/" + c.output);
        EXPECT_EQ(out.sampleRate, 44100.0);
        EXPECT_EQ(out.channels.size(), 2u);
        if (c.tail >= 0) EXPECT_EQ(out.frames(), mono.frames() + c.tail);
        else EXPECT_GT(out.frames(), mono.frames());
        // Only the case with a positive frame count is cut while still sounding, as its decay is 8
        // s against a limit of 0.25 s. The limit of 0 expects the same wording as the unlimited
        // run.
        EXPECT_NE(r.out.find(c.tail > 0 ? "cut at the limit" : "until quiet"), std::string::npos) << r.out;
    }
}

TEST_F(RenderCommand, BadInputGivesOneErrorLineAndNoFile) {
    const std::string out = dir + "/never.wav", garbage = dir + "/garbage.bin", notPlugin = dir + "/not-a-plugin.so";
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before any command reads it.
    std::ofstream(garbage) << "this is not a state chunk";
    std::ofstream(notPlugin) << "not a library";
    struct Case {
        std::vector<std::string> args;
        const char* message;
    } const cases[] = {
        {{"render", plugin, dir + "/missing.wav", out}, "cannot read"},
        {{"render", notPlugin, signal, out}, "cannot load plug-in"},
        {{"render", plugin, signal, out, "loudness=3"}, "unknown parameter 'loudness'"},
        {{"render", plugin, signal, out, "29=3"}, "unknown parameter '29'"},
        {{"render", plugin, signal, out, "decay=abc"}, "did not accept the value 'abc'"},
        {{"render", plugin, signal, out, "algorithm=studio"}, "did not accept"},
        {{"render", plugin, signal, out, "predelay=40 dB"}, "did not accept"},
        {{"render", plugin, signal, out, "mix=50@soon"}, "not a time"},
        {{"render", plugin, signal, out, "mix"}, "not a parameter setting"},
        {{"render", plugin, signal, out, "--program", "Ballroom"}, "unknown program"},
        {{"render", plugin, signal, out, "--program", "8"}, "unknown program"},
        {{"render", plugin, signal, out, "--load-state", dir + "/none.bin"}, "cannot read"},
        {{"render", plugin, signal, out, "--load-state", garbage}, "refused the state"},
        {{"render", plugin, signal, out, "--block", "0"}, "--block"},
        {{"render", plugin, signal, out, "--format", "8"}, "--format"},
        {{"render", plugin, signal, out, "--volume", "3"}, "unknown option"},
        {{"render", plugin, signal, dir + "/never.mp3"}, "file type"},
        {{"render", plugin, signal}, "missing arguments"},
        {{"analyse", plugin, "decay=slow"}, "did not accept"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        const CommandRun r = run(c.args);
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.out, "");
        ASSERT_FALSE(r.err.empty());
        // The first line break must be the last character; a missing one fails as well, since npos
        // is never equal to that position.
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;  // exactly one line
        EXPECT_EQ(r.err.rfind("vsthost: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(exists(out));
    }
}

// The same render twice gives the same bytes (no time stamp in the file), whatever the format.
TEST_F(RenderCommand, SameRenderSameBytes) {
    // The first letter of the name also selects the sample format below: float for the WAV file,
    // 24 bits for the FLAC file.
    for (const char* name : {"f.wav", "g.flac"}) {
        const std::string a = dir + "/a-" + name, b = dir + "/b-" + name;
        ASSERT_EQ(run({"render", plugin, signal, a, "--tail-limit", "0.1", "--format", name[0] == 'f' ? "float" : "24"}).code, 0);
        ASSERT_EQ(run({"render", plugin, signal, b, "--tail-limit", "0.1", "--format", name[0] == 'f' ? "float" : "24"}).code, 0);
        std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
        // Stream buffer iterators deliver every raw byte; formatted reading would skip whitespace
        // bytes.
        const std::string ba((std::istreambuf_iterator<char>(fa)), {}), bb((std::istreambuf_iterator<char>(fb)), {});
        // Without this, two files that could not be read would compare as equal.
        EXPECT_FALSE(ba.empty());
        EXPECT_EQ(ba, bb) << name;
    }
}

// Help and version go to standard output and succeed; a render onto its own input or from more channels
// than the plug-in takes is refused before anything is written.
TEST_F(RenderCommand, HelpVersionAndRefusedRenders) {
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--help"}, {"help"}, {"render", "--help"}, {"bench", "-h"}}) {
        const CommandRun r = run(args);
        EXPECT_EQ(r.code, 0) << args.back();
        EXPECT_NE(r.out.find("usage: vsthost info"), std::string::npos) << args.back();
    }
    const CommandRun version = run({"--version"});
    EXPECT_EQ(version.code, 0);
    EXPECT_EQ(version.out.rfind("vsthost ", 0), 0u) << version.out;

    const std::string copy = dir + "/own.wav";
    // The input for the refused render is itself a finished render, so it is a valid file and the
    // only thing wrong is the shared path.
    ASSERT_EQ(run({"render", plugin, signal, copy, "--tail-limit", "0"}).code, 0);
    std::ifstream before(copy, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(before)), {});
    const CommandRun self = run({"render", plugin, copy, copy});
    EXPECT_EQ(self.code, 1);
    EXPECT_NE(self.err.find("is the input file"), std::string::npos) << self.err;
    std::ifstream after(copy, std::ios::binary);
    // The refusal has to come before the output is opened for writing, or the input would be
    // truncated.
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(after)), {}), bytes);

    const std::string six = dir + "/six.wav";
    {
        std::string error;
        auto writer = vsthost::AudioWriter::create(six, 48000.0, 6, vsthost::SampleFormat::Pcm16, error);
        ASSERT_TRUE(writer) << error;
        // One vector per channel, each 480 frames, which is 10 ms at 48 kHz.
        const std::vector<std::vector<float>> silence(6, std::vector<float>(480, 0.0f));
        ASSERT_TRUE(writer->write(silence, 0, 480, error) && writer->close(error)) << error;
    }
    const CommandRun many = run({"render", plugin, six, dir + "/never6.wav"});
    EXPECT_EQ(many.code, 1);
    EXPECT_NE(many.err.find("has 6 channels"), std::string::npos) << many.err;
    EXPECT_FALSE(exists(dir + "/never6.wav"));
}

// A short program is diffuse while it sounds and as long as it sounds; switched off, nothing of a tail is
// claimed; a plots folder that does not exist is refused before the work.
TEST_F(RenderCommand, AnalyseReportsShortTailsAndThePowerSwitchTruly) {
    const CommandRun drums = run({"analyse", plugin, "--program", "Drum Room"});
    ASSERT_EQ(drums.code, 0) << drums.err;
    EXPECT_NE(drums.out.find("diffuse (0.7 and above) from"), std::string::npos) << drums.out;
    EXPECT_EQ(drums.out.find("length 1.00 s"), std::string::npos) << drums.out;
    const CommandRun off = run({"analyse", plugin, "power=Off"});
    ASSERT_EQ(off.code, 0) << off.err;
    // With the power off the report must say so, and must not also carry the wording used for a
    // wet measurement.
    EXPECT_NE(off.out.find("(power off: the dry signal)"), std::string::npos) << off.out;
    EXPECT_EQ(off.out.find("wet signal only"), std::string::npos) << off.out;
    // There is no tail to measure here, and figures without data must not be printed as nan.
    EXPECT_EQ(off.out.find("nan"), std::string::npos) << off.out;
    // Here the parent folder is missing too. A folder missing only its last part is accepted: the
    // next test passes a plots folder that nothing has created beforehand.
    const CommandRun plots = run({"analyse", plugin, "--plots", dir + "/no-such-folder/plots"});
    EXPECT_EQ(plots.code, 1);
    EXPECT_NE(plots.err.find("is not a folder"), std::string::npos) << plots.err;
    EXPECT_EQ(plots.out, "");
}

TEST_F(RenderCommand, AnalyseMeasuresAProgramAndDrawsItsPlots) {
    const CommandRun r = run({"analyse", plugin, "--program", "Drum Room", "--plots", dir + "/plots"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("Drum Room"), std::string::npos);
    EXPECT_NE(r.out.find("1 kHz"), std::string::npos) << r.out;
    // The file name comes from the program name in lower case with a hyphen for the space.
    EXPECT_TRUE(exists(dir + "/plots/drum-room-analysis.png")) << r.err;
    // The 1 kHz band lies between the crossovers, where the decay is the "decay" setting itself.
    std::istringstream bands(slurp(dir + "/plots/drum-room-bands.dat"));
    std::string line;
    bool found = false;
    while (std::getline(bands, line)) {
        double centre, t30, edt, set;
        // Lines that do not start with four numbers are skipped. The exact comparison is fine
        // because 1000 has an exact double value.
        if (std::sscanf(line.c_str(), "%lf %lf %lf %lf", &centre, &t30, &edt, &set) == 4 && centre == 1000.0) {
            found = true;
            EXPECT_NEAR(set, 0.35, 0.02);
            // The measured decay may differ from the setting by 15 %, about 0.05 s at 0.35 s.
            EXPECT_NEAR(t30, set, 0.15 * set);
        }
    }
    // Guards against a pass in which no 1 kHz line was found and nothing was compared.
    EXPECT_TRUE(found);
}

TEST(ParameterKeys, IndicesNamesKeysAndStoredIdsFindTheirParameter) {
    auto plugin = testhost::loadVeltrane();
    ASSERT_TRUE(plugin);
    const vsthost::ParameterTable table = vsthost::readParameterTable(*plugin);
    ASSERT_EQ(table.ids.size(), 29u);
    // Every id and every name must lead back to its own index, which also shows that none is
    // caught by an earlier parameter.
    for (int32_t i = 0; i < 29; ++i) {
        EXPECT_EQ(vsthost::findParameter(table, table.ids[i]), i) << table.ids[i];
        EXPECT_EQ(vsthost::findParameter(table, table.names[i]), i) << table.names[i];
    }
    // Case, spaces and hyphens do not matter, so "pre-delay" and "PREDELAY" both give 3. Index 29
    // is one past the last, and text that matches nothing gives -1.
    const std::pair<const char*, int32_t> cases[] = {
        {"3", 3}, {"pre-delay", 3}, {"PREDELAY", 3}, {"er/late", 6}, {"balance", 6}, {"Low Decay", 8},
        {"lowdecay", 8}, {"29", -1}, {"", -1}, {"-1", -1}, {"reverb", -1}};
    for (const auto& c : cases) EXPECT_EQ(vsthost::findParameter(table, c.first), c.second) << c.first;
    // Programs count from 0, so the eighth one is 7.
    EXPECT_EQ(vsthost::findProgram(*plugin, "vocal plate"), 7);
    EXPECT_EQ(vsthost::findProgram(*plugin, "5"), 5);
}

TEST(ParameterKeys, SettingsAndTimes) {
    struct Case {
        const char* text;
        bool ok;
        const char* key;
        const char* value;
        // Seconds from the start; -1 stands for a setting without a time, which is why "@-1s" has
        // to be refused rather than read as a number.
        double time;
    } const cases[] = {
        {"decay=3.5", true, "decay", "3.5", -1.0},
        {"predelay=40 ms", true, "predelay", "40 ms", -1.0},
        {"mix=100@2.5s", true, "mix", "100", 2.5},
        {"mix=100@250ms", true, "mix", "100", 0.25},
        {"mix=100@3", true, "mix", "100", 3.0},
        {"mix=100@-1s", false, "", "", 0},
        {"mix=100@", false, "", "", 0},
        {"mix=@2s", false, "", "", 0},
        {"=5", false, "", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        vsthost::ParameterSetting s;
        std::string error;
        ASSERT_EQ(vsthost::parseParameterSetting(c.text, s, error), c.ok);
        // A refused text must come with a reason; the key, value and time are not checked then.
        if (!c.ok) {
            EXPECT_FALSE(error.empty());
            continue;
        }
        EXPECT_EQ(s.key, c.key);
        EXPECT_EQ(s.value, c.value);
        EXPECT_DOUBLE_EQ(s.time, c.time);
    }
}

TEST(Progress, BarShowsShareAndTimeLeft) {
    // Half the frames took 3 s, so the other half is estimated at 3 s, and 5 of the 10 cells are
    // filled.
    EXPECT_EQ(vsthost::ProgressBar::line(50, 100, false, 3.0, 48000.0, 10), "[#####-----]  50%  0:03 left");
    // With nothing done there is no speed to estimate from, so the time left is omitted.
    EXPECT_EQ(vsthost::ProgressBar::line(0, 100, false, 0.0, 48000.0, 10), "[----------]   0%");
    // Past the input the bar stays full and shows the tail instead: 148000 - 100000 = 48000
    // frames, 1.0 s at 48 kHz.
    EXPECT_EQ(vsthost::ProgressBar::line(148000, 100000, true, 9.0, 48000.0, 4), "[####] tail 1.0 s");
}

}  // namespace

#endif
