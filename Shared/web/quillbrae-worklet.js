// The page kit's frame for preview processors. A page turns quillbraeWorkletBase into text and evaluates it inside the
// audio worklet ahead of its own processor code:
//     const B=(quillbraeWorkletBase)(); class MyFx extends B.QuillbraeProcessor { ... }
// so the function uses nothing from outside itself. It returns the frame QuillbraeProcessor and the signal blocks a
// processor may want (filters, oversamplers, ADAA curves, song phase, FFT, spectral frames).
// Everything it returns runs on the audio thread; nothing allocates per block once the block length is known.
function quillbraeWorkletBase() {
    'use strict';
    const DLEN = 131072;        // dry rings
    const MAX_DELAY = DLEN - 4096;
    const GATE_S = 0.010;       // S-shaped gate around a delay change
    const GLIDE_S = 0.02;       // mix, output gain and bypass
    const METER_SAMPLES = 512;
    const MAX_FAULT_POSTS = 3;
    const OS_LATENCY = 80;      // 4x oversampler, samples of the base rate
    const OS_MORE_LATENCY = 3;  // the extra doubling of OversamplerMore
    const ADAA_LATENCY = 1;     // Adaa.flat at 4x

    const now = typeof performance !== 'undefined' && performance && typeof performance.now === 'function'
        ? () => performance.now() : () => Date.now();

    function num(v) {
        return typeof v === 'number' && v === v;
    }
    function tiny(v) {
        return v > -1e-20 && v < 1e-20;
    }
    // Not-a-number and tiny values become 0; the rest is held to +-64.
    function clean(v) {
        if (!num(v) || tiny(v)) return 0;
        return v > 64 ? 64 : v < -64 ? -64 : v;
    }
    function clamp(v, lo, hi) {
        return v < lo ? lo : v > hi ? hi : v;
    }

    // Audio EQ Cookbook coefficients [b0, b1, b2, a1, a2] / a0. Types: lowpass, highpass, bandpass, notch, allpass,
    // peak, lowshelf; anything else is a highshelf.
    function biquad(type, f, q, fs, gainDb) {
        f = clamp(num(f) ? f : 1000, 5, 0.45 * fs);
        q = Math.max(num(q) ? q : 0.7071, 0.05);
        const A = Math.pow(10, (num(gainDb) ? gainDb : 0) / 40);
        const w = 2 * Math.PI * f / fs, cw = Math.cos(w), sw = Math.sin(w), al = sw / (2 * q);
        const sA = 2 * Math.sqrt(A) * al;
        let b0, b1, b2, a0, a1, a2;
        switch (type) {
            case 'lowpass': b0 = (1 - cw) / 2; b1 = 1 - cw; b2 = b0; a0 = 1 + al; a1 = -2 * cw; a2 = 1 - al; break;
            case 'highpass': b0 = (1 + cw) / 2; b1 = -(1 + cw); b2 = b0; a0 = 1 + al; a1 = -2 * cw; a2 = 1 - al; break;
            case 'bandpass': b0 = al; b1 = 0; b2 = -al; a0 = 1 + al; a1 = -2 * cw; a2 = 1 - al; break;
            case 'notch': b0 = 1; b1 = -2 * cw; b2 = 1; a0 = 1 + al; a1 = -2 * cw; a2 = 1 - al; break;
            case 'allpass': b0 = 1 - al; b1 = -2 * cw; b2 = 1 + al; a0 = 1 + al; a1 = -2 * cw; a2 = 1 - al; break;
            case 'peak':
                b0 = 1 + al * A; b1 = -2 * cw; b2 = 1 - al * A; a0 = 1 + al / A; a1 = -2 * cw; a2 = 1 - al / A; break;
            case 'lowshelf':
                b0 = A * ((A + 1) - (A - 1) * cw + sA); b1 = 2 * A * ((A - 1) - (A + 1) * cw);
                b2 = A * ((A + 1) - (A - 1) * cw - sA); a0 = (A + 1) + (A - 1) * cw + sA;
                a1 = -2 * ((A - 1) + (A + 1) * cw); a2 = (A + 1) + (A - 1) * cw - sA; break;
            default:
                b0 = A * ((A + 1) + (A - 1) * cw + sA); b1 = -2 * A * ((A - 1) + (A + 1) * cw);
                b2 = A * ((A + 1) + (A - 1) * cw - sA); a0 = (A + 1) - (A - 1) * cw + sA;
                a1 = 2 * ((A - 1) - (A + 1) * cw); a2 = (A + 1) - (A - 1) * cw - sA;
        }
        return Float64Array.of(b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0);
    }
    // One sample through a biquad (transposed direct form II); s is its memory [z1, z2].
    function filt(c, s, x) {
        const y = c[0] * x + s[0];
        s[0] = c[1] * x - c[3] * y + s[1];
        s[1] = c[2] * x - c[4] * y;
        return y;
    }
    // Zeroes filter memory that went non-finite or tiny.
    function flush(s) {
        for (let i = 0; i < s.length; i++) if (!Number.isFinite(s[i]) || tiny(s[i])) s[i] = 0;
        return s;
    }

    // Kaiser half-band designs (the plugin's oversampler uses the same): odd-tap weights scaled to sum to 0.25.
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
            const k = 2 * i + 1, r = k / N;
            c[i] = Math.sin(Math.PI * k / 2) / (Math.PI * k) * besselI0(beta * Math.sqrt(1 - r * r)) / i0b;
            sum += c[i];
        }
        for (let i = 0; i < D; i++) c[i] *= 0.25 / sum;
        return c;
    }
    const HB = halfband(71, 10.5), HB2 = halfband(15, 13), HB3 = halfband(11, 12);

    function pow2(n) {
        let s = 1;
        while (s < n) s *= 2;
        return s;
    }
    // One doubling: up by zero-stuffing and the half-band, the inner rate's work, back down by the same filter.
    // D weights delay it by D samples of its input rate each way.
    class HalfbandStage {
        constructor(c) {
            this.c = c;
            this.D = c.length;
            this.x = new Float64Array(pow2(2 * this.D + 2));
            this.w = new Float64Array(pow2(4 * this.D + 2));
            this.i = 0;
        }
        reset() {
            this.x.fill(0);
            this.w.fill(0);
            this.i = 0;
        }
        step(v, os, level) {
            const c = this.c, D = this.D, x = this.x, w = this.w, xm = x.length - 1, wm = w.length - 1, i = this.i;
            x[i & xm] = v;
            let o = 0;
            for (let t = 0; t < D; t++) o += c[t] * (x[(i - D - t) & xm] + x[(i - D + 1 + t) & xm]);
            w[(2 * i) & wm] = os.inner(level + 1, x[(i - D) & xm]);
            w[(2 * i + 1) & wm] = os.inner(level + 1, 2 * o);
            const cc = 2 * (i - D);
            let y = 0.5 * w[cc & wm];
            for (let t = 0; t < D; t++) y += c[t] * (w[(cc - 2 * t - 1) & wm] + w[(cc + 2 * t + 1) & wm]);
            this.i = (i + 1) & 0x3fffffff;
            return y;
        }
    }
    // 4x: step(v, fn) calls fn four times (in time order) at 4x and returns the result at the base rate, 80 samples late.
    class Oversampler {
        constructor(coefs) {
            this.stages = (coefs || [HB, HB2]).map((c) => new HalfbandStage(c));
            this.fn = null;
        }
        get factor() {
            return 1 << this.stages.length;
        }
        reset() {
            for (const s of this.stages) s.reset();
        }
        inner(level, v) {
            return level === this.stages.length ? this.fn(v) : this.stages[level].step(v, this, level);
        }
        step(v, fn) {
            this.fn = fn;
            return this.stages[0].step(v, this, 0);
        }
    }
    // 8x: one more doubling inside (23 taps), OS_LATENCY + OS_MORE_LATENCY samples late.
    class OversamplerMore extends Oversampler {
        constructor() {
            super([HB, HB2, HB3]);
        }
    }

    // First-order antiderivative anti-aliasing of a curve { f, F }; flat() adds the 8-tap correction that makes it flat
    // to 20 kHz at 4x and exactly 4 samples (of the rate it runs at) late.
    const H = [0.7368669226425726, -0.30801216332569653, 0.08130957840902053, -0.010165467411389073];
    const HNORM = 1.0000022593760896;
    class Adaa {
        constructor(curve) {
            this.f = curve.f;
            this.F = curve.F;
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
        step(x) {
            if (!this.primed) {
                this.F1 = this.F(this.x1);
                this.primed = true;
            }
            const Fx = this.F(x), d = x - this.x1;
            const y = Math.abs(d) > 1e-5 ? (Fx - this.F1) / d : this.f(0.5 * (x + this.x1));
            this.x1 = x;
            this.F1 = Fx;
            return y;
        }
        flat(x) {
            const z = this.z, i = this.zi;
            z[i] = this.step(x);
            const y = (H[0] * (z[(i - 3) & 7] + z[(i - 4) & 7]) + H[1] * (z[(i - 2) & 7] + z[(i - 5) & 7]) +
                       H[2] * (z[(i - 1) & 7] + z[(i - 6) & 7]) + H[3] * (z[i] + z[(i - 7) & 7])) * HNORM;
            this.zi = (i + 1) & 7;
            return y;
        }
    }

    // Memoryless curves with their antiderivatives (each zero at 0).
    const LN2 = Math.LN2;
    const curves = {
        tanh: { f: (u) => Math.tanh(u), F: (u) => { const a = Math.abs(u); return a + Math.log1p(Math.exp(-2 * a)) - LN2; } },
        clip: { f: (u) => clamp(u, -1, 1), F: (u) => { const a = Math.abs(u); return a <= 1 ? 0.5 * u * u : a - 0.5; } },
        soft: { f: (u) => u / (1 + Math.abs(u)), F: (u) => { const a = Math.abs(u); return a - Math.log1p(a); } },
        fold: { f: (u) => Math.sin(u), F: (u) => 1 - Math.cos(u) },
        // Asymmetric: saturates at +1 above and -0.5 below, slope 1 at 0 from both sides.
        tube: {
            f: (u) => (u >= 0 ? 1 - Math.exp(-u) : 0.5 * (Math.exp(2 * u) - 1)),
            F: (u) => (u >= 0 ? u + Math.exp(-u) - 1 : 0.25 * (Math.exp(2 * u) - 1) - 0.5 * u),
        },
    };

    // An antiderivative of f as a table (Boole's rule per cell, n cells over lo..hi) read back by cubic Hermite
    // interpolation; beyond the ends f is taken as constant; F(0) = 0.
    function antiderivative(f, lo = -64, hi = 64, n = 16384) {
        const h = (hi - lo) / n;
        const Fv = new Float64Array(n + 1), fv = new Float64Array(n + 1);
        for (let k = 0; k <= n; k++) fv[k] = f(lo + k * h);
        for (let k = 0; k < n; k++) {
            const a = lo + k * h;
            const cell = h / 90 * (7 * fv[k] + 32 * f(a + 0.25 * h) + 12 * f(a + 0.5 * h) + 32 * f(a + 0.75 * h) +
                                   7 * fv[k + 1]);
            Fv[k + 1] = Fv[k] + cell;
        }
        const read = (x) => {
            if (!(x === x)) return x;
            if (x <= lo) return Fv[0] + fv[0] * (x - lo);
            if (x >= hi) return Fv[n] + fv[n] * (x - hi);
            const p = (x - lo) / h;
            const k = Math.min(n - 1, Math.floor(p)), s = p - k, s2 = s * s, s3 = s2 * s;
            return (2 * s3 - 3 * s2 + 1) * Fv[k] + (s3 - 2 * s2 + s) * h * fv[k] + (-2 * s3 + 3 * s2) * Fv[k + 1] +
                   (s3 - s2) * h * fv[k + 1];
        };
        const at0 = lo < 0 && hi > 0 ? read(0) : 0;
        for (let k = 0; k <= n; k++) Fv[k] -= at0;
        return read;
    }

    // A cycle phase (0..1) that follows the song while it plays with a known position (ppq / beats per cycle) and
    // runs free at its own rate otherwise. next() gives the phase at the start of the block and moves on by n samples.
    class SongPhase {
        constructor() {
            this.reset();
        }
        reset() {
            this.phase = 0;
            this.locked = false;
            this.inc = 0;
        }
        next(host, beatsPerCycle, freeHz, n, fs) {
            const frac = (v) => v - Math.floor(v);
            if (host && host.playing && host.hasPosition && beatsPerCycle > 0) {
                const target = frac(host.ppq / beatsPerCycle);
                const pred = frac(this.phase + (this.locked ? this.inc : 0));
                let gap = target - pred;
                gap -= Math.round(gap);
                if (!this.locked || Math.abs(gap) < 1e-7) this.phase = target;
                else this.phase = frac(pred + gap * (1 - Math.exp(-n / (0.015 * fs))));
                this.locked = true;
                this.inc = n / fs * (host.bpm / 60) / beatsPerCycle;
                return this.phase;
            }
            this.locked = false;
            const at = this.phase;
            this.phase = frac(this.phase + (num(freeHz) ? freeHz : 0) * n / fs);
            return at;
        }
    }

    // In-place radix-2 FFT; the inverse is scaled by 1 / n. Tables are made once per size.
    const fftTables = new Map();
    function fftTable(n) {
        let t = fftTables.get(n);
        if (t) return t;
        const bits = Math.round(Math.log2(n));
        if ((1 << bits) !== n) throw new Error('fft size must be a power of two');
        const rev = new Uint32Array(n);
        for (let i = 0; i < n; i++) {
            let r = 0;
            for (let b = 0; b < bits; b++) r |= ((i >> b) & 1) << (bits - 1 - b);
            rev[i] = r;
        }
        const cos = new Float64Array(n / 2), sin = new Float64Array(n / 2);
        for (let i = 0; i < n / 2; i++) {
            cos[i] = Math.cos(2 * Math.PI * i / n);
            sin[i] = Math.sin(2 * Math.PI * i / n);
        }
        t = { rev, cos, sin };
        fftTables.set(n, t);
        return t;
    }
    function fft(re, im, inverse) {
        const n = re.length, t = fftTable(n), sg = inverse ? 1 : -1;
        for (let i = 0; i < n; i++) {
            const j = t.rev[i];
            if (j > i) {
                let v = re[i]; re[i] = re[j]; re[j] = v;
                v = im[i]; im[i] = im[j]; im[j] = v;
            }
        }
        for (let size = 2; size <= n; size *= 2) {
            const half = size / 2, step = n / size;
            for (let s = 0; s < n; s += size) {
                for (let k = 0; k < half; k++) {
                    const wr = t.cos[k * step], wi = sg * t.sin[k * step];
                    const a = s + k, b = a + half;
                    const xr = re[b] * wr - im[b] * wi, xi = re[b] * wi + im[b] * wr;
                    re[b] = re[a] - xr;
                    im[b] = im[a] - xi;
                    re[a] += xr;
                    im[a] += xi;
                }
            }
        }
        if (inverse) {
            for (let i = 0; i < n; i++) {
                re[i] /= n;
                im[i] /= n;
            }
        }
    }

    // Short-time processing: sine window in and out, hop of a quarter window, overlap-add scaled by 0.5; one window
    // late. fn(re, im, size) changes each frame's spectrum in place.
    class Spectral {
        constructor(size, fn) {
            this.size = size;
            this.hop = size / 4;
            this.fn = fn || null;
            this.win = new Float64Array(size);
            for (let i = 0; i < size; i++) this.win[i] = Math.sin(Math.PI * (i + 0.5) / size);
            this.input = new Float64Array(size);
            this.acc = new Float64Array(size);
            this.re = new Float64Array(size);
            this.im = new Float64Array(size);
            this.reset();
        }
        reset() {
            this.input.fill(0);
            this.acc.fill(0);
            this.pos = 0;
            this.count = 0;
        }
        process(x) {
            const N = this.size, p = this.pos;
            this.input[p] = x;
            const y = this.acc[p];
            this.acc[p] = 0;
            this.pos = (p + 1) % N;
            if (++this.count === this.hop) {
                this.count = 0;
                this.frame();
            }
            return y;
        }
        frame() {
            const N = this.size, re = this.re, im = this.im, win = this.win, p = this.pos;
            for (let i = 0; i < N; i++) {
                re[i] = this.input[(p + i) % N] * win[i];
                im[i] = 0;
            }
            fft(re, im, false);
            if (this.fn) this.fn(re, im, N);
            fft(re, im, true);
            for (let i = 0; i < N; i++) this.acc[(p + i) % N] += re[i] * win[i] * 0.5;
        }
    }

    const FRAME_SETTINGS = {
        mix: { min: 0, max: 100, def: 100 },
        out: { min: -48, max: 48, def: 0 },
        bypass: { bool: true, def: false },
    };

    // The frame: settings, song, cleaned input, dry copy lined up with the processor's delay (with a 10 ms S-shaped
    // gate around a change of delay), mix, output gain and bypass with 20 ms glides, guards, faults, load and meters.
    // A processor overrides start, reset, latencyFor, run, report, message and changed, and supplies `settings`
    // (a getter or a static member; the constructor reads it before the subclass's own fields exist).
    class QuillbraeProcessor extends AudioWorkletProcessor {
        constructor(options) {
            super(options);
            this.fs = sampleRate;
            const own = this.settings || this.constructor.settings || {};
            const defs = {};
            for (const k of Object.keys(own)) defs[k] = own[k];
            for (const k of Object.keys(FRAME_SETTINGS)) if (!(k in defs)) defs[k] = FRAME_SETTINGS[k];
            this.defs = defs;
            this.p = {};
            for (const k of Object.keys(defs)) this.p[k] = defs[k].def;
            this.ready = false;
            this.faults = 0;
            this.n = 0;
            this.mix = 1;
            this.gain = 1;
            this.byp = 0;
            this.gate = 1;
            this.lat = 0;
            this.wait = 0;
            this.started = false;
            this.dry = [new Float32Array(DLEN), new Float32Array(DLEN)];
            this.dpos = 0;
            this.peak = { in: 0, out: 0 };
            this.count = 0;
            this.busyMs = 0;
            this.spanMs = 0;
            this.load = 0;
            this.overruns = 0;
            this.host = { bpm: 120, hasBpm: false, playing: false, hasPosition: false, ppq: 0 };
            this.hasSide = false;
            this.port.onmessage = (e) => this.receive(e && e.data);
            this.start();
        }

        // Hooks.
        start() {}
        reset() {}
        latencyFor(p) { // eslint-disable-line no-unused-vars
            return 0;
        }
        run(L, R, n) {} // eslint-disable-line no-unused-vars
        report() {
            return null;
        }
        message(d) {} // eslint-disable-line no-unused-vars
        changed(p) {} // eslint-disable-line no-unused-vars

        receive(d) {
            if (!d || typeof d !== 'object') return;
            try {
                if (d.type === 'state') this.apply(d.state);
                else if (d.type === 'host') this.song(d);
                else this.message(d);
            } catch (err) {
                this.fault(err);
            }
        }

        // Switches are on only when given as true; a list setting takes only one of its options; numbers are clamped
        // and anything else keeps the previous value.
        apply(s) {
            if (!s || typeof s !== 'object') return;
            const p = this.p, defs = this.defs;
            for (const k of Object.keys(defs)) {
                const d = defs[k], v = s[k];
                if (d.bool) p[k] = v === true;
                else if (d.options) {
                    if (d.options.indexOf(v) >= 0) p[k] = v;
                } else if (num(v)) p[k] = clamp(v, d.min, d.max);
            }
            if (!this.ready) {
                this.mix = this.mixTarget();
                this.gain = this.gainTarget();
                this.byp = this.bypTarget();
                this.ready = true;
            }
            this.changed(p);
        }
        mixTarget() {
            return num(this.p.mix) ? this.p.mix / 100 : 1;
        }
        gainTarget() {
            return num(this.p.out) ? Math.pow(10, this.p.out / 20) : 1;
        }
        bypTarget() {
            return this.p.bypass === true ? 1 : 0;
        }

        song(d) {
            const h = this.host;
            if (typeof d.bpm === 'number' && d.bpm > 1 && d.bpm < 2000) {
                h.bpm = d.bpm;
                h.hasBpm = true;
            } else if (d.bpm === null) h.hasBpm = false;
            if (typeof d.playing === 'boolean') h.playing = d.playing;
            if (typeof d.ppq === 'number' && Number.isFinite(d.ppq)) {
                h.ppq = d.ppq;
                h.hasPosition = true;
            } else if (d.ppq === null) h.hasPosition = false;
        }

        buffers(n) {
            if (this.n === n) return;
            this.n = n;
            this.L = new Float32Array(n);
            this.R = new Float32Array(n);
            this.dryL = new Float32Array(n);
            this.dryR = new Float32Array(n);
            this.sideL = new Float32Array(n);
            this.sideR = new Float32Array(n);
        }

        process(inputs, outputs) {
            const out = outputs && outputs[0];
            if (!out || !out.length || !out[0]) return true;
            const t0 = now();
            const n = out[0].length;
            try {
                this.render(inputs, out, n);
            } catch (err) {
                const inp = inputs && inputs[0];
                for (let c = 0; c < out.length; c++) {
                    const src = inp && (inp[c] || (c === 1 ? inp[0] : null));
                    const dst = out[c];
                    for (let i = 0; i < dst.length; i++) dst[i] = src && src.length === dst.length ? clean(src[i]) : 0;
                }
                this.fault(err);
            }
            // The song moves on by itself while it plays.
            const host = this.host;
            if (host.playing && host.hasPosition) host.ppq += n / this.fs * host.bpm / 60;
            const ms = now() - t0, budget = n / this.fs * 1000;
            this.busyMs += ms;
            this.spanMs += budget;
            if (ms >= Math.ceil(budget) + 1) this.overruns += 1;
            if (this.spanMs >= 1000) {
                this.load = this.busyMs / this.spanMs;
                this.busyMs = 0;
                this.spanMs = 0;
            }
            return true;
        }

        render(inputs, out, n) {
            this.buffers(n);
            const L = this.L, R = this.R, sL = this.sideL, sR = this.sideR;
            // 1. Side-chain and main input, cleaned.
            const side = inputs && inputs[1];
            if (side && side[0] && side[0].length === n) {
                const a = side[0], b = side[1] && side[1].length === n ? side[1] : a;
                for (let i = 0; i < n; i++) {
                    sL[i] = clean(a[i]);
                    sR[i] = clean(b[i]);
                }
                this.hasSide = true;
            } else {
                sL.fill(0);
                sR.fill(0);
                this.hasSide = false;
            }
            const inp = inputs && inputs[0];
            if (inp && inp[0] && inp[0].length === n) {
                const a = inp[0], b = inp[1] && inp[1].length === n ? inp[1] : a;
                for (let i = 0; i < n; i++) {
                    L[i] = clean(a[i]);
                    R[i] = clean(b[i]);
                }
            } else {
                L.fill(0);
                R.fill(0);
            }
            // 2. Input peak.
            let pk = this.peak.in;
            for (let i = 0; i < n; i++) pk = Math.max(pk, Math.abs(L[i]), Math.abs(R[i]));
            this.peak.in = pk;
            // 3. Delay change: fade out, take the new delay, stay silent until the dry copy holds it, fade in.
            let want = Math.round(this.latencyFor(this.p));
            want = num(want) ? clamp(want, 0, MAX_DELAY) : 0;
            const first = !this.started;
            const gate0 = this.gate, step = n / (GATE_S * this.fs);
            if (this.wait > 0) this.wait = Math.max(0, this.wait - n);
            if (want !== this.lat || this.wait > 0) this.gate = Math.max(0, this.gate - step);
            else this.gate = Math.min(1, this.gate + step);
            let g0 = gate0;
            if (want !== this.lat && (this.gate <= 0 || first)) {
                this.lat = want;
                this.wait = first ? 0 : want;
                this.resetQuietly();
                this.dry[0].fill(0);
                this.dry[1].fill(0);
                this.gate = first ? 1 : 0;
                if (first) g0 = 1;
            }
            this.started = true;
            // 4. Dry copy, lat samples earlier.
            const d0 = this.dry[0], d1 = this.dry[1], dL = this.dryL, dR = this.dryR, lat = this.lat;
            let pos = this.dpos;
            for (let i = 0; i < n; i++) {
                d0[pos] = L[i];
                d1[pos] = R[i];
                const rp = (pos - lat + DLEN) % DLEN;
                dL[i] = d0[rp];
                dR[i] = d1[rp];
                pos = (pos + 1) % DLEN;
            }
            this.dpos = pos;
            // 5. The processor.
            this.run(L, R, n);
            // 6. Glides.
            const k = 1 - Math.exp(-n / (GLIDE_S * this.fs));
            const mix0 = this.mix, gain0 = this.gain, byp0 = this.byp;
            this.mix = glide(this.mix, this.mixTarget(), k);
            this.gain = glide(this.gain, this.gainTarget(), k);
            this.byp = glide(this.byp, this.bypTarget(), k);
            // 7. Mix, gain, bypass and gate, interpolated across the block.
            const oL = out[0], oR = out.length > 1 && out[1] !== oL ? out[1] : null;
            let broken = false, opk = this.peak.out;
            for (let i = 0; i < n; i++) {
                const t = (i + 1) / n;
                const b = byp0 + (this.byp - byp0) * t;
                const wet = (mix0 + (this.mix - mix0) * t) * (1 - b);
                const h = gain0 + (this.gain - gain0) * t;
                const g = h + b * (1 - h);
                const gl = g0 + (this.gate - g0) * t;
                const s = gl * gl * (3 - 2 * gl);
                let l = (dL[i] + wet * (L[i] - dL[i])) * g * s;
                let r = (dR[i] + wet * (R[i] - dR[i])) * g * s;
                if (!(l > -1e9 && l < 1e9 && r > -1e9 && r < 1e9)) {
                    l = 0;
                    r = 0;
                    broken = true;
                }
                oL[i] = l;
                if (oR) oR[i] = r;
                opk = Math.max(opk, Math.abs(l), Math.abs(r));
            }
            this.peak.out = opk;
            // 8. Broken output.
            if (broken) this.fault(new Error('output was not a number'));
            // 9. Meters.
            this.count += n;
            if (this.count >= METER_SAMPLES) {
                if (this.ready) {
                    const m = { type: 'meter', inPk: this.peak.in, outPk: this.peak.out, latency: this.lat,
                                load: this.load, overruns: this.overruns, span: this.count };
                    const extra = this.report();
                    if (extra && typeof extra === 'object') {
                        Object.assign(m, extra);
                        m.type = 'meter';
                    }
                    this.port.postMessage(m);
                }
                this.peak.in = 0;
                this.peak.out = 0;
                this.count = 0;
            }
        }

        resetQuietly() {
            try {
                this.reset();
            } catch (e) { /* a failing reset must not stop the frame */ }
        }

        fault(err) {
            this.faults += 1;
            this.resetQuietly();
            this.dry[0].fill(0);
            this.dry[1].fill(0);
            if (!Number.isFinite(this.mix)) this.mix = 1;
            if (!Number.isFinite(this.gain)) this.gain = 1;
            if (!Number.isFinite(this.byp)) this.byp = 0;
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
    }

    function glide(v, target, k) {
        const r = v + (target - v) * k;
        return Math.abs(target - r) < 1e-5 ? target : r;
    }

    return {
        QuillbraeProcessor, tiny, clean, num, glide, DLEN, biquad, filt, flush, halfband, Oversampler, OversamplerMore,
        OS_LATENCY, OS_MORE_LATENCY, Adaa, ADAA_LATENCY, curves, antiderivative, SongPhase, fft, Spectral,
    };
}
