// veltrane_soak: long runs of audio, faster than real time, under the treatment a busy session gives a
// plug-in: automation of every parameter every 32 to 4096 samples, program changes, state chunks saved
// and loaded back, the power switch, switch-off and on, and block sizes that change without notice.
// Every output sample must stay finite and bounded, and afterwards the plug-in must still fall asleep
// on silence. Prints its figures; exits non-zero on any failure.
//
// Usage: veltrane_soak [--seconds N (audio, default 3600)] [--rate HZ (48000)] [--seed S (1)]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "framework/Plugin.h"
#include "framework/vst2/VstBinding.h"
#include "reverb/Veltrane.h"

namespace {

// Answers two questions from the plug-in, the version and the time, and returns 0 for any other
// opcode. The time record is static because its address goes back to the plug-in and must stay
// valid after this call returns.
VstIntPtr host(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float) {
    static VstTimeInfo time{};
    if (opcode == audioMasterVersion) return kVstVersion;
    if (opcode == audioMasterGetTime) {
        time.tempo = 120.0;
        time.flags = kVstTransportPlaying | kVstTempoValid;
        return reinterpret_cast<VstIntPtr>(&time);
    }
    return 0;
}

// Xorshift generator: each state follows from the one before, so a given seed repeats the same
// sequence of numbers.
class Random {
public:
    // Xorshift can never leave a state of zero, hence the added 1: seed 0 starts from state 1.
    explicit Random(uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 1) {}
    uint64_t next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 7;
        state_ ^= state_ << 17;
        return state_;
    }
    // Both ends are included: between(0, 9) takes next() modulo 10. hi must not be below lo, since
    // hi = lo - 1 would divide by zero.
    int32_t between(int32_t lo, int32_t hi) { return lo + static_cast<int32_t>(next() % static_cast<uint64_t>(hi - lo + 1)); }
    // The top 24 bits over 2^24 fit a float exactly, so the result is at least 0 and stays below
    // 1; the largest value is 16777215/16777216.
    float unit() { return static_cast<float>(next() >> 40) / 16777216.0f; }

private:
    uint64_t state_;
};

struct Figures {
    uint64_t samples = 0, blocks = 0, automations = 0, programs = 0, chunkTrips = 0, powerToggles = 0,
             restarts = 0;
    float peak = 0.0f;
};

constexpr float kBound = 64.0f;  // +36 dB: far above anything the reverb can make of full-scale input

// One run's state. All random choices draw on the single generator, so an added or removed draw
// changes everything that follows it for the same seed. An empty failure text means that nothing
// has gone wrong yet.
struct Soak {
    Soak(AEffect* e, uint64_t seed) : effect(e), random(seed) {}
    AEffect* effect;
    Random random;
    Figures figures;
    std::vector<float> inL, inR, outL, outR;
    std::string failure;
    // Source, amplitude and step hold from one hostEvent() to the next; fillInput() only reads
    // them.
    enum Source { kNoise, kSine, kSilence } source = kNoise;
    float amplitude = 0.5f;
    double phase = 0.0, step = 0.01;

    VstIntPtr dispatch(VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr, float opt = 0.0f) {
        return effect->dispatcher(effect, opcode, index, value, ptr, opt);
    }

    // Writes by index, so inL and inR must already hold n samples; block() sizes them first. The
    // phase carries over from block to block, so the sine does not jump at block edges, whatever
    // their sizes.
    void fillInput(int32_t n) {
        for (int32_t i = 0; i < n; ++i) {
            float l = 0.0f, r = 0.0f;
            if (source == kNoise) {
                // Maps 0..1 to -1..1 before scaling: a draw of 0.25 at amplitude 0.5 gives -0.25.
                // Left and right draw separately and so are uncorrelated, while the sine is the
                // same on both sides.
                l = amplitude * (2.0f * random.unit() - 1.0f);
                r = amplitude * (2.0f * random.unit() - 1.0f);
            } else if (source == kSine) {
                l = r = amplitude * static_cast<float>(std::sin(phase));
                phase += step;
            }
            inL[static_cast<size_t>(i)] = l;
            inR[static_cast<size_t>(i)] = r;
        }
    }

