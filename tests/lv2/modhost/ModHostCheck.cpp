// Drives the LV2 bundle inside a running mod-host as its users' front end would (commands on its TCP
// socket) and listens to it as a JACK client of its own: it plays noise bursts into two plug-in
// instances at once and records both, then compares the octave-band levels of their reverb tails (two
// instances heard together, so that both tails come from the same bursts at the same moment).
//
//   modhost_check wait-jack                       waits until the JACK server (JACK_DEFAULT_SERVER) runs
//   modhost_check run <command-port> <feedback-port> <plugin-uri> <state-dir>
//
// Checks, in one mod-host session:
//   1. After the algorithm alone changes, every tone port reads that algorithm's own tone (what plays).
//   2. A snapshot (every input port read, then set on a fresh instance) sounds the same.
//   3. A preset sets every port to its program's values and sounds like those values set by hand.
//   4. Bypass passes the input through and gives the reverb back.
//   5. A state saved and loaded after other changes brings back the sound and the port values.
// Prints what it measures and a closing line "lv2_modhost: passed" or "lv2_modhost: FAILED (<what>)".
#include <jack/jack.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/AlgorithmTable.h"
#include "framework/Plugin.h"
#include "reverb/Veltrane.h"

namespace {

constexpr double kLevelTolerance = 0.5;  // dB, per octave band
constexpr double kTimeout = 10.0;        // seconds for one answer of the host
constexpr int kTakes = 4;                // bursts per measurement
const double kBands[] = {125, 250, 500, 1000, 2000, 4000, 8000};
constexpr int kBandCount = sizeof kBands / sizeof kBands[0];

std::vector<std::string> failures;

void fail(const std::string& what) {
    std::printf("  FAILED: %s\n", what.c_str());
    failures.push_back(what);
}

void pause(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

// --- the host's socket ------------------------------------------------------------------------------

int connectTo(int port) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0) return -1;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
        close(fd);
        pause(0.1);
    }
    return -1;
}

// Reads one NUL-terminated message; false on a timeout or a closed socket.
bool readMessage(int fd, std::string& message, double timeout) {
    message.clear();
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char c;
        if (read(fd, &c, 1) != 1) return false;
        if (c == '\0') return true;
        message.push_back(c);
    }
}

class ModHost {
public:
    bool open(int commandPort, int feedbackPort) {
        // The host answers nothing until its feedback port has a client, so that one comes first.
        feedback_ = connectTo(feedbackPort);
        if (feedback_ < 0) return false;
        drain_ = std::thread([this] {
            std::string message;
            while (!stop_.load()) readMessage(feedback_, message, 0.2);
        });
        command_ = connectTo(commandPort);
        return command_ >= 0;
    }
    ~ModHost() {
        stop_.store(true);
        if (drain_.joinable()) drain_.join();
        if (command_ >= 0) close(command_);
        if (feedback_ >= 0) close(feedback_);
    }

    // Sends a command; the answer's status ("resp <status> [value]") and value. False on no answer.
    // A host that left a command unanswered is taken as gone: later commands fail at once.
    bool send(const std::string& command, int& status, std::string& value) {
        if (gone_) return false;
        const std::string bytes = command + '\0';
        std::string answer;
        if (write(command_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) ||
            !readMessage(command_, answer, kTimeout)) {
            gone_ = true;
            return false;
        }
        if (answer.compare(0, 5, "resp ") != 0) return false;
        char* end = nullptr;
        status = static_cast<int>(std::strtol(answer.c_str() + 5, &end, 10));
        value = *end == ' ' ? std::string(end + 1) : std::string();
        return true;
    }
    bool gone() const { return gone_; }
    // A command whose answer must be status 0 (or, for add, the instance number).
    bool command(const std::string& text, int expected = 0) {
        int status = -1;
        std::string value;
        if (!send(text, status, value)) {
            fail("no answer to '" + text + "'");
            return false;
        }
        if (status != expected) {
            fail("'" + text + "' answered " + std::to_string(status));
            return false;
        }
        return true;
    }
    bool get(int instance, const std::string& symbol, float& value) {
        int status = -1;
        std::string text;
        const std::string line = "param_get " + std::to_string(instance) + " " + symbol;
        if (!send(line, status, text) || status != 0) {
            fail("'" + line + "' gave no value");
            return false;
        }
        value = std::strtof(text.c_str(), nullptr);
        return true;
    }
    bool set(int instance, const std::string& symbol, float value) {
        char number[32];
        std::snprintf(number, sizeof number, "%.6f", static_cast<double>(value));
        return command("param_set " + std::to_string(instance) + " " + symbol + " " + number);
    }

private:
    int command_ = -1, feedback_ = -1;
    bool gone_ = false;
    std::atomic<bool> stop_{false};
    std::thread drain_;
};

