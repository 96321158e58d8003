/*
 * Checks qb::fx::Adaa, a stage built on a curve type that supplies f and its antiderivative F. It
 * tests that each curve's F differentiates to its f, that step gives the mean of f between the
 * last two inputs, and that reset clears all history. It also tests that flat delays by exactly
 * four samples and stays flat to 20 kHz at 4x rates. Then it runs the odd and even curves as a
 * colour stage through qb::fx::Oversampler, and checks that the two-lane Pair matches two separate
 * double stages.
 */
#include "QbFx/Adaa.h"
#include "QbFx/Oversampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using qb::fx::Adaa;
using qb::fx::EvenCurve;
using qb::fx::OddCurve;

namespace
{
constexpr double pi = 3.14159265358979323846;

// f(u) = u: plain ADAA of it is the two-point average, which shows the correction's response and delay alone.
struct Identity
{
    static double f(double u) { return u; }
    static double F(double u) { return u * u / 2.0; }
};
} // namespace

TEST(Adaa, CurvesAndAntiderivativesAgree)
{
    for (double u : {-30.0, -2.0, -0.5, 0.0, 0.1, 1.0, 7.0})
    {
        const double e = 1e-4;
        // A central difference of F with step 1e-4 must land within 1e-6 of f, from far below zero
        // to well above it.
        EXPECT_NEAR((OddCurve::F(u + e) - OddCurve::F(u - e)) / (2 * e), OddCurve::f(u), 1e-6) << "odd at " << u;
        EXPECT_NEAR((EvenCurve::F(u + e) - EvenCurve::F(u - e)) / (2 * e), EvenCurve::f(u), 1e-6) << "even at " << u;
    }
    // Pins the odd curve at 1 to 1/sqrt(2) - 1, about -0.2929.
    EXPECT_NEAR(OddCurve::f(1.0), 1.0 / std::sqrt(2.0) - 1.0, 1e-15);
}

TEST(Adaa, CloseOrEqualInputsTakeTheCurveAtTheirMiddle)
{
    struct Case
    {
        double a, b;
    };
    for (const Case& c : {Case{0.3, 0.3}, Case{0.3, 0.3 + 1e-6}, Case{-2.0, -2.0 - 1e-6}, Case{0.0, 0.0}})
    {
        Adaa<OddCurve> odd;
        Adaa<EvenCurve> even;
        odd.step(c.a);
        even.step(c.a);
        // Exact equality: for equal or 1e-6-apart inputs, step must return f at the midpoint
        // itself, not a quotient of tiny F differences.
        EXPECT_EQ(odd.step(c.b), OddCurve::f(0.5 * (c.a + c.b))) << "odd " << c.a << " then " << c.b;
        EXPECT_EQ(even.step(c.b), EvenCurve::f(0.5 * (c.a + c.b))) << "even " << c.a << " then " << c.b;
    }
    // Farther apart: the mean of the curve over the segment, by its antiderivative.
    Adaa<EvenCurve> even;
    even.step(1.0);
    // (F(2) - F(1)) / (2 - 1), which must come to 7/3.
    EXPECT_NEAR(even.step(2.0), 7.0 / 3.0, 1e-15);
}

TEST(Adaa, FirstStepStartsFromZeroAndResetForgetsEverything)
{
    Adaa<OddCurve> odd;
    const double first = odd.step(0.8);
    // The first step measures from an input of 0 and an F of F(0).
    EXPECT_NEAR(first, (OddCurve::F(0.8) - OddCurve::F(0.0)) / 0.8, 1e-15);
    for (double v : {0.1, -3.0, 2.0}) odd.flat(v);
    odd.reset();
    // Bit-identical after reset, so none of flat's history survives it.
    EXPECT_EQ(odd.step(0.8), first);
    odd.reset();
    EXPECT_EQ(odd.x1, 0.0);
    EXPECT_EQ(odd.F1, 0.0);
    EXPECT_FALSE(odd.primed);
    EXPECT_EQ(odd.zi, 0);
}

TEST(Adaa, FlatIsExactlyFourSamplesLate)
{
    Adaa<Identity> a;
    for (int n = 0; n < 40; ++n)
    {
        const double y = a.flat(static_cast<double>(n));
        // The impulse response ends at sample 8, so from then on the ramp has filled the
        // correction and comes out as n - 4.
        if (n >= 8)
        {
            EXPECT_NEAR(y, n - 4.0, 1e-12) << "a ramp comes out 4 samples late, sample " << n;
        }
    }
    Adaa<Identity> b;
    std::vector<double> h;
    for (int n = 0; n < 12; ++n) h.push_back(b.flat(n == 0 ? 1.0 : 0.0));
    // A response symmetric about sample 4 means linear phase with a delay of exactly 4; zeros from
    // sample 9 on bound it to nine taps.
    for (size_t k = 1; k <= 4; ++k) EXPECT_NEAR(h[4 + k], h[4 - k], 1e-16) << "impulse symmetric around 4";
    for (size_t n = 9; n < 12; ++n) EXPECT_EQ(h[n], 0.0);
}

