/*
 * Turns an impulse response into decay times, echo density, stereo correlation and curves for
 * plotting. analyseImpulse() leads: it squares and averages the two channels into one energy
 * signal, finds the onset, and passes what follows to the decay, density and correlation
 * functions. Octave bands and the frequency response share one forward transform per channel,
 * taken over the whole response. A decay time, a correlation or a start of diffusion that cannot
 * be measured is NaN, so callers must test for it before calculating further.
 */
#include "tools/vsthost/Analysis.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace vsthost {

namespace {

constexpr double kPi = 3.14159265358979323846;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// A power of two comes back unchanged, 5 gives 8, and 0 gives 1.
size_t powerOfTwoAtLeast(size_t n) {
    size_t size = 1;
    while (size < n) size <<= 1;
    return size;
}

// Room after the signal so that the band filters' ringing does not wrap around onto its start.
size_t transformSize(size_t length, double sampleRate) {
    // The extra room equals the signal's length but at most one second: 48000 samples at 48000 Hz
    // need 96001 and get 131072.
    return powerOfTwoAtLeast(length + static_cast<size_t>(std::min(static_cast<double>(length), sampleRate)) + 1);
}

std::vector<std::complex<double>> spectrumOf(const std::vector<float>& signal, size_t size) {
    // The elements start at zero, which pads the signal; size must be at least the signal's
    // length.
    std::vector<std::complex<double>> data(size);
    for (size_t i = 0; i < signal.size(); ++i) data[i] = signal[i];
    fft(data);
    return data;
}

// Squared magnitude of a sixth-order Butterworth band-pass one octave wide around centre.
double bandGain(double f, double centre) {
    // Zero frequency would divide by zero below; a band-pass has no gain there anyway.
    if (f <= 0.0) return 0.0;
    // The edges lie half an octave either side: for 1000 Hz they are 707 and 1414 Hz, a width of
    // 707 Hz.
    const double bandwidth = centre * (std::sqrt(2.0) - std::sqrt(0.5));
    // The usual low-pass to band-pass mapping: q is 0 at the centre and -1 or 1 at the edges, so
    // the gain below is 1 at the centre and 0.5, or -3 dB, at the edges.
    const double q = (f * f - centre * centre) / (f * bandwidth);
    return 1.0 / (1.0 + std::pow(q * q, 3.0));
}

std::vector<float> bandFromSpectrum(const std::vector<std::complex<double>>& spectrum, double sampleRate,
                                    double centre, size_t length) {
    const size_t size = spectrum.size();
    std::vector<std::complex<double>> data(size);
    for (size_t k = 0; k <= size / 2; ++k) {
        // bandGain() gives power, whereas the spectrum holds amplitudes, hence the root.
        const double g = std::sqrt(bandGain(static_cast<double>(k) * sampleRate / size, centre));
        data[k] = spectrum[k] * g;
        // The mirrored bin gets the same real gain, which keeps the signal real and its phase
        // unchanged. Bin 0 and the middle bin have no separate partner, and for k = 0 the index
        // would lie past the end.
        if (k > 0 && k < size / 2) data[size - k] = spectrum[size - k] * g;
    }
    fft(data, true);
    std::vector<float> out(length);
    // fft() leaves the inverse unscaled, so the division by size happens here. The imaginary part
    // is only rounding error, and the padding after length is dropped.
    for (size_t i = 0; i < length; ++i) out[i] = static_cast<float>(data[i].real() / size);
    return out;
}

// The curve is 0 dB at its first sample, so energy should begin at the onset; silence before it
// would count as part of the decay.
BandDecay decaysOf(const std::vector<double>& energy, double sampleRate, double centre) {
    const std::vector<double> curve = schroederDb(energy);
    BandDecay band;
    band.centre = centre;
    // decayTime() extends each span to a full 60 dB, so an evenly straight decay gives the same
    // figure for all three.
    band.t30 = decayTime(curve, sampleRate, -5.0, -35.0);
    band.t20 = decayTime(curve, sampleRate, -5.0, -25.0);
    band.edt = decayTime(curve, sampleRate, 0.0, -10.0);
    return band;
}

}  // namespace

