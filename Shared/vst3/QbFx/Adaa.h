// First-order antiderivative anti-aliasing of one memoryless curve, with an 8-tap correction that flattens its
// response; plus the two curves the colour stage uses (odd: soft compression of the peaks; even: the square).
// Every operation runs on the audio thread and never allocates; reset may also run on any thread while unused.
//
// Use inside a 4x oversampler, one stage per curve and channel:
//     qb::fx::Adaa<qb::fx::OddCurve> odd;     // f(u) = u / sqrt(1 + u^2) - u
//     qb::fx::Adaa<qb::fx::EvenCurve> even;   // f(u) = u^2
//     os.step(v, [&] (double u) { return odd.flat(rt * u); }) / rt;
//     os.step(v, [&] (double u) { return even.flat(u); });
// flat is exactly 4 samples late at the rate it runs at (ADAA_LATENCY base-rate samples at 4x); it is made for 4x and
// not meant for the base rate.
#pragma once

#include <cmath>
#include <cstdint>

namespace qb::fx
{
// Delay of Adaa::flat run inside a 4x oversampler, in base-rate samples (4 samples at 4x).
constexpr int ADAA_LATENCY = 1;

// Odd colour: what the soft curve u / sqrt(1 + u^2) takes off u; F is its antiderivative.
struct OddCurve
{
    static double f(double u) noexcept { return u / std::sqrt(1.0 + u * u) - u; }
    static double F(double u) noexcept { return std::sqrt(1.0 + u * u) - u * u / 2.0; }
};

// Even colour: the square; F is its antiderivative.
struct EvenCurve
{
    static double f(double u) noexcept { return u * u; }
    static double F(double u) noexcept { return u * u * u / 3.0; }
};

// Curve: a type with static f (the curve) and F (its antiderivative), both double -> double.
template <typename Curve>
struct Adaa
{
    // The mean of f over the straight line from the previous input to x (plain ADAA: half a sample late, and the top
    // rolled off like a two-point average). Inputs closer than 1e-5 take f at their middle instead of 0/0.
    double step(double x) noexcept
    {
        if (!primed)
        {
            F1 = Curve::F(x1);
            primed = true;
        }
        const double Fx = Curve::F(x);
        const double d = x - x1;
        const double y = std::abs(d) > 1e-5 ? (Fx - F1) / d : Curve::f(0.5 * (x + x1));
        x1 = x;
        F1 = Fx;
        return y;
    }

    // step followed by the symmetric 8-tap correction normalised to a gain of 1 at 0 Hz: flat to within 0.001 dB up to
    // 20 kHz at 4x of 44.1 kHz and above, and exactly 4 samples late.
    double flat(double x) noexcept
    {
        z[zi] = step(x);
        const auto at = [this](int back) { return z[(zi - back) & 7]; };
        const double y =
            (h0 * (at(3) + at(4)) + h1 * (at(2) + at(5)) + h2 * (at(1) + at(6)) + h3 * (at(0) + at(7))) * norm;
        zi = (zi + 1) & 7;
        return y;
    }

    // Back to silence: every member zero; F1 is worked out from x1 = 0 at the next step.
    void reset() noexcept
    {
        x1 = 0.0;
        F1 = 0.0;
        for (auto& v : z) v = 0.0;
        zi = 0;
        primed = false;
    }

    static constexpr double h0 = 0.7368669226425726;
    static constexpr double h1 = -0.30801216332569653;
    static constexpr double h2 = 0.08130957840902053;
    static constexpr double h3 = -0.010165467411389073;
    static constexpr double norm = 1.0000022593760896; // 1 / (2 (h0 + h1 + h2 + h3))

    double x1 = 0.0;     // last input
    double F1 = 0.0;     // antiderivative at x1
    double z[8] = {};    // plain ADAA outputs
    int32_t zi = 0;      // position in z, 0..7
    bool primed = false; // F1 has been worked out since the last reset
};
} // namespace qb::fx
