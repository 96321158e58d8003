#include "QbFx/ExactMath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <gnu/libc-version.h>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace
{
std::uint64_t bitsOf(double v)
{
    std::uint64_t u;
    std::memcpy(&u, &v, sizeof u);
    return u;
}

double fromBits(std::uint64_t u)
{
    double v;
    std::memcpy(&v, &u, sizeof v);
    return v;
}

// Inputs as the engine makes them (levels and gains in nepers, detector values), the ends of the tables' ranges,
// every kind of special value, and arbitrary bit patterns.
std::vector<double> inputs(bool forLog)
{
    std::mt19937_64 rng(20261217);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<double> x;
    const double inf = std::numeric_limits<double>::infinity();
    for (double v : {0.0,
                     -0.0,
                     1.0,
                     -1.0,
                     2.0,
                     0.5,
                     1e-300,
                     5e-324,
                     -5e-324,
                     0x1p-54,
                     0x1.fffffffffffffp-55,
                     512.0,
                     -512.0,
                     709.78,
                     709.79,
                     -745.13,
                     -745.14,
                     1024.0,
                     inf,
                     -inf,
                     std::numeric_limits<double>::quiet_NaN(),
                     0.9375,
                     0.9374999999999999,
                     1.0646972656249998,
                     1.0646972656250000,
                     1e-6,
                     1e-12,
                     64.000001})
        x.push_back(v);
    for (int i = 0; i < 1 << 21; ++i)
    {
        switch (i % 4)
        {
            case 0: // any bit pattern
                x.push_back(fromBits(rng()));
                break;
            case 1: // gains in dB over 8.69 dB per neper, levels of a detector
                x.push_back(forLog ? std::pow(10.0, -14.0 + 16.0 * unit(rng)) : -60.0 * unit(rng) * unit(rng));
                break;
            case 2: // across the common range
                x.push_back(forLog ? std::ldexp(0.5 + 0.5 * unit(rng), static_cast<int>(unit(rng) * 2100.0) - 1050)
                                   : (unit(rng) - 0.5) * 1500.0);
                break;
            default: // near 1 and near 0
                x.push_back(forLog ? 1.0 + (unit(rng) - 0.5) * 0.3 : (unit(rng) - 0.5) * 1e-15);
                break;
        }
    }
    return x;
}
} // namespace

TEST(ExactMath, EqualsTheLibraryBitForBit)
{
    struct Case
    {
        const char* name;
        void (*many)(const double*, double*, int);
        double (*one)(double);
        bool forLog;
    };
    const Case cases[] = {
        {"exp", [](const double* x, double* y, int n) { qb::fx::expMany(x, y, n); },
         [](double v) { return std::exp(v); }, false},
        {"exp of v / 8.69", [](const double* x, double* y, int n) { qb::fx::expMany(x, y, n, 8.685889638065035); },
         [](double v) { return std::exp(v / 8.685889638065035); }, false},
        {"exp of v / -10", [](const double* x, double* y, int n) { qb::fx::expMany(x, y, n, -10.0); },
         [](double v) { return std::exp(v / -10.0); }, false},
        {"log", qb::fx::logMany, [](double v) { return std::log(v); }, true},
#if defined(__x86_64__) && defined(__GNUC__)
        {"expOne",
         [](const double* x, double* y, int n)
         {
             for (int i = 0; i < n; ++i) y[i] = qb::fx::expOne(x[i]);
         },
         [](double v) { return std::exp(v); }, false},
        {"logOne",
         [](const double* x, double* y, int n)
         {
             for (int i = 0; i < n; ++i) y[i] = qb::fx::logOne(x[i]);
         },
         [](double v) { return std::log(v); }, true},
#endif
    };
    for (const auto& c : cases)
    {
        // One at a time is only for where the library computes as the copy does.
        if (std::string(c.name).find("One") != std::string::npos && !qb::fx::exactMathVectorised()) continue;
        const auto x = inputs(c.forLog);
        std::vector<double> y(x.size());
        // Runs of every length (the last one short of four), starting anywhere.
        for (std::size_t at = 0, len = 1; at < x.size(); at += len, len = len % 11 + 1)
            c.many(x.data() + at, y.data() + at, static_cast<int>(std::min(len, x.size() - at)));
        int wrong = 0;
        for (std::size_t i = 0; i < x.size() && wrong < 5; ++i)
            if (bitsOf(y[i]) != bitsOf(c.one(x[i])))
            {
                ++wrong;
                ADD_FAILURE() << c.name << "(" << std::hexfloat << x[i] << ") = " << y[i] << ", library "
                              << c.one(x[i]);
            }
    }
    RecordProperty("vectorised", qb::fx::exactMathVectorised() ? "yes" : "no");
}

