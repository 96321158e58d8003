'use strict';
// The glacier as drawn in Chromium: screenshots of the face in both settings at 100 % and 150 % (Tests/artifacts/),
// canvas pixels where the sky, the ice and the snow must be, and the ice the press lays down inside a stand-in plugin.
const test = require('node:test');
const assert = require('node:assert/strict');
const { Browser, text, artifactPath } = require('./page.js');

const B = new Browser();
test.before(() => B.start());
test.after(() => B.stop());

// Reads the scene's pixels (its layers composed) at points given in CSS pixels of the scene; also returns the scene's
// geometry.
function probe(page, points) {
    return page.evaluate((points) => {
        const c = document.getElementById('scene');
        const L = CompLite.scene.geometry;
        const surf = L.SURF + 16 * CompLite.scene.glacier.show.press;
        const at = (x, y) => [...CompLite.scene.pixels(Math.floor(x * L.ratio), Math.floor(y * L.ratio), 1, 1).data];
        const out = {};
        for (const [name, fx, y] of points) {
            const yy = typeof y === 'number' ? y : { surf, H: L.H, SURF: L.SURF }[y[0]] + y[1];
            out[name] = at(fx * L.W, yy);
        }
        return { px: out, W: L.W, H: L.H, SURF: L.SURF, surf, ratio: L.ratio, width: L.width, height: L.height, canvas: c.width };
    }, points);
}

const SCENE_POINTS = [
    ['sky', 0.01, 4], ['skyLow', 0.9, ['SURF', -60]], ['snow', 0.5, ['surf', 0.5]], ['ice', 0.5, ['surf', 14]],
    ['deep', 0.5, ['H', -2]], ['engraving', 0, 0],
];

function assertScene(p, what) {
    const { sky, skyLow, snow, ice, deep } = p.px;
    const blue = (c) => c[2] > c[0] + 20 && c[3] === 255;
    assert.ok(blue(sky) && sky[0] < 60 && sky[2] < 110, `${what}: dark dusk sky at the top, got ${sky}`);
    assert.ok(blue(skyLow) && skyLow[2] > sky[2], `${what}: lighter sky towards the horizon, got ${skyLow}`);
    assert.ok(snow.every((v, k) => k === 3 || v >= 225), `${what}: fresh snow on the surface, got ${snow}`);
    assert.ok(ice[3] === 255 && ice[2] > 150 && ice[2] >= ice[0], `${what}: pale ice under the surface, got ${ice}`);
    // A thin archive need not reach the bottom: there the light's dark end lies over the scene's own background.
    assert.ok(deep[2] > deep[0] + 20 && deep[3] > 0 && deep[0] < 120 && deep[2] < ice[2],
        `${what}: deep ice darker at the bottom, got ${deep}`);
    assert.equal(p.width, Math.round(p.W * p.ratio));
    assert.equal(p.height, Math.round(p.H * p.ratio));
    assert.equal(p.canvas, p.width, `${what}: the scene's canvas as sharp as the scene`);
    assert.equal(p.SURF, Math.round(0.4 * p.H));
}

for (const [zoom, width, height] of [['1', 1000, 640], ['1.5', 1420, 900]]) {
    test(`preview at ${zoom * 100} %: the scene is drawn; screenshot`, async () => {
        const page = await B.open('index.html', { width, height, storage: { 'qbwin2.qb-comp-lite': zoom } });
        await page.waitForTimeout(300);
        const p = await probe(page, SCENE_POINTS);
        assertScene(p, `preview ${zoom}`);
        assert.equal(p.ratio, Number(zoom));
        await page.screenshot({ path: artifactPath(`face-preview-${zoom * 100}.png`) });
        await page.context().close();
    });
}

// A plugin state with the engine pressing by gr dB on a loud input.
const pressing = (gr, p = {}) => ({
    p: Object.assign({ thr: -30, ratio: 8, att: 2.5, rel: 1500, out: 6, bypass: false }, p),
    x: { live: true, sr: 48000, post: [{ type: 'meter', inPk: 0.9, outPk: 0.7, gr, latency: 0, load: 0.01 }] },
    peak: 0.7, rms: 0.2, clip: 1, sr: 48000, standalone: true,
});

