'use strict';
// The glacier face's pure parts, run in Node: value texts, the preview state, the meters and the glacier's model.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { loadPage, SOURCE } = require('./load.js');

const C = loadPage(['comp-lite.js']).CompLite;
const plain = (o) => JSON.parse(JSON.stringify(o));
const close = (a, b, eps, what) => assert.ok(Math.abs(a - b) <= eps, `${what}: ${a} is not within ${eps} of ${b}`);

test('the knobs show their values as the face writes them', () => {
    const cases = [
        ['thr', -18, '\u221218.0 dB'], ['thr', 0, '0.0 dB'], ['thr', -60, '\u221260.0 dB'],
        ['ratio', 3, '3.0 : 1'], ['ratio', 1, '1.0 : 1'], ['ratio', 9.94, '9.9 : 1'], ['ratio', 12.4, '12 : 1'],
        ['ratio', 20, '20 : 1'],
        ['att', 0.05, '0.05 ms'], ['att', 2.5, '2.5 ms'], ['att', 10, '10 ms'], ['att', 250, '250 ms'],
        ['rel', 120, '120 ms'], ['rel', 999, '999 ms'], ['rel', 1000, '1.00 s'], ['rel', 1500, '1.50 s'],
        ['rel', 2500, '2.50 s'],
        ['out', 0, '0.0 dB'], ['out', 0.04, '0.0 dB'], ['out', 6, '+6.0 dB'], ['out', -3, '\u22123.0 dB'],
        ['out', 24, '+24.0 dB'],
    ];
    for (const [id, v, text] of cases) assert.equal(C.fmt[id](v), text, `${id} at ${v}`);
});

test('the preview state carries the fixed settings, the knobs and the automatic make-up', () => {
    const calls = [];
    const M = { autoMakeup: (...a) => { calls.push(a); return 6; } };
    const v = { thr: -18, ratio: 3, att: 10, rel: 120, out: -2, bypass: 1 };
    const msg = plain(C.previewState(v, M));
    assert.deepEqual(calls, [['clean', -18, 3, 8, 60]]);
    assert.deepEqual(msg, {
        type: 'state',
        state: {
            model: 'clean', knee: 8, makeup: 6, range: 60, look: 0, scf: 20, link: 100, mix: 100, autoGain: true,
            autoRel: false, listen: false, thr: -18, ratio: 3, att: 10, rel: 120, out: -2, bypass: true,
        },
    });
    assert.equal(C.previewState(Object.assign({}, v, { bypass: 0 }), M).state.bypass, false);
    // Maths that fails or returns no number adds no make-up rather than breaking the state.
    assert.equal(C.previewState(v, { autoMakeup: () => NaN }).state.makeup, 0);
    assert.equal(C.previewState(v, { autoMakeup: () => { throw new Error('x'); } }).state.makeup, 0);
});

test('with the real compressor maths the preview state at -18 dB and 3 : 1 adds 6 dB of make-up', (t) => {
    if (!fs.existsSync(path.join(SOURCE, 'comp-dsp.js'))) { t.skip('comp-dsp.js is not in the tree yet'); return; }
    const P = loadPage(['comp-dsp.js', 'comp-lite.js']);
    const M = P.quillbraeCompMath();
    const msg = P.CompLite.previewState({ thr: -18, ratio: 3, att: 10, rel: 120, out: 0, bypass: 0 }, M);
    // Clean, knee 8: a full-scale signal is 18 dB over and loses 12 dB; half of that comes back.
    close(msg.state.makeup, 6, 1e-9, 'make-up at -18 dB / 3 : 1');
    close(msg.state.makeup, M.autoMakeup('clean', -18, 3, 8, 60), 0, 'make-up equals the maths');
    assert.equal(msg.state.model, 'clean');
    const deep = P.CompLite.previewState({ thr: -40, ratio: 20, att: 10, rel: 120, out: 0, bypass: 0 }, M);
    close(deep.state.makeup, 19, 1e-9, 'make-up at -40 dB / 20 : 1');
});

test('the steady random source repeats its sequence', () => {
    const a = C.rng(0), b = C.rng(0);
    close(a(), 1013904223 / 4294967296, 0, 'first draw from seed 0');
    b();
    assert.equal(a(), b());
    const big = C.rng(4294967295);
    const x = big();
    assert.ok(x >= 0 && x < 1);
});