// Pairs whose two values are the same are worked out once: every pattern of equal and different pairs, zeros of
// both signs, values the library handles, and in place.
TEST(ExactMath, PairsGiveWhatEachValueGivesAlone)
{
    std::mt19937_64 rng(17);
    std::uniform_real_distribution<double> gain(-80.0, 0.0);
    const double odd[] = {0.0, -0.0, 1e-300, 9000.0, -9000.0, std::numeric_limits<double>::quiet_NaN()};
    for (int trial = 0; trial < 20000; ++trial)
    {
        const int pairs = 1 + static_cast<int>(rng() % 37);
        std::vector<double> x(2 * static_cast<size_t>(pairs));
        for (int p = 0; p < pairs; ++p)
        {
            const size_t k = 2 * static_cast<size_t>(p);
            x[k] = rng() % 9 == 0 ? odd[rng() % 6] : gain(rng);
            x[k + 1] = rng() % 3 == 0 ? gain(rng) : (rng() % 5 == 0 ? -x[k] : x[k]);
        }
        std::vector<double> y(x.size());
        qb::fx::expPairs(x.data(), y.data(), pairs, 8.685889638065035);
        for (size_t i = 0; i < x.size(); ++i)
            ASSERT_EQ(bitsOf(y[i]), bitsOf(std::exp(x[i] / 8.685889638065035)))
                << "trial " << trial << ", value " << i << " of " << x.size() << ": " << x[i];
        qb::fx::expPairs(x.data(), x.data(), pairs, 8.685889638065035);
        for (size_t i = 0; i < x.size(); ++i) ASSERT_EQ(bitsOf(x[i]), bitsOf(y[i])) << "in place, trial " << trial;
    }
}

// Every value whose key is not below the floor gets its logarithm bit for bit, whatever its neighbours' keys; the
// others keep their value or get the logarithm, nothing else.
TEST(ExactMath, LogarithmsWhereTheKeyReachesTheFloor)
{
    std::mt19937_64 rng(23);
    std::uniform_real_distribution<double> level(1e-9, 2.0);
    const double floor = 0.01;
    for (int trial = 0; trial < 5000; ++trial)
    {
        const int n = 1 + static_cast<int>(rng() % 41);
        std::vector<double> key(static_cast<size_t>(n)), x(key.size());
        for (auto& k : key)
            k = rng() % 3 == 0 ? floor * (rng() % 2 ? 1.0 : 0.5) : (rng() % 2 ? level(rng) * 0.005 : level(rng));
        for (size_t i = 0; i < x.size(); ++i) x[i] = key[i] + 1e-6;
        std::vector<double> y = x;
        qb::fx::logWhereNotBelow(y.data(), y.data(), n, key.data(), floor);
        for (size_t i = 0; i < x.size(); ++i)
        {
            if (!(key[i] < floor))
                ASSERT_EQ(bitsOf(y[i]), bitsOf(std::log(x[i]))) << "trial " << trial << ", value " << i;
            else
                ASSERT_TRUE(bitsOf(y[i]) == bitsOf(x[i]) || bitsOf(y[i]) == bitsOf(std::log(x[i])))
                    << "trial " << trial << ", value " << i;
        }
    }
}

TEST(ExactMath, WorksInPlace)
{
    std::vector<double> v = {-3.0, -0.25, 0.0, 1e-7, 2.5, -40.0, 7.0};
    std::vector<double> want;
    for (double x : v) want.push_back(std::exp(std::log(std::abs(x) + 1.0)));
    for (auto& x : v) x = std::abs(x) + 1.0;
    qb::fx::logMany(v.data(), v.data(), static_cast<int>(v.size()));
    qb::fx::expMany(v.data(), v.data(), static_cast<int>(v.size()));
    for (std::size_t i = 0; i < v.size(); ++i) EXPECT_EQ(bitsOf(v[i]), bitsOf(want[i])) << i;
}

// The C library these were checked against (and the processors it has its fused code for): there the four-at-a-time
// code must pass the check made when the program loads, or the engine silently loses its speed.
TEST(ExactMath, FourAtATimeWithTheLibraryItWasMadeFor)
{
    __builtin_cpu_init();
    if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("fma") ||
        std::string(gnu_get_libc_version()) != "2.36")
        GTEST_SKIP() << "another processor or C library (" << gnu_get_libc_version() << ")";
    EXPECT_TRUE(qb::fx::exactMathVectorised());
}
