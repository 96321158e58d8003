// Helpers for the compressor engine's tests: a value array from the full parameter list's defaults, and running an
// engine over a signal in pieces or host blocks.
#pragma once

#include "Comp/Engine.h"
#include "CompLite/FullParams.h"

#include <array>
#include <functional>
#include <memory>
#include <vector>

namespace enginetest
{
using Values = std::array<float, 16>;

// The full engine's defaults (Clean, -18 dB, 3:1, 10 ms / 120 ms, knee 8, auto make-up on, no look-ahead).
inline Values defaults()
{
    Values v{};
    const auto specs = complite::full();
    for (size_t i = 0; i < v.size(); ++i) v[i] = specs[i].def;
    return v;
}

inline std::unique_ptr<comp::Engine> prepared(double fs)
{
    auto e = std::make_unique<comp::Engine>();
    e->prepare(fs, 4096, 2);
    return e;
}

// A stereo signal.
struct Stereo
{
    std::vector<float> l, r;
    explicit Stereo(size_t n = 0)
        : l(n, 0.0f)
        , r(n, 0.0f)
    {
    }
    size_t size() const { return l.size(); }
};

inline Stereo generate(size_t n, const std::function<float(size_t)>& fl)
{
    Stereo s(n);
    for (size_t i = 0; i < n; ++i) s.l[i] = s.r[i] = fl(i);
    return s;
}

// Runs the signal through the engine in host blocks of the given size (in place); values may change per block.
inline void run(comp::Engine& e, Stereo& s, int block, const std::function<const float*(size_t start)>& values)
{
    for (size_t start = 0; start < s.size(); start += static_cast<size_t>(block))
    {
        const int n = static_cast<int>(std::min<size_t>(static_cast<size_t>(block), s.size() - start));
        float* chans[2] = {s.l.data() + start, s.r.data() + start};
        juce::AudioBuffer<float> buffer(chans, 2, n);
        e.process(buffer, values(start), qb::HostInfo{});
    }
}

inline void run(comp::Engine& e, Stereo& s, int block, const Values& v)
{
    run(e, s, block, [&v](size_t) { return v.data(); });
}
} // namespace enginetest
