// The body of Engine::voicePlain and Engine::voiceAvx, included twice by Engine.cpp (QB_ENGINE_VOICE names the
// function): once for the baseline instruction set and once, inside a region compiled for AVX2 and FMA (without
// contraction), for processors that have them; QB_ENGINE_EXACT_ONE is 1 in the second. The same source, the same
// IEEE operations in the same order (no fused multiply-add but the library copy's own): the same bits.
// No include guard: meant to be included more than once.

template <int ID>
void Engine::QB_ENGINE_VOICE(Path& path, const Ctl& k, const double* xl, const double* xr, const double* tt, int n,
                             double link, bool scOn, double aRms, Voice& v) noexcept
{
    constexpr bool RMS = MODELS[ID].rms;
    constexpr bool FEEDBACK = MODELS[ID].feedback;
    constexpr bool TWO_STAGE = MODELS[ID].twoStage;
    constexpr bool PROGRESSIVE = MODELS[ID].progressive && !FEEDBACK;
    Chan& L = path.ch[0];
    Chan& R = path.ch[1];
    const float* dL = delay[0].get();
    const float* dR = delay[1].get();
    const int lat = path.look + (path.col ? COLOUR_LATENCY : 0);

    // One exponential or logarithm at a time, bit for bit the library's: compiled in, where the region has FMA and
    // the library was found to compute as the copy does; else the library's call.
#if QB_ENGINE_EXACT_ONE
    const bool exactOne = qb::fx::exactMathVectorised();
    const auto expOf = [exactOne](double x) { return exactOne ? qb::fx::expOne(x) : std::exp(x); };
    const auto logOf = [exactOne](double x) { return exactOne ? qb::fx::logOne(x) : std::log(x); };
#else
    const auto expOf = [](double x) { return std::exp(x); };
    const auto logOf = [](double x) { return std::log(x); };
#endif
    // Bit for bit dbToGain (exp(0) is 1: no call for it).
    const auto gainOfDb = [&expOf](double db) { return db == 0.0 ? 1.0 : expOf(db / DB_PER_NEPER); };
    // The level's target gain: below `quiet` the gain computer surely gives gQuiet (no logarithm needed); the level
    // is bit for bit rmsLevel or peakLevel.
    const auto target = [&k, &logOf](double det)
    {
        if (det < k.quiet) return k.gQuiet;
        const double level = RMS ? DB_PER_NEPER_POWER * logOf(det + 1e-12) : DB_PER_NEPER * logOf(std::abs(det) + 1e-6);
        return gainAt<PROGRESSIVE>(k.curve, level);
    };
    // The fed-back level: the undelayed input at the channel's own fast gain. Only a feedback model reads it during
    // the piece; every model leaves it right at the piece's end, so a path faded to another model starts from it.
    const auto feedBack = [&](int i, double ga, double ea, double gb, double eb)
    {
        const double el = L.g == ga ? ea : gainOfDb(L.g);
        L.prevOut = xl[i] * el;
        R.prevOut = xr[i] * (R.g == L.g ? el : (R.g == gb ? eb : gainOfDb(R.g)));
    };
    const auto detect = [&](Chan& ch, double d, double& s)
    {
        if (scOn)
        {
            // Transposed direct form II.
            const double y = sc[0] * d + ch.z1;
            ch.z1 = sc[1] * d - sc[3] * y + ch.z2;
            ch.z2 = sc[2] * d - sc[4] * y;
            d = y;
        }
        s = d;
        ch.ms += aRms * (d * d - ch.ms);
        return RMS ? ch.ms : std::abs(d); // what the level is a function of
    };
    const auto hold = [&](Chan& ch, double gT, std::int64_t now)
    {
        // Sliding minimum over the last look + 1 targets: a peak's reduction is held until the delayed peak is out.
        double* qv = ch.qv.get();
        std::int64_t* qi = ch.qi.get();
        while (ch.qt > ch.qh && qv[(ch.qt - 1) & hmask] >= gT) --ch.qt;
        qv[ch.qt & hmask] = gT;
        qi[ch.qt & hmask] = now;
        ++ch.qt;
        while (qi[ch.qh & hmask] < now - path.look) ++ch.qh;
        return qv[ch.qh & hmask];
    };
    // One step of both channels' smoothers towards the targets, then the gains applied, linked.
    const auto smooth = [&](int i, double gT0, double gT1, double& ga, double& gb, double& both)
    {
        const double aA = k.a[0] + k.d[0] * tt[i];
        const double aR = k.a[1] + k.d[1] * tt[i];
        const double aRslow = k.a[2] + k.d[2] * tt[i];
        L.g += (gT0 < L.g ? aA : aR) * (gT0 - L.g);
        L.gSlow += (gT0 < L.gSlow ? aA : aRslow) * (gT0 - L.gSlow);
        R.g += (gT1 < R.g ? aA : aR) * (gT1 - R.g);
        R.gSlow += (gT1 < R.gSlow ? aA : aRslow) * (gT1 - R.gSlow);
        ga = TWO_STAGE ? 0.55 * L.g + 0.45 * L.gSlow : L.g;
        gb = TWO_STAGE ? 0.55 * R.g + 0.45 * R.gSlow : R.g;
        both = std::min(ga, gb);
        ga += link * (both - ga);
        gb += link * (both - gb);
    };

    if constexpr (FEEDBACK)
    {
        // The detector listens to the output: one sample after the other.
        for (int i = 0; i < n; ++i)
        {
            const double det0 = detect(L, L.prevOut, v.sl[i]);
            const double det1 = detect(R, R.prevOut, v.sr[i]);
            double gT0 = target(det0);
            double gT1 = det1 == det0 ? gT0 : target(det1);
            if (path.look > 0)
            {
                gT0 = hold(L, gT0, t + i);
                gT1 = hold(R, gT1, t + i);
            }
            double ga, gb;
            smooth(i, gT0, gT1, ga, gb, v.both[i]);
            const double ea = gainOfDb(ga);
            const double eb = gb == ga ? ea : gainOfDb(gb);
            const int rp = (dpos + i - path.look) & dmask;
            v.yl[i] = dL[rp] * ea;
            v.yr[i] = dR[rp] * eb;
            const int mp = (dpos + i - lat) & dmask;
            v.ml[i] = dL[mp];
            v.mr[i] = dR[mp];
            feedBack(i, ga, ea, gb, eb);
        }
    }
    else
    {
        // Each stage over the whole piece, with the state in registers and without data-dependent branches: the
        // side-chain, the detectors, the levels (the logarithms, only where needed), the targets, the hold, the
        // smoothers, the gains (the exponentials).
        if (scOn)
        {
            double z1l = L.z1, z2l = L.z2, z1r = R.z1, z2r = R.z2;
            for (int i = 0; i < n; ++i)
            {
                // Transposed direct form II.
                const double dl = xl[i], dr = xr[i];
                const double yl = sc[0] * dl + z1l;
                const double yr = sc[0] * dr + z1r;
                z1l = sc[1] * dl - sc[3] * yl + z2l;
                z1r = sc[1] * dr - sc[3] * yr + z2r;
                z2l = sc[2] * dl - sc[4] * yl;
                z2r = sc[2] * dr - sc[4] * yr;
                v.sl[i] = yl;
                v.sr[i] = yr;
            }
            L.z1 = z1l, L.z2 = z2l, R.z1 = z1r, R.z2 = z2r;
        }
        else
            for (int i = 0; i < n; ++i) v.sl[i] = xl[i], v.sr[i] = xr[i];

        // The detectors, side by side (left, right) per sample, and what the levels are the logarithms of.
        double* det = v.det; // what the level is a function of: the mean square (rms) or |d| (peak)
        double* lev = v.lev;
        const Pair a8 = Pair::both(aRms);
        Pair ms = Pair::of({L.ms, R.ms});
        for (int i = 0; i < n; ++i)
        {
            const Pair d = Pair::of({v.sl[i], v.sr[i]});
            if constexpr (RMS)
            {
                ms = ms + a8 * (d * d - ms);
                ms.store(det + 2 * i);
                (ms + Pair::both(1e-12)).store(lev + 2 * i);
            }
            else
            {
                const Pair m = abs(d);
                m.store(det + 2 * i);
                (m + Pair::both(1e-6)).store(lev + 2 * i);
            }
        }
        // The levels in dB, bit for bit rmsLevel or peakLevel, four at a time; those below `quiet` are not used, and
        // groups of four that all are are passed over.
        qb::fx::logWhereNotBelow(lev, lev, 2 * n, det, k.quiet);
        const Pair dbPer = Pair::both(RMS ? DB_PER_NEPER_POWER : DB_PER_NEPER);

        // Targets (both channels at once, lane by lane exactly the gain computer), the hold, the smoothers (and a peak
        // model's mean square, which only the state keeps) and the gains applied, in one loop: the smoothers' chain
        // of dependent operations overlaps the targets of the samples after it.
        const GainCurve& gc = k.curve;
        const Pair thr = Pair::both(gc.thr), kn = Pair::both(gc.kn), negRange = Pair::both(-gc.range);
        const Pair zero = Pair::both(0.0), quiet = Pair::both(k.quiet), gQuiet = Pair::both(k.gQuiet);
        const Pair halfKn = Pair::both(gc.kn / 2.0), twoKn = Pair::both(2.0 * gc.kn), negKn = Pair::both(-gc.kn);
        const bool hard = gc.kn <= 0.0;
        const bool holding = path.look > 0;
        // The amount over the threshold, the knee rounded (HARD: no knee).
        const auto overAt = [&](int i, auto hardKnee)
        {
            const Pair d = dbPer * Pair::at(lev + 2 * i) - thr;
            if constexpr (decltype(hardKnee)::value)
                return Pair::whereGreater(d, zero, d, zero);
            else
            {
                const Pair e = d + halfKn;
                const Pair d2 = 2.0 * d;
                const Pair ov = Pair::whereNotLess(d2, kn, d, e * e / twoKn);
                return Pair::whereNotLess(negKn, d2, zero, ov);
            }
        };
        double* gg = v.gg; // the gains applied, dB, side by side
        double* ex = v.ex; // their linear values (first, for a progressive ratio, its exponentials)
        if constexpr (PROGRESSIVE)
        {
            // exp(ov / -10) of every amount over, four at a time (exp(-0) is 1 exactly).
            if (hard)
                for (int i = 0; i < n; ++i) overAt(i, std::true_type{}).store(ex + 2 * i);
            else
                for (int i = 0; i < n; ++i) overAt(i, std::false_type{}).store(ex + 2 * i);
            qb::fx::expMany(ex, ex, 2 * n, -10.0);
        }
        Pair g = Pair::of({L.g, R.g});
        Pair gs = Pair::of({L.gSlow, R.gSlow});
        const Pair linkBoth = Pair::both(link);
        // Time constants that do not move over the piece (a + 0 * tt is a exactly) are taken out of the loop, and so
        // is the choice of knee.
        const bool steady = k.d[0] == 0.0 && k.d[1] == 0.0 && k.d[2] == 0.0;
        const auto chain = [&](auto steadyTag, auto hardKnee)
        {
            constexpr bool STEADY = decltype(steadyTag)::value;
            const Pair aA0 = Pair::both(k.a[0]), aR0 = Pair::both(k.a[1]), aRslow0 = Pair::both(k.a[2]);
            for (int i = 0; i < n; ++i)
            {
                const Pair ov = overAt(i, hardKnee);
                Pair gc0;
                if constexpr (PROGRESSIVE)
                {
                    const Pair r = 1.0 + (gc.ratio - 1.0) * (1.0 - Pair::at(ex + 2 * i));
                    gc0 = (-1.0 * ov) * (1.0 - Pair::both(1.0) / r);
                }
                else
                    gc0 = (-1.0 * ov) * gc.slope;
                gc0 = Pair::whereGreater(negRange, gc0, negRange, gc0);
                Pair gT = Pair::whereGreater(quiet, Pair::at(det + 2 * i), gQuiet, gc0);
                if (holding)
                {
                    const Stereo h = gT.stereo();
                    gT = Pair::of({hold(L, h.l, t + i), hold(R, h.r, t + i)});
                }

                // g += (gT < g ? attack : release) * (gT - g), with both candidates made first.
                const Pair aA = STEADY ? aA0 : Pair::both(k.a[0] + k.d[0] * tt[i]);
                const Pair aR = STEADY ? aR0 : Pair::both(k.a[1] + k.d[1] * tt[i]);
                const Pair aRslow = STEADY ? aRslow0 : Pair::both(k.a[2] + k.d[2] * tt[i]);
                const Pair dg = gT - g, dgs = gT - gs;
                g = Pair::whereGreater(g, gT, g + aA * dg, g + aR * dg);
                gs = Pair::whereGreater(gs, gT, gs + aA * dgs, gs + aRslow * dgs);
                if constexpr (!RMS)
                {
                    const Pair x = Pair::of({v.sl[i], v.sr[i]});
                    ms = ms + a8 * (x * x - ms);
                }
                const Pair gab = TWO_STAGE ? 0.55 * g + 0.45 * gs : g;
                const Stereo s = gab.stereo();
                const double both = std::min(s.l, s.r);
                v.both[i] = both;
                (gab + linkBoth * (Pair::both(both) - gab)).store(gg + 2 * i);
            }
        };
        if (steady)
            hard ? chain(std::true_type{}, std::true_type{}) : chain(std::true_type{}, std::false_type{});
        else
            hard ? chain(std::false_type{}, std::true_type{}) : chain(std::false_type{}, std::false_type{});
        const Stereo gEnd = g.stereo(), gsEnd = gs.stereo(), msEnd = ms.stereo();
        L.g = gEnd.l, R.g = gEnd.r, L.gSlow = gsEnd.l, R.gSlow = gsEnd.r, L.ms = msEnd.l, R.ms = msEnd.r;

        // The linear gains, bit for bit dbToGain, four at a time (once where the two channels' gains are the same).
        qb::fx::expPairs(gg, ex, n, DB_PER_NEPER);
        for (int i = 0; i < n; ++i)
        {
            const int rp = (dpos + i - path.look) & dmask;
            v.yl[i] = dL[rp] * ex[2 * i];
            v.yr[i] = dR[rp] * ex[2 * i + 1];
            const int mp = (dpos + i - lat) & dmask;
            v.ml[i] = dL[mp];
            v.mr[i] = dR[mp];
        }
        const int e = 2 * (n - 1);
        if (tt[n - 1] >= 1.0) feedBack(n - 1, gg[e], ex[e], gg[e + 1], ex[e + 1]);
    }
}
