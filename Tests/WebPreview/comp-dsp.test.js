'use strict';
// The compressor's script copy (Source/comp-dsp.js) in Node: the gain computer, taking settings, look-ahead rounding,
// meters, faults and recovery.
const test = require('node:test');
const assert = require('node:assert/strict');
const S = require('./support.js');

const M = S.compMath();
const near = (a, b, tol, what) => assert.ok(Math.abs(a - b) <= tol, `${what}: ${a} is not within ${tol} of ${b}`);

test('the gain computer matches the model table and its edge figures', () => {
    assert.deepEqual(Object.keys(M.MODELS), ['clean', 'vca', 'fet', 'opto', 'varimu']);
    assert.equal(M.model('nope'), M.MODELS.clean);
    assert.equal(M.model('toString'), M.MODELS.clean);
    const cases = [
        // [what, got, expected]
        ['ratio 1 gives nothing', M.reduction('clean', 0, -40, 1, 0, 60), 0],
        ['ratio 1 feedback gives nothing', M.reductionFromOutput('fet', 0, -40, 1, 0, 60), 0],
        ['Clean 1 dB over at 3:1, hard knee', M.reduction('clean', -17, -18, 3, 0, 60), -2 / 3],
        ['Clean at the threshold', M.reduction('clean', -18, -18, 3, 0, 60), 0],
        ['knee 8 at d -4', M.over(-4, 8), 0],
        ['knee 8 at d 0', M.over(0, 8), 1],
        ['knee 8 at d 4', M.over(4, 8), 4],
        ['knee 8 at d -3', M.over(-3, 8), 0.0625],
        ['range 0', M.reduction('clean', 0, -40, 20, 0, 0), 0],
        ['range 10, 40 dB over at 20:1', M.reduction('clean', 0, -40, 20, 0, 10), -10],
        ['FET 3:1, -6 dB at the output', M.reductionFromOutput('fet', -6, -18, 3, 8, 60), -24],
        ['Clean 3:1, -6 dB at the input', M.reduction('clean', -6, -18, 3, 8, 60), -8],
        ['auto make-up Clean', M.autoMakeup('clean', -18, 3, 8, 60), 6],
        ['auto make-up VCA', M.autoMakeup(M.MODELS.vca, -18, 3, 8, 60), 6],
        ['auto make-up FET (feed-forward curve)', M.autoMakeup('fet', -18, 3, 8, 60), 6],
        ['auto make-up Opto', M.autoMakeup('opto', -18, 3, 8, 60), 6],
    ];
    for (const [what, got, want] of cases) near(got, want, 1e-12, what);
    near(M.autoMakeup('varimu', -18, 3, 8, 60), 5.63, 0.005, 'auto make-up Vari-Mu (progressive, knee 12)');
    // Vari-Mu computes with its own 12 dB knee when asked for 6: 5 dB over lies inside it.
    near(M.reduction('varimu', -13, -18, 3, 6, 60), M.reduction('varimu', -13, -18, 3, 12, 60), 0, 'Vari-Mu min knee');
    assert.notEqual(M.reduction('varimu', -13, -18, 3, 6, 60), M.reduction('clean', -13, -18, 3, 6, 60));
});

test('settings are limited to their ranges, and anything unusable keeps the previous value', () => {
    const proc = S.makeComp(48000);
    const send = (state) => proc.port.send({ type: 'state', state });
    send({ ratio: 0.5, thr: -100, att: 0, rel: 9999, knee: 50, makeup: -30, range: 70, look: 30, scf: 5, link: 101,
           mix: -1, out: 60, model: 'fet', bypass: true });
    assert.deepEqual(
        { ...proc.p },
        { model: 'fet', thr: -60, ratio: 1, att: 0.01, rel: 5000, knee: 36, makeup: -24, range: 60, look: 20, scf: 20,
          link: 100, mix: 0, out: 48, autoRel: false, bypass: true, listen: false });
    send({ ratio: '3', thr: NaN, model: 'tape', att: null, autoRel: 1, listen: 'yes' });
    assert.equal(proc.p.ratio, 1, 'a ratio given as text keeps the previous ratio');
    assert.equal(proc.p.thr, -60, 'not-a-number keeps the previous threshold');
    assert.equal(proc.p.model, 'fet', 'an unknown model keeps the previous one');
    assert.equal(proc.p.att, 0.01);
    assert.equal(proc.p.bypass, false, 'a state without bypass switches it off');
    assert.equal(proc.p.autoRel, false, 'switches are on only when given as true');
    assert.equal(proc.p.listen, false);
    // Anything that is not a state message is ignored.
    proc.port.send({ type: 'host', playing: true, ppq: 0, bpm: 120 });
    proc.port.send(null);
    assert.equal(proc.p.thr, -60);
    assert.equal(proc.port.take('fault').length, 0);
});

