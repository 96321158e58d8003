/*
 * Checks comp's gain-computer functions against values worked by hand. It covers the knee's
 * rounded overshoot, feed-forward and feedback reduction for each model, automatic make-up, the
 * decibel detectors, one-pole coefficients and each model's time-constant targets. Models are
 * taken from MODELS by position, so each test depends on the table order. The last test sweeps
 * every model through a prepared GainCurve and requires exact equality with the direct formulas,
 * using reductionFromOutput for feedback models.
 */
#include "Comp/GainComputer.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using comp::MODELS;

const comp::Model& Clean = MODELS[0];
const comp::Model& VCA = MODELS[1];
const comp::Model& FET = MODELS[2];
const comp::Model& Opto = MODELS[3];
const comp::Model& VariMu = MODELS[4];

TEST(GainComputer, TheKneeRoundsTheCornerWithMatchingSlopes)
{
    struct Case
    {
        double d, kn, over;
    };
    // Inside the knee (|2d| < kn) the expected value is (d + kn/2)^2 / (2 kn): {2, 8} gives 36/16
    // = 2.25 and {-3, 8} gives 1/16 = 0.0625. At 2d = ±kn it meets 0 and d, and a knee of 0 or
    // below is a hard corner, so {1, -3} gives 1.
    const Case cases[] = {{-4, 8, 0}, {0, 8, 1},    {4, 8, 4},   {-3, 8, 0.0625}, {10, 8, 10}, {1, 0, 1},   {0, 0, 0},
                          {-1, 0, 0}, {2, 8, 2.25}, {-10, 8, 0}, {1, -3, 1},      {6, 12, 6},  {0, 12, 1.5}};
    for (const auto& c : cases)
        EXPECT_NEAR(comp::over(c.d, c.kn), c.over, 1e-12) << "over(" << c.d << ", " << c.kn << ")";
}