test('meter messages: only meters count, numbers only, the deepest reduction wins', () => {
    const g = C.createGlacier();
    C.feed(g, { type: 'meter', inPk: 0.5, outPk: 0.25, gr: -6 }, 100);
    C.feed(g, { type: 'meter', inPk: 0.1, outPk: 'x', gr: -3 }, 110);
    C.feed(g, { type: 'fault', inPk: 2, gr: -30 }, 120);
    C.feed(g, null, 130);
    C.feed(g, { type: 'meter', inPk: Infinity, outPk: NaN, gr: 4 }, 140);
    assert.deepEqual(plain(g.live), { inPk: 0.5, outPk: 0.25, gr: -6, grNow: 0, last: 140, heard: 110 });
});

// Runs frames of dt seconds, feeding msg (when given) before each; returns the glacier.
function run(g, seconds, { msg = null, active = true, dt = 1 / 60, t0 = g.then === null ? 0 : g.then } = {}) {
    let now = t0;
    if (g.then === null) {
        if (msg) C.feed(g, msg, now);
        C.step(g, now, active);
    }
    const frames = Math.round(seconds / dt);
    for (let k = 0; k < frames; k++) {
        now += dt * 1000;
        if (msg) C.feed(g, msg, now);
        C.step(g, now, active);
    }
    return g;
}

test('ballistics: levels jump up and fall at 30 dB/s, the reduction returns at 24 dB/s, peaks hold at 8 dB/s', () => {
    const g = C.createGlacier();
    run(g, 0.1, { msg: { type: 'meter', inPk: 0.5, outPk: 0.5, gr: -12 }, dt: 0.05 });
    close(g.show.inDb, -6.0206, 1e-3, 'input level at once');
    close(g.show.gr, -12, 1e-12, 'reduction at once');
    run(g, 0.5, { msg: { type: 'meter', inPk: 0.001, outPk: 0.001, gr: 0 }, dt: 0.05 });
    close(g.show.inDb, -6.0206 - 15, 1e-3, 'input fell 15 dB in 0.5 s');
    close(g.show.hIn, -6.0206 - 4, 1e-3, 'held peak fell 4 dB in 0.5 s');
    // The first frame still sees the reduction the last message left (grNow); then it returns.
    close(g.show.gr, -1.2, 1e-9, 'reduction after 0.5 s');
    run(g, 0.2, { msg: { type: 'meter', inPk: 0.5, outPk: 0.5, gr: -24 }, dt: 0.05 });
    run(g, 0.3, { msg: { type: 'meter', inPk: 0.5, outPk: 0.5, gr: 0 }, dt: 0.05 });
    close(g.show.gr, -18, 1e-9, 'reduction returned 6 dB in 0.25 s');
    // A long frame counts as 0.1 s, a clock going back as none.
    const k = C.createGlacier();
    run(k, 0.05, { msg: { type: 'meter', inPk: 1, outPk: 1, gr: 0 }, dt: 0.05 });
    C.feed(k, { type: 'meter', inPk: 0.001, outPk: 0.001, gr: 0 }, 0);
    C.step(k, k.then + 5000, true);
    close(k.show.inDb, -3, 1e-9, 'a stalled page falls 3 dB, not to the floor');
    close(k.dt, 0.1, 0, 'dt is clamped to 0.1 s');
    C.step(k, k.then - 50, true);
    close(k.dt, 0, 0, 'time going back counts as no time');
});

test('meters: with no audio In and Out read "\u2014" and Press is empty; levels and press fill them', () => {
    const g = run(C.createGlacier(), 1, { active: false });
    assert.deepEqual(plain(C.meterView(g.show)), { mIn: '0.0px', mOut: '0.0px', mGr: '0.0px', nIn: '\u2014', nOut: '\u2014', nGr: '0.0' });
    run(g, 0.05, { msg: { type: 'meter', inPk: 0.1, outPk: 1, gr: -6.04 }, dt: 0.05 });
    assert.deepEqual(plain(C.meterView(g.show)), {
        mIn: '61.3px', mOut: '92.0px', mGr: '23.2px', nIn: '\u221220.0', nOut: '0.0', nGr: '\u22126.0',
    });
    run(g, 0.05, { msg: { type: 'meter', inPk: 1, outPk: 1, gr: -40 }, dt: 0.05 });
    assert.equal(C.meterView(g.show).mGr, '92.0px', '24 dB or more fills the Press meter');
    const quiet = C.meterView({ hIn: -60, hOut: -59.96, gr: -0.04 });
    assert.deepEqual([quiet.nIn, quiet.nOut, quiet.nGr], ['\u2014', '\u221260.0', '0.0']);
});

