/*
 * Designs the odd-tap coefficients of Kaiser-windowed half-band low-passes and keeps the
 * oversampler's two sets, each built on its first call and shared afterwards.
 */
#include "QbFx/Halfband.h"

#include <cmath>

namespace qb::fx::os
{
double besselI0(double x) noexcept
{
    double sum = 1.0;
    double term = 1.0;
    for (int k = 1; k <= 39; ++k)
    {
        // Each term is the previous one times (x / 2k)^2, so term k is ((x / 2)^k / k!)^2.
        const double r = x / (2.0 * k);
        term *= r * r;
        sum += term;
    }
    return sum;
}

std::vector<double> halfband(int M, double beta)
{
    const int N = M + 1;
    const int D = N / 2;
    const double pi = 3.14159265358979323846;
    const double i0beta = besselI0(beta);

    std::vector<double> c(static_cast<size_t>(D));
    double sum = 0.0;
    for (int i = 0; i < D; ++i)
    {
        // k runs over the odd numbers 1 to N - 1 (M = 15: N = 16, D = 8, k = 1..15); sin(pi k / 2)
        // then alternates +1, -1.
        const double k = 2.0 * i + 1.0;
        const double r = k / N;
        c[static_cast<size_t>(i)] =
            std::sin(pi * k / 2.0) / (pi * k) * besselI0(beta * std::sqrt(1.0 - r * r)) / i0beta;
        sum += c[static_cast<size_t>(i)];
    }
    const double scale = 0.25 / sum;
    for (auto& v : c) v *= scale;
    return c;
}

const std::vector<double>& HB()
{
    static const std::vector<double> coefficients = halfband(71, 10.5);
    return coefficients;
}

const std::vector<double>& HB2()
{
    static const std::vector<double> coefficients = halfband(15, 13.0);
    return coefficients;
}
} // namespace qb::fx::os
