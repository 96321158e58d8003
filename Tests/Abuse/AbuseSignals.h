// What the host-abuse tests (qb_abuse, qb_lv2abuse, qb_vst3abuse) feed a plugin and what they require of it: the wild
// input, the damaged states, the check of every output sample and the steps part (the output's steps when controls
// jump). Plain C++ (no JUCE), so every host in the suite shares it; each object is used by one thread.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace qbtest
{
// The values that break careless DSP: NaN, the infinities and +-1e30 first (loudTraps of them), then subnormals of
// both signs, the smallest one, and zero.
inline const float wildTraps[] = {std::numeric_limits<float>::quiet_NaN(),
                                  std::numeric_limits<float>::infinity(),
                                  -std::numeric_limits<float>::infinity(),
                                  1e30f,
                                  -1e30f,
                                  1e-39f,
                                  -1e-42f,
                                  std::numeric_limits<float>::denorm_min(),
                                  0.0f};
constexpr unsigned loudTraps = 5;

// Input with traps: a 441 Hz tone and noise; one block in sixteen is all traps, one all subnormals (of opposite signs
// in the first two channels), one has a loud trap in about every fiftieth sample.
class WildInput
{
public:
    explicit WildInput(std::uint32_t seed)
        : rng(seed)
    {
    }

    // Fills the first n samples of each channel.
    void fill(float* const* channels, int numChannels, int n, double rate)
    {
        constexpr double twoPi = 6.283185307179586;
        std::uniform_real_distribution<float> noise(-0.3f, 0.3f);
        const auto kind = rng() % 16;
        for (int i = 0; i < n; ++i)
        {
            phase += twoPi * 441.0 / rate;
            const float tone = 0.6f * static_cast<float>(std::sin(phase));
            for (int c = 0; c < numChannels; ++c)
            {
                float x = tone + noise(rng);
                if (kind == 0)
                    x = wildTraps[rng() % std::size(wildTraps)];
                else if (kind == 1)
                    x = c == 1 ? -1e-39f : 1e-39f;
                else if (kind == 2 && rng() % 50 == 0)
                    x = wildTraps[rng() % loudTraps];
                channels[c][i] = x;
            }
        }
        if (phase > 1e6) phase = std::fmod(phase, twoPi);
    }

private:
    std::mt19937 rng;
    double phase = 0.0;
};

// Changes a saved state block (the shell's: "VC2!", the text's length, the XML text) the way a damaged file or a
// hostile host might: a byte anywhere, a parameter's or the zoom's value, a cut, the length field, or a zoom of any
// kind added.
inline void damageState(std::string& block, std::mt19937& rng)
{
    static const char* const values[] = {"nan", "inf", "-inf", "1e40", "-1e40", "-5", "", "0x10", "1e-45", "\xff"};
    if (block.empty()) return;
    switch (rng() % 5)
    {
        case 0:
            block[rng() % block.size()] = static_cast<char>(rng());
            break;
        case 1:
        {
            const auto at = block.find("value=\"", rng() % block.size());
            if (at != std::string::npos)
            {
                const auto end = block.find('"', at + 7);
                block.replace(at + 7, end - at - 7, values[rng() % std::size(values)]);
            }
            break;
        }
        case 2:
            block.resize(rng() % block.size());
            break;
        case 3:
            if (block.size() >= 8) block[4 + rng() % 4] = static_cast<char>(rng());
            break;
        default:
        {
            const auto at = block.find("QBPLUGIN");
            if (at != std::string::npos)
                block.insert(at + 8, std::string(" winScale=\"") + values[rng() % std::size(values)] + "\"");
            break;
        }
    }
}

// The first thing wrong with n samples of output (a value that is not finite, or subnormal), or empty.
inline std::string outputFault(const float* y, int n)
{
    for (int i = 0; i < n; ++i)
    {
        if (!std::isfinite(y[i])) return "non-finite output " + std::to_string(y[i]);
        if (y[i] != 0.0f && std::abs(y[i]) < std::numeric_limits<float>::min())
            return "subnormal output " + std::to_string(y[i]);
    }
    return {};
}

// The steps of a steady tone's output while controls jump. The step between two output samples may be the tone's own
// step times the gain of the moment (the largest |y| / amplitude over the last 64 samples and the next one), plus a
// margin of stepMargin times amplitude times that gain. The fastest attack the controls allow (0.05 ms, about two
// samples at 48 kHz) moves the gain by a large part of its way within a sample (the processor's long setting's worst
// was 0.42); a large jump of the output gain without its glide steps by nearly the whole amplitude, twice the margin.
constexpr double stepMargin = 0.5;

struct LargestStep
{
    double excess = 0.0; // beyond the tone's own step, in units of amplitude x gain
    int at = 0;          // the output sample it ends on
};

// The largest step of out beyond the tone's own (amplitude, and toneStep = 2 amplitude sin(w / 2) for a sine of w
// radians a sample).
inline LargestStep largestStep(const std::vector<float>& out, double amplitude, double toneStep)
{
    LargestStep worst;
    for (int n = 64; n + 1 < static_cast<int>(out.size()); ++n)
    {
        float peak = 0.0f;
        for (int k = n - 64; k <= n + 1; ++k) peak = std::max(peak, std::abs(out[static_cast<size_t>(k)]));
        const double gain = peak / amplitude;
        const double step = std::abs(out[static_cast<size_t>(n)] - out[static_cast<size_t>(n - 1)]);
        const double excess = gain > 0.0 ? (step - gain * toneStep) / (gain * amplitude) : 0.0;
        if (excess > worst.excess) worst = {excess, n};
    }
    return worst;
}
// The steps part of every abuse program: a 997 Hz tone of amplitude 0.25 at 48 kHz in calls of 64 samples while
// every control jumps at random every 100 ms, for 10 s (120 s in the long setting); the output (its first channel) may
// step no more than largestStep allows.
class StepsFixture
{
public:
    static constexpr double rate = 48000.0;
    static constexpr int block = 64;

    explicit StepsFixture(bool longRun)
        : calls(static_cast<int>((longRun ? 120.0 : 10.0) * rate) / block)
    {
        out.reserve(static_cast<size_t>(calls * block));
    }

    const int calls;

    // Whether the controls jump before this call.
    bool jumpsBefore(int call)
    {
        const int pos = call * block;
        const bool jump = pos > 0 && pos % 4800 < block;
        jumps += jump ? 1 : 0;
        return jump;
    }

    // The tone for this call, in every channel.
    void tone(int call, float* const* channels, int numChannels) const
    {
        for (int i = 0; i < block; ++i)
        {
            const auto x = static_cast<float>(amplitude * std::sin(w * (call * block + i)));
            for (int c = 0; c < numChannels; ++c) channels[c][i] = x;
        }
    }

    // The call's output.
    void take(const float* y) { out.insert(out.end(), y, y + block); }

    // What went wrong (empty when nothing did), and the figures for the report.
    struct Verdict
    {
        std::string failure, summary;
    };
    Verdict verdict() const
    {
        const auto [worst, worstAt] = largestStep(out, amplitude, 2.0 * amplitude * std::sin(w / 2.0));
        Verdict v;
        if (worst > stepMargin)
            v.failure = "steps: a step of " + std::to_string(worst) +
                        " x amplitude x gain beyond the tone's own at sample " + std::to_string(worstAt) + " (margin " +
                        std::to_string(stepMargin) + ")";
        char line[200];
        std::snprintf(line, sizeof(line),
                      "steps: %d jumps of every control over %.0f s; the largest step beyond the tone's own was %.3f "
                      "of the output's amplitude (margin %.2f)",
                      jumps, calls * block / rate, worst, stepMargin);
        v.summary = line;
        return v;
    }

private:
    static constexpr double amplitude = 0.25;
    static constexpr double w = 6.283185307179586 * 997.0 / rate;
    std::vector<float> out;
    int jumps = 0;
};

} // namespace qbtest