void fft(std::vector<std::complex<double>>& data, bool inverse) {
    const size_t n = data.size();
    // Reorders the data by reversed index bits, as the in-place stages below require. j counts up
    // with its carry running downwards: for n = 8, i = 1, 2, 3 gives j = 4, 2, 6.
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        // Each pair is met twice, so it is swapped only the first time; otherwise the second swap
        // would undo the first.
        if (i < j) std::swap(data[i], data[j]);
    }
    // One table of twiddles, each computed directly, keeps long transforms accurate.
    std::vector<std::complex<double>> twiddle(n / 2);
    for (size_t k = 0; k < n / 2; ++k) {
        const double angle = 2.0 * kPi * static_cast<double>(k) / static_cast<double>(n) * (inverse ? 1.0 : -1.0);
        twiddle[k] = std::complex<double>(std::cos(angle), std::sin(angle));
    }
    // Joins transforms of half the length into ones of the full length, doubling until the whole
    // is done. Shorter stages step through the same twiddle table in strides: with n = 8 and
    // length 4, entries 0 and 2 serve.
    for (size_t length = 2; length <= n; length <<= 1) {
        const size_t half = length / 2;
        const size_t stride = n / length;
        for (size_t start = 0; start < n; start += length)
            for (size_t k = 0; k < half; ++k) {
                // Both values are copied before either place is overwritten.
                const std::complex<double> a = data[start + k];
                const std::complex<double> b = data[start + k + half] * twiddle[k * stride];
                data[start + k] = a + b;
                data[start + k + half] = a - b;
            }
    }
}

std::vector<double> schroederDb(const std::vector<double>& energy) {
    std::vector<double> curve(energy.size());
    double sum = 0.0;
    // The test comes before the decrement, so an unsigned index reaches 0 and stops, and an empty
    // signal is skipped. Starting from the end also adds the usually small tail values first,
    // which loses less precision.
    for (size_t i = energy.size(); i-- > 0;) {
        sum += energy[i];
        curve[i] = sum;
    }
    const double total = curve.empty() ? 0.0 : curve[0];
    // Energies 3 and 1 sum to 4 and 1, so the curve reads 0 and -6.02 dB. Where nothing remains,
    // and throughout for silence, it is minus infinity.
    for (double& v : curve) v = (total > 0.0 && v > 0.0) ? 10.0 * std::log10(v / total) : -std::numeric_limits<double>::infinity();
    return curve;
}

double decayTime(const std::vector<double>& curveDb, double sampleRate, double upper, double lower) {
    // The size of the curve stands for "not found".
    size_t first = curveDb.size(), last = curveDb.size();
    for (size_t i = 0; i < curveDb.size(); ++i) {
        // Tested before the lower limit, so a sample that drops past both sets both indices. They
        // are then equal, and a line cannot be fitted to one point.
        if (first == curveDb.size() && curveDb[i] <= upper) first = i;
        if (curveDb[i] <= lower) {
            last = i;
            break;
        }
    }
    if (last == curveDb.size() || first >= last) return kNaN;
    const double count = static_cast<double>(last - first + 1);
    double mt = 0.0, my = 0.0;
    for (size_t i = first; i <= last; ++i) {
        mt += static_cast<double>(i) / sampleRate;
        my += curveDb[i];
    }
    // Times and levels are taken relative to their means, which reduces the slope to one quotient.
    mt /= count;
    my /= count;
    double stt = 0.0, sty = 0.0;
    for (size_t i = first; i <= last; ++i) {
        const double t = static_cast<double>(i) / sampleRate - mt;
        stt += t * t;
        sty += t * (curveDb[i] - my);
    }
    const double slope = sty / stt;  // dB per second
    // A slope of -30 dB per second gives 2 s. A rising or flat line gives NaN, and so does a NaN
    // slope, since its comparison is false.
    return slope < 0.0 ? -60.0 / slope : kNaN;
}

