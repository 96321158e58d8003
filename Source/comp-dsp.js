// Quillbrae Comp Lite: the compressor's script copy for the browser preview.
//
// Two self-contained functions. The page turns both into text and loads them into the audio worklet as
//     const M=(quillbraeCompMath)();(quillbraeCompWorklet)(M);
// so they may use nothing from outside themselves. The page also calls quillbraeCompMath() for its automatic make-up,
// so the curve it computes and the sound come from the same formulas.
//
// This is the same compressor as comp::Engine (Source/Comp/): the same model table and gain computer, two paths with
// a 20 ms raised-cosine cross-fade, side-chain high-pass, detectors, look-ahead hold, attack and release on the gain in
// dB, two-stage release, memory of compression, link, the colour stage at 4x with the same half-band filters and ADAA
// correction and priming, glides, cleaning and guards. Where it differs on purpose:
//   - the look-ahead in samples rounds exact halves up (the engine rounds them to even);
//   - a change of compressor gives the new path its model's time constants at once (`settle`), where the engine
//     slides them over the first piece;
//   - there is no automatic make-up switch: the page adds the make-up it wants to `makeup`;
//   - "listen" is a setting, not a message;
//   - the audio quantum is rendered as one piece; errors and broken output are faults, posted to the page.
// A change to the maths here is made in the engine too, and the other way round; Tests/WebPreview checks both against
// each other sample by sample.

// The model table and the gain computer. Pure functions of their arguments; called on any thread.
function quillbraeCompMath() {
    'use strict';
    const freeze = Object.freeze;
    const MODELS = freeze({
        clean: freeze({ name: 'Clean', detector: 'peak', feedback: false, minKnee: 0, attack: 1, minAttack: 0.01,
                        release: 1, colour: null, amount: 0 }),
        vca: freeze({ name: 'VCA', detector: 'rms', feedback: false, minKnee: 0, attack: 1, minAttack: 0.05,
                      release: 1, colour: 'odd', amount: 0.03 }),
        fet: freeze({ name: 'FET', detector: 'peak', feedback: true, minKnee: 4, attack: 0.1, minAttack: 0.02,
                      release: 1, colour: 'odd', amount: 0.15 }),
        opto: freeze({ name: 'Opto', detector: 'peak', feedback: false, minKnee: 10, attack: 1, minAttack: 2,
                       release: 1, colour: null, amount: 0, twoStage: true }),
        varimu: freeze({ name: 'Vari-Mu', detector: 'rms', feedback: false, minKnee: 12, attack: 1, minAttack: 0.2,
                         release: 1.5, colour: 'even', amount: 0.05, progressive: true }),
    });

    // The entry for a text id; "clean" for anything else.
    function model(id) {
        return typeof id === 'string' && Object.prototype.hasOwnProperty.call(MODELS, id) ? MODELS[id] : MODELS.clean;
    }
    // Accepts a model entry or a text id.
    function row(m) {
        return m !== null && typeof m === 'object' ? m : model(m);
    }

    // dB by which a level lies over the threshold (d = level - threshold), the corner rounded over kn dB.
    function over(d, kn) {
        if (kn <= 0) return d > 0 ? d : 0;
        if (2 * d <= -kn) return 0;
        if (2 * d >= kn) return d;
        const e = d + kn / 2;
        return e * e / (2 * kn);
    }

    // Gain change in dB (<= 0) for a level read before the gain element.
    function reduction(m, level, thr, ratio, knee, range) {
        m = row(m);
        const ov = over(level - thr, Math.max(m.minKnee, knee));
        const r = m.progressive ? 1 + (ratio - 1) * (1 - Math.exp(ov / -10)) : ratio;
        const g = -ov * (1 - 1 / r);
        return Math.max(g, -range);
    }

    // Gain change in dB (<= 0) for a level read after the gain element (feedback models).
    function reductionFromOutput(m, level, thr, ratio, knee, range) {
        m = row(m);
        const ov = over(level - thr, Math.max(m.minKnee, knee));
        const g = -ov * (ratio - 1);
        return Math.max(g, -range);
    }

    // Make-up in dB: half of what a full-scale signal loses (the feed-forward curve for every model).
    function autoMakeup(m, thr, ratio, knee, range) {
        return -0.5 * reduction(m, 0, thr, ratio, knee, range);
    }

    return { MODELS, model, over, reduction, reductionFromOutput, autoMakeup };
}

