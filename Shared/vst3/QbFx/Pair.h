// A left/right pair of doubles worked on as one value: one SSE2 register where the processor has it, two plain doubles
// where not. Every operation is the IEEE operation on each lane, so a pair computes exactly what two separate doubles
// would. Plain value type for the audio thread; never allocates.
#pragma once

#include <cmath>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define QB_FX_SSE2 1
#endif

namespace qb::fx
{
// One sample of each channel, as the callers see it.
struct Stereo
{
    double l = 0.0;
    double r = 0.0;
};

#if QB_FX_SSE2
struct Pair
{
    __m128d v;

    static Pair at(const double* p) noexcept { return {_mm_loadu_pd(p)}; }
    static Pair of(Stereo s) noexcept { return {_mm_set_pd(s.r, s.l)}; }
    static Pair both(double k) noexcept { return {_mm_set1_pd(k)}; }
    void store(double* p) const noexcept { _mm_storeu_pd(p, v); }
    Stereo stereo() const noexcept { return {_mm_cvtsd_f64(v), _mm_cvtsd_f64(_mm_unpackhi_pd(v, v))}; }

    friend Pair operator+(Pair a, Pair b) noexcept { return {_mm_add_pd(a.v, b.v)}; }
    friend Pair operator-(Pair a, Pair b) noexcept { return {_mm_sub_pd(a.v, b.v)}; }
    friend Pair operator*(Pair a, Pair b) noexcept { return {_mm_mul_pd(a.v, b.v)}; }
    friend Pair operator/(Pair a, Pair b) noexcept { return {_mm_div_pd(a.v, b.v)}; }
    friend Pair sqrt(Pair a) noexcept { return {_mm_sqrt_pd(a.v)}; }
    friend Pair abs(Pair a) noexcept { return {_mm_andnot_pd(_mm_set1_pd(-0.0), a.v)}; }
    // Lane by lane: a > b ? a : b.
    friend Pair larger(Pair a, Pair b) noexcept { return {_mm_max_pd(a.v, b.v)}; }
    // Lane by lane: a < b ? a : b.
    friend Pair smaller(Pair a, Pair b) noexcept { return {_mm_min_pd(a.v, b.v)}; }

    // Lane by lane: a where a > b, else c; and whether a > b in both lanes.
    static Pair whereGreater(Pair a, Pair b, Pair yes, Pair no) noexcept
    {
        const __m128d m = _mm_cmpgt_pd(a.v, b.v);
        return {_mm_or_pd(_mm_and_pd(m, yes.v), _mm_andnot_pd(m, no.v))};
    }
    static bool greaterInBoth(Pair a, Pair b) noexcept { return _mm_movemask_pd(_mm_cmpgt_pd(a.v, b.v)) == 3; }
    // Lane by lane: yes where a >= b, else no (not-a-number: no).
    static Pair whereNotLess(Pair a, Pair b, Pair yes, Pair no) noexcept
    {
        const __m128d m = _mm_cmpge_pd(a.v, b.v);
        return {_mm_or_pd(_mm_and_pd(m, yes.v), _mm_andnot_pd(m, no.v))};
    }
};
#else
struct Pair
{
    double l, r;

    static Pair at(const double* p) noexcept { return {p[0], p[1]}; }
    static Pair of(Stereo s) noexcept { return {s.l, s.r}; }
    static Pair both(double k) noexcept { return {k, k}; }
    void store(double* p) const noexcept { p[0] = l, p[1] = r; }
    Stereo stereo() const noexcept { return {l, r}; }

    friend Pair operator+(Pair a, Pair b) noexcept { return {a.l + b.l, a.r + b.r}; }
    friend Pair operator-(Pair a, Pair b) noexcept { return {a.l - b.l, a.r - b.r}; }
    friend Pair operator*(Pair a, Pair b) noexcept { return {a.l * b.l, a.r * b.r}; }
    friend Pair operator/(Pair a, Pair b) noexcept { return {a.l / b.l, a.r / b.r}; }
    friend Pair sqrt(Pair a) noexcept { return {std::sqrt(a.l), std::sqrt(a.r)}; }
    friend Pair abs(Pair a) noexcept { return {std::abs(a.l), std::abs(a.r)}; }
    friend Pair larger(Pair a, Pair b) noexcept { return {a.l > b.l ? a.l : b.l, a.r > b.r ? a.r : b.r}; }
    friend Pair smaller(Pair a, Pair b) noexcept { return {a.l < b.l ? a.l : b.l, a.r < b.r ? a.r : b.r}; }

    static Pair whereGreater(Pair a, Pair b, Pair yes, Pair no) noexcept
    {
        return {a.l > b.l ? yes.l : no.l, a.r > b.r ? yes.r : no.r};
    }
    static bool greaterInBoth(Pair a, Pair b) noexcept { return a.l > b.l && a.r > b.r; }
    static Pair whereNotLess(Pair a, Pair b, Pair yes, Pair no) noexcept
    {
        return {a.l >= b.l ? yes.l : no.l, a.r >= b.r ? yes.r : no.r};
    }
};
#endif

// A plain double on either side means that double in both lanes.
inline Pair operator+(double a, Pair b) noexcept
{
    return Pair::both(a) + b;
}
inline Pair operator+(Pair a, double b) noexcept
{
    return a + Pair::both(b);
}
inline Pair operator-(double a, Pair b) noexcept
{
    return Pair::both(a) - b;
}
inline Pair operator-(Pair a, double b) noexcept
{
    return a - Pair::both(b);
}
inline Pair operator*(double a, Pair b) noexcept
{
    return Pair::both(a) * b;
}
inline Pair operator*(Pair a, double b) noexcept
{
    return a * Pair::both(b);
}
inline Pair operator/(Pair a, double b) noexcept
{
    return a / Pair::both(b);
}
} // namespace qb::fx