test('a stopped face shows silence: levels fall away and the reduction clears', () => {
    const g = C.createGlacier();
    run(g, 0.1, { msg: { type: 'meter', inPk: 1, outPk: 1, gr: -10 }, dt: 0.05 });
    C.feed(g, { type: 'meter', inPk: 1, outPk: 1, gr: -10 }, g.then);
    run(g, 0.05, { active: false, dt: 0.05 });
    close(g.show.inDb, -1.5, 1e-9, 'input falls, the pending peak is not shown');
    close(g.show.gr, -8.8, 1e-9, 'reduction returns');
    assert.equal(g.live.gr, 0);
    assert.equal(g.live.inPk, 0);
});

test('18 dB of reduction is a full press: thin blue layers; none leaves thick white ones', () => {
    const g = C.createGlacier();
    run(g, 3.2, { msg: { type: 'meter', inPk: 1, outPk: 0.2, gr: -18 }, dt: 0.02 });
    close(g.show.press, 1, 1e-6, 'smoothed press');
    assert.equal(g.layers.length, 90);
    for (let i = 1; i <= 8; i++) close(g.layers[i].press, 1, 1e-9, `layer ${i} press`);
    close(C.layerThickness(g.layers[3], 0), 2.4, 1e-9, 'fully pressed layer at the top');
    const c = C.layerColour(1, 0);
    assert.deepEqual(plain(c), [64, 150, 206]);

    const w = C.createGlacier();
    run(w, 3.2, { msg: { type: 'meter', inPk: 1, outPk: 1, gr: 0 }, dt: 0.02 });
    const L = w.layers[2];
    close(L.press, 0, 1e-12, 'no press');
    close(L.snow, 1, 1e-12, 'full-scale snow');
    close(C.layerThickness(L, 0) / L.grown, 2.4 + 9.5 * (0.55 + 0.45 * L.snow), 1e-9, 'thickness without press');
    close(C.layerThickness(L, 28), (2.4 + 9.5) * (0.5 + 0.5 * Math.exp(-1)), 1e-9, 'deeper layers are squeezed');
    assert.deepEqual(plain(C.layerColour(0, 0)), [236, 245, 250]);
    // Depth blues and darkens: half way down, unpressed snow is 25 % ice, then 17.5 % deep ice.
    assert.deepEqual(plain(C.layerColour(0, 0.5)), [161, 190, 212]);
    assert.deepEqual(plain(C.layerColour(0.5, 1)), [26, 76, 119]);
});

test('every 0.32 s of sound lays a layer; a layer forming when the sound stops is completed, then growth stops', () => {
    const g = C.createGlacier();
    const old = g.layers.slice();
    const msg = { type: 'meter', inPk: 0.5, outPk: 0.5, gr: -9 };
    run(g, 0.3, { msg, dt: 0.01 });
    assert.equal(g.layers[0], old[0], 'no layer before the first mark');
    assert.equal(plain(g.layers[0]).press, plain(old[0]).press, 'finished old ice keeps its press');
    run(g, 0.03, { msg, dt: 0.01 });
    assert.equal(g.layers.length, 90, 'the oldest layer dropped');
    assert.equal(g.layers[1], old[0]);
    assert.equal(g.layers.at(-1), old[88]);
    close(g.layers[0].press, 0.5, 1e-9, 'the new layer takes the slot\u2019s mean press');
    assert.ok(g.layers[0].grown > 0 && g.layers[0].grown < 0.1, `just started: ${g.layers[0].grown}`);
    assert.ok(g.layers[0].seed >= 0 && g.layers[0].seed < 1000);

    run(g, 0.15, { msg, dt: 0.01 });                 // half formed, then the sound stops
    const forming = g.layers[0];
    const grown = forming.grown;
    assert.ok(grown > 0.4 && grown < 0.6, `half formed: ${grown}`);
    run(g, 0.1, { active: false, dt: 0.01 });
    assert.equal(forming.grown, grown, 'a stopped glacier does not grow');
    run(g, 0.1, { active: false, dt: 0.01 });       // the next mark
    assert.equal(forming.grown, 1, 'completed at the next mark');
    assert.equal(g.layers[0], forming);
    run(g, 3, { active: false, dt: 0.01 });
    assert.equal(g.layers[0], forming, 'no new layers while stopped');
    assert.equal(g.layers.length, 90);
});