test('the look-ahead rounds exact halves up; feedback models have none; colour adds 81 samples', () => {
    const cases = [
        // [rate, state, latency]
        [44100, { model: 'clean', look: 5 }, 221],
        [48000, { model: 'clean', look: 10 }, 480],
        [48000, { model: 'vca', look: 10 }, 561],
        [48000, { model: 'fet', look: 10 }, 81],
        [48000, { model: 'opto', look: 0 }, 0],
        [48000, { model: 'varimu', look: 0 }, 81],
        [96000, { model: 'clean', look: 20 }, 1920],
    ];
    for (const [rate, state, latency] of cases) {
        const proc = S.makeComp(rate, state);
        assert.equal(proc.latency, latency, `${state.model} look ${state.look} ms at ${rate} Hz`);
        S.render(proc, [new Float32Array(512), new Float32Array(512)]);
        const meters = proc.port.take('meter');
        assert.equal(meters.length, 2);
        assert.ok(meters.every((m) => m.latency === latency));
    }
});

test('without input the processor renders silence and keeps posting zero meters every 256 samples', () => {
    const proc = S.makeComp(48000, { thr: -30 });
    for (let q = 0; q < 8; q++) {
        const out = [new Float32Array(128).fill(9), new Float32Array(128).fill(9)];
        assert.equal(proc.process([[]], [out], {}), true);
        assert.ok(out.every((c) => c.every((v) => v === 0)), 'silence out');
    }
    const meters = proc.port.take('meter');
    assert.equal(meters.length, 4);
    for (const m of meters) {
        assert.deepEqual(Object.keys(m).sort(), ['gr', 'inPk', 'latency', 'load', 'outPk', 'overruns', 'span', 'type']);
        assert.deepEqual([m.inPk, m.outPk, m.gr, m.span, m.latency], [0, 0, 0, 256, 0]);
    }
    // No output channel at all: nothing happens, still alive.
    assert.equal(proc.process([[]], [[]], {}), true);
    assert.equal(proc.process([[]], [], {}), true);
});

test('meters carry the input and output peaks and the deepest reduction', () => {
    const proc = S.makeComp(48000, { model: 'clean', thr: -30, ratio: 4, knee: 0, att: 0.01, rel: 50 });
    const len = 48000, x = new Float32Array(len);
    for (let i = 0; i < len; i++) x[i] = 0.5 * Math.sin(2 * Math.PI * 1000 * i / 48000);
    S.render(proc, [x, x]);
    const last = proc.port.take('meter').pop();
    near(last.inPk, 0.5, 1e-3, 'input peak');
    // 0.5 is 24 dB over -30: at 4:1 the gain settles near -18 dB on the peaks.
    near(last.gr, -18.06, 0.1, 'deepest reduction');
    near(20 * Math.log10(last.outPk), 20 * Math.log10(0.5) + last.gr, 0.5, 'output peak');
});

test('mono: a missing second input is the first, and a single output channel is all that is written', () => {
    const x = new Float32Array(1024);
    for (let i = 0; i < x.length; i++) x[i] = 0.3 * Math.sin(i / 7);
    const state = { model: 'vca', thr: -30, look: 2 };
    const [stL, stR] = S.render(S.makeComp(48000, state), [x, x]);
    const [monoL] = S.render(S.makeComp(48000, state), [x], { outChannels: 1 });
    assert.deepEqual(monoL, stL);
    assert.deepEqual(stL, stR);
});

