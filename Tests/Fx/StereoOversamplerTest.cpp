/*
 * Checks the stereo oversampler, which carries left and right through the oversampling as the two
 * lanes of a Pair and takes a paired curve. Its outputs must equal, bit for bit, those of two mono
 * Oversamplers with a curve each, over input whose lanes behave differently. A copy or a reset
 * must keep both lanes in step, the block entry points run and runPlain must give what single
 * steps give and leave the same state, the AVX pair sum (when built) must match the plain one
 * exactly, and stepping must not allocate.
 */
#include "QbFx/StereoOversampler.h"
#include "QbFx/Adaa.h"
#include "Support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

using qb::fx::Adaa;
using qb::fx::Pair;

namespace
{
// Left and right differ in kind: noise, held values (so one lane takes the middle-value branch while the other does
// not), silence, and loud passages.
struct Material
{
    // Fixed seed, so two Material objects yield the same sequence and both sides of a comparison
    // see identical input.
    std::mt19937 rng{11};
    std::uniform_real_distribution<double> level{-1.0, 1.0};
    double heldL = 0.0, heldR = 0.0;

    qb::fx::Stereo at(int n)
    {
        // Four phases of 3000 samples each, repeating every 12000.
        const int phase = (n / 3000) % 4;
        // Every 50 samples both held values are redrawn, the left three times wider; these draws
        // come before the phase's own, so the sequence depends on calling at() once for each n, in
        // order.
        if (n % 50 == 0) heldL = 3.0 * level(rng), heldR = level(rng);
        switch (phase)
        {
            case 0:
                return {level(rng), heldR};
            case 1:
                return {heldL, 20.0 * level(rng)};
            case 2:
                // Left exactly zero while right stays within 1e-3.
                return {0.0, level(rng) * 1e-3};
            default:
                // Up to 40 on the left and 60 on the right.
                return {40.0 * level(rng), 60.0 * level(rng)};
        }
    }
};

template <typename Curve>
void expectSameAsTwoOversamplers(double rt, const char* name)
{
    qb::fx::Oversampler left, right;
    // Each mono oversampler gets its own curve object, while the one paired curve serves both
    // lanes of the stereo oversampler.
    Adaa<Curve> curveL, curveR;
    qb::fx::StereoOversampler both;
    Adaa<Curve, Pair> curves;
    Material material;
    int mismatches = 0;
    // Stops after five mismatches to keep the failure output short.
    for (int n = 0; n < 140000 && mismatches < 5; ++n) // both step counters wrap
    {
        const auto v = material.at(n);
        const double l = left.step(v.l, [&](double u) { return curveL.flat(rt * u); });
        const double r = right.step(v.r, [&](double u) { return curveR.flat(rt * u); });
        // rt scales the curve's input alike on all three paths.
        const auto y = both.step(Pair::of(v), [&](Pair u) { return curves.flat(rt * u); }).stereo();
        // Compared with != rather than a tolerance: the stereo path must round exactly as the mono
        // one does.
        if (y.l != l || y.r != r)
        {
            ++mismatches;
            ADD_FAILURE() << name << " differs at sample " << n << ": " << y.l << " / " << l << ", " << y.r << " / "
                          << r;
        }
    }
}
} // namespace

TEST(StereoOversampler, GivesBitForBitWhatOneOversamplerPerChannelGives)
{
    expectSameAsTwoOversamplers<qb::fx::OddCurve>(std::sqrt(0.15), "odd colour");
    expectSameAsTwoOversamplers<qb::fx::EvenCurve>(1.0, "even colour");
}

TEST(StereoOversampler, ResetAndCopyKeepTheChannelsInStep)
{
    qb::fx::StereoOversampler a;
    Material material;
    const auto identity = [](Pair u) { return u; };
    for (int n = 0; n < 500; ++n) a.step(Pair::of(material.at(n)), identity);
    // The copy taken mid-stream must carry every ring and counter, or the next 300 outputs would
    // part.
    qb::fx::StereoOversampler b = a;
    for (int n = 500; n < 800; ++n)
    {
        const auto v = Pair::of(material.at(n));
        const auto ya = a.step(v, identity).stereo();
        const auto yb = b.step(v, identity).stereo();
        ASSERT_EQ(ya.l, yb.l);
        ASSERT_EQ(ya.r, yb.r);
    }
    a.reset();
    for (int n = 0; n < 300; ++n)
    {
        const auto y = a.step(Pair::both(0.0), identity).stereo();
        ASSERT_EQ(y.l, 0.0);
        ASSERT_EQ(y.r, 0.0);
    }
}