std::vector<double> echoDensity(const std::vector<float>& signal, double sampleRate, double hop, double length) {
    const int64_t window = std::max<int64_t>(3, std::llround(0.020 * sampleRate));
    std::vector<double> weight(window);
    // The half-sample offset makes the window symmetric with no zero weight at its ends. After the
    // division below the weights sum to 1, so a weighted sum is a weighted mean.
    for (int64_t i = 0; i < window; ++i) weight[i] = 0.5 - 0.5 * std::cos(2.0 * kPi * (i + 0.5) / window);
    const double weightSum = std::accumulate(weight.begin(), weight.end(), 0.0);
    for (double& w : weight) w /= weightSum;
    // About 0.317. Dividing by it is what brings Gaussian noise to a density of 1.
    const double gaussianShare = std::erfc(1.0 / std::sqrt(2.0));  // share of Gaussian samples beyond one sigma

    std::vector<double> density;
    const int64_t end = std::min<int64_t>(static_cast<int64_t>(signal.size()), std::llround(length * sampleRate));
    // At least one sample, or the loop would never advance.
    const int64_t step = std::max<int64_t>(1, std::llround(hop * sampleRate));
    for (int64_t centre = 0; centre < end; centre += step) {
        // Windows near the start reach before the signal. Positions outside it count as silence,
        // and the weights are not adjusted for them.
        const int64_t from = centre - window / 2;
        double power = 0.0;
        for (int64_t i = 0; i < window; ++i) {
            const int64_t p = from + i;
            if (p >= 0 && p < static_cast<int64_t>(signal.size())) power += weight[i] * signal[p] * signal[p];
        }
        const double sigma = std::sqrt(power);
        double beyond = 0.0;
        for (int64_t i = 0; i < window; ++i) {
            const int64_t p = from + i;
            // A lone impulse always exceeds sigma but adds just its own weight: at the centre of a
            // 960-sample window that is about 0.0021, a density near 0.007.
            if (p >= 0 && p < static_cast<int64_t>(signal.size()) && std::fabs(signal[p]) > sigma) beyond += weight[i];
        }
        density.push_back(sigma > 0.0 ? beyond / gaussianShare : 0.0);
    }
    return density;
}

double correlation(const std::vector<float>& a, const std::vector<float>& b, size_t from, size_t to) {
    // The span excludes to and is cut to the shorter signal; if nothing is left, the result is
    // NaN.
    to = std::min({to, a.size(), b.size()});
    if (from >= to) return kNaN;
    // The means are removed first, so a constant offset in both channels does not pass for
    // correlation. A span that is merely constant also ends up as NaN.
    double ma = 0.0, mb = 0.0;
    for (size_t i = from; i < to; ++i) {
        ma += a[i];
        mb += b[i];
    }
    ma /= static_cast<double>(to - from);
    mb /= static_cast<double>(to - from);
    double sab = 0.0, saa = 0.0, sbb = 0.0;
    for (size_t i = from; i < to; ++i) {
        const double x = a[i] - ma, y = b[i] - mb;
        sab += x * y;
        saa += x * x;
        sbb += y * y;
    }
    return (saa > 0.0 && sbb > 0.0) ? sab / std::sqrt(saa * sbb) : kNaN;
}

// Can still be NaN, when the curve does not reach -25 dB either.
double BandDecay::decay() const { return std::isnan(t30) ? t20 : t30; }

const std::vector<double>& octaveCentres() {
    // Must stay in ascending order: analyseImpulse() stops at the first band too high for the
    // sample rate.
    static const std::vector<double> centres{125.0, 250.0, 500.0, 1000.0, 2000.0, 4000.0, 8000.0};
    return centres;
}

std::vector<float> octaveBand(const std::vector<float>& signal, double sampleRate, double centre) {
    return bandFromSpectrum(spectrumOf(signal, transformSize(signal.size(), sampleRate)), sampleRate, centre,
                            signal.size());
}