test('the old ice and the snow are the same at every start', () => {
    const a = C.createGlacier(), b = C.createGlacier();
    assert.deepEqual(plain(a.layers), plain(b.layers));
    assert.deepEqual(plain(a.flakes), plain(b.flakes));
    assert.equal(a.layers.length, 90);
    assert.equal(a.flakes.length, 260);
    assert.equal(a.flakes.filter((f) => f.on).length, 50);
    for (const [i, L] of a.layers.entries()) {
        const lo = i % 9 === 4 ? 0.33 : 0.08;
        assert.ok(L.press >= lo - 1e-12 && L.press <= 0.85, `layer ${i} press ${L.press}`);
        assert.ok(L.snow >= 0.4 && L.snow < 0.8 && L.grown === 1);
    }
    for (const f of a.flakes) assert.ok(f.z >= 0.35 && f.z < 1 && f.ph >= 0 && f.ph < 6.283);
});

test('snowfall follows the loudness while the sound runs; flakes beyond the number wanted switch off at the surface', () => {
    assert.equal(C.flakesWanted(false, 1), 36);
    assert.equal(C.flakesWanted(true, 0), 36);
    assert.equal(C.flakesWanted(true, 1), 186);
    assert.equal(C.flakesWanted(true, 0.5), 111);

    const g = C.createGlacier();
    g.loud = 1;
    C.moveFlakes(g, 0.01, 300, 120, 186);
    const on = g.flakes.filter((f) => f.on).length;
    assert.equal(on, 186);
    const fresh = g.flakes[100];
    close(fresh.y, -0.02 - 0.3 * ((0.618 * 100) % 1) + 0.01 * (0.05 + 0.1 * fresh.z) * 1.8, 1e-12, 'placed above the sky');
    for (let k = 0; k < 1000; k++) C.moveFlakes(g, 0.05, 300, 120, 36);
    assert.equal(g.flakes.filter((f) => f.on).length, 36, 'back to 36 once every flake has passed the surface');
    assert.ok(g.flakes.every((f) => !f.on || f.y * 300 <= 120));
});

test('the page ships its fonts from npm under the names the page uses, with their licences', () => {
    const mod = path.resolve(SOURCE, '..', 'node_modules');
    const italiana = fs.readFileSync(path.join(mod, '@fontsource/italiana/files/italiana-latin-400-normal.woff2'));
    const montserrat = fs.readFileSync(path.join(mod, '@fontsource-variable/montserrat/files/montserrat-latin-wght-normal.woff2'));
    assert.ok(fs.readFileSync(path.join(SOURCE, 'Italiana-n400.woff2')).equals(italiana));
    for (const w of [400, 500, 600]) {
        assert.ok(fs.readFileSync(path.join(SOURCE, `Montserrat-n${w}.woff2`)).equals(montserrat), `Montserrat ${w}`);
    }
    const css = fs.readFileSync(path.join(SOURCE, 'comp-lite.css'), 'utf8');
    const faces = [...css.matchAll(/@font-face\s*{([^}]*)}/g)].map((m) => m[1]);
    assert.equal(faces.length, 4);
    for (const f of faces) {
        const file = /url\("([^"]+)"\)/.exec(f)[1];
        assert.ok(fs.existsSync(path.join(SOURCE, file)), file);
        assert.match(f, /font-display:\s*swap/);
        assert.match(f, /unicode-range:\s*U\+0000-00FF,.*U\+2212,.*U\+FFFD;/);
    }
    for (const name of ['Italiana', 'Montserrat']) {
        assert.match(fs.readFileSync(path.join(SOURCE, `fonts-LICENSE-${name}.txt`), 'utf8'), /SIL Open Font License/);
    }
});