// Delivers a plugin state every 33 ms from now on, as the editor does (until the next call; null stops).
function feed(page, state) {
    return page.evaluate((state) => {
        clearInterval(window.__feed);
        if (state) window.__feed = setInterval(() => window.__deliver(state), 33);
    }, state);
}

// The same for ms milliseconds, then stops.
async function stream(page, state, ms) {
    await feed(page, state);
    await page.waitForTimeout(ms);
    await feed(page, null);
}

// Waits until fn holds in the page. The scene moves by its own frames, and a frame advances it by at most 100 ms: on a
// loaded machine fewer frames come and the scene falls behind the wall clock, so a test waits for the scene instead of
// for a time. On a timeout it returns and leaves the verdict to the test's own assertions and messages.
async function until(page, fn) {
    await page.waitForFunction(fn, null, { timeout: 60000 }).catch(() => {});
}

const level = async (page, id) => parseFloat((await text(page, id)).replace('\u2212', '-'));

for (const [zoom, width, height] of [['1', 900, 560], ['1.5', 1350, 840]]) {
    test(`inside the plugin at ${zoom * 100} %: the face follows the plugin\u2019s state; screenshot`, async () => {
        const page = await B.open('index.html', { hosted: true, width, height, storage: { 'qbwin2.qb-comp-lite': zoom } });
        await feed(page, pressing(-9));
        await page.waitForTimeout(2500);
        const knobs = await page.$$eval('.liteKnob b', (b) => b.map((x) => x.textContent));
        assert.deepEqual(knobs, ['\u221230.0 dB', '8.0 : 1', '2.5 ms', '1.50 s', '+6.0 dB']);
        assert.equal(await text(page, '#nGr'), '\u22129.0');
        // Held peaks: -0.9 and -3.1 dB, falling at 8 dB/s in the gaps between the pushes.
        const nIn = await level(page, '#nIn'), nOut = await level(page, '#nOut');
        assert.ok(nIn <= -0.9 && nIn > -4, `In ${nIn}`);
        assert.ok(nOut <= -3.1 && nOut > -6, `Out ${nOut}`);
        const p = await probe(page, SCENE_POINTS);
        assertScene(p, `hosted ${zoom}`);
        assert.equal(p.ratio, Number(zoom), 'the canvas is as sharp as the window\u2019s scale');
        const sent = await page.evaluate(() => window.__sent.map((s) => s.m.t));
        assert.ok(sent.includes('ready'));
        assert.ok(!sent.includes('msg') && !sent.includes('set'), `nothing goes to a preview or back: ${sent}`);
        assert.equal(await page.$('#play'), null, 'no preview controls inside the plugin');
        await page.screenshot({ path: artifactPath(`face-hosted-${zoom * 100}.png`) });
        await feed(page, null);
        await page.context().close();
    });
}

