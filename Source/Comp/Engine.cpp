/*
 * Runs the compressor engine: process cuts each host block into pieces of at most PIECE samples
 * and hands each to render, which reads the settings, glides the mix, bypass, gain and listen
 * shares, cleans the input into the delay lines, runs the current path (and, during a fade, the
 * old one) through voice and colour, mixes the result into the buffer and closes the piece in
 * endPiece. The two Path slots alternate through cur: a change of model or look-ahead copies the
 * running path into the other slot and cross-fades to it over FADE_MS. prepare must run before
 * process, because it sizes the delay lines and hold rings that render indexes with dmask and
 * hmask. report and message touch only atomics and the meter ring.
 */
#include "Comp/Engine.h"

#include "QbFx/ExactMath.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

namespace comp
{
namespace
{
constexpr double PI = 3.141592653589793;

// 0 when not finite or denormal-small.
inline double tidy(double v) noexcept
{
    // Keeps non-finite and denormal-range values out of the carried state: 3e-21 becomes 0, while
    // 1e-19 is kept.
    return (!std::isfinite(v) || std::abs(v) < 1e-20) ? 0.0 : v;
}

inline double glide(double cur, double target, double k) noexcept
{
    // One-pole step by the fraction k: cur 0, target 1, k 0.5 gives 0.5.
    const double r = cur + (target - cur) * k;
    // Snapping within 1e-5 makes a glide end on exactly the target, so later pieces find from ==
    // current and mixOutput can take its fast path.
    return std::abs(target - r) < 1e-5 ? target : r;
}

inline bool on(float v) noexcept
{
    // Switch parameters count as on above 0.5.
    return v > 0.5f;
}

// The smallest power of two not below n (n >= 1).
inline int powerOfTwoFrom(int n) noexcept
{
    // Doubles until it reaches n: n = 300 gives 512, and any n of 1 or less gives 1.
    int p = 1;
    while (p < n) p *= 2;
    return p;
}
} // namespace

bool Engine::cpuHasAvx2Fma() noexcept
{
#if QB_FX_AVX_DISPATCH
    // Probed once; the function-local static makes every later call a plain load.
    static const bool has = []
    {
        // Initialises the CPU model data so the supports queries give reliable answers even when
        // reached during static initialisation, as the avx member's initialiser does.
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    }();
    return has;
#else
    // Without dispatch support, only the baseline per-sample work exists.
    return false;
#endif
}

Engine::Engine() = default;
Engine::Engine(Reach r)
    : reach(r)
{
}
Engine::~Engine() = default;

int Engine::lookSamples(const Model& m, float lookMs, double fs) noexcept
{
    // Feedback models get no look-ahead.
    if (m.feedback) return 0;
    // Milliseconds to samples: 5 ms at 48000 Hz gives 240.
    const double v = static_cast<double>(lookMs) * 0.001 * fs;
    // Written as !(v > 0) so zero, negative and NaN all give 0.
    if (!(v > 0.0)) return 0;
    // Capped before rounding, so a huge setting cannot overflow the int conversion.
    if (v >= MAX_LOOK) return MAX_LOOK;
    return static_cast<int>(roundHalfEven(v));
}

int Engine::latencyFor(const float* values, double fs) noexcept
{
    const Model& m = MODELS[modelIndex(values[iModel])];
    // The latency a host sees is the look-ahead plus the colour stage's fixed delay when the model
    // has one.
    return lookSamples(m, values[iLook], fs) + (m.colour != colourNone ? COLOUR_LATENCY : 0);
}

void Engine::clearColour(Path& path) noexcept
{
    // os is null when colour was out of reach at prepare.
    if (path.os != nullptr) path.os->reset();
    // Clears only colour state (curves, oversampler, colour delay rings, DC blockers); detector
    // and gain state carry on.
    path.odd.reset();
    path.even.reset();
    for (auto& ch : path.ch)
    {
        std::fill(std::begin(ch.cy), std::end(ch.cy), 0.0);
        ch.dc = 0.0;
        ch.dcx = 0.0;
    }
}

void Engine::clearChan(Chan& ch) const noexcept
{
    ch.g = ch.gSlow = ch.ms = ch.z1 = ch.z2 = ch.prevOut = 0.0;
    // Requires qv and qi to hold holdLen entries, so clearChan is only valid after prepare has
    // allocated them.
    std::fill(ch.qv.get(), ch.qv.get() + holdLen, 0.0);
    std::fill(ch.qi.get(), ch.qi.get() + holdLen, std::int64_t{0});
    ch.qh = ch.qt = 0;
}

void Engine::prepare(double sampleRate, int maxBlockSize, int numChannels)
{
    // The block size is not needed because process cuts every block into PIECE pieces; only the
    // first two channels are read.
    juce::ignoreUnused(maxBlockSize, numChannels);
    fs = sampleRate;
    mix = gain = 1.0;
    byp = lis = mem = 0.0;
    // With ready false the first render snaps the shares to the settings instead of gliding from
    // these values.
    ready = false;
    xf = 1.0;
    // Makes the first designSideChain call compute coefficients for any cut-off other than -1.
    scKey = -1.0;
    dpos = 0;
    t = 0;
    cur = 0;
    // At 48000 Hz this is exp(-1/1440), about 0.99931.
    dcR = std::exp(-1.0 / (0.03 * fs));
    rmsCoef = coef(8.0, fs);

    // The lines hold the look-ahead plus the priming window behind it (which covers the colour delay); the hold rings
    // the look + 2 targets a sliding minimum keeps at most.
    maxLook = lookSamples(Model{}, reach.lookMs, fs); // a model without feedback reads ahead
    // With a 10 ms reach at 48000 Hz, maxLook is 480 and 480 + 256 + 1 = 737 rounds up to 1024
    // samples.
    const int wantDelay = powerOfTwoFrom(maxLook + PRIME_LEN + 1);
    // The same reach gives 482, so each hold ring gets 512 entries.
    const int wantHold = powerOfTwoFrom(maxLook + 2);
    static_assert(PRIME_LEN >= COLOUR_LATENCY + 1 && PRIME_LEN >= PIECE, "priming covers the colour delay and a piece");
    for (auto& line : delay)
    {
        // Compared with delayLen before it is updated below, so the lines are reallocated only on
        // first use or when their length changes.
        if (line == nullptr || delayLen != wantDelay) line = std::make_unique<float[]>(static_cast<size_t>(wantDelay));
        std::fill(line.get(), line.get() + wantDelay, 0.0f);
    }
    // Taken before holdLen is overwritten, so channel rings are reallocated only when their size
    // changes.
    const bool newHold = holdLen != wantHold;
    delayLen = wantDelay;
    dmask = wantDelay - 1;
    holdLen = wantHold;
    hmask = wantHold - 1;
    for (auto& p : paths)
    {
        p.id = 0;
        p.look = 0;
        p.cp = 0;
        p.col = false;
        // The oversampler is kept once made; paths without one never colour, since settingsOf
        // turns col off when colour is out of reach.
        if (reach.colour && p.os == nullptr) p.os = std::make_unique<qb::fx::StereoOversampler>();
        for (auto& ch : p.ch)
        {
            if (ch.qv == nullptr || newHold) ch.qv = std::make_unique<double[]>(static_cast<size_t>(holdLen));
            if (ch.qi == nullptr || newHold) ch.qi = std::make_unique<std::int64_t[]>(static_cast<size_t>(holdLen));
            // Must follow the allocation because it fills holdLen entries.
            clearChan(ch);
        }
        clearColour(p);
    }
    count = 0;
    inPk = outPk = gr = 0.0;
    // Stays 0 until render's first piece or latencyHint stores the real value.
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
    // An empty buffer leaves the load figures and block count untouched.
    if (numChannels <= 0 || numSamples <= 0) return;

    const auto start = juce::Time::getHighResolutionTicks();
    float* left = buffer.getWritePointer(0);
    // A mono buffer passes a null right, so render reads left for both channels and writes only
    // left.
    float* right = numChannels >= 2 ? buffer.getWritePointer(1) : nullptr;
    // A 300-sample block runs as pieces of 128, 128 and 44.
    for (int offset = 0; offset < numSamples; offset += PIECE)
        render(left + offset, right != nullptr ? right + offset : nullptr, std::min(PIECE, numSamples - offset),
               values);
    const auto end = juce::Time::getHighResolutionTicks();
    if (overran(end - start, juce::Time::getHighResolutionTicksPerSecond(), numSamples, fs))
        overruns.fetch_add(1, std::memory_order_relaxed);

    // Busy time and audio time accumulate until at least one second of audio has passed; load is
    // then their ratio and both restart.
    busySeconds +=
        static_cast<double>(end - start) / static_cast<double>(juce::Time::getHighResolutionTicksPerSecond());
    spanSeconds += numSamples / fs;
    if (spanSeconds >= 1.0)
    {
        load.store(static_cast<float>(busySeconds / spanSeconds), std::memory_order_relaxed);
        busySeconds = spanSeconds = 0.0;
    }
    // report exchanges this with 0 to tell whether any block ran since its last call.
    blocks.fetch_add(1, std::memory_order_relaxed);
}

bool Engine::levelsSince(std::int64_t& cursor, Levels& out) const noexcept
{
    Levels folded;
    // foldSince returns how many records it folded; 0 leaves out untouched and returns false.
    if (meters.foldSince(cursor,
                         [&](const Meter& m)
                         {
                             folded.inPeak = std::max(folded.inPeak, m.inPk);
                             folded.outPeak = std::max(folded.outPeak, m.outPk);
                             // Gain reduction is in dB at or below 0, so the deepest is the
                             // minimum.
                             folded.gainReduction = std::min(folded.gainReduction, m.gr);
                         }) == 0)
        return false;
    out = folded;
    return true;
}

bool Engine::overran(std::int64_t ticks, std::int64_t ticksPerSecond, int samples, double fs) noexcept
{
    // Cross-multiplied form of ticks / ticksPerSecond > samples / fs, with no division: 512
    // samples at 48000 Hz last about 10.67 ms, so 11000 ticks at 1000000 per second overran
    // (5.28e8 > 5.12e8).
    return static_cast<double>(ticks) * fs > static_cast<double>(samples) * static_cast<double>(ticksPerSecond);
}

void Engine::report(juce::DynamicObject& out)
{
    // exchange zeroes the count, so "live" is true only if a block ran since the previous report.
    out.setProperty("live", blocks.exchange(0, std::memory_order_relaxed) > 0);
    out.setProperty("sr", fs);

    juce::Array<juce::var> list;
    // Latency, load and overruns are read once and attached to every record of this report.
    const int lat = latency.load(std::memory_order_relaxed);
    const double ld = load.load(std::memory_order_relaxed);
    const int late = overruns.load(std::memory_order_relaxed);
    // At most REPORT_MAX records leave per report; the rest wait for the next call.
    meters.drain(REPORT_MAX,
                 [&](const Meter& rec)
                 {
                     auto* o = new juce::DynamicObject();
                     o->setProperty("type", "meter");
                     o->setProperty("inPk", static_cast<double>(rec.inPk));
                     o->setProperty("outPk", static_cast<double>(rec.outPk));
                     o->setProperty("gr", static_cast<double>(rec.gr));
                     o->setProperty("span", static_cast<int>(rec.span));
                     o->setProperty("latency", lat);
                     o->setProperty("load", ld);
                     o->setProperty("overruns", late);
                     list.add(juce::var(o));
                 });
    // "post" is omitted when no record was drained.
    if (!list.isEmpty()) out.setProperty("post", juce::var(list));
}

void Engine::message(const juce::var& msg)
{
    if (msg["type"].toString() != "set") return;
    if (msg["k"].toString() != "listen") return;
    // A missing "v" counts as false.
    listen.store(static_cast<bool>(msg.getProperty("v", false)));
}

Engine::Ctl Engine::slide(Path& path, const float* values, double ratio) const noexcept
{
    Ctl k;
    k.m = &MODELS[path.id];
    k.id = path.id;
    const float att = values[iAtt], rel = values[iRel], autoRel = values[iAutoRel];
    // The attack, release and slow-release coefficients for this piece, taken with the memory of
    // compression, the rate and the ratio.
    const Targets tg = targets(*k.m, att, rel, on(autoRel), mem, fs, ratio);
    const double target[3] = {tg.aA, tg.aR, tg.aRslow};
    k.rt = tg.rt;
    k.amount = tg.amount;

    // Detector values below `quiet` give a level at least 0.01 dB under the knee, where the gain computer returns the
    // same value whatever the level: skip the logarithm for them. Off for unusable settings.
    const double thr = values[iThr], knee = values[iKnee], range = values[iRange];
    k.curve = GainCurve(*k.m, thr, ratio, knee, range);
    const double kn = k.curve.kn;
    // For huge threshold or knee values quiet stays 0, so no detector value (|d| or ms, never
    // negative) falls below it.
    if (std::abs(thr) < 1e6 && std::abs(kn) < 1e6)
    {
        // thr -20 dB with knee 6 gives -20 - 3 - 0.01 = -23.01 dB; a negative knee counts as 0.
        const double floorDb = thr - std::max(kn, 0.0) / 2.0 - 0.01;
        // The rms detector works in mean square, so its floor uses the power scale; the small
        // margins keep values right at the floor on the full path.
        k.quiet = k.m->rms ? path.quietExp(floorDb / DB_PER_NEPER_POWER) - 1e-12
                           : path.quietExp(floorDb / DB_PER_NEPER) - 1e-6;
        // A level far under the threshold yields the constant gain the curve gives below the knee.
        k.gQuiet = k.curve.gain(thr - 1e6);
    }

    // Compared as floats; a not-a-number never compares equal and counts as a move.
    const bool moved =
        path.keyId != path.id || !(att == path.key[0]) || !(rel == path.key[1]) || !(autoRel == path.key[2]);
    for (int j = 0; j < 3; ++j)
    {
        // When settings moved since the last piece, each coefficient starts where the last piece
        // ended and moves by d across this piece, so a change of time constant does not step;
        // was[j] below 0 means there is no earlier piece.
        if (moved && path.was[j] >= 0.0)
        {
            k.a[j] = path.was[j];
            // was 0.90 with target 0.95 gives a = 0.90 and d = 0.05.
            k.d[j] = target[j] - path.was[j];
        }
        else
        {
            k.a[j] = target[j];
            k.d[j] = 0.0;
        }
        // Stored even when unchanged, so the next move starts from this piece's target.
        path.was[j] = target[j];
    }
    path.keyId = path.id;
    path.key[0] = att;
    path.key[1] = rel;
    path.key[2] = autoRel;
    return k;
}

void Engine::colour(Path& path, const Ctl& k, double* yl, double* yr, const double* both, int n) noexcept
{
    // The compressed pair waits COLOUR_LATENCY samples in the delay ring while the added part is made.
    Chan& L = path.ch[0];
    Chan& R = path.ch[1];
    double* io = colourWork.io;
    double* wl = colourWork.wl;
    double* wr = colourWork.wr;
    int cp = path.cp;
    for (int i = 0; i < n; ++i)
    {
        // Reads the sample written COLOUR_LATENCY pieces-of-sample earlier: cp 10 reads slot (10 -
        // 81) & 127 = 57; since 81 < CY_LEN the read never hits the slot being written.
        const int q = (cp - COLOUR_LATENCY) & (CY_LEN - 1);
        wl[i] = L.cy[q];
        wr[i] = R.cy[q];
        L.cy[cp] = yl[i];
        R.cy[cp] = yr[i];
        cp = (cp + 1) & (CY_LEN - 1);
        // The oversampler takes the pair interleaved, left then right.
        io[2 * i] = yl[i];
        io[2 * i + 1] = yr[i];
    }
    path.cp = cp;

    if (k.m->colour == colourOdd)
    {
        const double rt = k.rt;
        path.os->run(path.odd, rt, io, n);
        for (int i = 0; i < n; ++i)
        {
            // The added part is divided by rt and joined to the compressed pair delayed by the
            // same latency.
            yl[i] = wl[i] + io[2 * i] / rt;
            yr[i] = wr[i] + io[2 * i + 1] / rt;
        }
    }
    else if (k.m->colour == colourEven)
    {
        path.os->run(path.even, 1.0, io, n);
        double dcl = L.dc, dcxl = L.dcx, dcr = R.dc, dcxr = R.dcx;
        for (int i = 0; i < n; ++i)
        {
            // A little second harmonic that grows as the reduction deepens to 10 dB.
            const double a = k.amount * (0.4 + 0.6 * std::min(1.0, -both[i] / 10.0));
            const double el = a * io[2 * i];
            const double er = a * io[2 * i + 1];
            // One-pole high-pass y = R (y + x - xprev), removing the offset a second harmonic
            // carries.
            dcl = dcR * (dcl + el - dcxl);
            dcxl = el;
            dcr = dcR * (dcr + er - dcxr);
            dcxr = er;
            yl[i] = wl[i] + dcl;
            yr[i] = wr[i] + dcr;
        }
        L.dc = dcl;
        L.dcx = dcxl;
        R.dc = dcr;
        R.dcx = dcxr;
    }
}

// Warms a new path's colour stage: runs the PRIME_LEN samples just behind its look position
// through colour at the path's current gains, frozen, so oversampler, curves and colour delay hold
// real signal when the fade begins.
void Engine::prime(Path& path, const Ctl& k, double link) noexcept
{
    const Model& m = *k.m;
    const Chan& L = path.ch[0];
    const Chan& R = path.ch[1];
    // Two-stage models apply 55 % fast and 45 % slow gain.
    double ga = m.twoStage ? 0.55 * L.g + 0.45 * L.gSlow : L.g;
    double gb = m.twoStage ? 0.55 * R.g + 0.45 * R.gSlow : R.g;
    const double both = std::min(ga, gb);
    // link 0 keeps each channel's gain; link 1 gives both the deeper one.
    ga += link * (both - ga);
    gb += link * (both - gb);
    const double ea = dbToGain(ga), eb = dbToGain(gb);
    const float* dL = delay[0].get();
    const float* dR = delay[1].get();
    // work[0] serves as scratch; render fills it afresh after startPath returns.
    Voice& v = work[0];
    for (int from = 0; from < PRIME_LEN; from += PIECE)
    {
        for (int j = 0; j < PIECE; ++j)
        {
            // Covers, piece by piece, the PRIME_LEN samples ending just before dpos - look;
            // PRIME_LEN is at least COLOUR_LATENCY + 1, so the colour delay ring is filled from
            // real input.
            const int idx = (dpos - path.look - PRIME_LEN + from + j) & dmask;
            v.yl[j] = dL[idx] * ea;
            v.yr[j] = dR[idx] * eb;
            v.both[j] = both;
        }
        colour(path, k, v.yl, v.yr, v.both, PIECE);
    }
}

// Copies state field by field into the destination's existing buffers, so switching paths never
// allocates on the audio thread.
void Engine::copyPath(Path& to, const Path& from) const noexcept
{
    to.id = from.id;
    to.look = from.look;
    to.cp = from.cp;
    to.keyId = from.keyId;
    to.col = from.col;
    std::copy(std::begin(from.was), std::end(from.was), std::begin(to.was));
    std::copy(std::begin(from.key), std::end(from.key), std::begin(to.key));
    if (to.os != nullptr && from.os != nullptr) *to.os = *from.os;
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
        // Live entries run from qh to qt, at most holdLen; each lands at the same masked position
        // it has in the source.
        const std::int64_t live = std::min<std::int64_t>(a.qt - a.qh, holdLen);
        double* bv = b.qv.get();
        std::int64_t* bi = b.qi.get();
        for (std::int64_t q = a.qt - live; q < a.qt; ++q)
        {
            bv[q & hmask] = a.qv.get()[q & hmask];
            bi[q & hmask] = a.qi.get()[q & hmask];
        }
        std::copy(std::begin(a.cy), std::end(a.cy), std::begin(b.cy));
    }
}

