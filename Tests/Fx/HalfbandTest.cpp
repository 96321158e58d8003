/*
 * Checks halfband(M, beta) and its Bessel helper against known I0 values, tap counts, signs and
 * sums. It confirms that the shared sets HB and HB2 are the stated designs held in one place, and
 * it measures HB's pass and stop bands with response.
 */
#include "QbFx/Halfband.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using qb::fx::os::halfband;

namespace
{
// Magnitude of the whole half-band low-pass (centre tap 0.5, odd taps c[t] at +-(2t + 1)) at f, a share of its rate.
double response(const std::vector<double>& c, double f)
{
    const double pi = 3.14159265358979323846;
    double h = 0.5;
    // Only the centre and the odd offsets are summed, since a half-band design holds no other
    // taps. Each tap at +-(2t + 1) contributes 2c cos(...).
    for (size_t t = 0; t < c.size(); ++t) h += 2.0 * c[t] * std::cos(2.0 * pi * f * (2.0 * t + 1.0));
    return std::abs(h);
}
} // namespace

TEST(Halfband, BesselSeriesMatchesKnownValues)
{
    EXPECT_DOUBLE_EQ(qb::fx::os::besselI0(0.0), 1.0);
    EXPECT_NEAR(qb::fx::os::besselI0(1.0), 1.2660658777520082, 1e-15);
    EXPECT_NEAR(qb::fx::os::besselI0(10.0) / 2815.716628466254, 1.0, 1e-13);
}

TEST(Halfband, DesignsHaveTheirLengthUnitGainAndAlternatingSigns)
{
    struct Case
    {
        int M;
        double beta;
        size_t taps;
    };
    for (const Case& c : {Case{71, 10.5, 36}, Case{15, 13.0, 8}})
    {
        const auto h = halfband(c.M, c.beta);
        // The tap count is (M + 1) / 2: 36 for 71 and 8 for 15.
        ASSERT_EQ(h.size(), c.taps) << "halfband(" << c.M << ")";
        double sum = 0.0;
        for (size_t t = 0; t < h.size(); ++t)
        {
            sum += h[t];
            // Taps are positive at even t and negative at odd t.
            EXPECT_EQ(h[t] > 0.0, t % 2 == 0) << "sign of tap " << t << " of halfband(" << c.M << ")";
        }
        // Unit gain at DC means 0.5 + 2 * sum = 1, so the taps sum to 0.25.
        EXPECT_NEAR(sum, 0.25, 1e-15) << "halfband(" << c.M << ") sums to 0.25";
    }
}

TEST(Halfband, SharedSetsAreTheStatedDesignsAndLiveOnce)
{
    EXPECT_EQ(qb::fx::os::HB(), halfband(71, 10.5));
    EXPECT_EQ(qb::fx::os::HB2(), halfband(15, 13.0));
    // The same address on each call: one shared set, not a fresh design.
    EXPECT_EQ(&qb::fx::os::HB(), &qb::fx::os::HB());
    EXPECT_EQ(qb::fx::os::HB().data(), qb::fx::os::HB().data());
}

TEST(Halfband, FirstStageIsFlatToTwentyKilohertzAndRejectsItsStopBand)
{
    // At 2x of 44.1 kHz the audio band ends at 20 / 88.2 of the rate; its image starts at 68.2 / 88.2.
    const auto& hb = qb::fx::os::HB();
    for (double f = 0.0; f <= 20.0 / 88.2; f += 0.001)
        EXPECT_NEAR(20.0 * std::log10(response(hb, f)), 0.0, 0.0005) << "pass band at " << f;
    // From 24.1 / 88.2 up to half the rate, the response must stay below -100 dB.
    for (double f = 24.1 / 88.2; f <= 0.5; f += 0.001)
        EXPECT_LT(20.0 * std::log10(response(hb, f)), -100.0) << "stop band at " << f;
}