    // One host block of exactly n samples; false on a sample that is not finite or out of bounds.
    bool block(int32_t n, bool inPlace) {
        inL.assign(static_cast<size_t>(n), 0.0f);
        inR.assign(static_cast<size_t>(n), 0.0f);
        outL.assign(static_cast<size_t>(n), 0.0f);
        outR.assign(static_cast<size_t>(n), 0.0f);
        fillInput(n);
        float* in[2] = {inL.data(), inR.data()};
        float* separate[2] = {outL.data(), outR.data()};
        // In place, input and output are the same two buffers, so the plug-in overwrites its input
        // as it goes.
        float** out = inPlace ? in : separate;
        effect->processReplacing(effect, in, out, n);
        ++figures.blocks;
        figures.samples += static_cast<uint64_t>(n);
        // The left channel is scanned completely before the right, so a reported position is the
        // first bad one in its channel, not necessarily in the block.
        for (int c = 0; c < 2; ++c)
            for (int32_t i = 0; i < n; ++i) {
                const float v = out[c][i];
                // The finite test is needed beside the bound, because a comparison with NaN is
                // false and would let it through.
                if (!std::isfinite(v) || std::fabs(v) > kBound) {
                    char text[160];
                    // The block has already been added to the count, so the position steps back by
                    // n - i: with 1024 counted after a block of 512, index 10 is sample 1024 - 502
                    // = 522.
                    std::snprintf(text, sizeof text, "sample %g at %llu", static_cast<double>(v),
                                  static_cast<unsigned long long>(figures.samples - static_cast<uint64_t>(n - i)));
                    failure = text;
                    return false;
                }
                figures.peak = std::max(figures.peak, std::fabs(v));
            }
        return true;
    }

    // What a host and its user do between two stretches of audio.
    void hostEvent() {
        // Out of 100 draws, 70 automate, 8 each change program, reload a chunk or toggle the
        // power, and 6 switch off and on.
        const int32_t what = random.between(0, 99);
        if (what < 70) {
            for (int32_t k = random.between(1, 4); k > 0; --k) {
                // The range includes the last parameter, the power switch, so plain automation can
                // turn the plug-in off too.
                effect->setParameter(effect, random.between(0, effect->numParams - 1), random.unit());
                ++figures.automations;
            }
        } else if (what < 78) {
            dispatch(effSetProgram, 0, random.between(0, effect->numPrograms - 1));
            ++figures.programs;
        } else if (what < 86) {
            void* data = nullptr;
            const VstIntPtr size = dispatch(effGetChunk, 0, 0, &data);
            // The plug-in hands out a pointer to its own data, so the bytes are copied first:
            // loading must not read from memory that the plug-in may rewrite meanwhile.
            std::vector<uint8_t> kept(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
            // A refusal is only noted here. The stretch of audio after this event is still played,
            // and the outer loop in main() then stops.
            if (dispatch(effSetChunk, 0, static_cast<VstIntPtr>(kept.size()), kept.data()) != 1)
                failure = "a saved chunk was refused";
            ++figures.chunkTrips;
        } else if (what < 94) {
            const int32_t power = effect->numParams - 1;
            effect->setParameter(effect, power, effect->getParameter(effect, power) > 0.5f ? 0.0f : 1.0f);
            ++figures.powerToggles;
        } else {
            dispatch(effMainsChanged, 0, 0);
            dispatch(effMainsChanged, 0, 1);
            ++figures.restarts;
        }
        // The input is drawn anew after each event, whichever it was: 60 % noise, 20 % sine, 20 %
        // silence.
        const int32_t pick = random.between(0, 9);
        source = pick < 6 ? kNoise : (pick < 8 ? kSine : kSilence);
        // The exponent is what varies evenly, so levels spread evenly in dB: a draw of 0.5 gives
        // 10^-1.5, about 0.032 or -30 dB.
        amplitude = std::pow(10.0f, -3.0f * random.unit());  // -60 .. 0 dBFS
        step = 0.001 + 0.3 * random.unit();
    }
};

}  // namespace

