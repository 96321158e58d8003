/*
 * Builds the built-in drum-and-bass loop sample by sample. Each drum hit or bass note is a voice:
 * a function of time since its start, which Loop::add evaluates and sums into two double-precision
 * channels at a beat position and pan. One Rnd instance feeds the kick click, the snares and the
 * hats, so the order of the add calls and of their samples fixes the noise, and reordering them
 * changes the output. The sum is then normalised and copied into a float buffer.
 */
#include "DrumLoop.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace qbcomp
{
namespace
{
constexpr double twoPi = 6.283185307179586;

// The page's noise source, step for step in double precision: the product is rounded to a double before the bitwise
// and, which keeps the low 31 bits of its 32-bit wrap.
struct Rnd
{
    double seed = 7.0;
    double operator()()
    {
        const double v = seed * 1103515245.0 + 12345.0;
        const double wrapped = std::fmod(v, 4294967296.0);
        seed = static_cast<double>(static_cast<std::uint32_t>(wrapped) & 0x7fffffffu);
        // seed is at most 2^31 - 1, so the result runs from -1 to just above +1.
        return seed / 1073741823.0 - 1.0;
    }
};

struct Loop
{
    double rate;
    double beat; // seconds per beat
    int length;
    std::vector<double> left, right;

    // Adds an event: starts at a beat position, lasts dur seconds, panned.
    template <typename Voice>
    void add(double atBeat, double dur, double pan, Voice voice)
    {
        // Start and length are rounded to whole samples. Samples that would fall past the loop's
        // end are dropped, not wrapped to the front.
        const int start = static_cast<int>(std::lround(atBeat * beat * rate));
        const int count = static_cast<int>(std::lround(dur * rate));
        // At pan 0 both gains are 1. At pan 0.35 the left gain is 0.65 and the right stays 1, so
        // panning only ever lowers the far side.
        const double gl = std::min(1.0, 1.0 - pan);
        const double gr = std::min(1.0, 1.0 + pan);
        for (int i = 0; i < count && start + i < length; ++i)
        {
            const double v = voice(i / rate);
            left[static_cast<size_t>(start + i)] += v * gl;
            right[static_cast<size_t>(start + i)] += v * gr;
        }
    }
};
} // namespace

juce::AudioBuffer<float> drumLoop(double sampleRate)
{
    const double beat = 60.0 / 104.0;
    // At 48000 Hz: 8 × 60/104 × 48000 = 221538.46, rounded to 221538 samples.
    const int length = static_cast<int>(std::lround(8.0 * beat * sampleRate));
    const auto n = static_cast<size_t>(length);
    Loop loop{sampleRate, beat, length, std::vector<double>(n, 0.0), std::vector<double>(n, 0.0)};
    Rnd rnd;

    for (double at : {0.0, 1.5, 2.0, 4.0, 5.5, 6.0, 6.75})
        loop.add(at, 0.6, 0.0,
                 [&](double t)
                 {
                     // The phase term 3.6 × (1 − e^(−t/0.03)) adds cycles quickly at first, so the
                     // pitch starts high and settles to 45 Hz while the level decays over about
                     // 0.2 s. The first 4 ms also get a noise click.
                     double v =
                         std::sin(twoPi * (45.0 * t + 3.6 * (1.0 - std::exp(-t / 0.03)))) * std::exp(-t / 0.2) * 0.95;
                     if (t < 0.004) v += 0.3 * rnd();
                     return v;
                 });

    const auto snare = [&](double level)
    {
        // The returned voice keeps level by value and rnd by reference, so every snare draws from
        // the shared noise sequence.
        return [&rnd, level](double t) {
            return level *
                   (0.5 * rnd() * std::exp(-t / 0.085) + 0.4 * std::sin(twoPi * 190.0 * t) * std::exp(-t / 0.05));
        };
    };
    for (double at : {1.0, 3.0, 5.0, 7.0}) loop.add(at, 0.4, 0.1, snare(1.0));
    loop.add(7.5, 0.3, -0.1, snare(0.5));

    double previous = 0.0; // shared by all hats
    for (int h = 0; h < 16; ++h)
    {
        const bool offBeat = (h % 2) == 1;
        const double level = offBeat ? 0.2 : 0.11;
        loop.add(h * 0.5, 0.15, offBeat ? 0.35 : -0.35,
                 [&](double t)
                 {
                     const double r = rnd();
                     // Differencing successive noise values tilts the hats towards high
                     // frequencies. previous outlives each hat, so the next hat starts from the
                     // last value the one before it drew.
                     const double v = (r - previous) * level * std::exp(-t / 0.028);
                     previous = r;
                     return v;
                 });
    }

    const double noteBeats[] = {0.0, 2.0, 4.0, 6.0};
    const double noteHz[] = {55.0, 55.0, 65.41, 49.0};
    // Each note ends 20 ms before the next one starts.
    const double noteDur = 2.0 * beat - 0.02;
    for (int k = 0; k < 4; ++k)
    {
        const double f = noteHz[k];
        loop.add(noteBeats[k], noteDur, 0.0,
                 [f, noteDur](double t)
                 {
                     // Three harmonics, shaped by a 6 ms fade-in, a decay towards 0.45 of the
                     // level over about 0.25 s, and a 20 ms fade-out that reaches zero at noteDur.
                     return (std::sin(twoPi * f * t) + 0.3 * std::sin(2.0 * twoPi * f * t) +
                             0.12 * std::sin(3.0 * twoPi * f * t)) *
                            0.3 * std::min(1.0, t / 0.006) * (0.45 + 0.55 * std::exp(-t / 0.25)) *
                            std::min(1.0, (noteDur - t) / 0.02);
                 });
    }

    // Summed in double precision like the page, scaled to a 0.7 peak, then stored as 32-bit samples.
    double peak = 0.0;
    for (size_t i = 0; i < n; ++i) peak = std::max({peak, std::abs(loop.left[i]), std::abs(loop.right[i])});
    juce::AudioBuffer<float> buffer(2, length);
    for (size_t i = 0; i < n; ++i)
    {
        // An all-silent loop (peak 0) is copied unscaled rather than divided by zero.
        const double l = peak > 0.0 ? loop.left[i] / peak * 0.7 : loop.left[i];
        const double r = peak > 0.0 ? loop.right[i] / peak * 0.7 : loop.right[i];
        buffer.setSample(0, static_cast<int>(i), static_cast<float>(l));
        buffer.setSample(1, static_cast<int>(i), static_cast<float>(r));
    }
    return buffer;
}
} // namespace qbcomp