// --- the JACK client: plays a burst, records two instances ------------------------------------------

struct Recorder {
    jack_client_t* client = nullptr;
    jack_port_t* out[2] = {};
    jack_port_t* in[2][2] = {};  // [instance][channel]
    std::vector<float> burst[2];
    std::vector<float> take[2][2];
    size_t length = 0;
    std::atomic<bool> armed{false};
    std::atomic<int> xruns{0};  // cycles the server reported late, for the record
    size_t position = 0;  // audio thread only while armed
    double rate = 48000.0;

    static int process(jack_nframes_t frames, void* arg) {
        auto* r = static_cast<Recorder*>(arg);
        float* o[2];
        const float* i[2][2];
        for (int c = 0; c < 2; ++c) {
            o[c] = static_cast<float*>(jack_port_get_buffer(r->out[c], frames));
            for (int k = 0; k < 2; ++k) i[k][c] = static_cast<const float*>(jack_port_get_buffer(r->in[k][c], frames));
        }
        const bool on = r->armed.load(std::memory_order_acquire);
        for (jack_nframes_t s = 0; s < frames; ++s) {
            const bool active = on && r->position < r->length;
            for (int c = 0; c < 2; ++c) {
                o[c][s] = active && r->position < r->burst[c].size() ? r->burst[c][r->position] : 0.0f;
                if (active)
                    for (int k = 0; k < 2; ++k) r->take[k][c][r->position] = i[k][c][s];
            }
            if (active) ++r->position;
        }
        if (on && r->position >= r->length) r->armed.store(false, std::memory_order_release);
        return 0;
    }

    // A quarter of a second of noise at -6 dBFS, the channels apart (then 1.35 s of its tail are taken).
    // [while not armed]
    void makeBurst(uint32_t seed) {
        uint32_t state = seed;
        for (auto& channel : burst) {
            channel.resize(static_cast<size_t>(rate * 0.25));
            for (float& x : channel) {
                state = state * 1664525u + 1013904223u;
                x = static_cast<float>(state >> 8) / 16777216.0f - 0.5f;
            }
        }
    }