test('a full press sinks the surface 16 px and lays thin blue ice; no press lays thick white snow', async () => {
    const page = await B.open('index.html', { hosted: true, width: 900, height: 560 });
    await feed(page, pressing(-24));
    await until(page, () => {
        const g = CompLite.scene.glacier;
        return g.show.press > 0.999 && g.layers.slice(1, 6).every((L) => L.press > 0.999);
    });
    const pressed = await page.evaluate(() => {
        const g = CompLite.scene.glacier;
        return { press: g.show.press, top: g.layers.slice(1, 6).map((L) => L.press) };
    });
    assert.ok(pressed.press > 0.999, `smoothed press ${pressed.press}`);
    assert.ok(pressed.top.every((x) => x > 0.999), `the newest layers pressed fully: ${pressed.top}`);
    const p = await probe(page, [['surface', 0.5, ['SURF', 16 + 1]], ['blue', 0.5, ['SURF', 16 + 8]],
        ['above', 0.5, ['SURF', 8]]]);
    assert.ok(Math.abs(p.surf - (p.SURF + 16)) < 0.01, `surface at ${p.surf}, resting at ${p.SURF}`);
    assert.ok(p.px.surface.slice(0, 3).every((v) => v >= 225), `fresh snow on the sunken surface: ${p.px.surface}`);
    const blue = p.px.blue;
    assert.ok(blue[2] - blue[0] > 80, `thin blue ice under it: ${blue}`);
    assert.ok(p.px.above[2] > p.px.above[0], `sky or mountains above the sunken surface: ${p.px.above}`);
    await page.screenshot({ path: artifactPath('face-hosted-pressed.png') });

    // The sound goes on without reduction: white layers again, the surface back up.
    // Read a patch under the surface rather than one pixel, so a dust line between layers cannot decide it, and give a
    // loaded machine's slower frames the time they need to lay the layers down (up to a minute).
    await feed(page, pressing(0));
    await page.waitForTimeout(4000);
    const patch = [];
    for (const fx of [0.3, 0.5, 0.7]) for (const dy of [4, 6, 8, 10, 12]) patch.push([`${fx}/${dy}`, fx, ['surf', dy]]);
    const whiteShare = (q) => Object.values(q.px).filter((c) => c.slice(0, 3).every((v) => v >= 200)).length / patch.length;
    let q = await probe(page, patch);
    for (let tries = 0; tries < 60 && (Math.abs(q.surf - q.SURF) >= 0.05 || whiteShare(q) < 0.8); tries++) {
        await page.waitForTimeout(1000);
        q = await probe(page, patch);
    }
    await feed(page, null);
    assert.ok(Math.abs(q.surf - q.SURF) < 0.05, `surface back at ${q.surf}`);
    assert.ok(whiteShare(q) >= 0.8, `thick white layers: ${JSON.stringify(q.px)}`);
    await page.context().close();
});

test('inside the plugin the glacier rests when the audio stops, or no meter message with sound comes for 500 ms', async () => {
    const page = await B.open('index.html', { hosted: true, width: 900, height: 560 });
    await feed(page, pressing(-12));
    await until(page, () => CompLite.scene.glacier.active);
    const stopped = Object.assign(pressing(-12), { x: { live: false, post: [] } });
    // Stopped: the layer that was forming is closed at the end of its slot; from then on the archive stays as it is.
    await feed(page, stopped);
    await until(page, () => !CompLite.scene.glacier.active && CompLite.scene.glacier.layers[0].grown >= 1 &&
        document.getElementById('nGr').textContent === '0.0');
    const a = await page.evaluate(() => [CompLite.scene.glacier.version, CompLite.scene.glacier.active]);
    await stream(page, stopped, 700);
    const b = await page.evaluate(() => [CompLite.scene.glacier.version, document.getElementById('nGr').textContent]);
    assert.deepEqual([a[1], b[0] - a[0], b[1]], [false, 0, '0.0']);

    // Live, but the meter messages stop: inactive once 500 ms have passed without one.
    await feed(page, pressing(-12));
    await until(page, () => CompLite.scene.glacier.active);
    assert.equal(await page.evaluate(() => CompLite.scene.glacier.active), true, 'active again while meters come');
    await feed(page, Object.assign(pressing(-12), { x: { live: true, post: [] } }));
    await until(page, () => !CompLite.scene.glacier.active);
    await feed(page, null);
    assert.equal(await page.evaluate(() => CompLite.scene.glacier.active), false);

    // Live, and meter messages keep coming, but of silence (a plugin running with its transport stopped): inactive
    // after 500 ms, and the archive stops growing.
    await stream(page, pressing(-12), 600);
    const silence = { x: { live: true, post: [{ type: 'meter', inPk: 0, outPk: 0, gr: 0, latency: 0, load: 0.01 }] } };
    await stream(page, Object.assign(pressing(-12), silence), 1000);
    const c = await page.evaluate(() => [CompLite.scene.glacier.version, CompLite.scene.glacier.active]);
    await stream(page, Object.assign(pressing(-12), silence), 700);
    const d = await page.evaluate(() => CompLite.scene.glacier.version);
    assert.deepEqual([c[1], d - c[0]], [false, 0], 'silence rests the glacier');
    await page.context().close();
});