// The new path starts from the current path's detector and gain state, so compression carries on;
// only its colour stage is cleared and primed afresh.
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
        // amount 0.25 gives rt 0.5; an amount of 0 uses 1.
        k.rt = k.amount > 0.0 ? std::sqrt(k.amount) : 1.0;
        prime(p, k, static_cast<double>(values[iLink]) / 100.0);
    }
    cur = nxt;
    // xf 0 starts the fade; render starts no other path until xf reaches 1.
    xf = 0.0;
    // The new latency is stored at once, before the fade completes.
    latency.store(look + (col ? COLOUR_LATENCY : 0), std::memory_order_relaxed);
}

using qb::fx::Pair;
using qb::fx::Stereo;

namespace
{
// The gain computer of a model known at compile time: bit for bit GainCurve::gain.
template <bool PROGRESSIVE>
inline double gainAt(const GainCurve& c, double level) noexcept
{
    // Progressive: the ratio grows with the amount over. At 10 dB over, e = exp(-1) = 0.368 and
    // ratio 4 gives r = 2.896, so the gain is -10 (1 - 1/2.896) = -6.55 dB; either way the gain
    // never goes below -range.
    const double ov = over(level - c.thr, c.kn);
    if constexpr (PROGRESSIVE)
    {
        // exp(-0) is exactly 1: at and below the knee's foot the call is skipped.
        const double e = ov == 0.0 ? 1.0 : std::exp(ov / -10.0);
        const double r = 1.0 + (c.ratio - 1.0) * (1.0 - e);
        return std::max(-ov * (1.0 - 1.0 / r), -c.range);
    }
    else
        return std::max(-ov * c.slope, -c.range);
}
} // namespace