    bool open(const char* name) {
        jack_status_t status{};
        for (int attempt = 0; attempt < 50 && client == nullptr; ++attempt) {
            client = jack_client_open(name, JackNoStartServer, &status);
            if (client == nullptr) pause(0.1);
        }
        if (client == nullptr) {
            std::printf("  the JACK server refused the client (status 0x%x)\n", static_cast<unsigned>(status));
            return false;
        }
        rate = jack_get_sample_rate(client);
        const char* outNames[2] = {"out_l", "out_r"};
        const char* inNames[2][2] = {{"a_l", "a_r"}, {"b_l", "b_r"}};
        for (int c = 0; c < 2; ++c) {
            out[c] = jack_port_register(client, outNames[c], JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
            for (int k = 0; k < 2; ++k)
                in[k][c] = jack_port_register(client, inNames[k][c], JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        }
        makeBurst(12345);
        length = static_cast<size_t>(rate * 1.6);
        for (auto& instance : take)
            for (auto& channel : instance) channel.assign(length, 0.0f);
        jack_set_process_callback(client, process, this);
        jack_set_xrun_callback(
            client,
            [](void* arg) {
                static_cast<Recorder*>(arg)->xruns.fetch_add(1);
                return 0;
            },
            this);
        return jack_activate(client) == 0;
    }

    // Our ports to and from instance `instance` (mod-host's client effect_<instance>), recorded as `slot`.
    bool wire(int instance, int slot) {
        const std::string effect = "effect_" + std::to_string(instance);
        const char* sides[2] = {"l", "r"};
        for (int c = 0; c < 2; ++c) {
            const std::string ours = jack_get_client_name(client);
            if (jack_connect(client, (ours + ":out_" + sides[c]).c_str(), (effect + ":in_" + sides[c]).c_str()) != 0 ||
                jack_connect(client, (effect + ":out_" + sides[c]).c_str(),
                             (ours + ":" + (slot == 0 ? "a_" : "b_") + sides[c]).c_str()) != 0)
                return false;
        }
        return true;
    }

    // Plays the burst and records it. The server runs its graph synchronously, so a late cycle (a busy
    // machine delays the dummy backend) still runs every client: it delays the take, it drops nothing.
    bool record() {
        position = 0;
        armed.store(true, std::memory_order_release);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (armed.load(std::memory_order_acquire)) {
            if (std::chrono::steady_clock::now() > end) return false;
            pause(0.01);
        }
        return true;
    }

    ~Recorder() {
        if (client != nullptr) {
            jack_deactivate(client);
            jack_client_close(client);
        }
    }
};

// --- the measurements --------------------------------------------------------------------------------

using Bands = std::vector<double>;

// The mean square of each octave band of a take's tail (0.2 to 1.2 s after the burst), both channels.
Bands tailEnergies(const std::vector<float> (&take)[2], double rate) {
    const size_t from = static_cast<size_t>(rate * 0.45), to = static_cast<size_t>(rate * 1.45);
    Bands levels;
    for (double f : kBands) {
        const double w = 2.0 * M_PI * f / rate;
        const double alpha = std::sin(w) * std::sinh(std::log(2.0) / 2.0 * w / std::sin(w));
        const double a0 = 1.0 + alpha;
        const double b0 = alpha / a0, b2 = -alpha / a0, a1 = -2.0 * std::cos(w) / a0, a2 = (1.0 - alpha) / a0;
        double energy = 0.0;
        for (const auto& channel : take) {
            double x1[2] = {}, x2[2] = {}, y1[2] = {}, y2[2] = {};
            for (size_t s = 0; s < to; ++s) {
                double x = channel[s];
                for (int stage = 0; stage < 2; ++stage) {  // two sections: a fourth-order band
                    const double y = b0 * x + b2 * x2[stage] - a1 * y1[stage] - a2 * y2[stage];
                    x2[stage] = x1[stage];
                    x1[stage] = x;
                    y2[stage] = y1[stage];
                    y1[stage] = y;
                    x = y;
                }
                if (s >= from) energy += x * x;
            }
        }
        levels.push_back(energy / static_cast<double>(to - from));
    }
    return levels;
}

void printBands(const char* name, const Bands& b) {
    std::printf("  %-34s", name);
    for (double level : b) std::printf(" %7.2f", level);
    std::printf("\n");
}

// Fails when any band differs by more than the tolerance, or the reference is no audible tail.
void compareBands(const std::string& what, const Bands& reference, const Bands& other) {
    if (reference.size() != kBandCount || other.size() != kBandCount) return fail(what + ": nothing measured");
    double worst = 0.0;
    for (int k = 0; k < kBandCount; ++k) worst = std::max(worst, std::fabs(other[static_cast<size_t>(k)] - reference[static_cast<size_t>(k)]));
    std::printf("  %-34s largest band difference %.2f dB\n", what.c_str(), worst);
    if (*std::max_element(reference.begin(), reference.end()) < -70.0) fail(what + ": no tail to compare");
    if (worst > kLevelTolerance) fail(what + ": the tails differ by up to " + std::to_string(worst) + " dB");
}

bool close(float a, float b) { return std::fabs(a - b) <= 2e-4f + 2e-5f * std::fabs(b); }

struct Session {
    ModHost host;
    Recorder recorder;
    std::unique_ptr<zyk::Plugin> model{zyk::createPlugin()};
    std::vector<std::string> inputs;  // every input control port's symbol, in port order
    std::string uri;

    // The octave-band levels (dB) of both recorded instances' tails, over kTakes bursts of other noise:
    // a reverb that modulates its delays gives each tail its own fine structure, and the mean over a
    // few of them is a steadier measure of the same sound.
    bool measure(Bands* a, Bands* b) {
        if (host.gone()) return false;
        Bands sum[2] = {Bands(kBandCount, 0.0), Bands(kBandCount, 0.0)};
        for (int t = 0; t < kTakes; ++t) {
            recorder.makeBurst(12345u + 7919u * static_cast<uint32_t>(t));
            if (!recorder.record()) {
                fail("the recording did not finish");
                return false;
            }
            for (int k = 0; k < 2; ++k) {
                const Bands e = tailEnergies(recorder.take[k], recorder.rate);
                for (int band = 0; band < kBandCount; ++band) sum[k][static_cast<size_t>(band)] += e[static_cast<size_t>(band)];
            }
        }
        Bands* out[2] = {a, b};
        for (int k = 0; k < 2; ++k) {
            if (out[k] == nullptr) continue;
            out[k]->clear();
            for (double e : sum[k]) out[k]->push_back(10.0 * std::log10(e / kTakes + 1e-30));
        }
        return true;
    }

    std::map<std::string, float> ports(int instance) {
        std::map<std::string, float> values;
        for (const std::string& symbol : inputs) {
            float v = 0.0f;
            if (host.get(instance, symbol, v)) values[symbol] = v;
        }
        return values;
    }

    void expectPorts(int instance, const std::map<std::string, float>& expected, const std::string& what) {
        int wrong = 0;
        for (const auto& e : expected) {
            float v = 0.0f;
            if (!host.get(instance, e.first, v)) return;
            if (!close(v, e.second)) {
                std::printf("  %s: %s reads %g, plays %g\n", what.c_str(), e.first.c_str(), static_cast<double>(v),
                            static_cast<double>(e.second));
                ++wrong;
            }
        }
        if (wrong > 0) fail(what + ": " + std::to_string(wrong) + " ports read other values than play");
    }

    // The plain value each parameter of a program takes, for the ports it names.
    std::map<std::string, float> values(const float* plain, bool toneOnly) {
        std::map<std::string, float> m;
        for (int32_t i = 0; i < model->numParams(); ++i) {
            const zyk::ParamDesc& d = model->params[static_cast<size_t>(i)];
            if (toneOnly && (i < veltrane::kFirstTone || i >= veltrane::kFirstTone + veltrane::kToneCount)) continue;
            if (std::find(inputs.begin(), inputs.end(), d.id) == inputs.end()) continue;
            m[d.id] = d.denormalize(std::clamp(d.normalize(plain[i]), 0.0f, 1.0f));
        }
        return m;
    }
};

// The closing line; removes the instances while the host still answers.
int report(Session& s) {
    std::printf("(%d late cycles reported by the server)\n", s.recorder.xruns.load());
    if (!s.host.gone()) {
        s.host.command("remove 1");
        s.host.command("remove 0");
    }
    if (failures.empty()) {
        std::printf("lv2_modhost: passed\n");
        return 0;
    }
    std::printf("lv2_modhost: FAILED (%s%s)\n", failures.front().c_str(),
                failures.size() > 1 ? (" and " + std::to_string(failures.size() - 1) + " more").c_str() : "");
    return 1;
}

int run(int commandPort, int feedbackPort, const std::string& uri, const std::string& stateDir) {
    Session s;
    s.uri = uri;
    for (int32_t i = 0; i < s.model->numParams(); ++i)
        if (i < veltrane::kMeterInL || i > veltrane::kMeterOutR) s.inputs.push_back(s.model->params[static_cast<size_t>(i)].id);
    if (!s.recorder.open("veltrane-check")) return std::printf("lv2_modhost: FAILED (no JACK client)\n"), 1;
    if (!s.host.open(commandPort, feedbackPort)) return std::printf("lv2_modhost: FAILED (mod-host not reached)\n"), 1;

    std::printf("== a lone algorithm change: High Decay 1.4, then Studio Plate\n");
    if (!s.host.command("add " + uri + " 0", 0)) return std::printf("lv2_modhost: FAILED (no instance)\n"), 1;
    if (!s.recorder.wire(0, 0)) return std::printf("lv2_modhost: FAILED (no JACK connection)\n"), 1;
    pause(0.5);  // past the quarter second after the reset in which an algorithm change loads no tone
    s.host.set(0, "highmult", 1.4f);
    pause(0.1);
    s.host.set(0, "algorithm", 4.0f);
    pause(0.3);
    float plate[veltrane::kParamCount];
    veltrane::makeProgramValues(4, veltrane::algorithmTable[4]->defaults, 30.0f, plate);
    s.expectPorts(0, s.values(plate, true), "after the algorithm change");

    if (s.host.gone()) return report(s);
    std::printf("== a snapshot of every port on a fresh instance\n");
    const std::map<std::string, float> snapshot = s.ports(0);
    if (snapshot.size() != s.inputs.size()) return report(s);
    if (!s.host.command("add " + uri + " 1", 1)) return std::printf("lv2_modhost: FAILED (no second instance)\n"), 1;
    if (!s.recorder.wire(1, 1)) return std::printf("lv2_modhost: FAILED (no JACK connection)\n"), 1;
    pause(0.3);
    for (const std::string& symbol : s.inputs) s.host.set(1, symbol, snapshot.at(symbol));
    pause(0.6);
    Bands played, recalled;
    std::printf("  %-34s", "octave band (Hz)");
    for (double f : kBands) std::printf(" %7.0f", f);
    std::printf("\n");
    if (s.measure(&played, &recalled)) {
        printBands("tail as played (dB)", played);
        printBands("tail as recalled (dB)", recalled);
        compareBands("snapshot", played, recalled);
    }

    if (s.host.gone()) return report(s);
    std::printf("== a preset, beside its values set by hand\n");
    const zyk::Program* cathedral = nullptr;
    for (const zyk::Program& p : s.model->programs)
        if (p.name == "Cathedral") cathedral = &p;
    if (cathedral == nullptr) return std::printf("lv2_modhost: FAILED (no program Cathedral)\n"), 1;
    s.host.command("preset_load 1 " + uri + ":preset:cathedral");
    std::map<std::string, float> preset = s.values(cathedral->values.data(), false);
    preset.erase("power");  // a preset leaves the host's bypass alone
    for (const std::string& symbol : s.inputs)
        if (preset.count(symbol) != 0) s.host.set(0, symbol, preset.at(symbol));
    pause(0.6);
    s.expectPorts(1, preset, "after the preset");
    Bands byHand, byPreset;
    if (s.measure(&byHand, &byPreset)) {
        printBands("tail of the values by hand (dB)", byHand);
        printBands("tail of the preset (dB)", byPreset);
        compareBands("preset", byHand, byPreset);
    }

    if (s.host.gone()) return report(s);
    std::printf("== bypass\n");
    s.host.command("bypass 1 1");
    pause(0.2);
    float power = -1.0f;
    if (s.host.get(1, "power", power) && power != 0.0f) fail("bypassed, the power port reads " + std::to_string(power));
    if (s.measure(nullptr, nullptr)) {
        // The input passes through: the recording is the burst, delayed by the graph, and then silence.
        const auto& burst = s.recorder.burst[0];
        const auto& take = s.recorder.take[1][0];
        size_t delay = 0;
        while (delay < 4096 && take[delay] == 0.0f) ++delay;
        double residual = 0.0, energy = 0.0, tail = 0.0;
        for (size_t i = 0; i < burst.size() && i + delay < take.size(); ++i) {
            residual += (take[i + delay] - burst[i]) * (take[i + delay] - burst[i]);
            energy += burst[i] * burst[i];
        }
        for (size_t i = burst.size() + delay + 480; i < take.size(); ++i) tail += take[i] * take[i];
        const double residualDb = 10.0 * std::log10(residual / energy + 1e-30);
        std::printf("  bypassed: the input passes %zu frames late, %.1f dB of difference, tail energy %g\n", delay,
                    residualDb, tail);
        if (residualDb > -60.0 || tail > 1e-12) fail("bypassed, the output is not the input");
    }
    s.host.command("bypass 1 0");
    pause(0.6);
    Bands other, back;
    if (s.measure(&other, &back)) {
        printBands("tail of the values by hand (dB)", other);
        printBands("tail after bypass off (dB)", back);
        compareBands("after bypass", other, back);
    }

    if (s.host.gone()) return report(s);
    std::printf("== state save and load\n");
    const std::map<std::string, float> saved = s.ports(0);
    s.host.command("state_save " + stateDir);
    s.host.set(0, "algorithm", 2.0f);
    s.host.set(0, "decay", 9.0f);
    s.host.set(0, "highx", 2000.0f);
    pause(0.4);
    s.host.command("state_load " + stateDir);
    pause(0.6);
    s.expectPorts(0, saved, "after the state load");
    Bands loaded, preset2;
    if (s.measure(&loaded, &preset2)) {
        printBands("tail after the state load (dB)", loaded);
        printBands("tail of the preset (dB)", preset2);
        compareBands("state load", preset2, loaded);
    }

    return report(s);
}

void quiet(const char*) {}

int waitJack() {
    // Until the server runs, every attempt prints why it failed.
    jack_set_error_function(quiet);
    jack_set_info_function(quiet);
    for (int attempt = 0; attempt < 100; ++attempt) {
        jack_client_t* c = jack_client_open("veltrane-wait", JackNoStartServer, nullptr);
        if (c != nullptr) {
            jack_client_close(c);
            return 0;
        }
        pause(0.1);
    }
    std::printf("modhost_check: no JACK server\n");
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    signal(SIGPIPE, SIG_IGN);  // a host that went away fails the write instead of ending the check
    if (argc == 2 && std::strcmp(argv[1], "wait-jack") == 0) return waitJack();
    if (argc == 6 && std::strcmp(argv[1], "run") == 0)
        return run(std::atoi(argv[2]), std::atoi(argv[3]), argv[4], argv[5]);
    std::fprintf(stderr, "usage: modhost_check wait-jack | run <command-port> <feedback-port> <uri> <state-dir>\n");
    return 2;
}
