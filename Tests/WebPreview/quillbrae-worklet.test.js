'use strict';
// The kit's frame for preview processors (Shared/web/quillbrae-worklet.js) in Node: settings, song, the delay change
// with its gate, glides, faults, meters, and the building blocks.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const S = require('./support.js');

const BASE = fs.readFileSync(S.WORKLET, 'utf8');

// A module as a page would build it: the base, then the processor code using B.
function load(body, rate = 48000) {
    return S.worklet(`${BASE}\nconst B=quillbraeWorkletBase();\n${body}`, rate);
}
// A processor that passes its input, with a settable delay and optional failure.
const PASS = `
class Pass extends B.QuillbraeProcessor {
    static get settings() { return { delay: { min: 0, max: 200000, def: 0 }, kind: { options: ['a', 'b'], def: 'a' },
                                     flip: { bool: true, def: false } }; }
    start() { this.resets = 0; this.throwIn = 0; }
    reset() { this.resets += 1; }
    latencyFor(p) { return p.delay; }
    run(L, R, n) {
        if (this.throwIn > 0 && --this.throwIn === 0) throw new Error('run failed');
        if (this.p.flip) for (let i = 0; i < n; i++) { L[i] = -L[i]; R[i] = -R[i]; }
    }
    report() { return { extra: 7, type: 'not this' }; }
}
registerProcessor('pass', Pass);
class Bare extends B.QuillbraeProcessor {}
registerProcessor('bare', Bare);
class OwnMix extends B.QuillbraeProcessor {
    get settings() { return { mix: { min: 0, max: 1, def: 0.5 } }; }
}
registerProcessor('own-mix', OwnMix);`;

function blocks(proc, count, value = 0.5, n = 128) {
    const outL = [];
    for (let b = 0; b < count; b++) {
        const x = new Float32Array(n).fill(value);
        const out = [new Float32Array(n), new Float32Array(n)];
        proc.process([[x, x]], [out], {});
        outL.push(...out[0]);
    }
    return outL;
}

test('a processor that defines none gets mix, out and bypass with their defaults', () => {
    const w = load(PASS);
    assert.deepEqual({ ...w.make('bare').p }, { mix: 100, out: 0, bypass: false });
    const own = w.make('own-mix');
    assert.deepEqual({ ...own.p }, { mix: 0.5, out: 0, bypass: false }, 'its own mix wins');
});

test('settings: switches need true, lists need one of their options, numbers are clamped, the rest keeps', () => {
    const proc = load(PASS).make('pass');
    const send = (state) => proc.port.send({ type: 'state', state });
    assert.equal(proc.ready, false);
    send({ delay: 500000, kind: 'b', flip: true, bypass: true, mix: 50, out: -100 });
    assert.deepEqual({ ...proc.p }, { delay: 200000, kind: 'b', flip: true, mix: 50, out: -48, bypass: true });
    assert.equal(proc.ready, true);
    assert.deepEqual([proc.mix, proc.gain, proc.byp], [0.5, Math.pow(10, -48 / 20), 1], 'the first state jumps');
    send({ delay: '7', kind: 'c', flip: 1, mix: NaN });
    assert.deepEqual({ ...proc.p }, { delay: 200000, kind: 'b', flip: false, mix: 50, out: -48, bypass: false });
    assert.deepEqual([proc.mix, proc.byp], [0.5, 1], 'later states glide, they do not jump');
});

test('song: bpm strictly between 1 and 2000, null clears it; ppq moves on while playing', () => {
    const proc = load(PASS).make('pass');
    const host = (d) => proc.port.send({ type: 'host', ...d });
    host({ bpm: 90, playing: true, ppq: 4 });
    assert.deepEqual({ ...proc.host }, { bpm: 90, hasBpm: true, playing: true, hasPosition: true, ppq: 4 });
    host({ bpm: 2000 });
    host({ bpm: 1 });
    host({ bpm: '120' });
    assert.equal(proc.host.bpm, 90);
    blocks(proc, 375); // one second at 48 kHz
    assert.ok(Math.abs(proc.host.ppq - 5.5) < 1e-9, `ppq ${proc.host.ppq}`);
    host({ bpm: null, ppq: null, playing: 'yes' });
    assert.deepEqual([proc.host.hasBpm, proc.host.hasPosition, proc.host.playing], [false, false, true]);
    const at = proc.host.ppq;
    blocks(proc, 10);
    assert.equal(proc.host.ppq, at, 'no position, no movement');
});