test('a render error passes the cleaned input, resets the compressor and posts at most three faults', () => {
    const proc = S.makeComp(48000, { model: 'vca', thr: -40 });
    const loud = new Float32Array(128).fill(0.5);
    for (let q = 0; q < 20; q++) proc.process([[loud, loud]], [[new Float32Array(128), new Float32Array(128)]], {});
    assert.ok(proc.paths[proc.cur].ch[0].g < -10, 'compressing before the fault');
    const render = proc.render;
    proc.render = () => {
        throw new Error('boom');
    };
    const dirty = new Float32Array(128).fill(0.25);
    dirty[3] = NaN;
    dirty[4] = 100;
    dirty[5] = 1e-30;
    for (let f = 0; f < 5; f++) {
        const out = [new Float32Array(128), new Float32Array(128)];
        proc.process([[dirty]], [out], {});
        assert.deepEqual([out[0][2], out[0][3], out[0][4], out[0][5]], [0.25, 0, 64, 0]);
        assert.deepEqual(out[1], out[0], 'the right output falls back to the left input');
    }
    assert.equal(proc.faults, 5);
    assert.deepEqual(proc.port.take('fault'), Array(3).fill({ type: 'fault', message: 'boom' }));
    assert.equal(proc.paths[proc.cur].ch[0].g, 0, 'the state starts again from silence');
    assert.ok(proc.delay[0].every((v) => v === 0));
    proc.render = render;
    const out = [new Float32Array(128), new Float32Array(128)];
    proc.process([[loud, loud]], [out], {});
    assert.ok(out[0].every(Number.isFinite));
    assert.equal(proc.p.thr, -40, 'settings survive a fault');
});

test('an output that is not a number is silenced and reported as a fault', () => {
    const proc = S.makeComp(48000, { thr: -20 });
    proc.gain = NaN;
    const x = new Float32Array(128).fill(0.1);
    const out = [new Float32Array(128).fill(1), new Float32Array(128).fill(1)];
    proc.process([[x, x]], [out], {});
    assert.ok(out.every((c) => c.every((v) => v === 0)));
    assert.deepEqual(proc.port.take('fault'), [{ type: 'fault', message: 'output was not a number' }]);
    assert.equal(proc.gain, 1, 'a broken gain is repaired');
    proc.process([[x, x]], [out], {});
    assert.ok(out[0].every((v) => v !== 0 && Number.isFinite(v)), 'the next quantum processes normally');
});

test('bad input never reaches the state: not-a-number is 0, 100 is held to 64', () => {
    const proc = S.makeComp(48000, { model: 'clean', thr: 0, ratio: 1, mix: 100 });
    const x = new Float32Array(128);
    x[0] = NaN;
    x[1] = 100;
    x[2] = -Infinity;
    const out = [new Float32Array(128), new Float32Array(128)];
    proc.process([[x, x]], [out], {});
    assert.deepEqual([...out[0].subarray(0, 3)], [0, 64, -64]);
    assert.equal(proc.port.take('fault').length, 0);
});

test('a change of compressor cross-fades over 20 ms; a change made during the fade waits for its end', () => {
    const proc = S.makeComp(48000, { model: 'clean', thr: -30 });
    const x = new Float32Array(128).fill(0.3);
    const quantum = () => proc.process([[x, x]], [[new Float32Array(128), new Float32Array(128)]], {});
    for (let q = 0; q < 10; q++) quantum();
    const send = (state) => proc.port.send({ type: 'state', state: { thr: -30, ...state } });
    send({ model: 'vca' });
    quantum();
    assert.equal(proc.paths[proc.cur].id, 'vca');
    assert.equal(proc.latency, 81);
    assert.ok(proc.xf > 0 && proc.xf < 1);
    send({ model: 'opto', look: 1 });
    const seen = [];
    for (let q = 0; q < 20; q++) {
        quantum();
        seen.push(`${proc.paths[proc.cur].id}/${proc.latency}`);
    }
    // 20 ms is 960 samples, 7.5 quanta: the fade ends in the 8th quantum, the next change starts in the 9th.
    assert.deepEqual(seen.slice(0, 7), Array(7).fill('vca/81'));
    assert.deepEqual(seen.slice(7), Array(13).fill('opto/48'));
    assert.equal(proc.xf, 1);
});
