// 4x oversampler for a memoryless curve: two Kaiser half-band stages up, the curve at 4x, the same two stages down.
// Construction and reset run on any thread while the oversampler is not in use; step runs on the audio thread and
// never allocates, locks or throws. Copying an oversampler copies its whole state (no allocation).
//
// Use, per channel:
//     qb::fx::Oversampler os;                                    // points at os::HB() and os::HB2(), state zero
//     double y = os.step(v, [&] (double u) { return odd.flat(u); });
// The curve is any callable double -> double; it is called exactly four times per step, in the order of the 4x
// samples, and is inlined (step is a template). y is the curve's output back at the base rate, OS_LATENCY samples late.
// A constant passes unchanged; silence gives exactly 0 when curve(0) == 0. For two channels that always step together,
// StereoOversampler gives the same bits at about half the cost.
#pragma once

#include "QbFx/Halfband.h"
#include "QbFx/Pair.h"

#include <cstdint>

namespace qb::fx
{
// Delay of Oversampler::step in base-rate samples: 36 + 4 on the way up, 4 + 36 on the way down.
constexpr int OS_LATENCY = 80;

namespace os::detail
{
// sum over t < n of h[t] * (lo[-t] + hi[t]), the folded form of a symmetric filter. n is a multiple of 4. The sum is
// gathered in four interleaved partial sums (t mod 4), joined as (s0 + s2) + (s1 + s3): the same rounding with and
// without SSE2, so every platform gives the same bits.
inline double symmetricSum(const double* h, const double* lo, const double* hi, int n) noexcept
{
#if QB_FX_SSE2
    __m128d s01 = _mm_setzero_pd();
    __m128d s23 = _mm_setzero_pd();
    for (int t = 0; t < n; t += 4)
    {
        __m128d l01 = _mm_loadu_pd(lo - t - 1); // lo[-t-1], lo[-t]
        __m128d l23 = _mm_loadu_pd(lo - t - 3); // lo[-t-3], lo[-t-2]
        l01 = _mm_shuffle_pd(l01, l01, 1);
        l23 = _mm_shuffle_pd(l23, l23, 1);
        s01 = _mm_add_pd(s01, _mm_mul_pd(_mm_loadu_pd(h + t), _mm_add_pd(l01, _mm_loadu_pd(hi + t))));
        s23 = _mm_add_pd(s23, _mm_mul_pd(_mm_loadu_pd(h + t + 2), _mm_add_pd(l23, _mm_loadu_pd(hi + t + 2))));
    }
    const __m128d s = _mm_add_pd(s01, s23);
    return _mm_cvtsd_f64(s) + _mm_cvtsd_f64(_mm_unpackhi_pd(s, s));
#else
    double s[4] = {0.0, 0.0, 0.0, 0.0};
    for (int t = 0; t < n; t += 4)
        for (int k = 0; k < 4; ++k) s[k] += h[t + k] * (lo[-t - k] + hi[t + k]);
    return (s[0] + s[2]) + (s[1] + s[3]);
#endif
}
} // namespace os::detail

class Oversampler
{
public:
    // Points at the shared coefficient sets os::HB() and os::HB2(); state zero.
    Oversampler() noexcept
        : Oversampler(os::HB().data(), os::HB2().data())
    {
    }

    // hb: the first stage's 36 coefficients, hb2: the second stage's 8 (both must outlive the oversampler).
    Oversampler(const double* firstStage, const double* secondStage) noexcept
        : hb(firstStage)
        , hb2(secondStage)
    {
        reset();
    }

    // Zeroes every ring and both counters.
    void reset() noexcept
    {
        for (auto& v : x) v = 0.0;
        for (auto& r : w)
            for (auto& v : r) v = 0.0;
        for (auto& v : bx) v = 0.0;
        for (auto& r : bw)
            for (auto& v : r) v = 0.0;
        i = 0;
        j = 0;
    }

    // One base-rate sample in, the curve's output OS_LATENCY samples earlier out. Audio thread.
    template <typename Curve>
    double step(double v, Curve&& curve) noexcept
    {
        const unsigned ui = static_cast<unsigned>(i);
        put(x, X, ui, v);

        // Up, first stage: the window x[i-71 .. i]; p0 is its centre tap x[i-36], p1 the sample half-way after it.
        const double* win = x + ((ui - 71u) & (X - 1));
        const double p0 = win[35];
        const double p1 = 2.0 * os::detail::symmetricSum(hb, win + 35, win + 36, 36);

        secondStage(p0, 0, ui, curve);
        secondStage(p1, 1, ui, curve);

        // Down, first stage, centred on the 2x sample 2 (i - 36): only the odd 2x samples meet non-zero taps.
        const double* odd = w[1] + ((ui - 72u) & (X - 1));
        const double y = 0.5 * w[0][(ui - 36u) & (X - 1)] + os::detail::symmetricSum(hb, odd + 35, odd + 36, 36);

        i = static_cast<int32_t>((ui + 1u) & 65535u);
        return y;
    }

private:
    // Ring lengths: base-rate rings (x and each phase of w) and 2x rings (bx and each phase of bw). Every ring is
    // stored twice in a row (a value at k and k + length), so each filter window is one contiguous run of memory.
    static constexpr unsigned X = 128;
    static constexpr unsigned B = 64;

    static void put(double* ring, unsigned length, unsigned k, double v) noexcept
    {
        const unsigned at = k & (length - 1);
        ring[at] = v;
        ring[at + length] = v;
    }

    // One 2x sample p (h = 0: the even one, 1: the odd one of base step ui) up to 4x, through the curve and back.
    template <typename Curve>
    void secondStage(double p, int h, unsigned ui, Curve& curve) noexcept
    {
        const unsigned uj = static_cast<unsigned>(j);
        put(bx, B, uj, p);

        // Up: the window bx[j-15 .. j]; the even 4x sample is bx[j-8], the odd one lies half-way after it.
        const double* win = bx + ((uj - 15u) & (B - 1));
        const double even = curve(win[7]);
        const double odd = curve(2.0 * os::detail::symmetricSum(hb2, win + 7, win + 8, 8));
        put(bw[0], B, uj, even);
        put(bw[1], B, uj, odd);

        // Down, centred on the 4x sample 2 (j - 8): only the odd 4x samples meet non-zero taps.
        const double* o = bw[1] + ((uj - 16u) & (B - 1));
        const double y2 = 0.5 * bw[0][(uj - 8u) & (B - 1)] + os::detail::symmetricSum(hb2, o + 7, o + 8, 8);
        put(w[h], X, ui, y2);

        j = static_cast<int32_t>((uj + 1u) & 65535u);
    }

    const double* hb;    // first stage, 36 coefficients (os::HB)
    const double* hb2;   // second stage, 8 coefficients (os::HB2)
    double x[2 * X];     // base-rate input samples
    double w[2][2 * X];  // 2x samples coming back down: [0] the even ones, [1] the odd ones, one per base step each
    double bx[2 * B];    // 2x samples going up
    double bw[2][2 * B]; // 4x samples (the curve's output): [0] the even ones, [1] the odd ones, one per 2x step each
    int32_t i;           // base-rate step counter, 0..65535
    int32_t j;           // 2x step counter, 0..65535
};
} // namespace qb::fx