TEST(Adaa, FlatIsWithinAThousandthOfADecibelToTwentyKilohertzAtFourTimesTheRate)
{
    for (double fs : {4 * 44100.0, 4 * 48000.0})
        for (double f : {1000.0, 10000.0, 16000.0, 20000.0})
        {
            Adaa<Identity> a;
            double s = 0.0, c = 0.0;
            // One second of samples at a whole number of hertz covers whole cycles. The 16 warm-up
            // samples are skipped.
            const int N = static_cast<int>(fs);
            for (int n = 0; n < N + 16; ++n)
            {
                const double y = a.flat(std::sin(2.0 * pi * f * n / fs));
                if (n < 16) continue;
                s += y * std::sin(2.0 * pi * f * n / fs);
                c += y * std::cos(2.0 * pi * f * n / fs);
            }
            // Correlating with sin and cos gives half the amplitude times N. For unit gain, s is
            // about N/2 and c about 0, so 2 * (N / 2) / N = 1, which is 0 dB.
            const double gainDb = 20.0 * std::log10(2.0 * std::hypot(s, c) / N);
            EXPECT_NEAR(gainDb, 0.0, 0.001) << f << " Hz at " << fs << " Hz";
        }
}

TEST(Adaa, SilenceGivesExactlyZeroThroughBothColours)
{
    qb::fx::Oversampler osOdd, osEven;
    Adaa<OddCurve> odd;
    Adaa<EvenCurve> even;
    const double rt = std::sqrt(0.15);
    for (int n = 0; n < 500; ++n)
    {
        // The input is scaled into the curve by rt and back out by dividing by rt, so silence must
        // come out as exact zero, with no residue.
        ASSERT_EQ(osOdd.step(0.0, [&](double u) { return odd.flat(rt * u); }) / rt, 0.0);
        ASSERT_EQ(osEven.step(0.0, [&](double u) { return even.flat(u); }), 0.0);
    }
}

TEST(Adaa, OddColourSettlesAtTheSoftCurveOfAConstant)
{
    // What the colour stage adds to a constant y, with its amount: y / sqrt(1 + amount y^2) in all.
    struct Case
    {
        double amount, y;
    };
    for (const Case& c : {Case{0.15, 1.0}, Case{0.15, -0.5}, Case{0.03, 2.0}, Case{0.15, 40.0}})
    {
        qb::fx::Oversampler os;
        Adaa<OddCurve> odd;
        const double rt = std::sqrt(c.amount);
        double out = 0.0;
        // After 400 samples the correction added to a constant must settle. For amount 0.15 and y
        // 1 that is 1 / sqrt(1.15), about 0.9325.
        for (int n = 0; n < 400; ++n) out = c.y + os.step(c.y, [&](double u) { return odd.flat(rt * u); }) / rt;
        EXPECT_NEAR(out, c.y / std::sqrt(1.0 + c.amount * c.y * c.y), 1e-9 * std::abs(c.y))
            << "amount " << c.amount << ", y " << c.y;
    }
    qb::fx::Oversampler os;
    Adaa<OddCurve> odd;
    double out = 0.0;
    for (int n = 0; n < 400; ++n)
        out = 1.0 + os.step(1.0, [&](double u) { return odd.flat(0.3872983346207417 * u); }) / 0.3872983346207417;
    EXPECT_NEAR(out, 0.9325, 5e-5) << "FET settles 1 at about 0.9325";
}

TEST(Adaa, APairStageTakesEachLaneAsADoubleStageWouldIncludingTheMiddleBranch)
{
    Adaa<OddCurve> l, r;
    Adaa<OddCurve, qb::fx::Pair> both;
    // Lane by lane: equal, 1e-6 apart, far apart, and silence, in every combination across the two lanes.
    const double seq[][2] = {{0.3, 0.0},         {0.3, 0.0}, {0.3 + 1e-6, 0.5}, {-2.0, 0.5},
                             {-2.0, 0.5 + 1e-6}, {1.0, 1.0}, {0.0, -3.0},       {0.0, 0.0}};
    for (const auto& s : seq)
    {
        // Pair::of packs the two lanes and stereo() unpacks them. Bit equality per lane covers the
        // close-input branch taken in one lane but not the other.
        const auto y = both.flat(qb::fx::Pair::of({s[0], s[1]})).stereo();
        EXPECT_EQ(y.l, l.flat(s[0])) << "left at " << s[0];
        EXPECT_EQ(y.r, r.flat(s[1])) << "right at " << s[1];
    }
}