test('the kit files are linked into the page folder by their plain names', () => {
    for (const f of ['qb-host.js', 'qb-window.js', 'qb-lite.js', 'qb-lite.css', 'quillbrae.js', 'quillbrae-audio.js',
        'quillbrae-worklet.js']) {
        assert.equal(fs.readlinkSync(path.join(SOURCE, f)), `../Shared/web/${f}`);
    }
});

// ---- The scene's layers, each alone, on stand-in canvases --------------------------------------------------------

// A canvas stand-in whose 2D context accepts every drawing call, counts them, and copies what putImageData puts into
// a picture of the canvas (RGBA bytes), as a browser would.
function stubCanvas() {
    const cv = { width: 1, height: 1, style: {}, dataset: {}, setAttribute() {}, calls: 0, puts: [], picture: null };
    const state = {};
    const ctx = new Proxy(state, {
        get(t, k) {
            if (k === 'putImageData') {
                return (img, dx, dy, x, y, w, h) => {
                    cv.puts.push([x, y, w, h]);
                    if (!cv.picture || cv.picture.length !== 4 * cv.width * cv.height) cv.picture = new Uint8ClampedArray(4 * cv.width * cv.height);
                    for (let row = y; row < y + h; row++) {
                        const from = 4 * (row * img.width + x);
                        cv.picture.set(img.data.subarray(from, from + 4 * w), 4 * ((row + dy) * cv.width + x + dx));
                    }
                };
            }
            if (k === 'createLinearGradient' || k === 'createRadialGradient') return () => ({ addColorStop() {} });
            if (k === 'measureText') return (text) => ({ width: 6 * String(text).length });
            if (k in t) return t[k];
            return () => { cv.calls += 1; };
        },
        set(t, k, v) { t[k] = v; return true; },
    });
    cv.getContext = () => ctx;
    return cv;
}

class StubImageData {
    constructor(width, height) {
        this.width = width;
        this.height = height;
        this.data = new Uint8ClampedArray(4 * width * height);
    }
}

const scenePage = () => loadPage(['comp-lite.js'], {
    ImageData: StubImageData,
    document: { createElement: () => stubCanvas() },
}).CompLite;

test('the snow puts only the boxes of the flakes that moved, and the canvas then holds the snow drawn afresh', () => {
    const P = scenePage();
    const G = P.sceneGeometry(860, 302, 1.5, 1);
    const surf = G.SURF + 4;
    // The same snowfall twice: one canvas drawn frame by frame, the other drawn once at the end.
    const g = P.createGlacier(), canvas = stubCanvas(), snow = P.createSnow(canvas, g);
    snow.layout(G);
    const frames = [];
    for (let k = 0; k < 500; k++) {
        canvas.puts.length = 0;
        const want = k < 30 ? 36 : k < 60 ? 186 : 1;   // at rest, with loud sound, then nearly none
        const changed = snow.draw(surf, 1 / 30, want);
        frames.push({ changed, puts: canvas.puts.map((b) => b.slice()), on: g.flakes.filter((f) => f.on).length });
    }
    const h = P.createGlacier();
    h.flakes = g.flakes.map((f) => Object.assign({}, f));
    const fresh = stubCanvas(), again = P.createSnow(fresh, h);
    again.layout(G);
    again.draw(surf, 0, 260);
    fresh.puts.length = 0;
    assert.equal(canvas.width, G.width);
    assert.equal(canvas.height, Math.ceil((G.SURF + 14) * G.ratio), 'the canvas reaches down to the lowest snow line');
    assert.ok(canvas.picture.every((v, i) => v === (fresh.picture ? fresh.picture[i] : 0)),
        'frame by frame, every flake that moved was cleared where it was');

    // A few flakes put their boxes one by one, each one flake's old and new box (a flake moves about a pixel a frame,
    // so a box is a few pixels across); more put one box around them all.
    const boxMax = Math.ceil(2 * (2.5 * G.ratio + 1) + 2 + 6 * G.ratio);
    let single = 0, several = 0;
    for (const f of frames) {
        assert.ok(f.changed === f.puts.length > 0 && f.puts.length <= P.MAX_BOXES, `boxes put: ${f.puts.length}`);
        if (f.puts.length > 1) {
            several += 1;
            for (const [, , w, h] of f.puts) assert.ok(w <= boxMax && h <= boxMax, `a flake's box ${w} x ${h}`);
        } else single += f.puts.length;
    }
    assert.ok(several > 0 && single > 0, `frames with boxes one by one: ${several}, in one piece: ${single}`);
    assert.ok(frames.slice(31, 60).every((f) => f.puts.length === 1), 'many flakes: one box');
});