test('a change of delay fades out over 10 ms, stays silent for the new delay, then fades back in', () => {
    const proc = load(PASS).make('pass');
    proc.port.send({ type: 'state', state: { delay: 0 } });
    const before = blocks(proc, 10);
    assert.ok(before.every((v) => v === 0.5), 'steady before');
    const resets = proc.resets;
    proc.port.send({ type: 'state', state: { delay: 1000 } });
    const out = blocks(proc, 40);
    assert.equal(proc.lat, 1000);
    assert.equal(proc.resets, resets + 1, 'the processor is reset once at the change');
    const fadeOut = out.findIndex((v) => v === 0);
    assert.ok(fadeOut > 400 && fadeOut <= 512, `out after about 10 ms (${fadeOut})`);
    let silent = 0;
    for (let i = fadeOut; i < out.length && out[i] === 0; i++) silent++;
    // The wait is counted in whole blocks, so the silence is the new delay to within one block.
    assert.ok(Math.abs(silent - 1000) <= 128, `silent for the new delay (${silent})`);
    const back = out.findIndex((v, i) => i > fadeOut + silent && v === 0.5);
    assert.ok(back - (fadeOut + silent) >= 470 && back - (fadeOut + silent) <= 512, 'back in over 10 ms');
    for (let i = 1; i < out.length; i++) assert.ok(Math.abs(out[i] - out[i - 1]) < 0.005, `no jump at ${i}`);
});

test('the dry copy is lined up with the delay: bypass passes the input exactly that late', () => {
    const proc = load(PASS).make('pass');
    proc.port.send({ type: 'state', state: { delay: 300, bypass: true, flip: true } });
    const n = 128, len = 1280, x = new Float32Array(len);
    for (let i = 0; i < len; i++) x[i] = Math.sin(i / 10) * 0.5;
    const [L] = S.render(proc, [x, x], { block: n });
    for (let i = 300; i < len; i++) assert.equal(L[i], x[i - 300]);
    // Mix 50 of an inverted copy against the dry copy cancels once bypass is off and the glide is over.
    proc.port.send({ type: 'state', state: { delay: 0, mix: 50, flip: true } });
    const y = new Float32Array(20480).fill(0.25);
    const [L2] = S.render(proc, [y, y], { block: n });
    assert.ok(Math.abs(L2[y.length - 1]) < 1e-6, `cancelled (${L2[y.length - 1]})`);
});

test('an error in run passes the cleaned input for that quantum and posts at most three faults', () => {
    const proc = load(PASS).make('pass');
    proc.port.send({ type: 'state', state: { flip: true } });
    blocks(proc, 4);
    const x = new Float32Array(128).fill(0.5);
    x[0] = NaN;
    x[1] = -1000;
    for (let f = 0; f < 4; f++) {
        proc.throwIn = 1;
        const out = [new Float32Array(128), new Float32Array(128)];
        proc.process([[x]], [out], {});
        assert.deepEqual([out[0][0], out[0][1], out[0][2]], [0, -64, 0.5], 'cleaned input, not inverted');
        assert.deepEqual(out[1], out[0]);
    }
    assert.equal(proc.faults, 4);
    assert.deepEqual(proc.port.take('fault'), Array(3).fill({ type: 'fault', message: 'run failed' }));
    assert.ok(blocks(proc, 1).every((v) => v === -0.5), 'the next quantum runs the processor again');
});

test('an output that is not a number is silenced, resets the processor and is a fault', () => {
    const proc = load(PASS).make('pass');
    proc.port.send({ type: 'state', state: {} });
    blocks(proc, 2);
    proc.gain = NaN;
    const r0 = proc.resets;
    assert.ok(blocks(proc, 1).every((v) => v === 0));
    assert.equal(proc.resets, r0 + 1);
    assert.equal(proc.gain, 1);
    assert.deepEqual(proc.port.take('fault'), [{ type: 'fault', message: 'output was not a number' }]);
});

test('meters come every 512 samples once settings have arrived, with the processor report', () => {
    const proc = load(PASS).make('pass');
    blocks(proc, 8);
    assert.equal(proc.port.take('meter').length, 0, 'nothing before the first state');
    proc.port.send({ type: 'state', state: { delay: 0 } });
    blocks(proc, 8, 0.25);
    const m = proc.port.take('meter');
    assert.equal(m.length, 2);
    // load and overruns are measured with the wall clock; a loaded machine may see an overrun.
    assert.deepEqual(m[1], { type: 'meter', inPk: 0.25, outPk: 0.25, latency: 0, load: m[1].load,
                             overruns: m[1].overruns, span: 512, extra: 7 });
    assert.ok(Number.isInteger(m[1].overruns) && m[1].load >= 0);
});