// A path's output pair at sample i: the untouched pair, the compressed one at the wet share and gain, and the
// side-chain at the listen share.
qb::fx::Pair Engine::mixed(const Voice& v, int i, double wet, double gEff, double ls) noexcept
{
    // wet 0.5 with gEff 1 gives halfway between the untouched and compressed pairs.
    const Pair m = Pair::of({v.ml[i], v.mr[i]});
    Pair y = m + wet * (Pair::of({v.yl[i], v.yr[i]}) * gEff - m);
    // At ls 1 the output is the side-chain pair alone.
    if (ls > 0.0) y = y + ls * (Pair::of({v.sl[i], v.sr[i]}) - y);
    return y;
}

// The per-sample work of a path, for the baseline instruction set and for AVX2 with FMA (three-operand instructions,
// fewer copies between registers, exp and log without calls). This file is compiled without contraction of multiplies
// and adds, so the region's FMA instructions are only those the exact library copy writes out.
#define QB_ENGINE_VOICE voicePlain
#define QB_ENGINE_EXACT_ONE 0
#include "Comp/EngineVoice.inl"
#undef QB_ENGINE_EXACT_ONE
#undef QB_ENGINE_VOICE
#if QB_FX_AVX_DISPATCH
// clang ignores GCC's target pragma; its own attribute pragma gives the same functions the same target.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,fma"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,fma")
#endif
#define QB_ENGINE_VOICE voiceAvx
#define QB_ENGINE_EXACT_ONE 1
#include "Comp/EngineVoice.inl"
#undef QB_ENGINE_EXACT_ONE
#undef QB_ENGINE_VOICE
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
#endif