test('the snow changes nothing while no flake shows', () => {
    const P = scenePage();
    const G = P.sceneGeometry(860, 302, 1, 1);
    const g = P.createGlacier(), canvas = stubCanvas(), snow = P.createSnow(canvas, g);
    snow.layout(G);
    for (const f of g.flakes) Object.assign(f, { on: true, y: 0.001 });   // above the top, where none is drawn
    assert.equal(snow.draw(G.SURF, 0, 260), false);
    assert.deepEqual(canvas.puts, []);
});

test('the ice is drawn when the archive or the surface changes, and left alone at rest', () => {
    const P = scenePage();
    const G = P.sceneGeometry(860, 302, 2, 1);
    const g = P.createGlacier(), canvas = stubCanvas(), ice = P.createIce(canvas, g);
    ice.layout(G);
    assert.ok(canvas.height < G.height && ice.top === Math.floor((G.SURF - 5) * G.ratio), 'rows from above the surface down');
    const drew = (surf) => {
        const before = canvas.calls;
        const r = ice.draw(surf);
        assert.equal(r, canvas.calls > before, 'draws exactly when it says it does');
        return r;
    };
    assert.equal(drew(G.SURF), true, 'the first frame');
    assert.equal(drew(G.SURF), false, 'nothing changed');
    assert.equal(drew(G.SURF + 0.0009), false, 'the surface moved by less than 1/512 device pixel');
    assert.equal(drew(G.SURF + 0.002), true, 'the surface moved');
    g.version += 1;
    assert.equal(drew(G.SURF + 0.002), true, 'the archive changed');
    ice.layout(G);
    assert.equal(drew(G.SURF + 0.002), true, 'a new layout');
    assert.equal(drew(G.SURF + 0.002), false);
});

test('the engraving is drawn again only when its words change', () => {
    const P = scenePage();
    const G = P.sceneGeometry(860, 302, 1, 1);
    const left = stubCanvas(), right = stubCanvas(), words = P.createEngraving(left, right);
    words.layout(G);
    assert.equal(right.style.left, Math.floor((G.W - 110) * G.ratio) / G.ratio + 'px');
    const cases = [['0.0 dB', false, true], ['0.0 dB', false, false], ['\u22123.1 dB', false, true], ['\u22123.1 dB', true, true],
        ['\u22123.1 dB', true, false]];
    for (const [gauge, bypassed, expect] of cases) {
        assert.equal(words.draw(gauge, bypassed), expect, `${gauge}, bypassed ${bypassed}`);
    }
});

test('inside the plugin a frame is drawn on each state, once for states that come together, and by a timer without states', () => {
    // States at the times given (ms); the timer fires when its wait runs out before the next state. Returns the times
    // frames were drawn.
    function simulate(states, until) {
        const pace = C.hostedPace(1000 / C.HOSTED_FPS), drawn = [];
        let timer = 0, k = 0;
        for (let t = 0; t <= until; t += 0.5) {
            const state = k < states.length && states[k] <= t;
            if (state) k += 1;
            if (state ? pace.due(t) : t >= timer && pace.due(t)) {
                drawn.push(t);
                timer = t + pace.wait(state);
            }
        }
        return drawn;
    }
    const steady = Array.from({ length: 30 }, (_, i) => 33 * i);
    assert.deepEqual(simulate(steady, 33 * 29), steady, 'every state of a steady stream');
    assert.deepEqual(simulate([0, 2, 33, 40, 66], 70), [0, 33, 66], 'states that come together draw once');
    // The states stop after 100 ms: the timer takes over 2.5 periods after the last and draws every period.
    const gap = simulate([0, 33, 66, 99], 500).filter((t) => t > 99);
    assert.ok(gap.length >= 9 && Math.abs(gap[0] - (99 + 2.5 * 1000 / 30)) <= 0.5, `frames without states: ${gap}`);
    for (let i = 1; i < gap.length; i++) assert.ok(Math.abs(gap[i] - gap[i - 1] - 1000 / 30) <= 0.5, `timer frames ${gap}`);
});