// The page is judged by what it saw, not by the wall clock: on a loaded machine the states come late and in bunches,
// and two that come within half a period of a frame draw once, as designed. For each state the page notes its own
// time and frame count before and after it; a state that drew no frame must have come less than half a period after
// the frame drawn by an earlier state (or after a frame the timer drew since).
test('inside the plugin a frame is drawn on each state that arrives, without animation frames; a timer when none arrive', async () => {
    const page = await B.open('index.html', { hosted: true, width: 900, height: 560 });
    await page.evaluate(() => {
        window.__asked = 0;
        const raf = window.requestAnimationFrame.bind(window);
        window.requestAnimationFrame = (fn) => { window.__asked += 1; return raf(fn); };
        const deliver = window.__deliver;
        const frames = () => CompLite.scene.stats().frames;
        window.__log = [];
        window.__deliver = (d) => {
            const e = { t0: performance.now(), f0: frames() };
            deliver(d);
            Object.assign(e, { t1: performance.now(), f1: frames() });
            window.__log.push(e);
        };
    });
    await feed(page, pressing(-6));
    await page.waitForFunction(() => window.__log.length >= 40, null, { timeout: 120000 });
    await feed(page, null);
    const { log, period } = await page.evaluate(() => ({ log: window.__log, period: 1000 / CompLite.HOSTED_FPS }));
    let drawn = null, onState = 0;
    for (let i = 0; i < log.length; i++) {
        const e = log[i], since = i > 0 && e.f0 > log[i - 1].f1;   // the timer drew since the state before
        assert.ok(e.f1 - e.f0 <= 1, `one frame at most for a state: ${JSON.stringify(e)}`);
        if (since) drawn = null;
        if (e.f1 > e.f0) {
            drawn = e;
            onState += 1;
        } else if (drawn) {
            assert.ok(e.t0 - drawn.t1 < period / 2,
                `a state ${(e.t0 - drawn.t1).toFixed(1)} ms after the frame of the one before drew nothing`);
        }
    }
    assert.ok(onState > 0, 'states draw frames');
    // Without states the timer draws: frames keep coming, however slowly a loaded machine runs them.
    const stopped = await page.evaluate(() => CompLite.scene.stats().frames);
    await page.waitForFunction((n) => CompLite.scene.stats().frames >= n + 8, stopped, { timeout: 120000 });
    assert.equal(await page.evaluate(() => window.__asked), 0, 'no animation frame asked for');
    await page.context().close();
});

test('the engraving reads BYPASSED while the plugin is bypassed', async () => {
    const page = await B.open('index.html', { hosted: true, width: 900, height: 560 });
    await page.evaluate(() => {
        window.__bronze = () => {
            const L = CompLite.scene.geometry;
            const d = CompLite.scene.pixels(Math.round((L.W - 70) * L.ratio), Math.round(16 * L.ratio),
                Math.round(52 * L.ratio), Math.round(9 * L.ratio)).data;
            let n = 0;
            for (let i = 0; i < d.length; i += 4) if (d[i] > d[i + 2] + 40) n++;   // warm (bronze) pixels in a cold sky
            return n;
        };
    });
    const bronze = () => page.evaluate(() => window.__bronze());
    await stream(page, pressing(-3), 300);
    assert.equal(await bronze(), 0);
    await feed(page, pressing(-3, { bypass: true }));
    await until(page, () => window.__bronze() > 20);
    await feed(page, null);
    assert.ok(await bronze() > 20, 'bronze text at the top right');
    assert.equal(await text(page, '#litePower'), 'Off');
    await page.context().close();
});

// In the page: the glacier afresh, inside the plugin with the sound running, and what the tests of its sinking ice
// share (window.__ice): a meter message for frame k (pressing and loud, both swaying), the scene's pixels, and how much
// two frames' pixels differ (the mean step, and the share of steps over 24).
function sinkingIce() {
    const S = CompLite.scene, g = S.glacier;
    S.hold(true);
    Object.assign(g, CompLite.createGlacier());
    window.__deliver({ x: { live: true, post: [] } });
    window.__ice = {
        meter: (k) => ({ type: 'meter', inPk: 0.6 + 0.4 * Math.sin(k / 7), outPk: 0.5, gr: -9 - 8 * Math.sin(k / 23) }),
        grab: () => S.pixels().data,
        differ(a, b) {
            let far = 0, sum = 0;
            for (let i = 0; i < a.length; i++) {
                const d = Math.abs(a[i] - b[i]);
                sum += d;
                if (d > 24) far += 1;
            }
            return { mean: sum / a.length, far: far / a.length };
        },
    };
}

