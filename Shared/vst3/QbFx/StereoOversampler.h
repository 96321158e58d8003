// Two channels of the 4x oversampler run side by side: the same filters and the same operations in the same order as
// one Oversampler per channel, so each channel's output is bit for bit what its own Oversampler gives, at about half
// the cost (each pair of samples shares one vector instruction, and every ring read is a whole stored pair).
// Construction and reset run on any thread while it is not in use; step runs on the audio thread and never allocates,
// locks or throws. Copying it copies its whole state (no allocation).
//
// Use, with the curves' stages for both channels (qb::fx::Adaa<Curve, qb::fx::Pair>, which match two double stages):
//     qb::fx::StereoOversampler os;
//     qb::fx::Adaa<qb::fx::OddCurve, qb::fx::Pair> odd;
//     const qb::fx::Pair y = os.step(qb::fx::Pair::of({vl, vr}), [&] (qb::fx::Pair u) { return odd.flat(rt * u); });
// The curve (Pair -> Pair) is called exactly four times per step, in the order of the 4x samples; y is its output back
// at the base rate, OS_LATENCY samples late, per channel.
#pragma once

#include "QbFx/Adaa.h"
#include "QbFx/Halfband.h"
#include "QbFx/Oversampler.h"
#include "QbFx/Pair.h"

#include <cstdint>

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#endif

namespace qb::fx
{
namespace os::detail
{
// Per lane of a pair: sum over t < n of h[t] * (lo[-t] + hi[t]), in four partial sums by t mod 4 joined as
// (s0 + s2) + (s1 + s3), exactly as symmetricSum does for one channel. n is a multiple of 4; the pointers step in
// pairs and h holds each coefficient twice.
inline Pair pairSum(const double* h, const double* lo, const double* hi, int n) noexcept
{
    Pair s0 = Pair::both(0.0), s1 = s0, s2 = s0, s3 = s0;
    for (int t = 0; t < n; t += 4)
    {
        s0 = s0 + Pair::at(h + 2 * t) * (Pair::at(lo - 2 * t) + Pair::at(hi + 2 * t));
        s1 = s1 + Pair::at(h + 2 * t + 2) * (Pair::at(lo - 2 * t - 2) + Pair::at(hi + 2 * t + 2));
        s2 = s2 + Pair::at(h + 2 * t + 4) * (Pair::at(lo - 2 * t - 4) + Pair::at(hi + 2 * t + 4));
        s3 = s3 + Pair::at(h + 2 * t + 6) * (Pair::at(lo - 2 * t - 6) + Pair::at(hi + 2 * t + 6));
    }
    return (s0 + s2) + (s1 + s3);
}

#if QB_FX_SSE2 && defined(__GNUC__) && !defined(__AVX__)
#define QB_FX_AVX_DISPATCH 1
// The same sum with two taps of both lanes in one AVX register: the same operations on every lane in the same order
// (no fused multiply-add), so the same bits, in about 40 % fewer instructions. Only where the processor has AVX.
__attribute__((target("avx"))) inline Pair pairSumAvx(const double* h, const double* lo, const double* hi,
                                                      int n) noexcept
{
    __m256d s01 = _mm256_setzero_pd(); // lanes of s0 (low half) and s1 (high half)
    __m256d s23 = _mm256_setzero_pd(); // lanes of s2 and s3
    for (int t = 0; t < n; t += 4)
    {
        __m256d l01 = _mm256_loadu_pd(lo - 2 * t - 2); // lo[-t-1], lo[-t]
        __m256d l23 = _mm256_loadu_pd(lo - 2 * t - 6); // lo[-t-3], lo[-t-2]
        l01 = _mm256_permute2f128_pd(l01, l01, 1);
        l23 = _mm256_permute2f128_pd(l23, l23, 1);
        s01 = _mm256_add_pd(s01,
                            _mm256_mul_pd(_mm256_loadu_pd(h + 2 * t), _mm256_add_pd(l01, _mm256_loadu_pd(hi + 2 * t))));
        s23 = _mm256_add_pd(
            s23, _mm256_mul_pd(_mm256_loadu_pd(h + 2 * t + 4), _mm256_add_pd(l23, _mm256_loadu_pd(hi + 2 * t + 4))));
    }
    const __m256d s = _mm256_add_pd(s01, s23); // s0 + s2, s1 + s3
    return {_mm_add_pd(_mm256_castpd256_pd128(s), _mm256_extractf128_pd(s, 1))};
}

// Whether this processor runs AVX; worked out once, when the program starts.
inline const bool cpuHasAvx = []
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx") != 0;
}();
#endif
} // namespace os::detail

class StereoOversampler
{
public:
    // Takes its coefficients from the shared sets os::HB() and os::HB2(); state zero.
    StereoOversampler() noexcept
        : StereoOversampler(os::HB().data(), os::HB2().data())
    {
    }

