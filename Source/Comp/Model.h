// comp::Model and comp::MODELS: the five compressor models that bend the common gain computer. Constant data, read on
// any thread.
#pragma once

#include <cmath>
#include <cstdint>

namespace comp
{
// Harmonics a model's gain element adds.
enum Colour : std::int32_t
{
    colourNone = 0,
    colourOdd = 1,
    colourEven = 2
};

struct Model
{
    const char* name; // display name
    bool rms;         // the detector averages power; false: it follows the peak
    bool feedback;    // the level is read from the output; no look-ahead
    double minKnee;   // dB: the knee in use is never narrower
    double attack;    // scale applied to the attack setting
    double minAttack; // ms: the fastest attack the model can have
    double release;   // scale applied to the release setting
    Colour colour;    // harmonics the gain element adds
    double amount;    // how much colour
    bool twoStage;    // part of the reduction lets go quickly, the rest slowly
    bool progressive; // the ratio grows the further the level goes over the threshold
};

constexpr int NUM_MODELS = 5;

inline constexpr Model MODELS[NUM_MODELS] = {
    {"Clean", false, false, 0.0, 1.0, 0.01, 1.0, colourNone, 0.0, false, false},
    {"VCA", true, false, 0.0, 1.0, 0.05, 1.0, colourOdd, 0.03, false, false},
    {"FET", false, true, 4.0, 0.1, 0.02, 1.0, colourOdd, 0.15, false, false},
    {"Opto", false, false, 10.0, 1.0, 2.0, 1.0, colourNone, 0.0, true, false},
    {"Vari-Mu", true, false, 12.0, 1.0, 0.2, 1.5, colourEven, 0.05, false, true},
};

// Nearest integer of v, halves to the even neighbour, whatever the thread's rounding mode. v must be finite.
inline double roundHalfEven(double v) noexcept
{
    const double f = std::floor(v);
    const double diff = v - f;
    if (diff > 0.5) return f + 1.0;
    if (diff < 0.5) return f;
    return std::fmod(f, 2.0) == 0.0 ? f : f + 1.0;
}

// Model number from the "model" setting: nearest integer (halves to even), limited to 0..4; not-a-number gives Clean.
inline int modelIndex(float setting) noexcept
{
    const double v = setting;
    if (std::isnan(v)) return 0;
    if (v <= 0.0) return 0;
    if (v >= NUM_MODELS - 1) return NUM_MODELS - 1;
    return static_cast<int>(roundHalfEven(v));
}
} // namespace comp