// While the sound runs, the layers that have settled are copied from a canvas of their own and sink with the growing
// newest layer; a frame drawn that way must match the same scene drawn afresh (after a layout): edges may move by less
// than a device pixel and colours by up to three steps as they show under the light, no more. Deterministic: the
// glacier starts afresh at a fixed time.
for (const [ratio, meanMax] of [[1, 2.4], [2.5, 1.4]]) {
    test(`at pixel ratio ${ratio} the sinking ice drawn from its settled layers matches the ice drawn afresh`, async () => {
        const page = await B.open('index.html', { hosted: true, width: 900, height: 560, ratio });
        await page.evaluate(sinkingIce);
        const r = await page.evaluate(() => {
            const S = CompLite.scene, g = S.glacier, L = S.geometry, { meter, grab, differ } = window.__ice;
            let now = 1e6;
            const out = { checked: 0, worst: 0, mean: 0, active: 0, repaintsInFrame: 0 };
            for (let k = 0; k < 240; k++) {
                now += 1000 / 60;
                CompLite.feed(g, meter(k), now);
                const before = L.redraws + L.repaints, repaints = L.repaints;
                S.frame(now);
                out.repaintsInFrame = Math.max(out.repaintsInFrame, L.repaints - repaints);
                out.active += g.active ? 1 : 0;
                if (k < 60 || k % 15 || L.redraws + L.repaints !== before) continue;
                const a = grab();
                S.layout();
                S.frame(now);   // the same moment again: nothing moves, the settled layers are drawn afresh
                const d = differ(a, grab());
                out.worst = Math.max(out.worst, d.far);
                out.mean = Math.max(out.mean, d.mean);
                out.checked += 1;
            }
            return out;
        });
        assert.equal(r.active, 240, 'the sound runs');
        assert.ok(r.checked >= 4, `frames that reused the settled layers: ${r.checked}`);
        assert.ok(r.repaintsInFrame <= 1, `groups recoloured in one frame: ${r.repaintsInFrame}`);
        assert.ok(r.mean < meanMax && r.worst < 0.035, `settled layers drawn afresh differ: ${JSON.stringify(r)}`);
        await page.context().close();
    });
}

// When a layer completes, the settled layers' new shape is drawn a group a frame while the old one stays in view under
// the completed layer: those frames may differ from the exact scene by the new layer's wave and the thinning of the
// layers below (a device pixel or two at their edges), no more, and the new shape takes over within a frame of having
// drawn its groups.
for (const ratio of [1, 2.5]) {
    test(`at pixel ratio ${ratio} the settled layers take their new shape within a few frames, close to it meanwhile`, async () => {
        const page = await B.open('index.html', { hosted: true, width: 900, height: 560, ratio });
        await page.evaluate(sinkingIce);
        const r = await page.evaluate(() => {
            const S = CompLite.scene, g = S.glacier, L = S.geometry, { meter, grab, differ } = window.__ice;
            const out = { runs: [], groups: 0, mean: 0, far: 0, checked: 0 };
            let now = 1e6, run = 0;
            // Uninterrupted: how long each new shape takes to take over.
            for (let k = 0; k < 240; k++) {
                now += 1000 / 60;
                CompLite.feed(g, meter(k), now);
                S.frame(now);
                if (L.settling) run += 1;
                else if (run) {
                    out.runs.push(run);
                    run = 0;
                }
            }
            out.groups = L.groups;
            // Frames in the middle of a new shape against the scene drawn afresh at the same moment.
            for (let k = 240; k < 480; k++) {
                now += 1000 / 60;
                CompLite.feed(g, meter(k), now);
                S.frame(now);
                if (!L.settling || k % 4) continue;
                const a = grab();
                S.layout();
                S.frame(now);
                const d = differ(a, grab());
                out.mean = Math.max(out.mean, d.mean);
                out.far = Math.max(out.far, d.far);
                out.checked += 1;
            }
            return out;
        });
        assert.ok(r.runs.length >= 8, `new shapes while the sound ran: ${JSON.stringify(r.runs)}`);
        assert.ok(r.runs.every((n) => n <= r.groups + 1), `frames until the new shape took over: ${JSON.stringify(r)}`);
        assert.ok(r.checked >= 8 && r.mean < 3 && r.far < 0.03, `frames drawn with the old shape differ: ${JSON.stringify(r)}`);
        await page.context().close();
    });
}

