// qb::fx::expMany and qb::fx::logMany: the natural exponential and logarithm of many values at once, bit for bit what
// std::exp and std::log return one at a time. Where the processor has AVX2 and FMA and the C library was checked (when
// the program loaded) to compute with exactly the arithmetic copied here, four values go at a time; otherwise, and for
// every value outside the common range, the C library is called. Any thread; never allocates, locks or throws.
#pragma once

namespace qb::fx
{
// y[i] = std::exp(x[i]) for 0 <= i < n, bit for bit. x and y may be the same array.
void expMany(const double* x, double* y, int n) noexcept;
// y[i] = std::exp(x[i] / divisor) for 0 <= i < n, bit for bit. x and y may be the same array.
void expMany(const double* x, double* y, int n, double divisor) noexcept;
// The same over `pairs` pairs (2 * pairs values) whose two values are often equal (a stereo signal's linked gains):
// equal ones are worked out once. x and y may be the same array.
void expPairs(const double* x, double* y, int pairs, double divisor) noexcept;
// y[i] = std::log(x[i]) for 0 <= i < n, bit for bit. x and y may be the same array.
void logMany(const double* x, double* y, int n) noexcept;
// y[i] = std::log(x[i]) for 0 <= i < n, bit for bit, where key[i] is not below `floor`; elsewhere y[i] may keep what
// it held (x[i] where x and y are the same array) or take the logarithm. For values whose logarithm is not needed.
void logWhereNotBelow(const double* x, double* y, int n, const double* key, double floor) noexcept;
// Whether the four-at-a-time code is in use on this machine (the library computes as the copy does).
bool exactMathVectorised() noexcept;
#if defined(__x86_64__) && defined(__GNUC__)
// One value at a time, bit for bit std::exp and std::log, without a call into the library: for code compiled for AVX2
// and FMA, and only where exactMathVectorised() is true.
__attribute__((target("avx2,fma"))) double expOne(double x) noexcept;
__attribute__((target("avx2,fma"))) double logOne(double x) noexcept;
#endif
} // namespace qb::fx