// A stand-in for the page's clock, timers, animation frames (every 16 ms) and document visibility, run by hand.
function fakeEnv() {
    const env = { t: 0, jobs: new Map(), next: 1, hidden: false, listeners: [] };
    const add = (at, fn, every = 0) => { const id = env.next++; env.jobs.set(id, { at, fn, every }); return id; };
    Object.assign(env, {
        now: () => env.t,
        setTimeout: (fn, ms) => add(env.t + ms, fn),
        setInterval: (fn, ms) => add(env.t + ms, fn, ms),
        requestAnimationFrame: (fn) => add(16 * (Math.floor(env.t / 16) + 1), () => fn(env.t)),
        document: { get hidden() { return env.hidden; }, addEventListener: (k, fn) => env.listeners.push(fn) },
        // Runs every job due until time until (ms).
        run(until) {
            for (;;) {
                let first = null;
                for (const [id, j] of env.jobs) if (j.at <= until && (!first || j.at < first[1].at)) first = [id, j];
                if (!first) break;
                const [id, j] = first;
                env.t = j.at;
                if (j.every) j.at += j.every; else env.jobs.delete(id);
                j.fn();
            }
            env.t = until;
        },
        show(visible) { env.hidden = !visible; for (const fn of env.listeners) fn(); },
    });
    env.clearTimeout = env.clearInterval = env.cancelAnimationFrame = (id) => env.jobs.delete(id);
    return env;
}

test('a hidden page draws nothing and keeps no timer; shown again it draws at once, then keeps its pace', () => {
    for (const hosted of [true, false]) {
        const env = fakeEnv(), frames = [];
        let watched = 0;
        const watch = () => { watched += 1; };
        const pacer = C.createPacer((now, woke) => frames.push([now, woke]), { hosted, watch, env });
        // Inside the plugin a state arrives every 33 ms.
        const stream = (from, to) => {
            for (let t = from; t < to; t += 33) {
                env.run(t);
                if (hosted) pacer.onState();
            }
            env.run(to);
        };
        pacer.start();
        stream(0, 500);
        const shown = frames.length;
        assert.ok(shown >= 14 && frames.every(([, woke]) => !woke), `${hosted}: frames while shown ${shown}`);
        assert.ok(watched >= 1);

        env.show(false);
        assert.equal(pacer.hidden, true);
        assert.equal(env.jobs.size, 0, `${hosted}: nothing waits while hidden`);
        stream(500, 5000);
        assert.equal(frames.length, shown, `${hosted}: no frame while hidden`);
        const w = watched;

        env.t = 5001;
        env.show(true);
        assert.equal(frames.length, shown + 1, `${hosted}: a frame at once when shown`);
        assert.deepEqual(frames[shown], [5001, true]);
        assert.equal(watched, w + 1, 'the layout is looked at first');
        stream(5001, 5500);
        assert.ok(frames.length - shown >= 14 && frames.slice(shown + 1).every(([, woke]) => !woke),
            `${hosted}: the pace goes on: ${frames.length - shown}`);

        // Held and hidden: showing it again draws nothing until it is let go.
        pacer.hold(true);
        env.show(false);
        env.show(true);
        const held = frames.length;
        stream(5500, 6000);
        assert.equal(frames.length, held, `${hosted}: held`);
        pacer.hold(false);
        assert.ok(frames.length > held && frames[held][1], `${hosted}: let go after being hidden, the first frame wakes`);
    }
});