// A new size resets the canvas's drawing state: the first frame after it must be drawn at the new scale too (it once
// drew the newest layer in CSS pixels onto the device pixels, a band across the sky). Drawn again at the same moment,
// nothing moves, so the two frames must agree.
test('the first frame after a new layout is the frame drawn again at the same moment', async () => {
    const page = await B.open('index.html', { hosted: true, width: 900, height: 560, ratio: 2.5 });
    const r = await page.evaluate(() => {
        const S = CompLite.scene, g = S.glacier;
        S.hold(true);
        Object.assign(g, CompLite.createGlacier());
        window.__deliver({ x: { live: true, post: [] } });
        let now = 1e6;
        for (let k = 0; k < 50; k++) {
            now += 1000 / 60;
            CompLite.feed(g, { type: 'meter', inPk: 0.7, outPk: 0.5, gr: -8 }, now);
            S.frame(now);
        }
        S.layout();
        S.frame(now);
        const a = S.pixels().data;
        S.frame(now);
        const b = S.pixels().data;
        let far = 0;
        for (let i = 0; i < a.length; i++) if (Math.abs(a[i] - b[i]) > 24) far += 1;
        return far / a.length;
    });
    assert.ok(r < 1e-4, `channels differing by more than 24 steps: ${r}`);
    await page.context().close();
});

// The snowfall is composed in script over the picture under it: a flake must come out as a disc of its radius
// (0.9 + 1.6 z px) and alpha ((0.3 + 0.5 z), fading near the top and the surface) in the snow's colour, nothing of it
// below the line 2 px above the surface, and no flake in the engraving's top-left 160 x 62 px.
for (const ratio of [1, 2.5]) {
    test(`at pixel ratio ${ratio} a flake is a disc of its size and alpha, cut off above the surface, kept off the engraving`, async () => {
        const page = await B.open('index.html', { hosted: true, width: 900, height: 560, ratio });
        const r = await page.evaluate(() => {
            const S = CompLite.scene, g = S.glacier, L = S.geometry;
            S.hold(true);
            const now = 1e6, R = L.ratio;
            S.frame(now);
            S.frame(now);   // the same moment from here on: nothing moves
            const surf = L.SURF + 16 * g.show.press;
            const c = document.getElementById('scene');
            // Only the flakes listed ([index, x, y, z] in CSS px), the rest above the scene where none is drawn.
            const place = (list) => {
                for (const f of g.flakes) Object.assign(f, { on: true, y: -0.5 });
                for (const [i, x, y, z] of list) Object.assign(g.flakes[i], { x: x / L.W, y: y / L.H, z, ph: 0, on: true });
                S.frame(now);
                return S.pixels().data;
            };
            const at = (d, x, y) => [...d.slice(4 * (y * c.width + x), 4 * (y * c.width + x) + 3)];
            const blank = place([]);
            const line = surf - 2;
            const d = place([[100, 430.3, 70.6, 1], [101, 300.2, line, 0.5], [102, 100, 40, 1], [103, 170, 40, 1]]);
            const cx = Math.floor(430.3 * R), cy = Math.floor(70.6 * R), rad = 2.5 * R;
            const expect = at(blank, cx, cy).map((v, k) => v + ([244, 250, 253][k] - v) * 0.8);
            // Rows wholly below the cut and the box about the flake in the corner are as they were.
            let below = 0, corner = 0, above = 0;
            for (let y = Math.ceil(line * R); y < Math.ceil((line + 3) * R); y++) {
                for (let x = Math.floor(295 * R); x < Math.ceil(306 * R); x++) below += at(d, x, y).some((v, k) => v !== at(blank, x, y)[k]) ? 1 : 0;
            }
            for (let y = Math.floor(34 * R); y < Math.ceil(46 * R); y++) {
                for (let x = Math.floor(94 * R); x < Math.ceil(106 * R); x++) corner += at(d, x, y).some((v, k) => v !== at(blank, x, y)[k]) ? 1 : 0;
            }
            for (let y = Math.floor((line - 3) * R); y < Math.floor(line * R); y++) {
                for (let x = Math.floor(298 * R); x < Math.ceil(303 * R); x++) above += at(d, x, y).some((v, k) => v !== at(blank, x, y)[k]) ? 1 : 0;
            }
            return {
                R, centre: at(d, cx, cy), expect, inside: at(d, cx + Math.floor(rad - 1.5), cy),
                outside: at(d, cx + Math.ceil(rad + 1.5), cy), outsideWas: at(blank, cx + Math.ceil(rad + 1.5), cy),
                below, corner, above, beside: at(d, Math.floor(170 * R), Math.floor(40 * R)), besideWas: at(blank, Math.floor(170 * R), Math.floor(40 * R)),
            };
        });
        assert.equal(r.R, ratio);
        r.centre.forEach((v, k) => assert.ok(Math.abs(v - r.expect[k]) <= 2, `flake centre ${r.centre}, expected ${r.expect}`));
        r.inside.forEach((v, k) => assert.ok(Math.abs(v - r.centre[k]) <= 2, `inside the disc ${r.inside} against ${r.centre}`));
        assert.deepEqual(r.outside, r.outsideWas, 'nothing just outside the disc');
        assert.equal(r.below, 0, 'nothing of a flake below the line 2 px above the surface');
        assert.ok(r.above > 0, 'the part of that flake above the line is drawn');
        assert.equal(r.corner, 0, 'no flake in the engraving\u2019s corner');
        assert.ok(r.beside[0] > r.besideWas[0] + 40, `a flake just right of the corner is drawn: ${r.beside} over ${r.besideWas}`);
        await page.context().close();
    });
}

