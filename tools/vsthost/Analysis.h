// Measurements of a reverb's impulse response: decay per octave band by backward (Schroeder)
// integration, early decay time, echo density over time, stereo correlation of the tail, and the
// frequency response. Pure functions of the samples, so they can be checked on synthetic signals.
#pragma once

#include <complex>
#include <vector>

namespace vsthost {

// In-place radix-2 FFT; the size must be a power of two. inverse: unscaled inverse transform.
void fft(std::vector<std::complex<double>>& data, bool inverse = false);

// Energy decay curve in dB (0 dB at the first sample) from an energy signal (squared samples, summed
// over channels): backward integration to the end.
std::vector<double> schroederDb(const std::vector<double>& energy);

// Decay time to -60 dB from the straight line fitted (least squares) to the curve between its first
// crossings of `upper` and `lower` dB. NaN when the curve never reaches `lower`.
double decayTime(const std::vector<double>& curveDb, double sampleRate, double upper, double lower);

// Normalized echo density (1 for Gaussian noise, near 0 for sparse echoes) in 20 ms Hann windows whose
// centres are `hop` seconds apart, from the first sample up to `length` seconds.
std::vector<double> echoDensity(const std::vector<float>& signal, double sampleRate, double hop, double length);

// Pearson correlation of two equally long spans; NaN when either is silent.
double correlation(const std::vector<float>& a, const std::vector<float>& b, size_t from, size_t to);

struct BandDecay {
    double centre = 0.0;  // Hz; 0 for the broadband figures
    double t30 = 0.0;     // from the -5 to -35 dB span; NaN when not reached
    double t20 = 0.0;     // from the -5 to -25 dB span
    double edt = 0.0;     // early decay time, from the 0 to -10 dB span
    double decay() const;  // t30, or t20 when the response is too short for t30
};

struct ImpulseAnalysis {
    double sampleRate = 0.0;
    double onset = 0.0;  // seconds from the impulse to the first sample within 20 dB of the peak
    BandDecay broadband;
    std::vector<BandDecay> bands;  // octaves 125 Hz ... 8 kHz (those below the Nyquist limit)
    std::vector<double> densityTime, density;  // from the onset on
    double denseAfter = 0.0;        // seconds after the onset from which the density stays at 0.7 or above
    double tailCorrelation = 0.0;   // from 80 ms after the onset to the -40 dB point of the decay
    std::vector<double> responseFrequency, responseDb;  // third-octave smoothed power, 0 dB = unity gain
    std::vector<double> envelopeTime, envelopeDb, edcDb;  // 10 ms energy windows from the impulse on
};

// The octave band centres measured.
const std::vector<double>& octaveCentres();

// Analyses a stereo (or mono) impulse response whose impulse entered at sample 0.
ImpulseAnalysis analyseImpulse(const std::vector<std::vector<float>>& channels, double sampleRate);

// Zero-phase octave band filter: the magnitude of a sixth-order Butterworth band-pass applied in the
// frequency domain. The result has the input's length.
std::vector<float> octaveBand(const std::vector<float>& signal, double sampleRate, double centre);

}  // namespace vsthost