TEST(GainComputer, FeedForwardReductionFollowsRatioKneeAndRange)
{
    struct Case
    {
        const comp::Model* m;
        double level, thr, ratio, knee, range, expected;
        const char* what;
    };
    // 1 dB over at 3:1 loses 1 × (1 - 1/3) = 2/3 dB, and 12 dB over lies beyond the knee, so it
    // loses 8 dB. 40 dB over at 20:1 would lose 38 dB, but a range of 10 caps it. For Vari-Mu the
    // knee of 12 gives over = 6^2/24 = 1.5 at the threshold, and the ratio becomes 1 + 2(1 -
    // e^(-1.5/10)).
    const Case cases[] = {
        {&Clean, -17, -18, 3, 0, 60, -2.0 / 3.0, "Clean, 1 dB over at 3:1, hard knee"},
        {&Clean, -18, -18, 3, 0, 60, 0, "Clean, at the threshold"},
        {&Clean, -6, -18, 3, 8, 60, -8, "Clean, 12 dB over at 3:1"},
        {&Clean, 0, -40, 20, 0, 10, -10, "40 dB over at 20:1 is limited by a range of 10"},
        {&Clean, 0, -40, 20, 0, 0, 0, "range 0 takes nothing off"},
        {&Opto, -6, -18, 3, 0, 60, -8, "Opto, knee 10 at least, 12 dB over"},
        {&VariMu, -18, -18, 3, 6, 60, -(1.5) * (1.0 - 1.0 / (1.0 + 2.0 * (1.0 - std::exp(-0.15)))),
         "Vari-Mu computes with a knee of 12 at least and a progressive ratio"},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(comp::reduction(*c.m, c.level, c.thr, c.ratio, c.knee, c.range), c.expected, 1e-12) << c.what;

    // Ratio 1 must give exactly 0, not merely near 0, for every model and in both directions.
    for (const auto* m : {&Clean, &VCA, &FET, &Opto, &VariMu})
        for (double level : {-60.0, -18.0, 0.0, 20.0})
        {
            EXPECT_EQ(comp::reduction(*m, level, -30, 1, 8, 60), 0.0) << m->name << " ratio 1 at " << level;
            EXPECT_EQ(comp::reductionFromOutput(*m, level, -30, 1, 8, 60), 0.0) << m->name << " ratio 1 at " << level;
        }
}

TEST(GainComputer, FeedbackReductionKeepsTheRatioMeaningAtTheOutput)
{
    // Feedback applies (ratio - 1) to the overshoot at the output, so 12 dB over at 3:1 loses 24
    // dB, three times the 8 dB of the feed-forward case. A range of 20 caps the same case at -20.
    EXPECT_NEAR(comp::reductionFromOutput(FET, -6, -18, 3, 8, 60), -24.0, 1e-12) << "FET, -6 dB at the output";
    EXPECT_NEAR(comp::reduction(Clean, -6, -18, 3, 8, 60), -8.0, 1e-12) << "Clean, -6 dB at the input";
    EXPECT_NEAR(comp::reductionFromOutput(FET, -6, -18, 3, 8, 20), -20.0, 1e-12) << "range 20";
    // The FET's knee is never narrower than 4 dB: 1 dB over gives (1 + 2)^2 / 8 over, times (ratio - 1).
    EXPECT_NEAR(comp::reductionFromOutput(FET, -17, -18, 3, 0, 60), -9.0 / 8.0 * 2.0, 1e-12);
}

TEST(GainComputer, AutomaticMakeupIsHalfOfWhatFullScaleLoses)
{
    struct Case
    {
        const comp::Model* m;
        double expected, tolerance;
    };
    // Full scale at -18 dB and 3:1 is 18 dB over and loses 12 dB, so the make-up is 6. Vari-Mu's
    // progressive ratio is only 1 + 2(1 - e^-1.8) ≈ 2.67, so it loses 18(1 - 1/2.67) ≈ 11.26 dB,
    // and half of that is about 5.63.
    const Case cases[] = {
        {&Clean, 6.0, 1e-12}, {&VCA, 6.0, 1e-12}, {&FET, 6.0, 1e-12}, {&Opto, 6.0, 1e-12}, {&VariMu, 5.63, 0.005}};
    for (const auto& c : cases)
        EXPECT_NEAR(comp::autoMakeup(*c.m, -18, 3, 8, 60), c.expected, c.tolerance)
            << "auto make-up for " << c.m->name << " at -18 dB / 3:1";
    EXPECT_EQ(comp::autoMakeup(Clean, -18, 1, 8, 60), 0.0) << "no make-up without reduction";
    // 60 dB over at 20:1 would lose 57 dB, but the range stops it at 10, and half of that is 5.
    EXPECT_NEAR(comp::autoMakeup(Clean, -60, 20, 0, 10), 5.0, 1e-12) << "limited by the range";
}

TEST(GainComputer, DetectorLevelsAreDecibelsWithAFloor)
{
    // The floors 1e-6 on the magnitude and 1e-12 on the mean square make silence read
    // 20·log10(1e-6) = 10·log10(1e-12) = -120 dB rather than minus infinity.
    EXPECT_NEAR(comp::peakLevel(1.0), 0.0, 1e-5);
    EXPECT_NEAR(comp::peakLevel(-0.5), 20.0 * std::log10(0.5 + 1e-6), 1e-12);
    EXPECT_NEAR(comp::peakLevel(0.0), -120.0, 1e-9);
    EXPECT_NEAR(comp::rmsLevel(0.25), 10.0 * std::log10(0.25 + 1e-12), 1e-12);
    EXPECT_NEAR(comp::rmsLevel(0.0), -120.0, 1e-9);
}

TEST(GainComputer, TimeConstantsBecomeOnePoleCoefficients)
{
    // 1 ms at 48 kHz is 48 samples, so the coefficient is 1 - e^(-1/48).
    EXPECT_NEAR(comp::coef(1.0, 48000.0), 1.0 - std::exp(-1.0 / 48.0), 1e-15);
    // Zero or negative time constants are taken as 0.001 ms: close to 1, never a division by zero.
    for (double ms : {0.0, -5.0})
    {
        const double c = comp::coef(ms, 48000.0);
        EXPECT_TRUE(std::isfinite(c));
        EXPECT_NEAR(c, 1.0, 1e-9);
    }
}

TEST(GainComputer, ModelTargetsFollowTheModelRules)
{
    // FET at 48 kHz: 0.05 ms scaled by 0.1 is below its fastest attack of 0.02 ms.
    auto k = comp::targets(FET, 0.05, 120, false, 0, 48000, 1.5);
    EXPECT_NEAR(k.aA, 0.647, 0.001) << "FET attack at 0.05 ms before the feedback limit";
    k = comp::targets(FET, 0.05, 120, false, 0, 48000, 4);
    // At ratio 4 the cap 1.6/4 = 0.4 is below the 0.647 coefficient, so the cap wins. At ratio 1.5
    // the cap is 1.07 and does not bite.
    EXPECT_DOUBLE_EQ(k.aA, 0.4) << "FET attack limited to 1.6 / ratio at ratio 4";
    EXPECT_NEAR(k.rt, std::sqrt(0.15), 1e-15);

    k = comp::targets(Clean, 0.001, 100, false, 0, 48000, 4);
    EXPECT_DOUBLE_EQ(k.aA, comp::coef(0.01, 48000)) << "Clean's fastest attack is 0.01 ms";
    EXPECT_DOUBLE_EQ(k.aR, comp::coef(100, 48000));
    // Clean has a single stage with release scale 1, so the fast release is the setting itself and
    // the slow one is 4 times it at zero memory. Clean has no colour amount, so rt is 1.
    EXPECT_DOUBLE_EQ(k.aRslow, comp::coef(400, 48000));
    EXPECT_EQ(k.rt, 1.0);

    k = comp::targets(Opto, 10, 100, false, 0.5, 48000, 3);
    EXPECT_DOUBLE_EQ(k.aA, comp::coef(10, 48000));
    EXPECT_DOUBLE_EQ(k.aR, comp::coef(35, 48000)) << "the opto cell's fast release is 0.35 of the release";
    EXPECT_DOUBLE_EQ(k.aRslow, comp::coef(800, 48000)) << "slow release (4 + 8 mem) times the release";

    // Automatic release runs from 0.3 of the setting (idle) to twice it (mem 1); Vari-Mu scales release by 1.5.
    EXPECT_DOUBLE_EQ(comp::targets(Clean, 10, 100, true, 0, 48000, 3).aR, comp::coef(30, 48000));
    EXPECT_DOUBLE_EQ(comp::targets(Clean, 10, 100, true, 1, 48000, 3).aR, comp::coef(200, 48000));
    EXPECT_DOUBLE_EQ(comp::targets(VariMu, 10, 100, false, 0, 48000, 3).aR, comp::coef(150, 48000));
}
} // namespace

namespace
{
TEST(GainComputer, APreparedGainCurveGivesTheSameBitsAsTheReductionFormulas)
{
    // The check is ASSERT_EQ rather than NEAR, so the prepared curve must reproduce the formulas'
    // floating-point results exactly. Any reordering of the arithmetic inside GainCurve shows up
    // here.
    for (const auto& m : MODELS)
        for (double ratio : {1.0, 1.5, 3.0, 20.0})
            for (double knee : {0.0, 8.0, 24.0})
                for (double range : {0.0, 10.0, 60.0})
                {
                    const comp::GainCurve curve(m, -18.0, ratio, knee, range);
                    for (double level = -80.0; level <= 10.0; level += 0.37)
                    {
                        const double expected = m.feedback
                                                    ? comp::reductionFromOutput(m, level, -18, ratio, knee, range)
                                                    : comp::reduction(m, level, -18, ratio, knee, range);
                        ASSERT_EQ(curve.gain(level), expected) << m.name << " ratio " << ratio << " knee " << knee
                                                               << " range " << range << " at " << level;
                    }
                }
}
} // namespace