int main(int argc, char** argv) {
    double seconds = 3600.0, rate = 48000.0;
    uint64_t seed = 1;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--seconds") == 0)
            seconds = std::atof(argv[i + 1]);
        else if (std::strcmp(argv[i], "--rate") == 0)
            rate = std::atof(argv[i + 1]);
        else if (std::strcmp(argv[i], "--seed") == 0)
            seed = std::strtoull(argv[i + 1], nullptr, 10);
        else {
            std::fprintf(stderr, "usage: veltrane_soak [--seconds N] [--rate HZ] [--seed S]\n");
            return 2;
        }
    }

    Soak soak(zyk::createEffect(zyk::createPlugin(), &host), seed);
    // Needed only to read the sleeping flag. The cast is unchecked and relies on object pointing
    // to a Veltrane.
    auto* reverb = static_cast<veltrane::Veltrane*>(soak.effect->object);
    const int32_t announced = 512;
    // Rate and block size are set before the effect is switched on, as VST 2 hosts do, so that it
    // can prepare for them.
    soak.dispatch(effSetSampleRate, 0, 0, nullptr, static_cast<float>(rate));
    soak.dispatch(effSetBlockSize, 0, announced);
    soak.dispatch(effMainsChanged, 0, 1);

    const auto start = std::chrono::steady_clock::now();
    const uint64_t total = static_cast<uint64_t>(seconds * rate);
    bool ok = true;
    // The total is checked only between stretches, so a run can exceed it by up to 4095 samples.
    while (ok && soak.failure.empty() && soak.figures.samples < total) {
        soak.hostEvent();
        // The stretch until the next event, cut into host blocks: mostly the announced size, now and
        // then any other size the host did not announce.
        int32_t stretch = soak.random.between(32, 4096);
        while (ok && stretch > 0) {
            // One block in ten draws its own size, which may be four times the announced 512. The
            // minimum also cuts the last block to what is left: 1000 samples usually become 512
            // and 488.
            const int32_t n = std::min(stretch, soak.random.between(0, 9) == 0 ? soak.random.between(1, 2048) : announced);
            ok = soak.block(n, soak.random.between(0, 3) == 0);
            stretch -= n;
        }
    }
    // Includes making the input and checking the output, so the speed printed is that of the whole
    // loop, not of the plug-in alone.
    const double busy = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double audioSeconds = static_cast<double>(soak.figures.samples) / rate;

    // Afterwards: power on, nothing moving, silence. The plug-in must fall asleep within two minutes.
    int32_t sleepBlocks = -1;
    if (ok && soak.failure.empty()) {
        // The last events may have left the power off, so it is set explicitly before waiting for
        // sleep.
        soak.effect->setParameter(soak.effect, soak.effect->numParams - 1, 1.0f);
        soak.source = Soak::kSilence;
        // At 48000 Hz this is 120 * 48000 / 512 = 11250 blocks.
        const int32_t limit = static_cast<int32_t>(120.0 * rate / announced);
        for (int32_t b = 0; b < limit && ok; ++b) {
            ok = soak.block(announced, false);
            if (reverb->sleeping) {
                // Counts the block just played, so falling asleep in the first one gives 1; -1
                // remains the mark for never.
                sleepBlocks = b + 1;
                break;
            }
        }
        if (ok && sleepBlocks < 0) soak.failure = "no sleep within 120 s of silence";
    }
    // Sent after failures as well. The effect and reverb pointers must not be used from here on;
    // the figures belong to soak and stay valid.
    soak.dispatch(effClose);

    const Figures& f = soak.figures;
    std::printf("soak: %.3f h of audio at %.0f Hz in %.1f s (%.0fx real time), %llu blocks\n", audioSeconds / 3600.0,
                rate, busy, audioSeconds / std::max(busy, 1e-9), static_cast<unsigned long long>(f.blocks));
    std::printf("soak: %llu automated values, %llu program changes, %llu chunk round trips, %llu power toggles, "
                "%llu switch-off/on\n",
                static_cast<unsigned long long>(f.automations), static_cast<unsigned long long>(f.programs),
                static_cast<unsigned long long>(f.chunkTrips), static_cast<unsigned long long>(f.powerToggles),
                static_cast<unsigned long long>(f.restarts));
    // The sleep time is a whole number of blocks, about 10.7 ms each at 48000 Hz, and prints as -1
    // when sleep was not reached or not tested.
    std::printf("soak: output peak %.3f (bound %.0f); asleep %.2f s after the silence began\n",
                static_cast<double>(f.peak), static_cast<double>(kBound),
                sleepBlocks < 0 ? -1.0 : sleepBlocks * static_cast<double>(announced) / rate);
    // Both are needed: a refused chunk or a missing sleep leaves ok true and sets only the text.
    if (!ok || !soak.failure.empty()) {
        std::printf("soak: FAILED: %s\n", soak.failure.c_str());
        return 1;
    }
    std::printf("soak: passed\n");
    return 0;
}