TEST(StereoOversampler, NeverAllocatesInStep)
{
    qb::fx::StereoOversampler os;
    Adaa<qb::fx::OddCurve, Pair> odd;
    double sink = 0.0;
    qbtest::AllocationScope scope;
    for (int n = 0; n < 10000; ++n)
        sink +=
            os.step(Pair::of({std::sin(0.01 * n), std::cos(0.02 * n)}), [&](Pair u) { return odd.flat(u); }).stereo().l;
    // The scope opens after construction, so only the 10000 steps are counted.
    EXPECT_EQ(scope.allocations(), 0u);
    EXPECT_TRUE(std::isfinite(sink));
}

#if QB_FX_AVX_DISPATCH
TEST(StereoOversampler, TheAvxSumGivesTheSameBitsAsThePlainOne)
{
    // A runtime check, so an AVX build still runs its other tests on a processor without AVX.
    if (!qb::fx::os::detail::cpuHasAvx) GTEST_SKIP() << "this processor has no AVX";
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> value(-2.0, 2.0);
    std::vector<double> h(72), data(2 * 200);
    for (int trial = 0; trial < 2000; ++trial)
    {
        for (auto& v : h) v = value(rng);
        // Magnitudes from about 2·10^-6 up to 2·10^6, so any difference in how the sums round
        // would show.
        for (auto& v : data) v = value(rng) * std::pow(10.0, value(rng) * 3.0);
        // The two tap counts of the inner and outer stages of PlainOversampler.
        for (int n : {8, 36})
        {
            // data holds 200 interleaved left/right pairs; lo points at pair 80 and hi at pair 81,
            // leaving 80 pairs before and 118 after, room for 36 taps either way.
            const double* lo = data.data() + 2 * 80;
            const double* hi = lo + 2;
            const auto a = qb::fx::os::detail::pairSum(h.data(), lo, hi, n).stereo();
            const auto b = qb::fx::os::detail::pairSumAvx(h.data(), lo, hi, n).stereo();
            ASSERT_EQ(a.l, b.l) << "trial " << trial << ", " << n << " taps";
            ASSERT_EQ(a.r, b.r) << "trial " << trial << ", " << n << " taps";
        }
    }
}
#endif

namespace
{
// Steps and runs of random lengths (1 to 300 pairs) side by side: the same outputs and the same state, for both
// curves, with and without AVX.
template <typename Curve>
void expectRunSameAsSteps(double scale, bool plain, const char* name)
{
    qb::fx::StereoOversampler stepped, ran;
    Adaa<Curve, Pair> curveS, curveR;
    Material material;
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> length(1, 300);
    // Interleaved l, r samples: run reads its input from this buffer and writes its output back in
    // place, which the comparison below reads.
    std::vector<double> io;
    int n = 0;
    while (n < 150000) // both step counters wrap
    {
        // Random block lengths, down to a single pair, test how one run joins the next.
        const int len = length(rng);
        io.assign(2 * static_cast<size_t>(len), 0.0);
        std::vector<qb::fx::Stereo> expected;
        for (int k = 0; k < len; ++k, ++n)
        {
            const auto v = material.at(n);
            io[2 * static_cast<size_t>(k)] = v.l;
            io[2 * static_cast<size_t>(k) + 1] = v.r;
            // The expected outputs come from single steps on a separate oversampler with its own
            // curve.
            expected.push_back(stepped.step(Pair::of(v), [&](Pair u) { return curveS.flat(scale * u); }).stereo());
        }
        // plain selects runPlain for the whole pass, otherwise run.
        if (plain)
            ran.runPlain(curveR, scale, io.data(), len);
        else
            ran.run(curveR, scale, io.data(), len);
        for (int k = 0; k < len; ++k)
            ASSERT_TRUE(io[2 * static_cast<size_t>(k)] == expected[static_cast<size_t>(k)].l &&
                        io[2 * static_cast<size_t>(k) + 1] == expected[static_cast<size_t>(k)].r)
                << name << (plain ? " (plain)" : "") << " differs at sample " << n - len + k;
        // Now and then a single step on the run's state: the two keep the same state.
        if (len % 7 == 0)
        {
            // This extra sample advances n and both oversamplers once outside any run, so the next
            // run starts from a state that step() left.
            const auto v = material.at(n++);
            const auto a = stepped.step(Pair::of(v), [&](Pair u) { return curveS.flat(scale * u); }).stereo();
            const auto b = ran.step(Pair::of(v), [&](Pair u) { return curveR.flat(scale * u); }).stereo();
            ASSERT_TRUE(a.l == b.l && a.r == b.r) << name << " state differs after sample " << n;
        }
    }
}
} // namespace

TEST(StereoOversampler, RunGivesBitForBitWhatTheStepsGive)
{
    // Each curve goes through both block paths, run first and then runPlain.
    for (bool plain : {false, true})
    {
        expectRunSameAsSteps<qb::fx::OddCurve>(std::sqrt(0.15), plain, "odd colour");
        expectRunSameAsSteps<qb::fx::EvenCurve>(1.0, plain, "even colour");
    }
}