void Engine::voice(Path& path, const Ctl& k, const double* xl, const double* xr, const double* tt, int n, double link,
                   bool scOn, double aRms, Voice& v) noexcept
{
    using Work = void (Engine::*)(Path&, const Ctl&, const double*, const double*, const double*, int, double, bool,
                                  double, Voice&) noexcept;
    // One instantiation per model, so each model's per-sample work is compiled for its model
    // number.
    static constexpr Work PLAIN[NUM_MODELS] = {&Engine::voicePlain<0>, &Engine::voicePlain<1>, &Engine::voicePlain<2>,
                                               &Engine::voicePlain<3>, &Engine::voicePlain<4>};
#if QB_FX_AVX_DISPATCH
    static constexpr Work AVX[NUM_MODELS] = {&Engine::voiceAvx<0>, &Engine::voiceAvx<1>, &Engine::voiceAvx<2>,
                                             &Engine::voiceAvx<3>, &Engine::voiceAvx<4>};
    // avx is set at construction from cpuHasAvx2Fma and can be cleared by useBaselineInstructions.
    const Work* const table = avx ? AVX : PLAIN;
#else
    const Work* const table = PLAIN;
#endif
    (this->*table[std::clamp(path.id, 0, NUM_MODELS - 1)])(path, k, xl, xr, tt, n, link, scOn, aRms, v);
}

