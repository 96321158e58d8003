// First-order antiderivative anti-aliasing of one memoryless curve, with an 8-tap correction that flattens its
// response; plus the two curves the colour stage uses (odd: soft compression of the peaks; even: the square).
// Every operation runs on the audio thread and never allocates; reset may also run on any thread while unused.
//
// Use inside a 4x oversampler, one stage per curve and channel:
//     qb::fx::Adaa<qb::fx::OddCurve> odd;     // f(u) = u / sqrt(1 + u^2) - u
//     qb::fx::Adaa<qb::fx::EvenCurve> even;   // f(u) = u^2
//     os.step(v, [&] (double u) { return odd.flat(rt * u); }) / rt;
//     os.step(v, [&] (double u) { return even.flat(u); });
// or one stage for both channels, with a StereoOversampler (each lane bit for bit what a double stage gives):
//     qb::fx::Adaa<qb::fx::OddCurve, qb::fx::Pair> odd;
//     os.step(qb::fx::Pair::of({vl, vr}), [&] (qb::fx::Pair u) { return odd.flat(rt * u); });
// flat is exactly 4 samples late at the rate it runs at (ADAA_LATENCY base-rate samples at 4x); it is made for 4x and
// not meant for the base rate.
#pragma once

#include "QbFx/Pair.h"

#include <cmath>
#include <cstdint>

namespace qb::fx
{
// Delay of Adaa::flat run inside a 4x oversampler, in base-rate samples (4 samples at 4x).
constexpr int ADAA_LATENCY = 1;

// The curves are written once for a double and for a Pair (both channels), with the same operations on each lane.

// Odd colour: what the soft curve u / sqrt(1 + u^2) takes off u; F is its antiderivative.
struct OddCurve
{
    template <typename T>
    static T f(T u) noexcept
    {
        using std::sqrt;
        return u / sqrt(1.0 + u * u) - u;
    }
    template <typename T>
    static T F(T u) noexcept
    {
        using std::sqrt;
        return sqrt(1.0 + u * u) - u * u / 2.0;
    }
};

// Even colour: the square; F is its antiderivative.
struct EvenCurve
{
    template <typename T>
    static T f(T u) noexcept
    {
        return u * u;
    }
    template <typename T>
    static T F(T u) noexcept
    {
        return u * u * u / 3.0;
    }
};

// Curve: a type with static f (the curve) and F (its antiderivative). T: double for one channel, or Pair for two
// channels side by side, which gives on each lane exactly what a double stage gives.
template <typename Curve, typename T = double>
struct Adaa
{
    // The mean of f over the straight line from the previous input to x (plain ADAA: half a sample late, and the top
    // rolled off like a two-point average). Inputs closer than 1e-5 take f at their middle instead of 0/0.
    T step(T x) noexcept
    {
        if (!primed)
        {
            F1 = Curve::F(x1);
            primed = true;
        }
        const T Fx = Curve::F(x);
        const T y = mean(x, Fx);
        x1 = x;
        F1 = Fx;
        return y;
    }

    // step followed by the symmetric 8-tap correction normalised to a gain of 1 at 0 Hz: flat to within 0.001 dB up to
    // 20 kHz at 4x of 44.1 kHz and above, and exactly 4 samples late.
    T flat(T x) noexcept
    {
        const T v = step(x);
        z[zi] = v;
        z[zi + 8] = v;
        const T* p = z + zi + 1; // p[0 .. 7]: the outputs from 7 steps ago up to this one
        const auto at = [p](int back) { return p[7 - back]; };
        const T y = (h0 * (at(3) + at(4)) + h1 * (at(2) + at(5)) + h2 * (at(1) + at(6)) + h3 * (at(0) + at(7))) * norm;
        zi = (zi + 1) & 7;
        return y;
    }

    // Back to silence: every member zero; F1 is worked out from x1 = 0 at the next step.
    void reset() noexcept
    {
        x1 = T{};
        F1 = T{};
        for (auto& v : z) v = T{};
        zi = 0;
        primed = false;
    }

private:
    static constexpr double near = 1e-5;

    double mean(double x, double Fx) const noexcept
    {
        const double d = x - x1;
        return std::abs(d) > near ? (Fx - F1) / d : Curve::f(0.5 * (x + x1));
    }

    // Per lane as above; a lane that takes the middle value divides by 1 instead of by its tiny difference.
    Pair mean(Pair x, Pair Fx) const noexcept
    {
        const Pair d = x - x1;
        const Pair lim = Pair::both(near);
        if (Pair::greaterInBoth(abs(d), lim)) return (Fx - F1) / d;
        const Pair q = (Fx - F1) / Pair::whereGreater(abs(d), lim, d, Pair::both(1.0));
        return Pair::whereGreater(abs(d), lim, q, Curve::f(0.5 * (x + x1)));
    }

public:
    static constexpr double h0 = 0.7368669226425726;
    static constexpr double h1 = -0.30801216332569653;
    static constexpr double h2 = 0.08130957840902053;
    static constexpr double h3 = -0.010165467411389073;
    static constexpr double norm = 1.0000022593760896; // 1 / (2 (h0 + h1 + h2 + h3))

    T x1{};              // last input
    T F1{};              // antiderivative at x1
    T z[16] = {};        // plain ADAA outputs, each stored twice (at zi and zi + 8) so the last 8 lie in a row
    int32_t zi = 0;      // position in z, 0..7
    bool primed = false; // F1 has been worked out since the last reset
};
} // namespace qb::fx
