'use strict';
// The two copies of the compressor must not drift: the same deterministic signals rendered by the script copy
// (Source/comp-dsp.js, in Node) and by the C++ engine (comp::Engine through `qbcomp render --no-align`) agree sample
// by sample, for all five models, without and with look-ahead, and across a change of model in mid-signal (so both
// paths of the cross-fade run, and the colour stage is primed).
//
// Documented differences, taken out before comparing:
//  - look-ahead rounding: the script rounds exact halves up, the engine to even. 10 ms at 48 kHz is 480 samples
//    exactly, so no case here lands on a half.
//  - a new path's time constants: the script takes them at once, the engine slides them over the first piece. The
//    script's `settle` step is switched off for the comparison; a last case shows that leaving it on is caught.
//  - automatic make-up: the script has no switch; the page adds autoMakeup to the make-up, as done here.
//
// Tolerance: 1e-6, absolute, on outputs up to about 1.5. Both copies compute in doubles in the same order, keep the
// delay lines and the output in 32-bit floats, and use the same filters; what remains are last-bit differences
// between the C library's exp, log, pow and cos and the script engine's. They stay at double precision in the state,
// and only where a result is rounded to float (the output, the delay lines) can such a difference tip a sample onto
// the neighbouring float: one step is 3e-8 at 0.25..0.5 and 1.2e-7 at 1..2, and that single step is what these
// cases show (measured: 3e-8). The tolerance allows a few steps at the loudest samples. A real difference in the
// maths shows far above it: the last case (a new path's time constants taken at once) differs by about 1e-3.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const S = require('./support.js');

const QBCOMP = process.env.QBCOMP;
const RATE = 48000;
const TOL = 1e-6;
const CHANGE_AT = 48000; // 1.0 s, a whole number of 128-sample quanta
const MODELS = ['clean', 'vca', 'fet', 'opto', 'varimu'];
const NEXT = { clean: 'vca', vca: 'fet', fet: 'opto', opto: 'varimu', varimu: 'clean' };
const M = S.compMath();

// Full-engine settings (the engine's ids and plain values; model by number, switches 0 or 1).
const BASE = { thr: -24, ratio: 4, att: 5, rel: 120, knee: 6, makeup: 0, range: 60, look: 0, scf: 80, link: 100,
               mix: 100, out: 0, model: 0, autoGain: 1, autoRel: 1, bypass: 0 };
const SWEEP = { thr: -20, ratio: 6, att: 1, rel: 60, knee: 0, makeup: 2, range: 40, look: 0, scf: 20, link: 60,
                mix: 80, out: -3, model: 0, autoGain: 0, autoRel: 0, bypass: 0 };

// The script copy's state for engine settings.
function scriptState(e) {
    const id = MODELS[e.model];
    const makeup = e.makeup + (e.autoGain > 0.5 ? M.autoMakeup(id, e.thr, e.ratio, e.knee, e.range) : 0);
    return { model: id, thr: e.thr, ratio: e.ratio, att: e.att, rel: e.rel, knee: e.knee, makeup, range: e.range,
             look: e.look, scf: e.scf, link: e.link, mix: e.mix, out: e.out, autoRel: e.autoRel > 0.5,
             bypass: e.bypass > 0.5, listen: e.listen > 0.5 };
}

// A logarithmic sweep 20 Hz .. 20 kHz over 2 s at a peak level in dB; the right channel 4 dB lower, so the link has
// something to do.
function sweep(levelDb) {
    const len = 2 * RATE, a = Math.pow(10, levelDb / 20), k = Math.log(1000);
    const L = new Float32Array(len), R = new Float32Array(len);
    for (let i = 0; i < len; i++) {
        const t = i / RATE;
        const ph = 2 * Math.PI * 20 * 2 / k * (Math.exp(k * t / 2) - 1);
        L[i] = a * Math.sin(ph);
        R[i] = a * Math.pow(10, -4 / 20) * Math.sin(ph);
    }
    return [L, R];
}
function drums() {
    const b = S.sounds().drumLoop(S.fakeContext(RATE));
    return [b.getChannelData(0), b.getChannelData(1)];
}