test('coming back after time away, the levels have fallen as they would have and nothing else moved', () => {
    const g = C.createGlacier();
    C.feed(g, { type: 'meter', inPk: 1, outPk: 0.5, gr: -12 }, 0);
    C.step(g, 0, true);
    C.step(g, 30, true);
    const flakes = plain(g.flakes), layers = g.layers.length, version = g.version;
    // 2 s away; meanwhile the plugin's states were taken: a loud one, then the latest, a quiet one.
    C.forget(g);
    C.feed(g, { type: 'meter', inPk: 1, outPk: 1, gr: -20 }, 1500);
    C.forget(g);
    C.feed(g, { type: 'meter', inPk: 0.01, outPk: 0.01, gr: -1 }, 2020);
    C.resume(g, 2030);
    C.step(g, 2030, true);
    assert.deepEqual(plain(g.flakes), flakes, 'the flakes wait where they were');
    assert.equal(g.layers.length, layers);
    assert.ok(g.version - version <= 1, 'the newest layer did not grow by the time away');
    close(g.show.inDb, -40, 1e-9, 'the input shows the latest level, -40 dB');
    close(g.show.gr, -1, 1e-9, 'the reduction shows the latest, not the deepest while away');
    const held = C.createGlacier();
    held.show.hIn = 0;
    for (let t = 0; t <= 2000; t += 20) C.step(held, t, false);
    close(g.show.hIn, held.show.hIn - 0.24, 1e-6, 'the held peak has fallen 8 dB a second, as frame by frame');
    close(g.show.press, 0, 1e-6, 'the press has eased off with the reduction while away, and goes on from there');
});

// The settled layers, planned in groups and redrawn piece by piece, lie where a plain walk down the archive puts them:
// each layer's top edge is the bottom edge of the one above it, from the newest layer's bottom down past the scene.
test('the settled layers lie where a plain walk down the archive puts them, at once and after a layer completes', () => {
    const P = scenePage();
    const G = P.sceneGeometry(860, 302, 2, 1);
    const wave = (x, seed) => 0.6 * Math.sin(0.011 * x + seed) + 0.3 * Math.sin(0.027 * x + 1.7 * seed)
        + 0.1 * Math.sin(0.053 * x + 0.3 * seed);
    const walk = (g, surf) => {
        const n = G.xs.length, mid = n >> 1, newest = g.layers[0], thick0 = P.layerThickness(newest, 0);
        const amp0 = 0.35 * (1.1 + 1.4 * newest.press);
        let top = Array.from(G.xs, (x, k) => surf + 0.5 * G.bow[k] + thick0 + amp0 * wave(x, newest.seed));
        const out = [];
        for (let i = 1; i < g.layers.length; i++) {
            const layer = g.layers[i], thick = P.layerThickness(layer, i);
            if (!(thick > 0.05)) continue;
            out.push({ i, top, depth: top[mid] - surf });
            top = top.map((y, k) => y + thick + 0.35 * (1.1 + 1.4 * layer.press) * wave(G.xs[k], layer.seed));
            if (Math.min(...top) >= G.H + Math.ceil(8 * G.ratio) / G.ratio) break;
        }
        return out;
    };
    const check = (S, g, surf, what) => {
        const want = walk(g, surf), groups = S.shape.groups;
        assert.deepEqual(plain(groups.flatMap((grp) => grp.index)), want.map((w) => w.i), `${what}: the layers in view`);
        let j = 0;
        for (const grp of groups) {
            const first = want[j];
            grp.edge.forEach((y, k) => close(y, first.top[k], 1e-9, `${what}: group from layer ${first.i}, at ${k}`));
            grp.depth.forEach((d, m) => close(d, want[j + m].depth, 1e-9, `${what}: depth of layer ${want[j + m].i}`));
            j += grp.layers.length;
        }
    };
    const g = P.createGlacier();
    g.layers.unshift({ press: 0.3, snow: 0.6, seed: 123, grown: 0.5 });
    g.layers.length = P.MAXL;
    const S = P.createSettled(g);
    S.layout(G);
    const surf = G.SURF + 5;
    S.update(surf, P.layerThickness(g.layers[0], 0), true);
    assert.ok(S.shape.groups.length > 1 && !S.settling);
    check(S, g, surf, 'drawn at once');

    // The newest layer completes and a new one starts: the new shape is drawn a group a frame, the old one in view.
    g.layers[0].grown = 1;
    g.layers.unshift({ press: 0.8, snow: 0.2, seed: 456, grown: 0.2 });
    g.layers.length = P.MAXL;
    const thick0 = P.layerThickness(g.layers[0], 0);
    S.update(surf, thick0, false);
    assert.ok(S.settling && S.bridge === g.layers[1], 'the completed layer bridges the old shape meanwhile');
    let frames = 1;
    while (S.settling && frames < 50) {
        S.update(surf, thick0, false);
        frames += 1;
    }
    assert.ok(!S.settling && frames > 2, `taken over after ${frames} frames`);
    check(S, g, surf, 'drawn a group a frame');
});