    // firstStage: 36 coefficients, secondStage: 8 (copied, one per lane; they need not outlive the oversampler).
    StereoOversampler(const double* firstStage, const double* secondStage) noexcept
    {
        for (int t = 0; t < 36; ++t) hb[2 * t] = hb[2 * t + 1] = firstStage[t];
        for (int t = 0; t < 8; ++t) hb2[2 * t] = hb2[2 * t + 1] = secondStage[t];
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

    // One sample pair in, the curve's output OS_LATENCY samples earlier out. Audio thread.
    template <typename Curve>
    Pair step(Pair v, Curve&& curve) noexcept
    {
        const unsigned ui = static_cast<unsigned>(i);
        put(x, X, ui, v);

        // Up, first stage: the window x[i-71 .. i]; p0 is its centre tap x[i-36], p1 the sample half-way after it.
        const double* win = x + 2 * ((ui - 71u) & (X - 1));
        const Pair p0 = Pair::at(win + 2 * 35);
        const Pair p1 = 2.0 * sum(hb, win + 2 * 35, win + 2 * 36, 36);

        secondStage(p0, 0, ui, curve);
        secondStage(p1, 1, ui, curve);

        // Down, first stage, centred on the 2x sample 2 (i - 36): only the odd 2x samples meet non-zero taps.
        const double* odd = w[1] + 2 * ((ui - 72u) & (X - 1));
        const Pair y = 0.5 * Pair::at(w[0] + 2 * ((ui - 36u) & (X - 1))) + sum(hb, odd + 2 * 35, odd + 2 * 36, 36);

        i = static_cast<int32_t>((ui + 1u) & 65535u);
        return y;
    }

    // n sample pairs (io: left, right, left, ...) in place through n steps with the curve u -> stage.flat(scale * u):
    // bit for bit what the steps give, and the oversampler and the stage are left as the steps leave them, so the
    // two may be mixed freely. Several times faster: each stage of the filters and the curve runs over up to 16 steps
    // at once, two outputs per instruction (four lanes; AVX where the processor has it). Audio thread.
    template <typename Curve>
    void run(Adaa<Curve, Pair>& stage, double scale, double* io, int n) noexcept;
    // run without AVX, whatever the processor (for tests).
    template <typename Curve>
    void runPlain(Adaa<Curve, Pair>& stage, double scale, double* io, int n) noexcept;

private:
    static constexpr unsigned X = 128; // base-rate rings, in pairs
    static constexpr unsigned B = 64;  // 2x rings, in pairs

    static Pair sum(const double* h, const double* lo, const double* hi, int n) noexcept
    {
#if QB_FX_AVX_DISPATCH
        if (os::detail::cpuHasAvx) return os::detail::pairSumAvx(h, lo, hi, n);
#endif
        return os::detail::pairSum(h, lo, hi, n);
    }

    // Each ring is stored twice in a row so that every filter window is one contiguous run of pairs.
    static void put(double* ring, unsigned length, unsigned k, Pair p) noexcept
    {
        const unsigned at = k & (length - 1);
        p.store(ring + 2 * at);
        p.store(ring + 2 * (at + length));
    }

    // One 2x pair p (h = 0: the even one, 1: the odd one of base step ui) up to 4x, through the curve and back.
    template <typename Curve>
    void secondStage(Pair p, unsigned h, unsigned ui, Curve& curve) noexcept
    {
        const unsigned uj = static_cast<unsigned>(j);
        put(bx, B, uj, p);

        // Up: the window bx[j-15 .. j]; the even 4x pair is bx[j-8], the odd one lies half-way after it.
        const double* win = bx + 2 * ((uj - 15u) & (B - 1));
        const Pair even = curve(Pair::at(win + 2 * 7));
        const Pair odd = curve(2.0 * sum(hb2, win + 2 * 7, win + 2 * 8, 8));
        put(bw[0], B, uj, even);
        put(bw[1], B, uj, odd);

        // Down, centred on the 4x pair 2 (j - 8): only the odd 4x pairs meet non-zero taps.
        const double* o = bw[1] + 2 * ((uj - 16u) & (B - 1));
        const Pair y2 = 0.5 * Pair::at(bw[0] + 2 * ((uj - 8u) & (B - 1))) + sum(hb2, o + 2 * 7, o + 2 * 8, 8);
        put(w[h], X, ui, y2);

        j = static_cast<int32_t>((uj + 1u) & 65535u);
    }

    double hb[2 * 36];       // first stage, each coefficient twice (once per lane)
    double hb2[2 * 8];       // second stage, likewise
    double x[2 * 2 * X];     // base-rate input pairs
    double w[2][2 * 2 * X];  // 2x pairs coming back down: [0] the even ones, [1] the odd ones
    double bx[2 * 2 * B];    // 2x pairs going up
    double bw[2][2 * 2 * B]; // 4x pairs, the curve's output: [0] the even ones, [1] the odd ones
    int32_t i;               // base-rate step counter, 0..65535
    int32_t j;               // 2x step counter, 0..65535
};
} // namespace qb::fx