let tmp = null;
const SWITCHES = new Set(['autoGain', 'autoRel', 'bypass', 'listen']);
const arg = (id, v) => `${id}=${SWITCHES.has(id) ? (v > 0.5 ? 'on' : 'off') : v}`;
// qbcomp in 128-sample host blocks, so its pieces and the time a change takes effect are those of the script's quanta.
function qbcompRender(input, settings, changes) {
    const inFile = path.join(tmp, 'in.wav'), outFile = path.join(tmp, 'out.wav');
    S.writeWav(inFile, input, RATE);
    const args = ['render', inFile, outFile, '--no-align', '--block', '128', '--no-progress'];
    for (const [id, v] of Object.entries(settings)) args.push('--set', arg(id, v));
    for (const [at, change] of changes) {
        for (const [id, v] of Object.entries(change)) args.push('--at', String(at / RATE), arg(id, v));
    }
    execFileSync(QBCOMP, args, { stdio: ['ignore', 'ignore', 'pipe'] });
    const { rate, channels } = S.readWav(outFile);
    assert.equal(rate, RATE);
    return channels;
}
function scriptRender(input, settings, changes, { settle = false } = {}) {
    const proc = S.makeComp(RATE, scriptState(settings), {}, true);
    if (!settle) proc.settle = () => {};
    const msgs = {};
    let now = settings;
    for (const [at, change] of changes) {
        now = { ...now, ...change };
        msgs[at] = { type: 'state', state: scriptState(now) };
    }
    const out = S.render(proc, input, { changes: msgs });
    assert.deepEqual(proc.port.take('fault'), []);
    return out;
}
function worst(a, b) {
    assert.equal(a[0].length, b[0].length, 'lengths');
    let w = 0, at = -1;
    for (let c = 0; c < 2; c++) {
        for (let i = 0; i < a[c].length; i++) {
            const d = Math.abs(a[c][i] - b[c][i]);
            if (!(d <= w)) {
                w = d;
                at = i;
            }
        }
    }
    return { w, at };
}

test('the script copy renders what the C++ engine renders', { skip: !QBCOMP && 'QBCOMP is not set (qbcomp not built)' }, async (t) => {
    tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'qb-parity-'));
    t.after(() => fs.rmSync(tmp, { recursive: true, force: true }));
    const signals = [
        ['drum loop', drums(), BASE],
        ['sweep at -3 dB', sweep(-3), SWEEP],
        ['sweep at -24 dB', sweep(-24), { ...SWEEP, thr: -30 }],
    ];
    let largest = 0;
    for (const [name, input, base] of signals) {
        for (let m = 0; m < 5; m++) {
            for (const look of [0, 10]) {
                const settings = { ...base, model: m, look };
                // A change of model at 1 s (with changes of look-ahead, mix and threshold riding along): both paths
                // run for 20 ms, the new one primed when it has colour; the mix glides.
                const changes = [[CHANGE_AT, { model: MODELS.indexOf(NEXT[MODELS[m]]), look: look / 2, mix: base.mix - 30,
                                               thr: base.thr - 6 }]];
                const what = `${name}, ${MODELS[m]} -> ${NEXT[MODELS[m]]}, look-ahead ${look} ms`;
                await t.test(what, () => {
                    const cpp = qbcompRender(input, settings, changes);
                    const js = scriptRender(input, settings, changes);
                    assert.ok(S.peak(cpp[0]) > 1e-3, 'the engine made sound');
                    const { w, at } = worst(cpp, js);
                    largest = Math.max(largest, w);
                    assert.ok(w <= TOL, `${what}: largest difference ${w} at sample ${at}`);
                });
            }
        }
    }
    // Side-chain listen (a message to the engine, a setting of the script copy) and bypass, each gliding in and out.
    for (const m of [1, 2]) {
        const what = `drum loop, ${MODELS[m]}, listen on at 1 s, off with bypass on at 2 s, bypass off at 3 s`;
        await t.test(what, () => {
            const input = drums();
            const settings = { ...BASE, model: m, look: 5, scf: 200, listen: 0 };
            const changes = [[CHANGE_AT, { listen: 1 }], [2 * CHANGE_AT, { listen: 0, bypass: 1 }],
                             [3 * CHANGE_AT, { bypass: 0 }]];
            const cpp = qbcompRender(input, settings, changes);
            const { w, at } = worst(cpp, scriptRender(input, settings, changes));
            largest = Math.max(largest, w);
            assert.ok(w <= TOL, `${what}: largest difference ${w} at sample ${at}`);
        });
    }
    // Two changes 256 samples apart: the second waits until the first fade is over, in both copies.
    await t.test('drum loop, Clean -> VCA at 1 s and -> Vari-Mu during that fade', () => {
        const input = drums();
        const settings = { ...BASE, model: 0, look: 10 };
        const changes = [[CHANGE_AT, { model: 1 }], [CHANGE_AT + 256, { model: 4, look: 5 }]];
        const { w, at } = worst(qbcompRender(input, settings, changes), scriptRender(input, settings, changes));
        largest = Math.max(largest, w);
        assert.ok(w <= TOL, `largest difference ${w} at sample ${at}`);
    });
    t.diagnostic(`largest difference over all cases: ${largest}`);

    await t.test('the comparison catches a real difference: time constants taken at once after a change', () => {
        const input = drums();
        const settings = { ...BASE, model: 1, look: 10 };
        const changes = [[CHANGE_AT, { model: 4 }]];
        const cpp = qbcompRender(input, settings, changes);
        const { w } = worst(cpp, scriptRender(input, settings, changes, { settle: true }));
        assert.ok(w > 100 * TOL, `a new path's time constants taken at once differ by ${w}`);
    });
});