// Inside the plugin the meters are written in a task after the frame's own (so that the web view repaints them apart
// from the scene), and soon: before the next state's frame.
test('inside the plugin the meters follow a frame in a task of their own, within a third of a frame', async () => {
    const page = await B.open('index.html', { hosted: true, width: 900, height: 560 });
    const r = await page.evaluate(async () => {
        const S = CompLite.scene, g = S.glacier;
        S.hold(true);
        window.__deliver({ x: { live: true, post: [] } });
        const gr = () => document.getElementById('nGr').textContent;
        let now = performance.now();
        for (let k = 0; k < 3; k++) {
            CompLite.feed(g, { type: 'meter', inPk: 0.8, outPk: 0.5, gr: -9 }, now);
            S.frame(now);
            now += 1000 / 30;
        }
        const during = gr();
        await new Promise((done) => setTimeout(done, 1000 / 30 / 3 + 5));
        return { during, after: gr() };
    });
    assert.deepEqual(r, { during: '0.0', after: '\u22129.0' });
    await page.context().close();
});

// The spare groups' canvases are kept while the ice moves (a new shape takes them every third of a second) and given
// back once it has been still for a second of frames; a shape made afterwards, on new canvases, still matches the
// ice drawn afresh.
test('the spare settled-layer canvases are given back once the ice is still, and made again when it moves', async () => {
    const page = await B.open('index.html', { hosted: true, width: 900, height: 560, ratio: 2 });
    await page.evaluate(sinkingIce);
    const r = await page.evaluate(() => {
        const S = CompLite.scene, g = S.glacier, L = S.geometry, { meter, grab, differ } = window.__ice;
        const silent = { type: 'meter', inPk: 0, outPk: 0, gr: 0 };
        let now = 1e6, k = 0;
        const run = (frames, message) => {
            for (let i = 0; i < frames; i++, k++) {
                now += 1000 / 30;
                CompLite.feed(g, message(k), now);
                S.frame(now);
            }
        };
        const out = {};
        run(150, meter);
        out.moving = L.spares;
        run(150, () => silent);   // the press lets go, then the ice stays still
        out.still = L.spares;
        out.active = g.active;
        const redraws = L.redraws;
        run(90, meter);
        out.shapes = L.redraws - redraws;
        out.groups = L.groups;
        const a = grab();
        S.layout();
        S.frame(now);
        out.differ = differ(a, grab());
        return out;
    });
    assert.ok(r.moving > 0, `spare groups while the ice moves: ${JSON.stringify(r)}`);
    assert.equal(r.active, false, 'silence rests the glacier');
    assert.equal(r.still, 0, `spare groups kept while still: ${JSON.stringify(r)}`);
    assert.ok(r.shapes >= 2 && r.groups > 0, `new shapes once the sound is back: ${JSON.stringify(r)}`);
    assert.ok(r.differ.mean < 1.4 && r.differ.far < 0.035, `settled layers drawn afresh differ: ${JSON.stringify(r)}`);
    await page.context().close();
});