ImpulseAnalysis analyseImpulse(const std::vector<std::vector<float>>& channels, double sampleRate) {
    ImpulseAnalysis result;
    result.sampleRate = sampleRate;
    // With nothing to measure, all figures keep their defaults and only the sample rate is set.
    if (channels.empty() || channels[0].empty()) return result;
    const std::vector<float>& left = channels[0];
    // A mono response serves as both channels. Channels after the second are ignored.
    const std::vector<float>& right = channels.size() > 1 ? channels[1] : channels[0];
    const size_t length = std::min(left.size(), right.size());

    std::vector<double> energy(length);
    for (size_t i = 0; i < length; ++i)
        energy[i] = (static_cast<double>(left[i]) * left[i] + static_cast<double>(right[i]) * right[i]) * 0.5;
    const double peak = *std::max_element(energy.begin(), energy.end());
    // One hundredth of the peak energy is -20 dB. In a silent response no sample is below the
    // threshold of zero, so the onset is 0.
    size_t onset = 0;
    while (onset < length && energy[onset] < peak * 0.01) ++onset;
    result.onset = static_cast<double>(onset) / sampleRate;

    // Envelope and decay curve from the impulse on, for plots.
    const std::vector<double> edc = schroederDb(energy);
    const size_t window = std::max<size_t>(1, static_cast<size_t>(std::lround(0.010 * sampleRate)));
    double peakWindow = 0.0;
    std::vector<double> windows;
    for (size_t start = 0; start < length; start += window) {
        double sum = 0.0;
        for (size_t i = start; i < std::min(length, start + window); ++i) sum += energy[i];
        windows.push_back(sum);
        peakWindow = std::max(peakWindow, sum);
    }
    for (size_t w = 0; w < windows.size(); ++w) {
        result.envelopeTime.push_back(static_cast<double>(w * window) / sampleRate);
        // Levels are relative to the loudest window. The floor of -150 dB keeps minus infinity out
        // of the plots.
        result.envelopeDb.push_back(windows[w] > 0.0 && peakWindow > 0.0 ? std::max(-150.0, 10.0 * std::log10(windows[w] / peakWindow)) : -150.0);
        result.edcDb.push_back(std::max(-150.0, edc[w * window]));
    }

    // Decays from the onset on.
    const std::vector<double> fromOnset(energy.begin() + onset, energy.end());
    result.broadband = decaysOf(fromOnset, sampleRate, 0.0);
    const size_t size = transformSize(length, sampleRate);
    const std::vector<float> leftPart(left.begin(), left.begin() + length), rightPart(right.begin(), right.begin() + length);
    const auto spectrumL = spectrumOf(leftPart, size);
    const auto spectrumR = spectrumOf(rightPart, size);
    for (double centre : octaveCentres()) {
        // The band's upper edge must lie below half the sample rate: 8000 Hz needs 11314 Hz, so it
        // is measured at 48000 Hz but not at 22050 Hz.
        if (centre * std::sqrt(2.0) >= sampleRate * 0.5) break;
        const std::vector<float> bandL = bandFromSpectrum(spectrumL, sampleRate, centre, length);
        const std::vector<float> bandR = bandFromSpectrum(spectrumR, sampleRate, centre, length);
        // Filtering covers the whole response and the cut at the onset comes afterwards, because
        // the zero-phase filter also rings ahead of the impulse.
        std::vector<double> bandEnergy(length - onset);
        for (size_t i = onset; i < length; ++i)
            bandEnergy[i - onset] = (static_cast<double>(bandL[i]) * bandL[i] + static_cast<double>(bandR[i]) * bandR[i]) * 0.5;
        result.bands.push_back(decaysOf(bandEnergy, sampleRate, centre));
    }

    // Echo density over the first second after the onset, averaged over both channels.
    const std::vector<float> tailL(left.begin() + onset, left.begin() + length);
    const std::vector<float> tailR(right.begin() + onset, right.begin() + length);
    const double hop = 0.005;
    const std::vector<double> densityL = echoDensity(tailL, sampleRate, hop, 1.0);
    const std::vector<double> densityR = echoDensity(tailR, sampleRate, hop, 1.0);
    for (size_t i = 0; i < densityL.size(); ++i) {
        result.densityTime.push_back(static_cast<double>(i) * hop);
        result.density.push_back((densityL[i] + densityR[i]) * 0.5);
    }
    // The late tail: past the early reflections, down to -40 dB.
    const std::vector<double> onsetCurve = schroederDb(fromOnset);
    // Counted in samples from the onset, and the full length if -40 dB is never reached. If it
    // falls within the first 80 ms, the correlation span is empty and its result is NaN.
    size_t tailEnd = onsetCurve.size();
    for (size_t i = 0; i < onsetCurve.size(); ++i)
        if (onsetCurve[i] <= -40.0) {
            tailEnd = i;
            break;
        }

    // Diffuse from the window after the last one below 0.7 (noise stays near 1 with small dips). Only
    // windows while the tail still sounds count: a short tail that has died away has no density.
    result.denseAfter = kNaN;
    // Converts the tail's end into a number of windows: 24000 samples at 48000 Hz, with 240 per
    // hop, make 100.
    const size_t sounding = std::min(result.density.size(), static_cast<size_t>(static_cast<double>(tailEnd) / (hop * sampleRate)));
    // Runs backwards and keeps the earliest window before hitting a low one: densities 0.5, 0.8,
    // 0.6, 0.9, 1.0 stop at 0.6 and give the fourth window, 0.015 s. If the last window is low,
    // NaN remains.
    for (size_t i = sounding; i-- > 0;) {
        if (result.density[i] < 0.7) break;
        result.denseAfter = result.densityTime[i];
    }

    // Stereo correlation of the late tail.
    result.tailCorrelation = correlation(tailL, tailR, static_cast<size_t>(std::lround(0.080 * sampleRate)), tailEnd);

    // Frequency response: power averaged over both channels, smoothed over a third of an octave.
    std::vector<double> power(size / 2 + 1);
    // The forward transform is unscaled, so a single sample of 1 has power 1 in each bin, which is
    // the 0 dB reference.
    for (size_t k = 0; k <= size / 2; ++k) power[k] = (std::norm(spectrumL[k]) + std::norm(spectrumR[k])) * 0.5;
    // Entry k is the sum of all bins before k, so the mean of any span takes one subtraction
    // instead of a new loop.
    std::vector<double> cumulative(power.size() + 1, 0.0);
    for (size_t k = 0; k < power.size(); ++k) cumulative[k + 1] = cumulative[k] + power[k];
    const double binWidth = sampleRate / static_cast<double>(size);
    // Twelve points per octave, each averaged over a sixth of an octave either side. The limit
    // keeps the upper edge below half the sample rate.
    for (double f = 20.0; f < std::min(20000.0, sampleRate * 0.5 / std::pow(2.0, 1.0 / 6.0)); f *= std::pow(2.0, 1.0 / 12.0)) {
        // Rounded down here and up for hi, so the span holds at least one bin even at low
        // frequencies. At 20 Hz with bins of 0.366 Hz it covers bins 48 to 62.
        const size_t lo = static_cast<size_t>(f / std::pow(2.0, 1.0 / 6.0) / binWidth);
        const size_t hi = std::min(power.size() - 1, static_cast<size_t>(std::ceil(f * std::pow(2.0, 1.0 / 6.0) / binWidth)));
        const double mean = (cumulative[hi + 1] - cumulative[lo]) / static_cast<double>(hi + 1 - lo);
        result.responseFrequency.push_back(f);
        result.responseDb.push_back(mean > 0.0 ? std::max(-150.0, 10.0 * std::log10(mean)) : -150.0);
    }
    return result;
}

}  // namespace vsthost
