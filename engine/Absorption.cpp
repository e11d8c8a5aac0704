// Per-line absorption: a low shelf and a high shelf per line plus a broadband gain, designed so that
// every pass through a line loses what the asked-for decay time allows in each band. A cap keeps the
// loop gain at every frequency below that of a 90-second decay, so no setting can make the tail ring on.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/ReverbEngine.h"

namespace veltrane {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kLnThousandth = -6.907755278982138;  // ln(0.001): a 60 dB decay
constexpr double kLongestDecay = 90.0;                 // seconds; the cap's reference decay

struct Section {
    double b0, b1, b2, a1, a2;
};

// Four doubles lane by lane, each operation rounded as the scalar one it stands for (no contraction).
typedef double Double4 __attribute__((vector_size(32)));

inline Double4 loadDouble4(const double* p) {
    Double4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline Double4 splatDouble4(double x) { return Double4{x, x, x, x}; }

// |H(e^jw)|^2 of one section at four consecutive check frequencies k .. k + 3 of the response tables.
Double4 magnitudeSquared(const Section& s, const double (&tables)[4][kResponsePoints], int k) {
    const Double4 c1 = loadDouble4(tables[0] + k), s1 = loadDouble4(tables[1] + k);
    const Double4 c2 = loadDouble4(tables[2] + k), s2 = loadDouble4(tables[3] + k);
    const Double4 b0 = splatDouble4(s.b0), b1 = splatDouble4(s.b1), b2 = splatDouble4(s.b2);
    const Double4 a1 = splatDouble4(s.a1), a2 = splatDouble4(s.a2);
    const Double4 numRe = b0 + b1 * c1 + b2 * c2;
    const Double4 numIm = b1 * s1 + b2 * s2;
    const Double4 denRe = splatDouble4(1.0) + a1 * c1 + a2 * c2;
    const Double4 denIm = a1 * s1 + a2 * s2;
    return (numRe * numRe + numIm * numIm) / (denRe * denRe + denIm * denIm);
}

static_assert(kResponsePoints % 4 == 0, "the check frequencies are taken four at a time");

}  // namespace

void AbsorptionBank::makeResponseTables(double rate) {
    sampleRate = rate;
    const double nyquist = rate / 2.0;
    double frequency[kResponsePoints];
    frequency[0] = 0.0;
    for (int k = 1; k <= 46; ++k) frequency[k] = 20.0 * std::pow(nyquist / 20.0, (k - 1) / 45.0);
    frequency[47] = nyquist;
    for (int k = 0; k < kResponsePoints; ++k) {
        const double w = 2.0 * kPi * frequency[k] / rate;
        responseTables[0][k] = std::cos(w);
        responseTables[1][k] = std::sin(w);
        responseTables[2][k] = std::cos(2.0 * w);
        responseTables[3][k] = std::sin(2.0 * w);
    }
}

void designAbsorption(AbsorptionBank& bank, double extraDelay, double decay, double lowMultiplier,
                      double highMultiplier, double lowCrossover, double highCrossover,
                      const double totalDelay[16], CapCheck check) {
    const double sr = bank.sampleRate;
    const double x = extraDelay;

    const double T = std::clamp(decay, 0.05, kLongestDecay);
    const double gM = kLnThousandth / (sr * T);  // log gain per sample of the mid band
    const double TL = std::clamp(lowMultiplier * T, 0.02, kLongestDecay);
    const double TH = std::clamp(highMultiplier * T, 0.02, kLongestDecay);
    const double gL = kLnThousandth / (sr * TL);
    const double gH = kLnThousandth / (sr * TH);

    // The high corner stays at least a quarter above the low corner where the rate allows.
    const double fl = lowCrossover < 20.0 ? 20.0 : std::min(lowCrossover, sr / 8.0);
    const double f0 = highCrossover < 100.0 ? 100.0 : std::min(highCrossover, 0.45 * sr);
    const double fh = 1.25 * fl <= f0 ? f0 : std::min(1.25 * fl, 0.45 * sr);

    const double wl = 2.0 * kPi * fl / sr;
    const double wh = 2.0 * kPi * fh / sr;
    const double cosL = std::cos(wl), sinL = std::sin(wl);
    const double cosH = std::cos(wh), sinH = std::sin(wh);
    const double alphaL = sinL / std::sqrt(2.0);
    const double alphaH = sinH / std::sqrt(2.0);

    // Only a multiplier above 1 can lift some band's loop gain above the mid band's.
    const double largestMultiplier = std::max(lowMultiplier, highMultiplier);

    for (int i = 0; i < 16; ++i) {
        const double n = totalDelay[i];
        double u = std::exp(gM * n);  // broadband gain for one pass
        // The in-loop stages decay their own delay x at the mid rate; the shelves add the band
        // difference over the whole path.
        const double GL = std::exp((x + n) * gL - x * gM) / u;
        const double GH = std::exp((x + n) * gH - x * gM) / u;

        Section low;
        {
            const double A = std::sqrt(GL);
            const double c = cosL;
            const double k = 2.0 * std::sqrt(A) * alphaL;
            const double a0 = (A + 1.0) + (A - 1.0) * c + k;
            low.b0 = A * ((A + 1.0) - (A - 1.0) * c + k) / a0;
            low.b1 = 2.0 * A * ((A - 1.0) - (A + 1.0) * c) / a0;
            low.b2 = A * ((A + 1.0) - (A - 1.0) * c - k) / a0;
            low.a1 = -2.0 * ((A - 1.0) + (A + 1.0) * c) / a0;
            low.a2 = ((A + 1.0) + (A - 1.0) * c - k) / a0;
        }
        Section high;
        {
            const double D = std::sqrt(GH);
            const double c = cosH;
            const double k = 2.0 * std::sqrt(D) * alphaH;
            const double a0 = (D + 1.0) - (D - 1.0) * c + k;
            high.b0 = D * ((D + 1.0) + (D - 1.0) * c + k) / a0;
            high.b1 = -2.0 * D * ((D - 1.0) + (D + 1.0) * c) / a0;
            high.b2 = D * ((D + 1.0) + (D - 1.0) * c - k) / a0;
            high.a1 = 2.0 * ((D - 1.0) - (D + 1.0) * c) / a0;
            high.a2 = ((D + 1.0) - (D - 1.0) * c - k) / a0;
        }

        const double V = largestMultiplier > 1.0 ? std::exp(kLnThousandth / (sr * kLongestDecay) * n) : 0.0;
        // Both shelves have the steepest slope that stays monotonic, so each one's gain lies between its
        // gains at DC and at Nyquist: 1 and GL, GH. Their product is thus at most max(GL, 1) max(GH, 1)
        // at every frequency, and while the cap's limit V lies clear above that bound (a millionth of
        // margin, far beyond the rounding of the check), the check below could not lower u: it is
        // skipped, and the design is the same to the bit.
        const bool capCanBind =
            largestMultiplier > 1.0 &&
            (check == CapCheck::always || V < u * std::max(GL, 1.0) * std::max(GH, 1.0) * (1.0005 * (1.0 + 1e-6)));
        if (capCanBind) {
            // The largest product over the check frequencies, four at a time: each lane keeps the largest
            // of its own, then the lanes are compared. A maximum of values that are never -0 (the
            // products are quotients of sums of squares) does not depend on the order it is taken in,
            // and a value that is not a number is passed over either way.
            Double4 lanes = splatDouble4(0.0);
            for (int k = 0; k < kResponsePoints; k += 4) {
                const Double4 p = magnitudeSquared(low, bank.responseTables, k) *
                                  magnitudeSquared(high, bank.responseTables, k);
                lanes = lanes < p ? p : lanes;
            }
            double W = 0.0;
            for (int l = 0; l < 4; ++l) W = std::max(W, lanes[l]);
            const double peak = u * std::sqrt(W) * 1.0005;
            if (V < peak) u = u * V / peak;
        }

        bank.lowShelf.b0[i] = static_cast<float>(low.b0 * u);
        bank.lowShelf.b1[i] = static_cast<float>(low.b1 * u);
        bank.lowShelf.b2[i] = static_cast<float>(low.b2 * u);
        bank.lowShelf.a1[i] = static_cast<float>(low.a1);
        bank.lowShelf.a2[i] = static_cast<float>(low.a2);
        bank.highShelf.b0[i] = static_cast<float>(high.b0);
        bank.highShelf.b1[i] = static_cast<float>(high.b1);
        bank.highShelf.b2[i] = static_cast<float>(high.b2);
        bank.highShelf.a1[i] = static_cast<float>(high.a1);
        bank.highShelf.a2[i] = static_cast<float>(high.a2);
    }
}

void ReverbEngine::updateDecay() {
    const double T = std::exp(logCurrent[kLogDecay]);
    const double mL = std::exp(logCurrent[kLogLowMult]);
    const double mH = std::exp(logCurrent[kLogHighMult]);
    const double fL = std::exp(logCurrent[kLogLowX]);
    const double fH = std::exp(logCurrent[kLogHighX]);

    double totalDelay[16];
    for (int i = 0; i < 16; ++i) totalDelay[i] = lineDelay[i] + (allpassOn ? allpassDelay[i] : 0);
    const double extraDelay = activeLoopStages >= 1 ? loopStageDelaySum : 0.0;
    designAbsorption(absorption, extraDelay, T, mL, mH, fL, fH, totalDelay);

    const double g = kLnThousandth / (sampleRate * T);
    loopStage[0].setDecay(g);
    loopStage[1].setDecay(g);
}

}  // namespace veltrane
