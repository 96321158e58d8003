// Kaiser-windowed half-band low-pass design for the 4x oversampler, and its two shared coefficient sets.
// halfband may run on any thread (it allocates); HB and HB2 build their arrays once, on first use from any thread
// (thread-safe static initialisation), and are read-only afterwards, so the audio thread may read them freely.
#pragma once

#include <vector>

namespace qb::fx::os
{
// Modified Bessel function of the first kind, order 0, by its power series cut after 39 terms.
double besselI0(double x) noexcept;

// The (M + 1) / 2 odd-tap coefficients of a Kaiser-windowed half-band low-pass of odd order M: c[t] weighs the taps at
// +-(2t + 1) half-samples from the centre (whose tap is 0.5; the even taps are zero). Signs alternate (+, -, +, ...)
// and the set sums to 0.25, so the whole filter has a gain of 1 at 0 Hz.
std::vector<double> halfband(int M, double beta);

// First stage (2x): halfband(71, 10.5), 36 coefficients, 143 taps.
const std::vector<double>& HB();

// Second stage (2x to 4x): halfband(15, 13), 8 coefficients, 31 taps.
const std::vector<double>& HB2();
} // namespace qb::fx::os
