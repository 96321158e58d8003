/*
 * Checks the 4x oversampler that wraps a waveshaping curve: each base-rate step goes up through a
 * 36-tap and then an 8-tap half-band stage, calls the curve on four samples, and comes back down
 * through the same two stages. PlainOversampler does the same sums term by term, so the real one
 * can be matched against it to within rounding. The other tests check the 80-sample delay, the
 * impulse shape, the passband, the removal of what the curve adds above the base band, reset, and
 * that stepping never allocates.
 */
#include "QbFx/Oversampler.h"
#include "QbFx/Adaa.h"
#include "Support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

using qb::fx::Oversampler;

namespace
{
constexpr double pi = 3.14159265358979323846;
const auto identity = [](double u) { return u; };

// The oversampler written out plainly: single rings of the natural lengths and sums taken one term after another.
struct PlainOversampler
{
    // Outer (36-tap) and inner (8-tap) half-band coefficients; each tap serves a symmetric pair of
    // samples, and the centre tap of 0.5 is written into the sums below.
    const double* hb = qb::fx::os::HB().data();
    const double* hb2 = qb::fx::os::HB2().data();
    // x is the base-rate input ring, w the 2x ring the outer decimator reads, bx the 2x input ring
    // of the inner stage and bw its 4x output ring; each length is a power of two covering its
    // filter's span, so positions are masked with length minus one.
    double x[128] = {}, w[256] = {}, bx[64] = {}, bw[128] = {};
    // i counts base steps and j counts 2x steps; both wrap at 65536, which every ring length
    // divides, so masked positions run on unbroken across a wrap (65535 & 127 is 127, then 0 & 127
    // is 0).
    int i = 0, j = 0;

    template <typename Curve>
    double step(double v, Curve&& curve)
    {
        x[i & 127] = v;
        double o = 0.0;
        // Interpolates the midpoint between x[i-36] and x[i-35] from the 36 pairs around it, so
        // the 2x stream trails the input by 36 base samples.
        for (int t = 0; t < 36; ++t) o += hb[t] * (x[(i - 36 - t) & 127] + x[(i - 35 + t) & 127]);
        // The two 2x samples of this step: the delayed input itself and the interpolated midpoint,
        // doubled to restore the gain that a zero inserted between samples would halve.
        const double p[2] = {x[(i - 36) & 127], 2.0 * o};
        for (int h = 0; h < 2; ++h)
        {
            bx[j & 63] = p[h];
            double o2 = 0.0;
            for (int t = 0; t < 8; ++t) o2 += hb2[t] * (bx[(j - 8 - t) & 63] + bx[(j - 7 + t) & 63]);
            // Each 2x sample yields two 4x samples, so the curve runs twice per pass here and four
            // times per base step.
            bw[(2 * j) & 127] = curve(bx[(j - 8) & 63]);
            bw[(2 * j + 1) & 127] = curve(2.0 * o2);
            // The inner decimator centres on the 4x sample 8 steps of 2x back, where the 8 taps on
            // both sides are already written.
            const int c2 = 2 * (j - 8);
            double y2 = 0.5 * bw[c2 & 127];
            for (int t = 0; t < 8; ++t) y2 += hb2[t] * (bw[(c2 - 2 * t - 1) & 127] + bw[(c2 + 2 * t + 1) & 127]);
            w[(2 * i + h) & 255] = y2;
            j = (j + 1) & 65535;
        }
        // The outer decimator centres 36 base samples back; with the inner stages this gives the
        // 80-sample delay the tests below expect.
        const int c = 2 * (i - 36);
        double y = 0.5 * w[c & 255];
        for (int t = 0; t < 36; ++t) y += hb[t] * (w[(c - 2 * t - 1) & 255] + w[(c + 2 * t + 1) & 255]);
        i = (i + 1) & 65535;
        return y;
    }
};

// Amplitude of the component at f in y over a whole number of its periods.
double amplitudeAt(const std::vector<double>& y, double f, double fs)
{
    // Correlates y with a sine and a cosine at f; for A·sin over whole periods the sine sum is
    // A·N/2 and the cosine sum zero, so 2·hypot/N gives A whatever the phase.
    double a = 0.0, b = 0.0;
    for (size_t n = 0; n < y.size(); ++n)
    {
        a += y[n] * std::sin(2.0 * pi * f * n / fs);
        b += y[n] * std::cos(2.0 * pi * f * n / fs);
    }
    return 2.0 * std::hypot(a, b) / static_cast<double>(y.size());
}
} // namespace

TEST(Oversampler, MatchesThePlainAlgorithmThroughACurveOverManyCounterWraps)
{
    Oversampler os;
    PlainOversampler plain;
    const auto soft = [](double u) { return u / std::sqrt(1.0 + u * u); };
    // Fixed seed, so every run feeds the same 140000 levels to both implementations.
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> level(-4.0, 4.0);
    double worst = 0.0;
    for (int n = 0; n < 140000; ++n) // the counters wrap at 65536 base and 2x steps
    {
        const double v = level(rng);
        const double y = os.step(v, soft);
        const double ref = plain.step(v, soft);
        worst = std::max(worst, std::abs(y - ref));
    }
    // Both see identical input and curve, so 1e-14 leaves room for rounding alone.
    EXPECT_LT(worst, 1e-14);
}