// The page's visibility as the web view reports it, stubbed: document.hidden and the "visibilitychange" event.
function setHidden(page, hidden) {
    return page.evaluate((hidden) => {
        Object.defineProperty(document, 'hidden', { configurable: true, get: () => hidden });
        document.dispatchEvent(new Event('visibilitychange'));
    }, hidden);
}

// While hidden nothing is drawn (no frame, no animation frame asked for, the scene's pixels as they were), whatever
// states arrive; shown again, the first frame is drawn at once with the latest state and the snow goes on from where
// it stopped.
for (const hosted of [true, false]) {
    test(`${hosted ? 'inside the plugin' : 'in a browser'} a hidden page draws nothing and is right in its first frame back`,
        async () => {
            const page = await B.open('index.html', { hosted, width: 900, height: 560 });
            await page.evaluate(() => {
                window.__asked = 0;
                const raf = window.requestAnimationFrame.bind(window);
                window.requestAnimationFrame = (fn) => { window.__asked += 1; return raf(fn); };
            });
            if (hosted) {
                await feed(page, pressing(-9));
                await until(page, () => CompLite.scene.glacier.active);
                await until(page, () => document.getElementById('nGr').textContent === '\u22129.0');
            } else await page.waitForTimeout(300);
            await setHidden(page, true);
            const seen = () => page.evaluate(() => ({
                frames: CompLite.scene.stats().frames, asked: window.__asked,
                flakes: CompLite.scene.glacier.flakes.map((f) => f.y),
                pixels: CompLite.scene.pixels().data.reduce((h, v) => (Math.imul(h ^ v, 16777619) >>> 0), 2166136261),
            }));
            await page.waitForTimeout(100);   // a meter write already on its way may still land
            const before = await seen();
            if (hosted) await feed(page, pressing(-15));   // the states go on while hidden and after
            await page.waitForTimeout(600);
            const after = await seen();
            assert.equal(after.frames, before.frames, 'no frame while hidden');
            assert.equal(after.asked, before.asked, 'no animation frame asked for while hidden');
            assert.equal(after.pixels, before.pixels, 'the scene is as it was');
            const back = await page.evaluate(() => {
                Object.defineProperty(document, 'hidden', { configurable: true, get: () => false });
                document.dispatchEvent(new Event('visibilitychange'));
                const g = CompLite.scene.glacier;
                return { frames: CompLite.scene.stats().frames, flakes: g.flakes.map((f) => f.y), gr: g.show.gr,
                    nGr: document.getElementById('nGr').textContent };
            });
            assert.equal(back.frames, before.frames + 1, 'a frame at once when shown');
            // (A flake the risen surface now covers starts again at the top, as in any frame.)
            assert.ok(back.flakes.every((y, i) => y === before.flakes[i] || y === -0.02),
                'the snow goes on from where it stopped');
            if (hosted) {
                assert.equal(back.gr, -15, 'the latest state drawn');
                assert.equal(back.nGr, '\u221215.0', 'the meters show it at once');
            }
            await page.waitForTimeout(300);
            assert.ok((await seen()).frames > back.frames + 2, 'the frames go on');
            await feed(page, null);
            await page.context().close();
        });
}
