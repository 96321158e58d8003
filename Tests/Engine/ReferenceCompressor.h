// reference::Compressor: the full compressor's algorithm written plainly, one sample and one channel at a time, in the
// order the algorithm is told, to lock comp::Engine (which runs it stage by stage over whole pieces, with lane masks,
// compiled twice) to it. Written from the algorithm, not from the engine: it shares with the engine only the tables of
// models and settings (comp::MODELS, comp::PARAMS: data) and the per-sample colour pieces of qb::fx (Oversampler::step
// and Adaa, each tested on its own against its definition); its gain computer, detectors, hold, smoothers, glides,
// cross-fade and colour stage are its own. Slow on purpose, allocates at will; for tests, on one thread.
//
// Covers: the settings of a piece (model number, make-up with automatic make-up, look-ahead in samples), the start of
// a new path on a change of model or look-ahead (copy, colour cleared and primed) and the raised-cosine cross-fade,
// the side-chain high-pass, the time-constant slides, the glides of mix, gain, bypass and listen, per sample the
// cleaning of the input, the detectors (peak, rms, fed back), the gain computers, the look-ahead hold, the smoothers
// (fast and slow), the stereo link, the colour stage (odd and even, through the 4x oversampler), the mix and listen,
// and at the end of a piece the memory of compression and the guards against non-finite and denormal state.
// Leaves out: the meters and their ring, the load, the latency report, the reset after a broken piece (an output
// beyond 1e9 or not finite; the reference writes such a sample as 0 but does not reset) and the wrap of the sample
// counter after 4e15 samples.
#pragma once

