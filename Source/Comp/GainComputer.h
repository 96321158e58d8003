// The compressor's gain computer: pure functions from levels and settings to gain changes in dB, the automatic make-up
// and the time-constant targets of a model. Stateless; called on the audio thread per sample and per piece (and on any
// thread by tests and tools). Never allocates.
#pragma once

#include "Comp/Model.h"

#include <algorithm>
#include <cmath>

namespace comp
{
// 20 / ln 10 and 10 / ln 10: decibels from the natural logarithm of an amplitude and of a power.
constexpr double DB_PER_NEPER = 8.685889638065035;
constexpr double DB_PER_NEPER_POWER = 4.3429448190325175;

// Linear gain of a level in dB.
inline double dbToGain(double db) noexcept
{
    return std::exp(db / DB_PER_NEPER);
}

// The knee in use: never narrower than the model allows.
inline double kneeInUse(const Model& m, double knee) noexcept
{
    return std::max(m.minKnee, knee);
}

// Amount in dB by which a level lies over the threshold (d = level - threshold), the corner rounded over kn dB.
inline double over(double d, double kn) noexcept
{
    if (kn <= 0.0) return d > 0.0 ? d : 0.0;
    if (2.0 * d <= -kn) return 0.0;
    if (2.0 * d >= kn) return d;
    const double e = d + kn / 2.0;
    return e * e / (2.0 * kn);
}

// Gain change in dB (0 or negative) for a level read before the gain element.
inline double reduction(const Model& m, double level, double thr, double ratio, double knee, double range) noexcept
{
    const double ov = over(level - thr, kneeInUse(m, knee));
    const double r = m.progressive ? 1.0 + (ratio - 1.0) * (1.0 - std::exp(ov / -10.0)) : ratio;
    const double g = -ov * (1.0 - 1.0 / r);
    return std::max(g, -range);
}

// Gain change in dB for a level read after the gain element (feedback), so that the ratio keeps its meaning: a level ov
// dB over the threshold at the output stands for ov * ratio dB over it at the input.
inline double reductionFromOutput(const Model& m, double level, double thr, double ratio, double knee,
                                  double range) noexcept
{
    const double ov = over(level - thr, kneeInUse(m, knee));
    const double g = -ov * (ratio - 1.0);
    return std::max(g, -range);
}

// Make-up in dB that the automatic make-up adds: half of what a full-scale signal loses (feed-forward for every model).
inline double autoMakeup(const Model& m, double thr, double ratio, double knee, double range) noexcept
{
    return -0.5 * reduction(m, 0.0, thr, ratio, knee, range);
}

// Per-sample coefficient of a one-pole smoother with a time constant of ms milliseconds at sample rate fs.
inline double coef(double ms, double fs) noexcept
{
    return 1.0 - std::exp(-1.0 / (std::max(ms, 0.001) * 0.001 * fs));
}

// Level in dB of a peak detector's input d.
inline double peakLevel(double d) noexcept
{
    return DB_PER_NEPER * std::log(std::abs(d) + 1e-6);
}

// Level in dB of an rms detector's running mean square ms.
inline double rmsLevel(double ms) noexcept
{
    return DB_PER_NEPER_POWER * std::log(ms + 1e-12);
}

// The gain computer of one model and one set of settings, with what does not depend on the level worked out once:
// gain(level) is bit for bit reduction(...) (feed-forward) or reductionFromOutput(...) (feedback models).
struct GainCurve
{
    GainCurve() noexcept
        : GainCurve(MODELS[0], 0.0, 1.0, 0.0, 0.0)
    {
    }
    GainCurve(const Model& model, double thrDb, double ratioSetting, double kneeDb, double rangeDb) noexcept
        : m(&model)
        , thr(thrDb)
        , ratio(ratioSetting)
        , kn(kneeInUse(model, kneeDb))
        , range(rangeDb)
        , slope(model.feedback ? ratioSetting - 1.0 : 1.0 - 1.0 / ratioSetting)
    {
    }

    double gain(double level) const noexcept
    {
        const double ov = over(level - thr, kn);
        if (m->progressive && !m->feedback)
        {
            const double r = 1.0 + (ratio - 1.0) * (1.0 - std::exp(ov / -10.0));
            return std::max(-ov * (1.0 - 1.0 / r), -range);
        }
        return std::max(-ov * slope, -range);
    }

    const Model* m;
    double thr, ratio, kn, range;
    double slope; // what each dB over takes off: 1 - 1/ratio, or ratio - 1 read from the output
};

// What a model's smoothers slide towards, and its colour scale.
struct Targets
{
    double aA;     // attack coefficient
    double aR;     // (fast) release coefficient
    double aRslow; // slow release coefficient (two-stage models)
    double rt;     // sqrt(amount), or 1 without colour amount
    double amount; // the model's colour amount
};

// Time-constant targets for attack and release settings in ms, automatic release on or off, memory of compression mem
// (0..1), sample rate fs and the ratio setting (the feedback attack limit).
inline Targets targets(const Model& m, double att, double rel, bool autoRel, double mem, double fs,
                       double ratio) noexcept
{
    Targets k{};
    const double attackMs = std::max(m.minAttack, att * m.attack);
    k.aA = coef(attackMs, fs);
    // A feedback loop faster than this chatters; the limit is the circuit's own.
    if (m.feedback && k.aA > 1.6 / ratio) k.aA = 1.6 / ratio;
    const double f = autoRel ? 0.3 + 1.7 * mem : 1.0;
    const double relMs = rel * m.release * f;
    k.aR = m.twoStage ? coef(0.35 * relMs, fs) : coef(relMs, fs);
    k.aRslow = coef((4.0 + 8.0 * mem) * relMs, fs);
    k.rt = m.amount > 0.0 ? std::sqrt(m.amount) : 1.0;
    k.amount = m.amount;
    return k;
}
} // namespace comp
