// Stereo test material for the engine's benchmark and render hash: deterministic for a given C library.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace qbbench
{
// Some seconds (eight by default) of stereo material that keeps the compressor busy: a kick and a snare-like noise
// burst on a 120 bpm grid over a chord and a bass line, peaks near 0 dBFS, so the gain reduction rises and falls all
// the time.
struct Material
{
    std::vector<float> l, r;

    explicit Material(double fs, double seconds = 8.0)
    {
        constexpr double PI = 3.141592653589793;
        const auto n = static_cast<size_t>(seconds * fs);
        l.resize(n);
        r.resize(n);
        std::uint32_t seed = 12345;
        const auto noise = [&seed]
        {
            seed = seed * 1664525u + 1013904223u;
            return static_cast<double>(seed >> 8) / 8388608.0 - 1.0;
        };
        const double beat = 0.5 * fs;
        for (size_t i = 0; i < n; ++i)
        {
            const double t = static_cast<double>(i) / fs;
            const double inBeat = std::fmod(static_cast<double>(i), beat) / fs;
            const double inOff = std::fmod(static_cast<double>(i) + 0.5 * beat, 2.0 * beat) / fs;
            const double kick =
                0.9 * std::exp(-inBeat * 18.0) * std::sin(2.0 * PI * (50.0 + 80.0 * std::exp(-inBeat * 30.0)) * inBeat);
            const double snare = 0.5 * std::exp(-inOff * 25.0) * noise();
            const double chord = 0.12 * (std::sin(2.0 * PI * 220.0 * t) + std::sin(2.0 * PI * 277.2 * t) +
                                         std::sin(2.0 * PI * 329.6 * t));
            const double bass = 0.25 * std::sin(2.0 * PI * 55.0 * t) * (0.6 + 0.4 * std::sin(2.0 * PI * 0.5 * t));
            const double hat = 0.05 * noise();
            l[i] = static_cast<float>(kick + 0.9 * snare + chord + bass + hat);
            r[i] = static_cast<float>(kick + snare + 0.8 * chord + bass - hat);
        }
    }
};

} // namespace qbbench
