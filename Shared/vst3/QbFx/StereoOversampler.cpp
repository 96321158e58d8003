/*
 * Compiles StereoOversampler's block run twice from one shared body, which is included into two
 * namespaces that each give the same small set of four-lane operations. In the plain set, each
 * lane is a Pair lane; in the other, all four lanes sit in one AVX register. run picks the AVX
 * build at run time where the processor has it, and runPlain always takes the plain one. Both
 * builds use lane-by-lane IEEE arithmetic.
 */
#include "QbFx/StereoOversampler.h"

#include <algorithm>
#include <cstdint>
#include <type_traits>

#if QB_FX_SSE2
#include <emmintrin.h>
#endif
#if QB_FX_AVX_DISPATCH
#include <immintrin.h>
#endif

namespace qb::fx
{
namespace os::run
{
// Plain: four lanes as two pairs (SSE2 where the processor has it, plain doubles where not).
namespace plain
{
// Lanes 0 and 1 sit in a and lanes 2 and 3 in b, in the same order as four doubles in memory.
struct V
{
    Pair a, b;
};
inline V load(const double* p)
{
    return {Pair::at(p), Pair::at(p + 2)};
}
inline void store(double* p, V v)
{
    v.a.store(p);
    v.b.store(p + 2);
}
inline V both(double k)
{
    return {Pair::both(k), Pair::both(k)};
}
inline V operator+(V x, V y)
{
    return {x.a + y.a, x.b + y.b};
}
inline V operator-(V x, V y)
{
    return {x.a - y.a, x.b - y.b};
}
inline V operator*(V x, V y)
{
    return {x.a * y.a, x.b * y.b};
}
inline V operator/(V x, V y)
{
    return {x.a / y.a, x.b / y.b};
}
inline V sqrt(V x)
{
    return {sqrt(x.a), sqrt(x.b)};
}
inline V abs(V x)
{
    return {abs(x.a), abs(x.b)};
}
// Lane by lane: yes where x > y, else no; a not-a-number comparison picks no.
inline V whereGreater(V x, V y, V yes, V no)
{
    return {Pair::whereGreater(x.a, y.a, yes.a, no.a), Pair::whereGreater(x.b, y.b, yes.b, no.b)};
}
// True only when all four lanes compare greater; any not-a-number lane makes it false.
inline bool greaterInAll(V x, V y)
{
    return Pair::greaterInBoth(x.a, y.a) && Pair::greaterInBoth(x.b, y.b);
}

#include "QbFx/StereoOversamplerRun.inl"
} // namespace plain

#if QB_FX_AVX_DISPATCH
// AVX: four lanes in one register. Only called where the processor has AVX.
// clang ignores GCC's target pragma; its own attribute pragma gives the same functions the same target.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx")
#endif
namespace avx
{
struct V
{
    __m256d v;
};
inline V load(const double* p)
{
    return {_mm256_loadu_pd(p)};
}
inline void store(double* p, V v)
{
    _mm256_storeu_pd(p, v.v);
}
inline V both(double k)
{
    return {_mm256_set1_pd(k)};
}
inline V operator+(V x, V y)
{
    return {_mm256_add_pd(x.v, y.v)};
}
inline V operator-(V x, V y)
{
    return {_mm256_sub_pd(x.v, y.v)};
}
inline V operator*(V x, V y)
{
    return {_mm256_mul_pd(x.v, y.v)};
}
inline V operator/(V x, V y)
{
    return {_mm256_div_pd(x.v, y.v)};
}
inline V sqrt(V x)
{
    return {_mm256_sqrt_pd(x.v)};
}
inline V abs(V x)
{
    // And-not with -0.0, whose only set bit is the sign, clears each lane's sign bit.
    return {_mm256_andnot_pd(_mm256_set1_pd(-0.0), x.v)};
}
inline V whereGreater(V x, V y, V yes, V no)
{
    // _CMP_GT_OQ is ordered and quiet, so a not-a-number lane compares false and blendv takes no
    // there, as the plain build does.
    return {_mm256_blendv_pd(no.v, yes.v, _mm256_cmp_pd(x.v, y.v, _CMP_GT_OQ))};
}
inline bool greaterInAll(V x, V y)
{
    // movemask packs the four lanes' comparison bits; 15 means all four compared greater.
    return _mm256_movemask_pd(_mm256_cmp_pd(x.v, y.v, _CMP_GT_OQ)) == 15;
}

#include "QbFx/StereoOversamplerRun.inl"
} // namespace avx
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
#endif
} // namespace os::run

template <typename Curve>
void StereoOversampler::run(Adaa<Curve, Pair>& stage, double scale, double* io, int n) noexcept
{
#if QB_FX_AVX_DISPATCH
    // cpuHasAvx is worked out once at program start, so this check is only a load of a flag.
    if (os::detail::cpuHasAvx)
    {
        // The rings, both coefficient sets and the counters' addresses, so the run reads and moves
        // on this oversampler's own state.
        const os::run::avx::Rings r{x, w[0], w[1], bx, bw[0], bw[1], hb, hb2, &i, &j};
        os::run::avx::run(r, stage, scale, io, n);
        return;
    }
#endif
    // Taken when AVX is missing at build or at run time.
    runPlain(stage, scale, io, n);
}

template <typename Curve>
void StereoOversampler::runPlain(Adaa<Curve, Pair>& stage, double scale, double* io, int n) noexcept
{
    const os::run::plain::Rings r{x, w[0], w[1], bx, bw[0], bw[1], hb, hb2, &i, &j};
    os::run::plain::run(r, stage, scale, io, n);
}

// run and runPlain are defined only in this file, so these two curve stages are the only ones they
// can be used with; any other curve needs its own instantiation here.
template void StereoOversampler::run(Adaa<OddCurve, Pair>&, double, double*, int) noexcept;
template void StereoOversampler::run(Adaa<EvenCurve, Pair>&, double, double*, int) noexcept;
template void StereoOversampler::runPlain(Adaa<OddCurve, Pair>&, double, double*, int) noexcept;
template void StereoOversampler::runPlain(Adaa<EvenCurve, Pair>&, double, double*, int) noexcept;
} // namespace qb::fx