TEST(Oversampler, PassesAConstantUnchangedEightySamplesLate)
{
    Oversampler os;
    EXPECT_EQ(os.step(0.7, identity), 0.0) << "nothing before the first tap";
    for (int n = 1; n < 400; ++n)
    {
        const double y = os.step(0.7, identity);
        // The impulse response spans samples 0 to 159, so the output reaches the full constant
        // only from sample 159 on.
        EXPECT_TRUE(n < 80 + 79 || std::abs(y - 0.7) < 1e-14) << "settled, sample " << n << ": " << y;
    }
}

TEST(Oversampler, SpreadsAnImpulseSymmetricallyAroundEightySamples)
{
    Oversampler os;
    std::vector<double> y;
    // A unit impulse through the identity curve, so only the filters shape the output.
    for (int n = 0; n < 200; ++n) y.push_back(os.step(n == 0 ? 1.0 : 0.0, identity));

    double sum = 0.0;
    for (double v : y) sum += v;
    // The response's sum is the gain at zero frequency, which must be one.
    EXPECT_NEAR(sum, 1.0, 1e-12);
    for (size_t k = 1; k < 80; ++k)
    {
        EXPECT_NEAR(y[80 + k], y[80 - k], 1e-15) << "samples 80 +- " << k;
        EXPECT_LT(std::abs(y[80 + k]), y[80]) << "peak at 80, not at 80 + " << k;
    }
    // The response ends after 160 samples: 80 on each side of its peak.
    for (size_t n = 160; n < y.size(); ++n) EXPECT_EQ(y[n], 0.0) << "sample " << n;
}

TEST(Oversampler, IsFlatToTwentyKilohertzAtEveryRate)
{
    // At 44100 Hz, 20 kHz is about 0.91 of the Nyquist frequency, the hardest case here.
    for (double fs : {44100.0, 48000.0, 96000.0, 192000.0})
        for (double f : {100.0, 1000.0, 10000.0, 15000.0, 20000.0})
        {
            Oversampler os;
            // 200 samples fill the filters past their 159-sample span before any output is
            // measured.
            for (int n = 0; n < 200; ++n) os.step(std::sin(2.0 * pi * f * n / fs), identity);
            std::vector<double> y;
            // fs samples make one second, so each whole-hertz f fits a whole number of periods, as
            // amplitudeAt needs.
            for (int n = 200; n < 200 + static_cast<int>(fs); ++n)
                y.push_back(os.step(std::sin(2.0 * pi * f * n / fs), identity));
            EXPECT_NEAR(20.0 * std::log10(amplitudeAt(y, f, fs)), 0.0, 0.001) << f << " Hz at " << fs << " Hz";
        }
}

TEST(Oversampler, KeepsWhatTheCurveMakesAboveTheBandFromFoldingBackIntoIt)
{
    // A curve that adds a tone at the 4x rate, which plain decimation would fold onto an audible frequency.
    const double fs = 48000.0;
    struct Case
    {
        double tone;   // at 4x, Hz
        double folded; // where it would land at the base rate, Hz
    };
    // Each folded value is the tone taken about multiples of 48000 Hz: 30000 lands at 48000 −
    // 30000 = 18000, and 80000 at 80000 − 96000 = −16000, heard at 16000.
    for (const Case& c :
         {Case{30000.0, 18000.0}, Case{60000.0, 12000.0}, Case{80000.0, 16000.0}, Case{90000.0, 6000.0}})
    {
        Oversampler os;
        long k = 0;
        // The curve ignores its input and k counts calls, so the tone advances one 4x sample each
        // time the curve runs.
        const auto tone = [&](double) { return std::cos(2.0 * pi * c.tone * static_cast<double>(k++) / (4.0 * fs)); };
        for (int n = 0; n < 200; ++n) os.step(0.0, tone);
        std::vector<double> y;
        for (int n = 0; n < static_cast<int>(fs); ++n) y.push_back(os.step(0.0, tone));
        // Below −100 dB at the folded frequency means the downsampling stages removed the tone
        // instead of aliasing it.
        EXPECT_LT(20.0 * std::log10(amplitudeAt(y, c.folded, fs)), -100.0) << c.tone << " Hz at 4x";
    }
}

TEST(Oversampler, ResetReturnsToSilenceAndSilenceStaysExactlyZero)
{
    Oversampler os;
    // Irregular pulses leave the rings full of nonzero values before the reset.
    for (int n = 0; n < 300; ++n) os.step(n % 7 == 0 ? 1.0 : -0.3, identity);
    os.reset();
    // Exact zeros rather than small values: any state left behind by reset would show here.
    for (int n = 0; n < 300; ++n) ASSERT_EQ(os.step(0.0, identity), 0.0) << "sample " << n;
}

TEST(Oversampler, CallsTheCurveFourTimesPerStepAndNeverAllocates)
{
    Oversampler os;
    qb::fx::Adaa<qb::fx::EvenCurve> even;
    int calls = 0;
    double sink = 0.0;
    // The scope opens after the oversampler and curve are built, so only what the steps do is
    // counted.
    qbtest::AllocationScope scope;
    for (int n = 0; n < 10000; ++n)
        sink += os.step(0.25 * std::sin(0.01 * n),
                        [&](double u)
                        {
                            ++calls;
                            return even.flat(u);
                        });
    EXPECT_EQ(scope.allocations(), 0u);
    // 10000 steps at four curve calls each.
    EXPECT_EQ(calls, 40000);
    EXPECT_TRUE(std::isfinite(sink));
}