test('building blocks: half-band designs, oversampler delay and identity, ADAA, tables, FFT and spectral frames', () => {
    const B = load('').scope.quillbraeWorkletBase();
    const hb = B.halfband(71, 10.5);
    assert.equal(hb.length, 36);
    assert.ok(Math.abs(hb.reduce((a, b) => a + b, 0) - 0.25) < 1e-15);
    assert.ok(hb.every((c, i) => Math.sign(c) === (i % 2 ? -1 : 1)), 'alternating signs');
    assert.equal(B.halfband(15, 13).length, 8);
    assert.equal(B.halfband(11, 12).length, 6);

    for (const [Os, lat, factor] of [[B.Oversampler, B.OS_LATENCY, 4], [B.OversamplerMore, B.OS_LATENCY + B.OS_MORE_LATENCY, 8]]) {
        const os = new Os();
        let calls = 0;
        const id = (u) => { calls++; return u; };
        const y = [];
        for (let i = 0; i < 400; i++) y.push(os.step(i === 10 ? 1 : 0, id));
        assert.equal(calls, 400 * factor);
        const pk = y.indexOf(Math.max(...y));
        assert.equal(pk, 10 + lat, `impulse centred ${lat} samples late`);
        for (let k = 1; k < 60; k++) assert.ok(Math.abs(y[pk - k] - y[pk + k]) < 1e-12, 'symmetric');
        const c = new Os();
        let last = 0;
        for (let i = 0; i < 400; i++) last = c.step(0.3, (u) => u);
        assert.ok(Math.abs(last - 0.3) < 1e-12, 'a constant passes unchanged');
    }

    const a = new B.Adaa(B.curves.tanh);
    assert.equal(a.step(0.5), (B.curves.tanh.F(0.5) - 0) / 0.5);
    assert.equal(a.step(0.5), Math.tanh(0.5), 'equal inputs take the middle value');
    assert.equal(a.step(0.5 + 1e-6), Math.tanh(0.5 + 0.5e-6), 'so do inputs 1e-6 apart');
    for (const [name, c] of Object.entries(B.curves)) {
        assert.equal(c.F(0), 0, `${name} F(0)`);
        for (const u of [-3, -0.7, 0.2, 1.5, 4]) {
            const d = (c.F(u + 1e-6) - c.F(u - 1e-6)) / 2e-6;
            assert.ok(Math.abs(d - c.f(u)) < 1e-5, `${name}: F' = f at ${u}`);
        }
    }
    const F = B.antiderivative(Math.tanh);
    for (const u of [-70, -5, -0.3, 0, 0.8, 12, 64, 80]) {
        assert.ok(Math.abs(F(u) - B.curves.tanh.F(u)) < 1e-9, `tabled antiderivative of tanh at ${u}`);
    }

    const re = Float64Array.from({ length: 16 }, (_, i) => Math.cos(2 * Math.PI * 3 * i / 16));
    const im = new Float64Array(16), copy = re.slice();
    B.fft(re, im, false);
    assert.ok(Math.abs(re[3] - 8) < 1e-12 && Math.abs(re[13] - 8) < 1e-12 && Math.abs(re[0]) < 1e-12);
    B.fft(re, im, true);
    re.forEach((v, i) => assert.ok(Math.abs(v - copy[i]) < 1e-12, 'inverse'));

    const sp = new B.Spectral(64);
    const out = [];
    for (let i = 0; i < 512; i++) out.push(sp.process(Math.sin(i / 5)));
    for (let i = 200; i < 512; i++) assert.ok(Math.abs(out[i] - Math.sin((i - 64) / 5)) < 1e-9, 'one window late, unchanged');

    const ph = new B.SongPhase();
    const host = { playing: true, hasPosition: true, ppq: 6, bpm: 120 };
    assert.equal(ph.next(host, 4, 1, 128, 48000), 0.5, 'the first locked block takes the song at once');
    host.ppq += 128 / 48000 * 2;
    assert.ok(Math.abs(ph.next(host, 4, 1, 128, 48000) - (0.5 + 128 / 48000 / 2)) < 1e-7, 'then follows it');
    host.playing = false;
    const p0 = ph.next(host, 4, 10, 4800, 48000);
    assert.ok(Math.abs(ph.next(host, 4, 10, 4800, 48000) - (p0 + 1) % 1) < 1e-12, 'free at 10 Hz: one cycle per 0.1 s');
    assert.deepEqual([...B.biquad('lowpass', 1, 0, 48000)].map(Number.isFinite), [true, true, true, true, true]);
    const lp = B.biquad('lowpass', 1000, 0.7071, 48000), st = new Float64Array(2);
    let v = 0;
    for (let i = 0; i < 5000; i++) v = B.filt(lp, st, 1);
    assert.ok(Math.abs(v - 1) < 1e-9, 'a lowpass passes DC');
    assert.deepEqual([...B.flush(Float64Array.of(NaN, 1e-30))], [0, 0]);
});
