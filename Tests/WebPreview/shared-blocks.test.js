'use strict';
// The signal blocks that the preview compressor (Source/comp-dsp.js) and the kit's preview frame
// (Shared/web/quillbrae-worklet.js) each carry: the product's preview keeps a frame of its own and uses none of the
// kit's, so the two copies stay apart, and here each is held to the other, bit for bit.
const test = require('node:test');
const assert = require('node:assert/strict');
const S = require('./support.js');

function blocks() {
    const dsp = S.pageScript(S.COMP_DSP);
    const kit = S.pageScript(S.WORKLET);
    const code = `globalThis.dsp = (${dsp.quillbraeCompWorklet.toString()})((${dsp.quillbraeCompMath.toString()})());`
        + `globalThis.kit = (${kit.quillbraeWorkletBase.toString()})();`;
    const { scope } = S.worklet(code);
    return { dsp: scope.dsp, kit: scope.kit };
}

// A test signal that crosses the curves' bends and holds still now and then (ADAA's near-equal inputs).
function signal(n) {
    return Array.from({ length: n }, (_, i) => (i % 97 < 5 ? 0.3 : 2.5 * Math.sin(i * 0.031) * Math.sin(i * 0.0007 + 1)));
}

test('both copies design the same half-band filters and clean and glide values alike', () => {
    const { dsp, kit } = blocks();
    assert.deepEqual(Array.from(dsp.HB), Array.from(kit.halfband(71, 10.5)));
    assert.deepEqual(Array.from(dsp.HB2), Array.from(kit.halfband(15, 13)));
    for (const [order, beta] of [[71, 10.5], [15, 13], [11, 12], [31, 8]]) {
        assert.deepEqual(Array.from(dsp.halfband(order, beta)), Array.from(kit.halfband(order, beta)), `${order}/${beta}`);
    }
    for (const v of [NaN, Infinity, -Infinity, 1e-21, -1e-21, 1e-20, 0, -0.5, 64, 65, -1e9, 3.25]) {
        assert.equal(dsp.clean(v), kit.clean(v), `clean(${v})`);
    }
    for (const [v, target, k] of [[0, 1, 0.1], [0.99999, 1, 0.5], [-3, 2, 1e-3], [1, 1, 0.2]]) {
        assert.equal(dsp.glide(v, target, k), kit.glide(v, target, k), `glide(${v}, ${target}, ${k})`);
    }
});

test('both copies give the same samples through the anti-aliased curves at 4x', () => {
    const { dsp, kit } = blocks();
    const x = signal(3000);
    for (const [name, [f, F]] of [['odd', dsp.odd], ['even', dsp.even]]) {
        const a = new dsp.Adaa(f, F), b = new kit.Adaa({ f, F });
        assert.deepEqual(x.map((v) => a.flat(v)), x.map((v) => b.flat(v)), `${name}: Adaa`);

        const scale = 0.8;
        const osA = new dsp.Oversampler(), curveA = new dsp.Adaa(f, F);
        const osB = new kit.Oversampler(), curveB = new kit.Adaa({ f, F });
        const outA = x.map((v) => osA.step(v, curveA, scale));
        const outB = x.map((v) => osB.step(v, (u) => curveB.flat(scale * u)));
        assert.deepEqual(outA, outB, `${name}: the 4x oversampler`);
        assert.ok(outA.some((v) => Math.abs(v) > 0.01), `${name}: the signal got through`);
    }
});

test('a planted difference in one copy is caught', () => {
    const { dsp, kit } = blocks();
    const hb = kit.halfband(71, 10.5);
    hb[3] += 1e-17;
    assert.notDeepEqual(Array.from(dsp.HB), Array.from(hb));
});