// Runs each piece over both paths, the idle one included.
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

// Called after an output sample was out of bounds: silences every path's state and the delay lines
// and ends any fade, keeping the shares unless they are not finite.
void Engine::resetBroken() noexcept
{
    for (auto& p : paths)
    {
        for (auto& ch : p.ch) clearChan(ch);
        clearColour(p);
    }
    mem = 0.0;
    xf = 1.0;
    for (auto& line : delay) std::fill(line.get(), line.get() + delayLen, 0.0f);
    if (!std::isfinite(mix)) mix = 1.0;
    if (!std::isfinite(gain)) gain = 1.0;
    if (!std::isfinite(byp)) byp = 0.0;
    if (!std::isfinite(lis)) lis = 0.0;
}

Engine::Settings Engine::settingsOf(const float* values) const noexcept
{
    Settings st;
    const double thr = values[iThr];
    const double ratio = values[iRatio];
    const double knee = values[iKnee];
    const double range = values[iRange];
    st.model = modelIndex(values[iModel]);
    const Model& m = MODELS[st.model];
    const double makeupTotal =
        static_cast<double>(values[iMakeup]) + (on(values[iAutoGain]) ? autoMakeup(m, thr, ratio, knee, range) : 0.0);
    st.look = std::min(lookSamples(m, values[iLook], fs), maxLook); // what the rings hold
    st.col = m.colour != colourNone && reach.colour;                // (out of reach: not prepared for)
    // Percent to fraction: 50 gives 0.5.
    st.mix = static_cast<double>(values[iMix]) / 100.0;
    st.gainDb = makeupTotal + static_cast<double>(values[iOut]);
    st.byp = on(values[iBypass]) ? 1.0 : 0.0;
    return st;
}