// Defines the processor QuillbraeComp (given the maths above), registers it as "quillbrae-comp" and returns the signal
// blocks it shares with the kit.
// Runs in the audio worklet; every method below runs on the audio thread.
function quillbraeCompWorklet(M) {
    'use strict';
    const DB = 8.685889638065035;     // 20 / ln 10
    const DB_MS = 4.3429448190325175; // 10 / ln 10
    const DLEN = 8192, DMASK = DLEN - 1;
    const CY = 128, CYMASK = CY - 1;
    const COLOUR_LATENCY = 81;
    const FADE_MS = 20;
    const METER_SPAN = 256;
    const MAX_FAULT_POSTS = 3;
    const IDS = Object.keys(M.MODELS);

    // <qb_page_params preview>
    // Written by qb_page_params from the settings table (Source/Comp/Params.h): do not edit here;
    // `cmake --build build --target page_params` rewrites it and Tests/Records checks it.
    // Every setting of the full compressor as the plugin has it: a number's range and default,
    // a model's or a switch's default.
    const TABLE = {
        thr: { min: -60, max: 0, def: -18 },
        ratio: { min: 1, max: 20, def: 3 },
        att: { min: 0.05, max: 250, def: 10 },
        rel: { min: 10, max: 2500, def: 120 },
        knee: { min: 0, max: 24, def: 8 },
        makeup: { min: -12, max: 24, def: 0 },
        range: { min: 0, max: 60, def: 60 },
        look: { min: 0, max: 20, def: 0 },
        scf: { min: 20, max: 500, def: 20 },
        link: { min: 0, max: 100, def: 100 },
        mix: { min: 0, max: 100, def: 100 },
        out: { min: -24, max: 24, def: 0 },
        model: { def: 'clean' },
        autoGain: { def: true },
        autoRel: { def: false },
        bypass: { def: false },
    };
    // </qb_page_params>

    // Where the preview differs from the plugin on purpose: it clamps some numbers to wider ranges than the host
    // offers (the page may drive it beyond them); until the page's first state message it starts from a ratio and a
    // knee of its own; it has no automatic make-up switch (the page adds the make-up it wants to "makeup"); and
    // side-chain listening, a message to the engine, is one of its settings.
    const WIDER = { att: [0.01, 500], rel: [1, 5000], knee: [0, 36], makeup: [-24, 36], scf: [20, 2000], out: [-48, 48] };
    const OWN_START = { ratio: 4, knee: 6 };
    const LACKS = ['autoGain'];

    const RANGES = {};
    const DEFAULTS = {};
    for (const id of Object.keys(TABLE)) {
        const t = TABLE[id];
        if ('min' in t) RANGES[id] = WIDER[id] || [t.min, t.max];
        if (LACKS.indexOf(id) < 0) DEFAULTS[id] = id in OWN_START ? OWN_START[id] : t.def;
    }
    DEFAULTS.listen = false;
    const NUMBERS = Object.keys(RANGES);
    const SWITCHES = Object.keys(DEFAULTS).filter((id) => typeof DEFAULTS[id] === 'boolean');

    const now = typeof performance !== 'undefined' && performance && typeof performance.now === 'function'
        ? () => performance.now() : () => Date.now();

    // One-pole smoothing coefficient for a time constant in ms.
    function coef(ms, fs) {
        return 1 - Math.exp(-1 / (Math.max(ms, 0.001) * 0.001 * fs));
    }
    // Not-a-number and tiny values become 0; the rest is held to +-64.
    function clean(v) {
        if (!(v === v) || (v < 1e-20 && v > -1e-20)) return 0;
        return v > 64 ? 64 : v < -64 ? -64 : v;
    }
    // Moves v toward target by the share k, landing on it once within 1e-5.
    function glide(v, target, k) {
        const r = v + (target - v) * k;
        return Math.abs(target - r) < 1e-5 ? target : r;
    }
    function guard(v) {
        return Number.isFinite(v) && (v >= 1e-20 || v <= -1e-20) ? v : 0;
    }

    // Kaiser half-band design: the (M + 1) / 2 odd-tap weights, scaled to sum to 0.25.
    function besselI0(x) {
        let sum = 1, term = 1;
        for (let k = 1; k <= 39; k++) {
            const q = x / (2 * k);
            term *= q * q;
            sum += term;
        }
        return sum;
    }
    function halfband(order, beta) {
        const N = order + 1, D = N / 2;
        const c = new Float64Array(D);
        const i0b = besselI0(beta);
        let sum = 0;
        for (let i = 0; i < D; i++) {
            const k = 2 * i + 1;
            const r = k / N;
            c[i] = Math.sin(Math.PI * k / 2) / (Math.PI * k) * besselI0(beta * Math.sqrt(1 - r * r)) / i0b;
            sum += c[i];
        }
        const s = 0.25 / sum;
        for (let i = 0; i < D; i++) c[i] *= s;
        return c;
    }
    const HB = halfband(71, 10.5); // 36 weights, 143 taps
    const HB2 = halfband(15, 13);  // 8 weights, 31 taps
    const HD = HB.length, HD2 = HB2.length;

    // First-order antiderivative anti-aliasing of one curve, with the 8-tap correction (`flat`, 4 samples late).
    const H0 = 0.7368669226425726, H1 = -0.30801216332569653, H2 = 0.08130957840902053,
          H3 = -0.010165467411389073, HNORM = 1.0000022593760896;
    class Adaa {
        constructor(f, F) {
            this.f = f;
            this.F = F;
            this.z = new Float64Array(8);
            this.reset();
        }
        reset() {
            this.x1 = 0;
            this.F1 = 0;
            this.z.fill(0);
            this.zi = 0;
            this.primed = false;
        }
        copy(o) {
            this.x1 = o.x1;
            this.F1 = o.F1;
            this.z.set(o.z);
            this.zi = o.zi;
            this.primed = o.primed;
        }
        step(x) {
            if (!this.primed) {
                this.F1 = this.F(this.x1);
                this.primed = true;
            }
            const Fx = this.F(x);
            const d = x - this.x1;
            const y = Math.abs(d) > 1e-5 ? (Fx - this.F1) / d : this.f(0.5 * (x + this.x1));
            this.x1 = x;
            this.F1 = Fx;
            return y;
        }
        flat(x) {
            const z = this.z, i = this.zi;
            z[i] = this.step(x);
            const y = (H0 * (z[(i - 3) & 7] + z[(i - 4) & 7]) + H1 * (z[(i - 2) & 7] + z[(i - 5) & 7]) +
                       H2 * (z[(i - 1) & 7] + z[(i - 6) & 7]) + H3 * (z[i] + z[(i - 7) & 7])) * HNORM;
            this.zi = (i + 1) & 7;
            return y;
        }
    }
    const oddF = (u) => u / Math.sqrt(1 + u * u) - u;
    const oddFF = (u) => Math.sqrt(1 + u * u) - u * u / 2;
    const evenF = (u) => u * u;
    const evenFF = (u) => u * u * u / 3;

    // 4x by two half-band stages; `step` runs curve.flat(scale * u) four times per sample, 80 samples late.
    class Oversampler {
        constructor() {
            this.x = new Float64Array(128);
            this.w = new Float64Array(256);
            this.bx = new Float64Array(64);
            this.bw = new Float64Array(128);
            this.i = 0;
            this.j = 0;
        }
        reset() {
            this.x.fill(0);
            this.w.fill(0);
            this.bx.fill(0);
            this.bw.fill(0);
            this.i = 0;
            this.j = 0;
        }
        copy(o) {
            this.x.set(o.x);
            this.w.set(o.w);
            this.bx.set(o.bx);
            this.bw.set(o.bw);
            this.i = o.i;
            this.j = o.j;
        }
        step(v, curve, scale) {
            const x = this.x, w = this.w, bx = this.bx, bw = this.bw, i = this.i;
            x[i & 127] = v;
            let o = 0;
            for (let t = 0; t < HD; t++) o += HB[t] * (x[(i - 36 - t) & 127] + x[(i - 35 + t) & 127]);
            const p0 = x[(i - 36) & 127], p1 = 2 * o;
            for (let h = 0; h < 2; h++) {
                const j = this.j;
                bx[j & 63] = h === 0 ? p0 : p1;
                let o2 = 0;
                for (let t = 0; t < HD2; t++) o2 += HB2[t] * (bx[(j - 8 - t) & 63] + bx[(j - 7 + t) & 63]);
                bw[(2 * j) & 127] = curve.flat(scale * bx[(j - 8) & 63]);
                bw[(2 * j + 1) & 127] = curve.flat(scale * (2 * o2));
                const c2 = 2 * (j - 8);
                let y2 = 0.5 * bw[c2 & 127];
                for (let t = 0; t < HD2; t++) y2 += HB2[t] * (bw[(c2 - 2 * t - 1) & 127] + bw[(c2 + 2 * t + 1) & 127]);
                w[(2 * i + h) & 255] = y2;
                this.j = j + 1;
            }
            const c = 2 * (i - 36);
            let y = 0.5 * w[c & 255];
            for (let t = 0; t < HD; t++) y += HB[t] * (w[(c - 2 * t - 1) & 255] + w[(c + 2 * t + 1) & 255]);
            this.i = (i + 1) & 65535;
            this.j &= 65535;
            return y;
        }
    }

    // One channel of one path.
    function makeChan() {
        return {
            g: 0, gSlow: 0, ms: 0, z1: 0, z2: 0, prevOut: 0, dc: 0, dcx: 0,
            qv: new Float64Array(DLEN), qi: new Float64Array(DLEN), qh: 0, qt: 0,
            os: new Oversampler(), odd: new Adaa(oddF, oddFF), even: new Adaa(evenF, evenFF),
            cy: new Float64Array(CY),
        };
    }
    function clearColour(ch) {
        ch.os.reset();
        ch.odd.reset();
        ch.even.reset();
        ch.cy.fill(0);
        ch.dc = 0;
        ch.dcx = 0;
    }
    function zeroChan(ch) {
        ch.g = ch.gSlow = ch.ms = ch.z1 = ch.z2 = ch.prevOut = 0;
        ch.qh = ch.qt = 0;
        clearColour(ch);
    }
    function copyChan(d, s) {
        d.g = s.g;
        d.gSlow = s.gSlow;
        d.ms = s.ms;
        d.z1 = s.z1;
        d.z2 = s.z2;
        d.prevOut = s.prevOut;
        d.dc = s.dc;
        d.dcx = s.dcx;
        d.qv.set(s.qv);
        d.qi.set(s.qi);
        d.qh = s.qh;
        d.qt = s.qt;
        d.os.copy(s.os);
        d.odd.copy(s.odd);
        d.even.copy(s.even);
        d.cy.set(s.cy);
    }
    function makePath() {
        return {
            id: 'clean', look: 0, cp: 0, keyId: null, col: false, ch: [makeChan(), makeChan()],
            was: new Float64Array([-1, -1, -1]), key: new Float32Array(3),
        };
    }
    function copyPath(d, s) {
        d.id = s.id;
        d.look = s.look;
        d.cp = s.cp;
        d.keyId = s.keyId;
        d.col = s.col;
        d.was.set(s.was);
        d.key.set(s.key);
        copyChan(d.ch[0], s.ch[0]);
        copyChan(d.ch[1], s.ch[1]);
    }
    // What a path needs for one piece: its model, coefficients at the start (a) and their move over the piece (d).
    function makeCtl() {
        return { m: M.MODELS.clean, id: 'clean', rms: false, a: new Float64Array(3), d: new Float64Array(3),
                 t: new Float64Array(3), rt: 1, amount: 0 };
    }
    function fillModel(k, id) {
        const m = M.model(id);
        k.m = m;
        k.id = id;
        k.rms = m.detector === 'rms';
        k.amount = m.amount;
        k.rt = m.amount > 0 ? Math.sqrt(m.amount) : 1;
        return m;
    }

    class QuillbraeComp extends AudioWorkletProcessor {
        constructor(options) {
            super(options);
            this.fs = sampleRate;
            this.p = Object.assign({}, DEFAULTS);
            this.wantLook = 0;
            this.wantCol = false;
            this.mix = 1;
            this.gain = 1;
            this.byp = 0;
            this.lis = 0;
            this.mem = 0;
            this.xf = 1;
            this.sc = new Float64Array(5);
            this.scKey = -1;
            this.ready = false;
            this.dpos = 0;
            this.cur = 0;
            this.t = 0;
            this.latency = 0;
            this.paths = [makePath(), makePath()];
            this.delay = [new Float32Array(DLEN), new Float32Array(DLEN)];
            this.meter = { inPk: 0, outPk: 0, gr: 0, count: 0 };
            this.faults = 0;
            this.busyMs = 0;
            this.spanMs = 0;
            this.load = 0;
            this.overruns = 0;
            this.broken = false;
            this.kA = makeCtl();
            this.kB = makeCtl();
            this.kP = makeCtl();
            this.o = new Float64Array(8); // voice out: yl, yr, ml, mr, s0, s1, both
            this.oc = new Float64Array(2); // colour out
            this.port.onmessage = (e) => {
                const d = e && e.data;
                if (d && typeof d === 'object' && d.type === 'state') {
                    try {
                        this.apply(d.state);
                    } catch (err) {
                        this.fault(err);
                    }
                }
            };
        }

        // Takes a settings object: numbers limited to their ranges (anything else keeps the old value), a model only
        // when it is one of the five, switches on only when given as true.
        apply(s) {
            if (!s || typeof s !== 'object') return;
            const p = this.p;
            for (const id of NUMBERS) {
                const v = s[id];
                if (typeof v !== 'number' || v !== v) continue;
                const r = RANGES[id];
                p[id] = v < r[0] ? r[0] : v > r[1] ? r[1] : v;
            }
            if (typeof s.model === 'string' && IDS.indexOf(s.model) >= 0) p.model = s.model;
            for (const id of SWITCHES) p[id] = s[id] === true;
            const m = M.model(p.model);
            this.wantLook = m.feedback ? 0 : Math.round(p.look * 0.001 * this.fs);
            this.wantCol = m.colour !== null && m.colour !== undefined;
            if (!this.ready) {
                this.mix = p.mix / 100;
                this.gain = Math.pow(10, (p.makeup + p.out) / 20);
                this.byp = p.bypass ? 1 : 0;
                const P = this.paths[this.cur];
                P.id = p.model;
                P.look = this.wantLook;
                P.col = this.wantCol;
                this.latency = P.look + (P.col ? COLOUR_LATENCY : 0);
                this.ready = true;
            }
        }

        // The path's time constants for this piece (the engine's slide): targets from the settings and the memory of
        // compression; a changed model or attack, release or automatic release slides from the old values.
        control(P, k) {
            const p = this.p, fs = this.fs;
            const m = fillModel(k, P.id);
            let aA = coef(Math.max(m.minAttack, p.att * m.attack), fs);
            if (m.feedback && aA > 1.6 / p.ratio) aA = 1.6 / p.ratio;
            const f = p.autoRel ? 0.3 + 1.7 * this.mem : 1;
            const relMs = p.rel * m.release * f;
            const aR = coef(m.twoStage ? 0.35 * relMs : relMs, fs);
            const aRslow = coef((4 + 8 * this.mem) * relMs, fs);
            const tg = k.t;
            tg[0] = aA;
            tg[1] = aR;
            tg[2] = aRslow;
            const key = P.key, ar = p.autoRel ? 1 : 0;
            const moved = P.keyId !== P.id || !(Math.fround(p.att) === key[0]) || !(Math.fround(p.rel) === key[1]) ||
                          !(ar === key[2]);
            for (let j = 0; j < 3; j++) {
                if (moved && P.was[j] >= 0) {
                    k.a[j] = P.was[j];
                    k.d[j] = tg[j] - P.was[j];
                } else {
                    k.a[j] = tg[j];
                    k.d[j] = 0;
                }
                P.was[j] = tg[j];
            }
            P.keyId = P.id;
            key[0] = p.att;
            key[1] = p.rel;
            key[2] = ar;
            return k;
        }

        // A new path takes its model's time constants at once.
        settle(P) {
            this.control(P, this.kB);
        }

        // Starts the other path as a copy of the current one with the new model and look-ahead, and fades to it.
        switchPath(id, look, col) {
            const from = this.paths[this.cur], nxt = this.paths[this.cur ^ 1];
            copyPath(nxt, from);
            nxt.id = id;
            nxt.look = look;
            nxt.col = col;
            clearColour(nxt.ch[0]);
            clearColour(nxt.ch[1]);
            this.settle(nxt);
            if (col) this.prime(nxt);
            this.cur ^= 1;
            this.xf = 0;
            this.latency = nxt.look + (nxt.col ? COLOUR_LATENCY : 0);
        }

        // Runs a new path's colour stage over the last 256 samples at its present gains, so it starts as if it had
        // always been running.
        prime(P) {
            const k = this.kP;
            const m = fillModel(k, P.id);
            const L = P.ch[0], R = P.ch[1];
            let ga = m.twoStage ? 0.55 * L.g + 0.45 * L.gSlow : L.g;
            let gb = m.twoStage ? 0.55 * R.g + 0.45 * R.gSlow : R.g;
            const both = Math.min(ga, gb), link = this.p.link / 100;
            ga += link * (both - ga);
            gb += link * (both - gb);
            const ea = Math.exp(ga / DB), eb = Math.exp(gb / DB);
            const d0 = this.delay[0], d1 = this.delay[1];
            for (let j = 0; j < 256; j++) {
                const idx = (this.dpos - P.look - 256 + j) & DMASK;
                this.colour(P, k, d0[idx] * ea, d1[idx] * eb, both);
            }
        }

        // The colour stage: the compressed pair 81 samples late plus what the curve adds, made at 4x.
        colour(P, k, yl, yr, both) {
            const L = P.ch[0], R = P.ch[1], oc = this.oc;
            const q = (P.cp - COLOUR_LATENCY) & CYMASK;
            const wl = L.cy[q], wr = R.cy[q];
            L.cy[P.cp] = yl;
            R.cy[P.cp] = yr;
            P.cp = (P.cp + 1) & CYMASK;
            if (k.m.colour === 'odd') {
                const rt = k.rt;
                oc[0] = wl + L.os.step(yl, L.odd, rt) / rt;
                oc[1] = wr + R.os.step(yr, R.odd, rt) / rt;
            } else {
                const a = k.amount * (0.4 + 0.6 * Math.min(1, -both / 10));
                const el = a * L.os.step(yl, L.even, 1);
                const er = a * R.os.step(yr, R.even, 1);
                const Rc = Math.exp(-1 / (0.03 * this.fs));
                L.dc = Rc * (L.dc + el - L.dcx);
                L.dcx = el;
                R.dc = Rc * (R.dc + er - R.dcx);
                R.dcx = er;
                oc[0] = wl + L.dc;
                oc[1] = wr + R.dc;
            }
            return oc;
        }

        // One sample pair through one path. Writes o = [yl, yr, ml, mr, s0, s1, both].
        voice(P, k, xl, xr, thr, ratio, knee, range, link, scOn, aRms, tt) {
            const o = this.o, m = k.m, d0 = this.delay[0], d1 = this.delay[1], dpos = this.dpos;
            const rp = (dpos - P.look) & DMASK;
            const dl = d0[rp], dr = d1[rp];
            const mp = (dpos - P.look - (P.col ? COLOUR_LATENCY : 0)) & DMASK;
            o[2] = d0[mp];
            o[3] = d1[mp];
            const sc = this.sc, look = P.look, tNow = this.t;
            const aA = k.a[0] + k.d[0] * tt, aR = k.a[1] + k.d[1] * tt, aRslow = k.a[2] + k.d[2] * tt;
            const fb = m.feedback, rms = k.rms;
            for (let c = 0; c < 2; c++) {
                const ch = P.ch[c];
                let d = fb ? ch.prevOut : c === 0 ? xl : xr;
                if (scOn) {
                    const y = sc[0] * d + ch.z1;
                    ch.z1 = sc[1] * d - sc[3] * y + ch.z2;
                    ch.z2 = sc[2] * d - sc[4] * y;
                    d = y;
                }
                o[4 + c] = d;
                ch.ms += aRms * (d * d - ch.ms);
                const level = rms ? DB_MS * Math.log(ch.ms + 1e-12) : DB * Math.log(Math.abs(d) + 1e-6);
                let gT = fb ? M.reductionFromOutput(m, level, thr, ratio, knee, range)
                            : M.reduction(m, level, thr, ratio, knee, range);
                if (look > 0) {
                    // Sliding minimum over the last look + 1 targets (monotonic queue).
                    const qv = ch.qv, qi = ch.qi;
                    while (ch.qt > ch.qh && qv[(ch.qt - 1) & DMASK] >= gT) ch.qt -= 1;
                    qv[ch.qt & DMASK] = gT;
                    qi[ch.qt & DMASK] = tNow;
                    ch.qt += 1;
                    while (qi[ch.qh & DMASK] < tNow - look) ch.qh += 1;
                    gT = qv[ch.qh & DMASK];
                }
                ch.g += (gT < ch.g ? aA : aR) * (gT - ch.g);
                ch.gSlow += (gT < ch.gSlow ? aA : aRslow) * (gT - ch.gSlow);
            }
            const L = P.ch[0], R = P.ch[1];
            let ga = m.twoStage ? 0.55 * L.g + 0.45 * L.gSlow : L.g;
            let gb = m.twoStage ? 0.55 * R.g + 0.45 * R.gSlow : R.g;
            const both = Math.min(ga, gb);
            ga += link * (both - ga);
            gb += link * (both - gb);
            let yl = dl * Math.exp(ga / DB), yr = dr * Math.exp(gb / DB);
            L.prevOut = xl * Math.exp(L.g / DB);
            R.prevOut = xr * Math.exp(R.g / DB);
            if (P.col) {
                const oc = this.colour(P, k, yl, yr, both);
                yl = oc[0];
                yr = oc[1];
            }
            o[0] = yl;
            o[1] = yr;
            o[6] = both;
            return o;
        }

        // One quantum in place of the engine's piece. inL/inR null: silence.
        render(inL, inR, outL, outR, n) {
            const p = this.p, fs = this.fs;
            let cur = this.paths[this.cur];
            if (this.xf >= 1 && (p.model !== cur.id || this.wantLook !== cur.look)) {
                this.switchPath(p.model, this.wantLook, this.wantCol);
                cur = this.paths[this.cur];
            }
            const old = this.paths[this.cur ^ 1];
            if (!(p.scf === this.scKey)) {
                this.scKey = p.scf;
                const f = Math.min(p.scf, 0.45 * fs);
                const w = 2 * Math.PI * f / fs, c = Math.cos(w), alpha = Math.sin(w) / Math.SQRT2, a0 = 1 + alpha;
                const sc = this.sc;
                sc[0] = (1 + c) / 2 / a0;
                sc[1] = -(1 + c) / a0;
                sc[2] = sc[0];
                sc[3] = -2 * c / a0;
                sc[4] = (1 - alpha) / a0;
            }
            const fading = this.xf < 1;
            const kA = this.control(cur, this.kA);
            const kB = fading ? this.control(old, this.kB) : kA;
            const aRms = coef(8, fs);

            const k = 1 - Math.exp(-n / (0.02 * fs));
            const mix0 = this.mix, byp0 = this.byp, gain0 = this.gain, lis0 = this.lis;
            this.mix = glide(this.mix, p.mix / 100, k);
            this.byp = glide(this.byp, p.bypass ? 1 : 0, k);
            this.gain = glide(this.gain, Math.pow(10, (p.makeup + p.out) / 20), k);
            this.lis = glide(this.lis, p.listen ? 1 : 0, k);
            const scOn = p.scf > 20.5, link = p.link / 100;
            const thr = p.thr, ratio = p.ratio, knee = p.knee, range = p.range;
            const d0 = this.delay[0], d1 = this.delay[1], o = this.o, mt = this.meter;
            const xfStep = 1 / (FADE_MS * 0.001 * fs);
            let deepest = 0, inPk = mt.inPk, outPk = mt.outPk;
            for (let i = 0; i < n; i++) {
                const xl = inL ? clean(inL[i]) : 0, xr = inR ? clean(inR[i]) : 0;
                d0[this.dpos] = xl;
                d1[this.dpos] = xr;
                const tt = (i + 1) / n;
                const b = byp0 + (this.byp - byp0) * tt;
                const wet = (mix0 + (this.mix - mix0) * tt) * (1 - b);
                const h = gain0 + (this.gain - gain0) * tt;
                const gEff = h + b * (1 - h);
                const ls = lis0 + (this.lis - lis0) * tt;
                this.voice(cur, kA, xl, xr, thr, ratio, knee, range, link, scOn, aRms, tt);
                let l = o[2] + wet * (o[0] * gEff - o[2]);
                let r = o[3] + wet * (o[1] * gEff - o[3]);
                if (ls > 0) {
                    l += ls * (o[4] - l);
                    r += ls * (o[5] - r);
                }
                const both = o[6];
                if (fading && this.xf < 1) {
                    this.voice(old, kB, xl, xr, thr, ratio, knee, range, link, scOn, aRms, tt);
                    let lb = o[2] + wet * (o[0] * gEff - o[2]);
                    let rb = o[3] + wet * (o[1] * gEff - o[3]);
                    if (ls > 0) {
                        lb += ls * (o[4] - lb);
                        rb += ls * (o[5] - rb);
                    }
                    this.xf = Math.min(1, this.xf + xfStep);
                    const w = 0.5 - 0.5 * Math.cos(Math.PI * this.xf);
                    l = lb + w * (l - lb);
                    r = rb + w * (r - rb);
                }
                if (both < deepest) deepest = both;
                this.dpos = (this.dpos + 1) & DMASK;
                this.t += 1;
                if (!(Math.abs(l) < 1e9 && Math.abs(r) < 1e9)) {
                    l = 0;
                    r = 0;
                    this.broken = true;
                }
                outL[i] = l;
                if (outR) outR[i] = r;
                const ai = Math.max(Math.abs(xl), Math.abs(xr)), ao = Math.max(Math.abs(l), Math.abs(r));
                if (ai > inPk) inPk = ai;
                if (ao > outPk) outPk = ao;
            }
            mt.inPk = inPk;
            mt.outPk = outPk;
            if (deepest < mt.gr) mt.gr = deepest;

            // Memory of compression: charges while gain comes off, drains slowly.
            const depth = Math.min(1, deepest / -12);
            const tc = depth > this.mem ? 1.2 : 3;
            this.mem += (depth - this.mem) * (1 - Math.exp(-n / (fs * tc)));
            for (let pi = 0; pi < 2; pi++) {
                for (let c = 0; c < 2; c++) {
                    const ch = this.paths[pi].ch[c];
                    ch.g = guard(ch.g);
                    ch.gSlow = guard(ch.gSlow);
                    ch.ms = guard(ch.ms);
                    ch.z1 = guard(ch.z1);
                    ch.z2 = guard(ch.z2);
                    ch.prevOut = guard(ch.prevOut);
                    ch.dc = guard(ch.dc);
                    ch.dcx = guard(ch.dcx);
                }
            }
            this.mem = guard(this.mem);
            if (this.t > 4e15) {
                this.t = 0;
                for (let pi = 0; pi < 2; pi++) for (let c = 0; c < 2; c++) this.paths[pi].ch[c].qh = this.paths[pi].ch[c].qt = 0;
            }
            mt.count += n;
        }

        // Something went wrong: the compressor starts again from silence with its settings; the page hears of the
        // first three.
        fault(err) {
            this.faults += 1;
            for (const P of this.paths) for (const ch of P.ch) zeroChan(ch);
            this.xf = 1;
            this.mem = 0;
            this.delay[0].fill(0);
            this.delay[1].fill(0);
            if (!Number.isFinite(this.mix)) this.mix = 1;
            if (!Number.isFinite(this.gain)) this.gain = 1;
            if (!Number.isFinite(this.byp)) this.byp = 0;
            if (!Number.isFinite(this.lis)) this.lis = 0;
            if (this.faults <= MAX_FAULT_POSTS) {
                let message;
                try {
                    message = err && typeof err === 'object' && 'message' in err ? String(err.message) : String(err);
                } catch (e) {
                    message = 'error';
                }
                this.port.postMessage({ type: 'fault', message });
            }
        }

        process(inputs, outputs) {
            const out = outputs && outputs[0];
            if (!out || !out[0]) return true;
            const t0 = now();
            const oL = out[0], n = oL.length;
            const oR = out.length > 1 && out[1] && out[1] !== oL ? out[1] : null;
            const inp = inputs && inputs[0];
            let iL = null, iR = null;
            if (inp && inp[0]) {
                iL = inp[0];
                iR = inp[1] || inp[0];
                if (iL.length !== n || iR.length !== n) iL = iR = null;
            }
            const latency = this.latency;
            this.broken = false;
            let ok = true;
            try {
                this.render(iL, iR, oL, oR, n);
            } catch (err) {
                ok = false;
                for (let c = 0; c < out.length; c++) {
                    const dst = out[c];
                    if (c === 1 && dst === oL) continue;
                    const src = inp ? inp[c] || (c === 1 ? inp[0] : null) : null;
                    for (let i = 0; i < dst.length; i++) dst[i] = src && src.length === dst.length ? clean(src[i]) : 0;
                }
                this.fault(err);
            }
            const ms = now() - t0;
            const budget = n / this.fs * 1000;
            this.busyMs += ms;
            this.spanMs += budget;
            if (ms >= Math.ceil(budget) + 1) this.overruns += 1;
            if (this.spanMs >= 1000) {
                this.load = this.busyMs / this.spanMs;
                this.busyMs = 0;
                this.spanMs = 0;
            }
            if (ok) {
                if (this.broken) this.fault(new Error('output was not a number'));
                const mt = this.meter;
                if (mt.count >= METER_SPAN) {
                    this.port.postMessage({
                        type: 'meter', inPk: mt.inPk, outPk: mt.outPk, gr: mt.gr, latency, load: this.load,
                        overruns: this.overruns, span: mt.count,
                    });
                    mt.inPk = mt.outPk = mt.gr = 0;
                    mt.count = 0;
                }
            }
            return true;
        }
    }

    registerProcessor('quillbrae-comp', QuillbraeComp);

    // The signal blocks this copy shares with the kit's frame (quillbrae-worklet.js), which the preview does not use:
    // the two are held to each other by Tests/WebPreview.
    return { clean, glide, halfband, HB, HB2, Adaa, Oversampler, odd: [oddF, oddFF], even: [evenF, evenFF] };
}