#include "Comp/Model.h"
#include "Comp/Params.h"
#include "QbFx/Adaa.h"
#include "QbFx/Oversampler.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace reference
{
using comp::Model;

constexpr double PI = 3.141592653589793;
constexpr double DB_PER_NEPER = 8.685889638065035;        // 20 / ln 10
constexpr double DB_PER_NEPER_POWER = 4.3429448190325175; // 10 / ln 10
constexpr int DELAY_LENGTH = 8192;                        // delay lines and hold rings
constexpr int PIECE = 128;                                // longest piece
constexpr int COLOUR_DELAY = 81;                          // oversampler 80 + correction filter 1
constexpr int COLOUR_RING = 128;                          // delay ring of the compressed signal
constexpr int PRIME_LENGTH = 256;                         // samples a path starting with colour is primed over
constexpr double FADE_SECONDS = 0.02;                     // cross-fade between paths, and the glides' time constant

// Positions of the settings in the value array, from the table of settings.
constexpr int thrAt = comp::paramIndex("thr");
constexpr int ratioAt = comp::paramIndex("ratio");
constexpr int attAt = comp::paramIndex("att");
constexpr int relAt = comp::paramIndex("rel");
constexpr int kneeAt = comp::paramIndex("knee");
constexpr int makeupAt = comp::paramIndex("makeup");
constexpr int rangeAt = comp::paramIndex("range");
constexpr int lookAt = comp::paramIndex("look");
constexpr int scfAt = comp::paramIndex("scf");
constexpr int linkAt = comp::paramIndex("link");
constexpr int mixAt = comp::paramIndex("mix");
constexpr int outAt = comp::paramIndex("out");
constexpr int modelAt = comp::paramIndex("model");
constexpr int autoGainAt = comp::paramIndex("autoGain");
constexpr int autoRelAt = comp::paramIndex("autoRel");
constexpr int bypassAt = comp::paramIndex("bypass");

// --- the gain computer -----------------------------------------------------------------------------------------------

inline double dbToGain(double db)
{
    return std::exp(db / DB_PER_NEPER);
}

// Amount by which a level lies over the threshold (d = level - threshold), the corner rounded over kn dB.
inline double over(double d, double kn)
{
    if (kn <= 0.0) return d > 0.0 ? d : 0.0;
    if (2.0 * d <= -kn) return 0.0;
    if (2.0 * d >= kn) return d;
    return (d + kn / 2.0) * (d + kn / 2.0) / (2.0 * kn);
}

// Gain change in dB for a level read before the gain element.
inline double reduction(const Model& m, double level, double thr, double ratio, double knee, double range)
{
    const double kn = std::max(m.minKnee, knee);
    const double ov = over(level - thr, kn);
    const double r = m.progressive ? 1.0 + (ratio - 1.0) * (1.0 - std::exp(ov / -10.0)) : ratio;
    const double g = -ov * (1.0 - 1.0 / r);
    return std::max(g, -range);
}

// Gain change in dB for a level read after the gain element.
inline double reductionFromOutput(const Model& m, double level, double thr, double ratio, double knee, double range)
{
    const double kn = std::max(m.minKnee, knee);
    const double ov = over(level - thr, kn);
    const double g = -ov * (ratio - 1.0);
    return std::max(g, -range);
}

// Half of what a full-scale signal loses.
inline double autoMakeup(const Model& m, double thr, double ratio, double knee, double range)
{
    return -0.5 * reference::reduction(m, 0.0, thr, ratio, knee, range);
}

// Coefficient of a one-pole smoother with a time constant of ms milliseconds at sample rate fs.
inline double coef(double ms, double fs)
{
    return 1.0 - std::exp(-1.0 / (std::max(ms, 0.001) * 0.001 * fs));
}

// Model number of the "model" setting: nearest integer, halves to even, within 0..4; not-a-number is Clean.
inline int modelNumber(double v)
{
    if (std::isnan(v)) return 0;
    return static_cast<int>(std::clamp(std::nearbyint(v), 0.0, 4.0));
}

inline bool on(double v)
{
    return v > 0.5;
}

// --- the compressor --------------------------------------------------------------------------------------------------

class Compressor
{
public:
    // models: the model table (a copy with a planted fault proves that the comparison with the engine can fail).
    explicit Compressor(const Model* modelTable = comp::MODELS)
        : models(modelTable)
    {
    }

    struct Channel
    {
        double g = 0.0;       // fast gain, dB
        double gSlow = 0.0;   // slow gain, dB
        double ms = 0.0;      // running mean square of the detector input
        double z1 = 0.0;      // side-chain filter state
        double z2 = 0.0;      // side-chain filter state
        double prevOut = 0.0; // last input times the fast gain: the feedback detector's input
        double dc = 0.0;      // even colour's DC blocker output
        double dcx = 0.0;     // and its last input
        std::vector<double> qv = std::vector<double>(DELAY_LENGTH);             // hold: values
        std::vector<std::int64_t> qi = std::vector<std::int64_t>(DELAY_LENGTH); // hold: sample counter of each
        std::int64_t qh = 0, qt = 0;                                            // hold: head and tail
        qb::fx::Oversampler os;
        qb::fx::Adaa<qb::fx::OddCurve> odd;
        qb::fx::Adaa<qb::fx::EvenCurve> even;
        double cy[COLOUR_RING] = {}; // delay ring of the compressed signal
    };

    struct Path
    {
        int id = 0;     // model number
        int look = 0;   // look-ahead in samples
        int cp = 0;     // write position in the colour rings
        int keyId = -1; // model the time constants were made for
        bool col = false;
        Channel ch[2];
        double was[3] = {-1.0, -1.0, -1.0}; // attack, release, slow release the last piece ended with
        float key[3] = {0.0f, 0.0f, 0.0f};  // att, rel, autoRel they were made from
    };

    void prepare(double sampleRate)
    {
        fs = sampleRate;
        mix = gain = 1.0;
        byp = lis = mem = 0.0;
        ready = false;
        xf = 1.0;
        dpos = 0;
        t = 0;
        cur = 0;
        for (auto& line : delay) line.assign(DELAY_LENGTH, 0.0f);
        for (auto& p : paths)
        {
            p.id = p.look = p.cp = 0;
            p.col = false;
            for (auto& c : p.ch) c = Channel{};
        }
    }

    void setListen(bool v) { listen = v; }

    // A host block, in place, cut into pieces of at most 128 samples. right null: mono.
    void process(float* left, float* right, int n, const float* values)
    {
        for (int offset = 0; offset < n; offset += PIECE)
            render(left + offset, right != nullptr ? right + offset : nullptr, std::min(PIECE, n - offset), values);
    }

    int currentPath() const { return cur; }
    const Path& path(int i) const { return paths[i]; }
    double crossFade() const { return xf; }
    double memory() const { return mem; }

private:
    // What a path needs for one piece.
    struct Ctl
    {
        const Model* m = nullptr;
        double a[3] = {}; // attack, release, slow release at the start of the piece
        double d[3] = {}; // how far each moves over the piece
        double rt = 1.0;  // sqrt(amount), or 1
        double amount = 0.0;
    };

    // What the per-sample work of a path reads besides its own state.
    struct Sample
    {
        double xl, xr;                  // cleaned input
        double thr, ratio, knee, range; // settings
        double link;                    // 0..1
        bool scOn;                      // side-chain filter in use
        double aRms;                    // the mean square's coefficient
        double tt;                      // (i + 1) / n
        double wet, gEff, ls;           // mix, gain and listen shares
    };

    static double clean(float v)
    {
        const double x = v;
        if (std::isnan(x) || std::abs(x) < 1e-20) return 0.0;
        return std::clamp(x, -64.0, 64.0);
    }

    static double glide(double current, double target, double k)
    {
        const double r = current + (target - current) * k;
        return std::abs(target - r) < 1e-5 ? target : r;
    }

    static double tidy(double v) { return !std::isfinite(v) || std::abs(v) < 1e-20 ? 0.0 : v; }

    int lookSamples(const Model& m, double lookMs) const
    {
        return m.feedback ? 0 : static_cast<int>(std::nearbyint(lookMs * 0.001 * fs));
    }

    float delayAt(int c, std::int64_t back) const
    {
        return delay[c][static_cast<size_t>((dpos - back) & (DELAY_LENGTH - 1))];
    }

    Ctl slide(Path& p, const float* values, double ratio) const
    {
        const Model& m = models[p.id];
        const float att = values[attAt], rel = values[relAt], autoRel = values[autoRelAt];
        double target[3];
        const double attackMs = std::max(m.minAttack, att * m.attack);
        target[0] = coef(attackMs, fs);
        if (m.feedback && target[0] > 1.6 / ratio) target[0] = 1.6 / ratio;
        const double f = on(autoRel) ? 0.3 + 1.7 * mem : 1.0;
        const double relMs = rel * m.release * f;
        target[1] = m.twoStage ? coef(0.35 * relMs, fs) : coef(relMs, fs);
        target[2] = coef((4.0 + 8.0 * mem) * relMs, fs);

        Ctl k;
        k.m = &m;
        k.rt = m.amount > 0.0 ? std::sqrt(m.amount) : 1.0;
        k.amount = m.amount;
        const bool moved = p.keyId != p.id || !(att == p.key[0]) || !(rel == p.key[1]) || !(autoRel == p.key[2]);
        for (int j = 0; j < 3; ++j)
        {
            if (moved && p.was[j] >= 0.0)
            {
                k.a[j] = p.was[j];
                k.d[j] = target[j] - p.was[j];
            }
            else
                k.a[j] = target[j];
            p.was[j] = target[j];
        }
        p.keyId = p.id;
        p.key[0] = att;
        p.key[1] = rel;
        p.key[2] = autoRel;
        return k;
    }

    // The colour stage of one channel: the compressed sample y waits 81 samples in the ring while the part the curve
    // adds is made at 4x; both come out 81 samples late, lined up.
    void colourChannel(Channel& c, const Ctl& k, double& y, double both, int cp) const
    {
        const double waited = c.cy[(cp - COLOUR_DELAY) & (COLOUR_RING - 1)];
        c.cy[cp] = y;
        if (k.m->colour == comp::colourOdd)
            y = waited + c.os.step(y, [&](double u) { return c.odd.flat(k.rt * u); }) / k.rt;
        else if (k.m->colour == comp::colourEven)
        {
            const double a = k.amount * (0.4 + 0.6 * std::min(1.0, -both / 10.0));
            const double e = a * c.os.step(y, [&](double u) { return c.even.flat(u); });
            const double R = std::exp(-1.0 / (0.03 * fs));
            c.dc = R * (c.dc + e - c.dcx);
            c.dcx = e;
            y = waited + c.dc;
        }
    }

    void colour(Path& p, const Ctl& k, double& yl, double& yr, double both) const
    {
        colourChannel(p.ch[0], k, yl, both, p.cp);
        colourChannel(p.ch[1], k, yr, both, p.cp);
        p.cp = (p.cp + 1) & (COLOUR_RING - 1);
    }

    // The deepest target of the last look + 1 samples (a monotonic queue).
    double hold(Channel& c, double gT, int look) const
    {
        const auto at = [](std::int64_t q) { return static_cast<size_t>(q & (DELAY_LENGTH - 1)); };
        while (c.qt > c.qh && c.qv[at(c.qt - 1)] >= gT) --c.qt;
        c.qv[at(c.qt)] = gT;
        c.qi[at(c.qt)] = t;
        ++c.qt;
        while (c.qi[at(c.qh)] < t - look) ++c.qh;
        return c.qv[at(c.qh)];
    }

    // One sample pair through one path, mixed: its output pair (l, r) and the deeper of its two gains.
    void voice(Path& p, const Ctl& k, const Sample& s, double& l, double& r, double& both)
    {
        const Model& m = *k.m;
        const double dl = delayAt(0, p.look), dr = delayAt(1, p.look);
        const int lat = p.look + (p.col ? COLOUR_DELAY : 0);
        const double ml = delayAt(0, lat), mr = delayAt(1, lat);

        double side[2], gT[2];
        for (int c = 0; c < 2; ++c)
        {
            Channel& ch = p.ch[c];
            double d = m.feedback ? ch.prevOut : (c == 0 ? s.xl : s.xr);
            if (s.scOn)
            {
                const double y = sc[0] * d + ch.z1;
                ch.z1 = sc[1] * d - sc[3] * y + ch.z2;
                ch.z2 = sc[2] * d - sc[4] * y;
                d = y;
            }
            side[c] = d;
            ch.ms += s.aRms * (d * d - ch.ms);
            const double level =
                m.rms ? DB_PER_NEPER_POWER * std::log(ch.ms + 1e-12) : DB_PER_NEPER * std::log(std::abs(d) + 1e-6);
            gT[c] = m.feedback ? reference::reductionFromOutput(m, level, s.thr, s.ratio, s.knee, s.range)
                               : reference::reduction(m, level, s.thr, s.ratio, s.knee, s.range);
        }
        if (p.look > 0)
            for (int c = 0; c < 2; ++c) gT[c] = hold(p.ch[c], gT[c], p.look);

        const double aA = k.a[0] + k.d[0] * s.tt;
        const double aR = k.a[1] + k.d[1] * s.tt;
        const double aRslow = k.a[2] + k.d[2] * s.tt;
        double applied[2]; // the gains applied, dB: ga (left), gb (right)
        for (int c = 0; c < 2; ++c)
        {
            Channel& ch = p.ch[c];
            ch.g += (gT[c] < ch.g ? aA : aR) * (gT[c] - ch.g);
            ch.gSlow += (gT[c] < ch.gSlow ? aA : aRslow) * (gT[c] - ch.gSlow);
            applied[c] = m.twoStage ? 0.55 * ch.g + 0.45 * ch.gSlow : ch.g;
        }
        both = std::min(applied[0], applied[1]);
        for (double& g : applied) g += s.link * (both - g);

        double yl = dl * dbToGain(applied[0]);
        double yr = dr * dbToGain(applied[1]);
        p.ch[0].prevOut = s.xl * dbToGain(p.ch[0].g);
        p.ch[1].prevOut = s.xr * dbToGain(p.ch[1].g);
        if (p.col) colour(p, k, yl, yr, both);

        l = ml + s.wet * (yl * s.gEff - ml);
        r = mr + s.wet * (yr * s.gEff - mr);
        if (s.ls > 0.0)
        {
            l += s.ls * (side[0] - l);
            r += s.ls * (side[1] - r);
        }
    }

    // A change of model or look-ahead: the other path becomes a copy of the running one with the new model and
    // look-ahead, its colour starting from the sound of the last 256 samples, and the cross-fade begins.
    void startPath(int model, int look, bool col, double link)
    {
        const int nxt = cur ^ 1;
        Path& p = paths[nxt];
        p = paths[cur];
        p.id = model;
        p.look = look;
        p.col = col;
        for (auto& c : p.ch)
        {
            c.os.reset();
            c.odd.reset();
            c.even.reset();
            std::fill(std::begin(c.cy), std::end(c.cy), 0.0);
            c.dc = c.dcx = 0.0;
        }
        if (col)
        {
            const Model& m = models[model];
            Ctl k;
            k.m = &m;
            k.amount = m.amount;
            k.rt = m.amount > 0.0 ? std::sqrt(m.amount) : 1.0;
            double ga = m.twoStage ? 0.55 * p.ch[0].g + 0.45 * p.ch[0].gSlow : p.ch[0].g;
            double gb = m.twoStage ? 0.55 * p.ch[1].g + 0.45 * p.ch[1].gSlow : p.ch[1].g;
            const double both = std::min(ga, gb);
            ga += link * (both - ga);
            gb += link * (both - gb);
            const double ea = dbToGain(ga), eb = dbToGain(gb);
            for (int j = 0; j < PRIME_LENGTH; ++j)
            {
                const std::int64_t back = look + PRIME_LENGTH - j;
                double yl = delayAt(0, back) * ea;
                double yr = delayAt(1, back) * eb;
                colour(p, k, yl, yr, both);
            }
        }
        cur = nxt;
        xf = 0.0;
    }

    void render(float* left, float* right, int n, const float* values)
    {
        const double thr = values[thrAt], ratio = values[ratioAt], knee = values[kneeAt], range = values[rangeAt];
        const int model = modelNumber(values[modelAt]);
        const Model& m = models[model];
        const double makeupTotal =
            values[makeupAt] + (on(values[autoGainAt]) ? reference::autoMakeup(m, thr, ratio, knee, range) : 0.0);
        const int look = lookSamples(m, values[lookAt]);
        const bool col = m.colour != comp::colourNone;
        const double mixTarget = values[mixAt] / 100.0;
        const double gainTarget = dbToGain(makeupTotal + values[outAt]);
        const double bypTarget = on(values[bypassAt]) ? 1.0 : 0.0;

        if (!ready)
        {
            mix = mixTarget;
            gain = gainTarget;
            byp = bypTarget;
            paths[cur].id = model;
            paths[cur].look = look;
            paths[cur].col = col;
            ready = true;
        }
        if (xf >= 1.0 && (model != paths[cur].id || look != paths[cur].look))
            startPath(model, look, col, values[linkAt] / 100.0);

        // Side-chain high-pass, Q = 1/sqrt(2).
        const double scf = values[scfAt];
        {
            const double f = std::min(scf, 0.45 * fs);
            const double w = 2.0 * PI * f / fs;
            const double c = std::cos(w);
            const double alpha = std::sin(w) / std::sqrt(2.0);
            const double a0 = 1.0 + alpha;
            sc[0] = (1.0 + c) / 2.0 / a0;
            sc[1] = -(1.0 + c) / a0;
            sc[2] = sc[0];
            sc[3] = -2.0 * c / a0;
            sc[4] = (1.0 - alpha) / a0;
        }

        Path& pa = paths[cur];
        Path& pb = paths[cur ^ 1];
        const bool fading = xf < 1.0;
        const Ctl kA = slide(pa, values, ratio);
        const Ctl kB = fading ? slide(pb, values, ratio) : kA;

        const double k = 1.0 - std::exp(-n / (FADE_SECONDS * fs));
        const double mix0 = mix, byp0 = byp, gain0 = gain, lis0 = lis;
        mix = glide(mix, mixTarget, k);
        byp = glide(byp, bypTarget, k);
        gain = glide(gain, gainTarget, k);
        lis = glide(lis, listen ? 1.0 : 0.0, k);

        Sample s{};
        s.thr = thr;
        s.ratio = ratio;
        s.knee = knee;
        s.range = range;
        s.link = values[linkAt] / 100.0;
        s.scOn = scf > 20.5;
        s.aRms = coef(8.0, fs);

        double deepest = 0.0;
        for (int i = 0; i < n; ++i)
        {
            s.xl = clean(left[i]);
            s.xr = right != nullptr ? clean(right[i]) : s.xl;
            delay[0][static_cast<size_t>(dpos)] = static_cast<float>(s.xl);
            delay[1][static_cast<size_t>(dpos)] = static_cast<float>(s.xr);

            s.tt = (i + 1.0) / n;
            const double b = byp0 + (byp - byp0) * s.tt;
            s.wet = (mix0 + (mix - mix0) * s.tt) * (1.0 - b);
            const double h = gain0 + (gain - gain0) * s.tt;
            s.gEff = h + b * (1.0 - h);
            s.ls = lis0 + (lis - lis0) * s.tt;

            double l, r, both;
            voice(pa, kA, s, l, r, both);
            if (fading && xf < 1.0)
            {
                double lb, rb, unused;
                voice(pb, kB, s, lb, rb, unused);
                xf = std::min(1.0, xf + 1.0 / (FADE_SECONDS * fs));
                const double w = 0.5 - 0.5 * std::cos(PI * xf);
                l = lb + w * (l - lb);
                r = rb + w * (r - rb);
            }
            deepest = std::min(deepest, both);
            dpos = (dpos + 1) & (DELAY_LENGTH - 1);
            ++t;
            if (!(std::abs(l) < 1e9 && std::abs(r) < 1e9)) l = r = 0.0;
            left[i] = static_cast<float>(l);
            if (right != nullptr) right[i] = static_cast<float>(r);
        }

        // Memory of compression: charges while gain comes off, drains slowly.
        const double depth = std::min(1.0, deepest / -12.0);
        const double tc = depth > mem ? 1.2 : 3.0;
        mem += (depth - mem) * (1.0 - std::exp(-n / (fs * tc)));

        for (auto& p : paths)
            for (auto& c : p.ch)
                for (double* v : {&c.g, &c.gSlow, &c.ms, &c.z1, &c.z2, &c.prevOut, &c.dc, &c.dcx}) *v = tidy(*v);
        mem = tidy(mem);
    }

    const Model* models;
    double fs = 48000.0;
    double mix = 1.0, gain = 1.0, byp = 0.0, lis = 0.0; // glided shares
    double mem = 0.0;                                   // memory of recent compression, 0..1
    double xf = 1.0;                                    // cross-fade position; 1: none
    double sc[5] = {};                                  // side-chain high-pass: b0, b1, b2, a1, a2
    bool ready = false;
    bool listen = false;
    int dpos = 0;
    int cur = 0;
    std::int64_t t = 0;
    Path paths[2];
    std::vector<float> delay[2];
};
} // namespace reference