void Engine::designSideChain(double scf) noexcept
{
    if (scf == scKey) return;
    // High-pass of the audio EQ cookbook, Q = 1/sqrt(2).
    scKey = scf;
    // The cut-off is capped at 0.45 fs (21600 Hz at 48000 Hz), keeping w below pi.
    const double f = std::min(scf, 0.45 * fs);
    const double w = 2.0 * PI * f / fs;
    const double c = std::cos(w);
    const double alpha = std::sin(w) / std::sqrt(2.0);
    const double a0 = 1.0 + alpha;
    // sc holds b0, b1, b2, a1, a2, each divided by a0.
    sc[0] = (1.0 + c) / 2.0 / a0;
    sc[1] = -(1.0 + c) / a0;
    sc[2] = sc[0];
    sc[3] = -2.0 * c / a0;
    sc[4] = (1.0 - alpha) / a0;
}

void Engine::cleanInput(const float* left, const float* right, int n) noexcept
{
    float* dL = delay[0].get();
    float* dR = delay[1].get();
    double* xl = inputs.l;
    double* xr = inputs.r;
    // The input as the state may take it, both channels at once: not-a-number and denormal-small values become 0, the
    // rest is limited to +-64. The delay lines take the cleaned values (floats exactly).
    const Pair tiny = Pair::both(1e-20), low = Pair::both(-64.0), high = Pair::both(64.0), zero = Pair::both(0.0);
    Pair inPeak = Pair::both(inPk);
    for (int i = 0; i < n; ++i)
    {
        // Mono input feeds the left samples to both channels.
        const float r = right != nullptr ? right[i] : left[i];
        const Pair x = Pair::of({static_cast<double>(left[i]), static_cast<double>(r)});
        // NaN fails the comparison too and becomes 0, as does 1e-25; a clamped 100 becomes 64.
        const Pair kept = Pair::whereNotLess(abs(x), tiny, x, zero);
        const Stereo c = smaller(larger(kept, low), high).stereo();
        xl[i] = c.l;
        xr[i] = c.r;
        // Written at dpos + i; dpos itself moves on only in endPiece.
        const int at = (dpos + i) & dmask;
        dL[at] = static_cast<float>(c.l);
        dR[at] = static_cast<float>(c.r);
        inPeak = larger(inPeak, abs(Pair::of(c)));
    }
    const Stereo inPeaks = inPeak.stereo();
    // A running peak across pieces until endPiece emits a meter record and resets it.
    inPk = std::max(inPeaks.l, inPeaks.r);

    // Where each sample lies in the piece, (i + 1) / n (a power-of-two n divides exactly by multiplying).
    double* tt = inputs.tt;
    if ((n & (n - 1)) == 0)
    {
        // 1/n is exact for a power of two, so the product matches the quotient bit for bit: n =
        // 128 uses the product, n = 44 divides.
        const double inv = 1.0 / static_cast<double>(n);
        for (int i = 0; i < n; ++i) tt[i] = static_cast<double>(i + 1) * inv;
    }
    else
        for (int i = 0; i < n; ++i) tt[i] = static_cast<double>(i + 1) / static_cast<double>(n);
}

