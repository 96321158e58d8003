#include "Comp/Engine.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace comp
{
namespace
{
constexpr double PI = 3.141592653589793;

// Input as the state may take it: not-a-number and denormal-small values become 0, the rest is limited to +-64.
inline double clean(float v) noexcept
{
    const double x = v;
    if (std::isnan(x) || std::abs(x) < 1e-20) return 0.0;
    if (x > 64.0) return 64.0;
    if (x < -64.0) return -64.0;
    return x;
}

// 0 when not finite or denormal-small.
inline double tidy(double v) noexcept
{
    return (!std::isfinite(v) || std::abs(v) < 1e-20) ? 0.0 : v;
}

inline double glide(double cur, double target, double k) noexcept
{
    const double r = cur + (target - cur) * k;
    return std::abs(target - r) < 1e-5 ? target : r;
}

inline bool on(float v) noexcept
{
    return v > 0.5f;
}

// dbToGain, with the common case of no gain change (exp(0) = 1) taken without a call.
inline double gainOf(double db) noexcept
{
    return db == 0.0 ? 1.0 : dbToGain(db);
}
} // namespace

Engine::Engine() = default;
Engine::~Engine() = default;

int Engine::lookSamples(const Model& m, float lookMs, double fs) noexcept
{
    if (m.feedback) return 0;
    const double v = static_cast<double>(lookMs) * 0.001 * fs;
    if (!(v > 0.0)) return 0;
    if (v >= MAX_LOOK) return MAX_LOOK;
    return static_cast<int>(roundHalfEven(v));
}

int Engine::latencyFor(const float* values, double fs) noexcept
{
    const Model& m = MODELS[modelIndex(values[iModel])];
    return lookSamples(m, values[iLook], fs) + (m.colour != colourNone ? COLOUR_LATENCY : 0);
}

void Engine::clearColour(Path& path) noexcept
{
    path.os.reset();
    path.odd.reset();
    path.even.reset();
    for (auto& ch : path.ch)
    {
        std::fill(std::begin(ch.cy), std::end(ch.cy), 0.0);
        ch.dc = 0.0;
        ch.dcx = 0.0;
    }
}

void Engine::clearChan(Chan& ch) noexcept
{
    ch.g = ch.gSlow = ch.ms = ch.z1 = ch.z2 = ch.prevOut = 0.0;
    std::fill(ch.qv.get(), ch.qv.get() + DLEN, 0.0);
    std::fill(ch.qi.get(), ch.qi.get() + DLEN, std::int64_t{0});
    ch.qh = ch.qt = 0;
}

void Engine::prepare(double sampleRate, int maxBlockSize, int numChannels)
{
    juce::ignoreUnused(maxBlockSize, numChannels);
    fs = sampleRate;
    mix = gain = 1.0;
    byp = lis = mem = 0.0;
    ready = false;
    xf = 1.0;
    scKey = -1.0;
    dpos = 0;
    t = 0;
    cur = 0;
    dcR = std::exp(-1.0 / (0.03 * fs));

    for (auto& line : delay)
    {
        if (line == nullptr) line = std::make_unique<float[]>(DLEN);
        std::fill(line.get(), line.get() + DLEN, 0.0f);
    }
    for (auto& p : paths)
    {
        p.id = 0;
        p.look = 0;
        p.cp = 0;
        p.col = false;
        for (auto& ch : p.ch)
        {
            if (ch.qv == nullptr) ch.qv = std::make_unique<double[]>(DLEN);
            if (ch.qi == nullptr) ch.qi = std::make_unique<std::int64_t[]>(DLEN);
            clearChan(ch);
        }
        clearColour(p);
    }
    count = 0;
    inPk = outPk = gr = 0.0;
    latency.store(0);
    busySeconds = spanSeconds = 0.0;
}

int Engine::latencySamples() const
{
    return latency.load(std::memory_order_relaxed);
}

int Engine::latencyHint(const float* values)
{
    const int result = latencyFor(values, fs);
    latency.store(result);
    return result;
}

void Engine::process(juce::AudioBuffer<float>& buffer, const float* values, const qb::HostInfo& host)
{
    juce::ignoreUnused(host);
    const int numChannels = buffer.getNumChannels();
    const int numSamples = buffer.getNumSamples();
    if (numChannels <= 0 || numSamples <= 0) return;

    const auto start = juce::Time::getHighResolutionTicks();
    float* left = buffer.getWritePointer(0);
    float* right = numChannels >= 2 ? buffer.getWritePointer(1) : nullptr;
    for (int offset = 0; offset < numSamples; offset += PIECE)
        render(left + offset, right != nullptr ? right + offset : nullptr, std::min(PIECE, numSamples - offset),
               values);
    const auto end = juce::Time::getHighResolutionTicks();

    busySeconds +=
        static_cast<double>(end - start) / static_cast<double>(juce::Time::getHighResolutionTicksPerSecond());
    spanSeconds += numSamples / fs;
    if (spanSeconds >= 1.0)
    {
        load.store(static_cast<float>(busySeconds / spanSeconds), std::memory_order_relaxed);
        busySeconds = spanSeconds = 0.0;
    }
    blocks.fetch_add(1, std::memory_order_relaxed);
}

void Engine::report(juce::DynamicObject& out)
{
    out.setProperty("live", blocks.exchange(0, std::memory_order_relaxed) > 0);
    out.setProperty("sr", fs);

    const std::int64_t w = ringWrite.load(std::memory_order_acquire);
    std::int64_t r = ringRead;
    if (w - r < 0 || w - r > REPORT_MAX)
    {
        r = w - std::min<std::int64_t>(w, REPORT_MAX);
        ringRead = r;
    }
    juce::Array<juce::var> list;
    const int lat = latency.load(std::memory_order_relaxed);
    const double ld = load.load(std::memory_order_relaxed);
    for (; r < w; ++r)
    {
        const Meter& rec = ring[r & (RING_LEN - 1)];
        auto* o = new juce::DynamicObject();
        o->setProperty("type", "meter");
        o->setProperty("inPk", static_cast<double>(rec.inPk));
        o->setProperty("outPk", static_cast<double>(rec.outPk));
        o->setProperty("gr", static_cast<double>(rec.gr));
        o->setProperty("span", static_cast<int>(rec.span));
        o->setProperty("latency", lat);
        o->setProperty("load", ld);
        o->setProperty("overruns", 0);
        list.add(juce::var(o));
        ringRead = r + 1;
    }
    if (!list.isEmpty()) out.setProperty("post", juce::var(list));
}

void Engine::message(const juce::var& msg)
{
    if (msg["type"].toString() != "set") return;
    if (msg["k"].toString() != "listen") return;
    listen.store(static_cast<bool>(msg.getProperty("v", false)));
}

Engine::Ctl Engine::slide(Path& path, const float* values, double ratio) const noexcept
{
    Ctl k;
    k.m = &MODELS[path.id];
    k.id = path.id;
    const float att = values[iAtt], rel = values[iRel], autoRel = values[iAutoRel];
    const Targets tg = targets(*k.m, att, rel, on(autoRel), mem, fs, ratio);
    const double target[3] = {tg.aA, tg.aR, tg.aRslow};
    k.rt = tg.rt;
    k.amount = tg.amount;

    // Detector values below `quiet` give a level at least 0.01 dB under the knee, where the gain computer returns the
    // same value whatever the level: skip the logarithm for them. Off for unusable settings.
    const double thr = values[iThr], knee = values[iKnee], range = values[iRange];
    k.curve = GainCurve(*k.m, thr, ratio, knee, range);
    const double kn = k.curve.kn;
    if (std::abs(thr) < 1e6 && std::abs(kn) < 1e6)
    {
        const double floorDb = thr - std::max(kn, 0.0) / 2.0 - 0.01;
        k.quiet = k.m->rms ? std::exp(floorDb / DB_PER_NEPER_POWER) - 1e-12 : std::exp(floorDb / DB_PER_NEPER) - 1e-6;
        k.gQuiet = k.curve.gain(thr - 1e6);
    }

    // Compared as floats; a not-a-number never compares equal and counts as a move.
    const bool moved =
        path.keyId != path.id || !(att == path.key[0]) || !(rel == path.key[1]) || !(autoRel == path.key[2]);
    for (int j = 0; j < 3; ++j)
    {
        if (moved && path.was[j] >= 0.0)
        {
            k.a[j] = path.was[j];
            k.d[j] = target[j] - path.was[j];
        }
        else
        {
            k.a[j] = target[j];
            k.d[j] = 0.0;
        }
        path.was[j] = target[j];
    }
    path.keyId = path.id;
    path.key[0] = att;
    path.key[1] = rel;
    path.key[2] = autoRel;
    return k;
}

void Engine::colour(Path& path, const Ctl& k, double& yl, double& yr, double both) noexcept
{
    const int q = (path.cp - COLOUR_LATENCY) & (CY_LEN - 1);
    Chan& L = path.ch[0];
    Chan& R = path.ch[1];
    const double wl = L.cy[q], wr = R.cy[q];
    L.cy[path.cp] = yl;
    R.cy[path.cp] = yr;
    path.cp = (path.cp + 1) & (CY_LEN - 1);

    if (k.m->colour == colourOdd)
    {
        const double rt = k.rt;
        const qb::fx::Pair added =
            path.os.step(qb::fx::Pair::of({yl, yr}), [&path, rt](qb::fx::Pair u) { return path.odd.flat(rt * u); });
        const qb::fx::Stereo y = (qb::fx::Pair::of({wl, wr}) + added / rt).stereo();
        yl = y.l;
        yr = y.r;
    }
    else if (k.m->colour == colourEven)
    {
        // A little second harmonic that grows as the reduction deepens to 10 dB.
        const double a = k.amount * (0.4 + 0.6 * std::min(1.0, -both / 10.0));
        const qb::fx::Stereo e =
            path.os.step(qb::fx::Pair::of({yl, yr}), [&path](qb::fx::Pair u) { return path.even.flat(u); }).stereo();
        const double el = a * e.l;
        const double er = a * e.r;
        L.dc = dcR * (L.dc + el - L.dcx);
        L.dcx = el;
        R.dc = dcR * (R.dc + er - R.dcx);
        R.dcx = er;
        yl = wl + L.dc;
        yr = wr + R.dc;
    }
}

void Engine::prime(Path& path, const Ctl& k, double link) noexcept
{
    const Model& m = *k.m;
    const Chan& L = path.ch[0];
    const Chan& R = path.ch[1];
    double ga = m.twoStage ? 0.55 * L.g + 0.45 * L.gSlow : L.g;
    double gb = m.twoStage ? 0.55 * R.g + 0.45 * R.gSlow : R.g;
    const double both = std::min(ga, gb);
    ga += link * (both - ga);
    gb += link * (both - gb);
    const double ea = dbToGain(ga), eb = dbToGain(gb);
    const float* dL = delay[0].get();
    const float* dR = delay[1].get();
    for (int j = 0; j < PRIME_LEN; ++j)
    {
        const int idx = (dpos - path.look - PRIME_LEN + j) & DMASK;
        double yl = dL[idx] * ea;
        double yr = dR[idx] * eb;
        colour(path, k, yl, yr, both);
    }
}

void Engine::copyPath(Path& to, const Path& from) noexcept
{
    to.id = from.id;
    to.look = from.look;
    to.cp = from.cp;
    to.keyId = from.keyId;
    to.col = from.col;
    std::copy(std::begin(from.was), std::end(from.was), std::begin(to.was));
    std::copy(std::begin(from.key), std::end(from.key), std::begin(to.key));
    to.os = from.os;
    to.odd = from.odd;
    to.even = from.even;
    for (int c = 0; c < 2; ++c)
    {
        const Chan& a = from.ch[c];
        Chan& b = to.ch[c];
        b.g = a.g;
        b.gSlow = a.gSlow;
        b.ms = a.ms;
        b.z1 = a.z1;
        b.z2 = a.z2;
        b.prevOut = a.prevOut;
        b.dc = a.dc;
        b.dcx = a.dcx;
        // Only the queue's live entries are ever read; copy those into the rings the path already has.
        b.qh = a.qh;
        b.qt = a.qt;
        const std::int64_t live = std::min<std::int64_t>(a.qt - a.qh, DLEN);
        for (std::int64_t q = a.qt - live; q < a.qt; ++q)
        {
            b.qv[q & DMASK] = a.qv[q & DMASK];
            b.qi[q & DMASK] = a.qi[q & DMASK];
        }
        std::copy(std::begin(a.cy), std::end(a.cy), std::begin(b.cy));
    }
}

void Engine::startPath(int model, int look, bool col, const float* values) noexcept
{
    const int nxt = cur ^ 1;
    Path& p = paths[nxt];
    copyPath(p, paths[cur]);
    p.id = model;
    p.look = look;
    p.col = col;
    clearColour(p);
    if (col)
    {
        Ctl k;
        k.m = &MODELS[model];
        k.id = model;
        k.amount = k.m->amount;
        k.rt = k.amount > 0.0 ? std::sqrt(k.amount) : 1.0;
        prime(p, k, static_cast<double>(values[iLink]) / 100.0);
    }
    cur = nxt;
    xf = 0.0;
    latency.store(look + (col ? COLOUR_LATENCY : 0), std::memory_order_relaxed);
}

forcedinline void Engine::voice(Path& path, const Ctl& k, double xl, double xr, double link, bool scOn, double aRms,
                                double tt, double& yl, double& yr, double& ml, double& mr, double* s,
                                double& both) noexcept
{
    const Model& m = *k.m;
    const float* dL = delay[0].get();
    const float* dR = delay[1].get();
    const int rp = (dpos - path.look) & DMASK;
    const double dl = dL[rp], dr = dR[rp];
    const int lat = path.look + (path.col ? COLOUR_LATENCY : 0);
    const int mp = (dpos - lat) & DMASK;
    ml = dL[mp];
    mr = dR[mp];

    double gT[2];
    double det[2]; // what the level is a function of: |d| (peak) or ms (rms)
    const double x[2] = {xl, xr};
    for (int c = 0; c < 2; ++c)
    {
        Chan& ch = path.ch[c];
        double d = m.feedback ? ch.prevOut : x[c];
        if (scOn)
        {
            // Transposed direct form II.
            const double y = sc[0] * d + ch.z1;
            ch.z1 = sc[1] * d - sc[3] * y + ch.z2;
            ch.z2 = sc[2] * d - sc[4] * y;
            d = y;
        }
        s[c] = d;
        ch.ms += aRms * (d * d - ch.ms);
        det[c] = m.rms ? ch.ms : std::abs(d);
        if (c == 1 && det[1] == det[0])
            gT[1] = gT[0]; // the same level: the same target
        else if (det[c] < k.quiet)
            gT[c] = k.gQuiet; // surely below the knee
        else
        {
            const double level = m.rms ? rmsLevel(ch.ms) : peakLevel(d);
            gT[c] = k.curve.gain(level);
        }
    }

    if (path.look > 0)
    {
        // Sliding minimum over the last look + 1 targets: a peak's reduction is held until the delayed peak is out.
        const std::int64_t oldest = t - path.look;
        for (int c = 0; c < 2; ++c)
        {
            Chan& ch = path.ch[c];
            double* qv = ch.qv.get();
            std::int64_t* qi = ch.qi.get();
            while (ch.qt > ch.qh && qv[(ch.qt - 1) & DMASK] >= gT[c]) --ch.qt;
            qv[ch.qt & DMASK] = gT[c];
            qi[ch.qt & DMASK] = t;
            ++ch.qt;
            while (qi[ch.qh & DMASK] < oldest) ++ch.qh;
            gT[c] = qv[ch.qh & DMASK];
        }
    }

    const double aA = k.a[0] + k.d[0] * tt;
    const double aR = k.a[1] + k.d[1] * tt;
    const double aRslow = k.a[2] + k.d[2] * tt;
    Chan& L = path.ch[0];
    Chan& R = path.ch[1];
    L.g += (gT[0] < L.g ? aA : aR) * (gT[0] - L.g);
    L.gSlow += (gT[0] < L.gSlow ? aA : aRslow) * (gT[0] - L.gSlow);
    R.g += (gT[1] < R.g ? aA : aR) * (gT[1] - R.g);
    R.gSlow += (gT[1] < R.gSlow ? aA : aRslow) * (gT[1] - R.gSlow);

    double ga = m.twoStage ? 0.55 * L.g + 0.45 * L.gSlow : L.g;
    double gb = m.twoStage ? 0.55 * R.g + 0.45 * R.gSlow : R.g;
    both = std::min(ga, gb);
    ga += link * (both - ga);
    gb += link * (both - gb);
    const double ea = gainOf(ga);
    const double eb = gb == ga ? ea : gainOf(gb);
    yl = dl * ea;
    yr = dr * eb;

    // The fed-back level: the undelayed input at the channel's own fast gain. Only a feedback model reads it during
    // the piece; every model leaves it right at the piece's end, so a path faded to another model starts from it.
    if (m.feedback || tt >= 1.0)
    {
        const double el = L.g == ga ? ea : gainOf(L.g);
        L.prevOut = xl * el;
        R.prevOut = xr * (R.g == L.g ? el : (R.g == gb ? eb : gainOf(R.g)));
    }

    if (path.col) colour(path, k, yl, yr, both);
}

void Engine::guard() noexcept
{
    for (auto& p : paths)
        for (auto& ch : p.ch)
        {
            ch.g = tidy(ch.g);
            ch.gSlow = tidy(ch.gSlow);
            ch.ms = tidy(ch.ms);
            ch.z1 = tidy(ch.z1);
            ch.z2 = tidy(ch.z2);
            ch.prevOut = tidy(ch.prevOut);
            ch.dc = tidy(ch.dc);
            ch.dcx = tidy(ch.dcx);
        }
    mem = tidy(mem);
}

void Engine::resetBroken() noexcept
{
    for (auto& p : paths)
    {
        for (auto& ch : p.ch) clearChan(ch);
        clearColour(p);
    }
    mem = 0.0;
    xf = 1.0;
    for (auto& line : delay) std::fill(line.get(), line.get() + DLEN, 0.0f);
    if (!std::isfinite(mix)) mix = 1.0;
    if (!std::isfinite(gain)) gain = 1.0;
    if (!std::isfinite(byp)) byp = 0.0;
    if (!std::isfinite(lis)) lis = 0.0;
}

void Engine::render(float* left, float* right, int n, const float* values) noexcept
{
    // Settings of this piece.
    const double thr = values[iThr];
    const double ratio = values[iRatio];
    const double knee = values[iKnee];
    const double range = values[iRange];
    const int model = modelIndex(values[iModel]);
    const Model& m = MODELS[model];
    const double makeupTotal =
        static_cast<double>(values[iMakeup]) + (on(values[iAutoGain]) ? autoMakeup(m, thr, ratio, knee, range) : 0.0);
    const int lookWanted = lookSamples(m, values[iLook], fs);
    const bool col = m.colour != colourNone;
    const double mixTarget = static_cast<double>(values[iMix]) / 100.0;
    const double gainTarget = dbToGain(makeupTotal + static_cast<double>(values[iOut]));
    const double bypTarget = on(values[iBypass]) ? 1.0 : 0.0;

    if (!ready)
    {
        mix = mixTarget;
        gain = gainTarget;
        byp = bypTarget;
        Path& p = paths[cur];
        p.id = model;
        p.look = lookWanted;
        p.col = col;
        latency.store(lookWanted + (col ? COLOUR_LATENCY : 0), std::memory_order_relaxed);
        ready = true;
    }

    // One change of compressor at a time; a change during a fade is taken up after it.
    if (xf >= 1.0 && (model != paths[cur].id || lookWanted != paths[cur].look))
        startPath(model, lookWanted, col, values);

    const double scf = values[iScf];
    if (!(scf == scKey))
    {
        // High-pass of the audio EQ cookbook, Q = 1/sqrt(2).
        scKey = scf;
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
    const double aRms = coef(8.0, fs);

    const double kG = 1.0 - std::exp(-n / (0.02 * fs));
    const double mix0 = mix, byp0 = byp, gain0 = gain, lis0 = lis;
    mix = glide(mix, mixTarget, kG);
    byp = glide(byp, bypTarget, kG);
    gain = glide(gain, gainTarget, kG);
    lis = glide(lis, listen.load(std::memory_order_relaxed) ? 1.0 : 0.0, kG);

    const bool scOn = scf > 20.5;
    const double link = static_cast<double>(values[iLink]) / 100.0;
    const double fadeStep = 1.0 / (FADE_MS * 0.001 * fs);

    float* dL = delay[0].get();
    float* dR = delay[1].get();
    double deepest = 0.0;
    bool broken = false;
    double s[2];
    for (int i = 0; i < n; ++i)
    {
        const double xl = clean(left[i]);
        const double xr = right != nullptr ? clean(right[i]) : xl;
        dL[dpos] = static_cast<float>(xl);
        dR[dpos] = static_cast<float>(xr);

        const double tt = static_cast<double>(i + 1) / static_cast<double>(n);
        const double b = byp0 + (byp - byp0) * tt;
        const double wet = (mix0 + (mix - mix0) * tt) * (1.0 - b);
        const double h = gain0 + (gain - gain0) * tt;
        const double gEff = h + b * (1.0 - h);
        const double ls = lis0 + (lis - lis0) * tt;

        double yl, yr, ml, mr, both;
        voice(pa, kA, xl, xr, link, scOn, aRms, tt, yl, yr, ml, mr, s, both);
        double l = ml + wet * (yl * gEff - ml);
        double r = mr + wet * (yr * gEff - mr);
        if (ls > 0.0)
        {
            l += ls * (s[0] - l);
            r += ls * (s[1] - r);
        }

        if (fading && xf < 1.0)
        {
            // The old path runs until it is out; raised-cosine cross-fade.
            double ylb, yrb, mlb, mrb, bothB;
            double sb[2];
            voice(pb, kB, xl, xr, link, scOn, aRms, tt, ylb, yrb, mlb, mrb, sb, bothB);
            double lb = mlb + wet * (ylb * gEff - mlb);
            double rb = mrb + wet * (yrb * gEff - mrb);
            if (ls > 0.0)
            {
                lb += ls * (sb[0] - lb);
                rb += ls * (sb[1] - rb);
            }
            xf = std::min(1.0, xf + fadeStep);
            const double w = 0.5 - 0.5 * std::cos(PI * xf);
            l = lb + w * (l - lb);
            r = rb + w * (r - rb);
        }

        deepest = std::min(deepest, both);
        dpos = (dpos + 1) & DMASK;
        ++t;

        if (!(std::abs(l) < 1e9 && std::abs(r) < 1e9))
        {
            l = r = 0.0;
            broken = true;
        }
        left[i] = static_cast<float>(l);
        if (right != nullptr) right[i] = static_cast<float>(r);

        inPk = std::max(inPk, std::max(std::abs(xl), std::abs(xr)));
        outPk = std::max(outPk, std::max(std::abs(l), std::abs(r)));
    }

    // End of the piece.
    gr = std::min(gr, deepest);

    // Memory of compression: charges while gain comes off, drains slowly.
    const double depth = std::min(1.0, deepest / -12.0);
    const double tc = depth > mem ? 1.2 : 3.0;
    mem += (depth - mem) * (1.0 - std::exp(-n / (fs * tc)));

    guard();

    if (t > 4000000000000000LL)
    {
        t = 0;
        for (auto& p : paths)
            for (auto& ch : p.ch) ch.qh = ch.qt = 0;
    }

    if (broken) resetBroken();

    count += n;
    if (count >= METER_SPAN)
    {
        const std::int64_t w = ringWrite.load(std::memory_order_relaxed);
        Meter& rec = ring[w & (RING_LEN - 1)];
        rec.inPk = static_cast<float>(inPk);
        rec.outPk = static_cast<float>(outPk);
        rec.gr = static_cast<float>(gr);
        rec.span = static_cast<float>(count);
        ringWrite.store(w + 1, std::memory_order_release);
        inPk = outPk = gr = 0.0;
        count = 0;
    }
}
} // namespace comp