Engine::Mixed Engine::mixOutput(float* left, float* right, int n, int nb, const Shares& from) noexcept
{
    const Voice& va = work[0];
    const Voice& vb = work[1];
    const double* tt = inputs.tt;
    Mixed res;
    if (nb == 0 && right != nullptr && from.mix == mix && from.byp == byp && from.gain == gain && from.lis == 0.0 &&
        lis == 0.0)
    {
        // The common piece: no cross-fade, nothing gliding, no listen. Every sample has the same shares (the glides'
        // moves are 0), worked out once as below, and the pair goes through the same operations as in mixed().
        const double b = from.byp + (byp - from.byp) * tt[0];
        const double wet0 = (from.mix + (mix - from.mix) * tt[0]) * (1.0 - b);
        const double h = from.gain + (gain - from.gain) * tt[0];
        const double gEff0 = h + b * (1.0 - h);
        const Pair wet = Pair::both(wet0), gEff = Pair::both(gEff0), limit = Pair::both(1e9);
        Pair outPeak = Pair::both(outPk);
        for (int i = 0; i < n; ++i)
        {
            const Pair dry = Pair::of({va.ml[i], va.mr[i]});
            Pair out = dry + wet * (Pair::of({va.yl[i], va.yr[i]}) * gEff - dry);
            // Both channels are silenced unless both magnitudes are under 1e9; NaN fails as well.
            if (!Pair::greaterInBoth(limit, abs(out)))
            {
                out = Pair::both(0.0);
                res.broken = true;
            }
            const Stereo y = out.stereo();
            left[i] = static_cast<float>(y.l);
            right[i] = static_cast<float>(y.r);
            outPeak = larger(outPeak, abs(out));
        }
        for (int i = 0; i < n; ++i) res.deepest = std::min(res.deepest, va.both[i]);
        const Stereo peaks = outPeak.stereo();
        outPk = std::max(outPk, std::max(peaks.l, peaks.r));
        return res;
    }

    // The glided mix, gain (with bypass) and listen shares of each sample.
    double* wetOf = inputs.wet;
    double* gEffOf = inputs.gEff;
    double* listenOf = inputs.ls;
    for (int i = 0; i < n; ++i)
    {
        const double b = from.byp + (byp - from.byp) * tt[i];
        // Bypass takes the wet share away: at b = 1 the wet share is 0 and gEff is 1, leaving the
        // untouched pair.
        wetOf[i] = (from.mix + (mix - from.mix) * tt[i]) * (1.0 - b);
        const double h = from.gain + (gain - from.gain) * tt[i];
        // b 0.5, mix 1 and gain 2 give wet 0.5 and gEff 1.5.
        gEffOf[i] = h + b * (1.0 - h);
        listenOf[i] = from.lis + (lis - from.lis) * tt[i];
    }

    const double* fade = inputs.fade;
    double outPeak = outPk;
    for (int i = 0; i < n; ++i)
    {
        const double wet = wetOf[i], gEff = gEffOf[i], ls = listenOf[i];
        Pair out = mixed(va, i, wet, gEff, ls);
        if (i < nb)
        {
            const Pair old = mixed(vb, i, wet, gEff, ls);
            // Over the first nb samples the output moves from the old path to the current one by
            // the fade weight.
            out = old + fade[i] * (out - old);
        }
        Stereo y = out.stereo();

        // Only the current path's reduction feeds the meters and the memory.
        res.deepest = std::min(res.deepest, va.both[i]);
        if (!(std::abs(y.l) < 1e9 && std::abs(y.r) < 1e9))
        {
            y.l = y.r = 0.0;
            res.broken = true;
        }
        left[i] = static_cast<float>(y.l);
        if (right != nullptr) right[i] = static_cast<float>(y.r);
        outPeak = std::max(outPeak, std::max(std::abs(y.l), std::abs(y.r)));
    }
    outPk = outPeak;
    return res;
}

void Engine::endPiece(int n, const Mixed& res) noexcept
{
    // The cleaned input of this piece was written from the old dpos, so the advance comes after
    // the piece.
    dpos = (dpos + n) & dmask;
    t += n;
    gr = std::min(gr, res.deepest);

    // Memory of compression: charges while gain comes off, drains slowly.
    const double depth = std::min(1.0, res.deepest / -12.0);
    const double tc = depth > mem ? 1.2 : 3.0;
    // Charges with a 1.2 s time constant and drains with 3 s; the bool picks one memo per
    // direction. 128 samples at 48000 Hz charge by 1 - exp(-128/57600), about 0.0022 of the gap.
    mem += (depth - mem) * (1.0 - memExp[depth > mem](-n / (fs * tc)));

    guard();

    // The sample counter restarts long before overflow, and the hold queues are emptied with it so
    // no stored counter predates the restart.
    if (t > 4000000000000000LL)
    {
        t = 0;
        for (auto& p : paths)
            for (auto& ch : p.ch) ch.qh = ch.qt = 0;
    }

    // After guard, so a reset starts from tidied shares.
    if (res.broken) resetBroken();

    count += n;
    // Records cover at least METER_SPAN samples: two 128-sample pieces give one record with span
    // 256.
    if (count >= METER_SPAN)
    {
        meters.push(Meter{static_cast<float>(inPk), static_cast<float>(outPk), static_cast<float>(gr),
                          static_cast<float>(count)});
        inPk = outPk = gr = 0.0;
        count = 0;
    }
}

void Engine::render(float* left, float* right, int n, const float* values) noexcept
{
    const Settings st = settingsOf(values);
    // dB to gain through exp(dB / DB_PER_NEPER), memoized because the gain setting seldom changes
    // between pieces.
    const double gainTarget = gainExp(st.gainDb / DB_PER_NEPER); // dbToGain
    // The first piece takes the settings as they stand, with no glide and no fade.
    if (!ready)
    {
        mix = st.mix;
        gain = gainTarget;
        byp = st.byp;
        Path& p = paths[cur];
        p.id = st.model;
        p.look = st.look;
        p.col = st.col;
        latency.store(st.look + (st.col ? COLOUR_LATENCY : 0), std::memory_order_relaxed);
        ready = true;
    }

    // One change of compressor at a time; a change during a fade is taken up after it.
    if (xf >= 1.0 && (st.model != paths[cur].id || st.look != paths[cur].look))
        startPath(st.model, st.look, st.col, values);

    const double scf = values[iScf];
    designSideChain(scf);

    Path& pa = paths[cur];
    Path& pb = paths[cur ^ 1];
    const bool fading = xf < 1.0;
    const double ratio = values[iRatio];
    const Ctl kA = slide(pa, values, ratio);
    // While no fade runs, kA is copied and the old path is not run.
    const Ctl kB = fading ? slide(pb, values, ratio) : kA;

    // The shares glide towards the settings over the piece.
    const double kG = 1.0 - glideExp(-n / (0.02 * fs));
    const Shares from{mix, byp, gain, lis};
    mix = glide(mix, st.mix, kG);
    byp = glide(byp, st.byp, kG);
    gain = glide(gain, gainTarget, kG);
    lis = glide(lis, listen.load(std::memory_order_relaxed) ? 1.0 : 0.0, kG);

    cleanInput(left, right, n);

    // The old path runs until the cross-fade is out, raised-cosine.
    int nb = 0;
    if (fading)
    {
        // 20 ms at 48000 Hz gives a step of 1/960, so a fade spans about 960 samples, seven to
        // eight pieces.
        const double fadeStep = 1.0 / (FADE_MS * 0.001 * fs);
        while (nb < n && xf < 1.0)
        {
            xf = std::min(1.0, xf + fadeStep);
            // Raised cosine: 0 at the start of the fade, 0.5 halfway, 1 at the end.
            inputs.fade[nb++] = 0.5 - 0.5 * std::cos(PI * xf);
        }
    }

    // Detection and gain, then colour, of each running path.
    const bool scOn = scf > 20.5;
    const double link = static_cast<double>(values[iLink]) / 100.0;
    voice(pa, kA, inputs.l, inputs.r, inputs.tt, n, link, scOn, rmsCoef, work[0]);
    if (pa.col) colour(pa, kA, work[0].yl, work[0].yr, work[0].both, n);
    if (nb > 0)
    {
        // The old path runs only the nb samples its fade still needs.
        voice(pb, kB, inputs.l, inputs.r, inputs.tt, nb, link, scOn, rmsCoef, work[1]);
        if (pb.col) colour(pb, kB, work[1].yl, work[1].yr, work[1].both, nb);
    }

    endPiece(n, mixOutput(left, right, n, nb, from));
}
} // namespace comp
