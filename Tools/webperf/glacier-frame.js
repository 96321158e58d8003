#!/usr/bin/env node
'use strict';
// Cost of one glacier animation frame in Chromium: the face at 900 x 560 (100 %), device pixel ratios 1 and 2.5, the
// archive full (90 layers) and every one of the 260 flakes falling, the compressor pressing and the input loud.
// Runs inside a stand-in plugin (the face at exactly 100 %), first with the sound running (every frame changes the ice),
// then at rest. Prints the median, 90th and 95th percentile over 600 frames, twice: the frame's script alone (what the page's
// animation callback costs) and the script plus rasterising the canvas (forced by reading one pixel back afterwards);
// also, over all 1200 measured frames, how often the settled layers took a new shape and how many frames drew one of
// their groups (a group of a new shape, or one in new colours; the other frames copy them).
// Each case is measured in several rounds (a fresh start each time): on a machine shared with others, whose load comes
// and goes, the rounds show the spread, and the best round (the lowest median) comes closest to the page's own cost.
// Usage: node Tools/webperf/glacier-frame.js [frames] [rounds]
const path = require('node:path');
const { launch, ROOT } = require('../../Tests/Support/browser.js');
const { serveIsolated, openFace } = require('./face-page.js');

const FRAMES = Number(process.argv[2]) || 600;
const ROUNDS = Number(process.argv[3]) || 3;

// Inside the page, frames driven by hand at 60 per second. live: meter messages keep the glacier pressing and growing
// (every frame changes the ice); otherwise the sound has stopped and the glacier rests (after 4 s of settling).
async function measure(page, frames, live) {
    return page.evaluate(([frames, live]) => {
        const S = CompLite.scene;
        S.hold(true);
        S.layout();
        const g = S.glacier;
        const canvas = document.getElementById('scene');
        // Every canvas the scene draws on (one, or one per layer).
        const contexts = (S.canvases ? S.canvases() : [canvas]).map((c) => c.getContext('2d'));
        let now = performance.now();
        const script = [], flushed = [];
        let drawn = 0;
        const redrawn = S.geometry.redraws, repainted = S.geometry.repaints;
        const feed = (k) => live && CompLite.feed(g, { type: 'meter', inPk: 0.6 + 0.4 * Math.sin(k / 7), outPk: 0.5,
            gr: -9 - 8 * Math.sin(k / 23) }, now);
        // Warm up (fresh layers in the archive), then settle when at rest.
        for (let k = 0; k < 120; k++) { now += 1000 / 60; CompLite.feed(g, { type: 'meter', inPk: 0.8, outPk: 0.5, gr: -9 }, now); S.frame(now); }
        if (!live) for (let k = 0; k < 240; k++) { now += 1000 / 60; S.frame(now); }
        for (let k = 0; k < 2 * frames; k++) {
            now += 1000 / 60;
            feed(k);
            for (const f of g.flakes) f.on = true;
            const t0 = performance.now();
            S.frame(now);
            const t1 = performance.now();
            drawn += S.geometry.drawn;
            for (const ctx of contexts) ctx.getImageData(0, 0, 1, 1);   // every frame is rasterised before the next one starts
            if (k % 2) flushed.push(performance.now() - t0);
            else script.push(t1 - t0);
        }
        return { redraws: S.geometry.redraws - redrawn, repaints: S.geometry.repaints - repainted, script, flushed, layers: g.layers.length, drawn: drawn / (2 * frames), flakes: g.flakes.filter((f) => f.on).length,
            width: canvas.width, height: canvas.height, isolated: self.crossOriginIsolated, active: g.active };
    }, [frames, live]);
}

function stats(a) {
    const s = [...a].sort((x, y) => x - y);
    const q = (p) => s[Math.min(s.length - 1, Math.floor(p * s.length))];
    return { median: q(0.5), p90: q(0.9), p95: q(0.95) };
}

(async () => {
    const server = await serveIsolated(path.join(ROOT, 'Source'));
    const browser = await launch();
    try {
        for (const ratio of [1, 2.5]) {
            const page = await openFace(browser, server.url, ratio);
            for (const live of [true, false]) {
                const rounds = [];
                for (let round = 0; round < ROUNDS; round++) {
                    const r = await measure(page, FRAMES, live);
                    const a = stats(r.script), b = stats(r.flushed);
                    rounds.push(b);
                    if (!round) {
                        console.log(`ratio ${ratio}, ${live ? 'snowing and pressing' : 'at rest'}: canvas ${r.width} x ${r.height}, `
                            + `${r.layers} layers (${r.drawn.toFixed(0)} in view), ${r.flakes} flakes, ${FRAMES} frames a round, `
                            + `per round: settled layers shaped ${r.redraws} times, groups drawn in ${r.repaints} frames`
                            + `${r.isolated ? '' : ' (coarse clock)'}`);
                    }
                    console.log(`  round ${round + 1}  script           median ${a.median.toFixed(3)} ms   p90 ${a.p90.toFixed(3)} ms   p95 ${a.p95.toFixed(3)} ms`);
                    console.log(`           script + raster  median ${b.median.toFixed(3)} ms   p90 ${b.p90.toFixed(3)} ms   p95 ${b.p95.toFixed(3)} ms`);
                }
                const best = rounds.reduce((x, y) => (y.median < x.median ? y : x));
                const mid = (key) => rounds.map((r) => r[key]).sort((x, y) => x - y)[rounds.length >> 1];
                console.log(`  script + raster, best round: median ${best.median.toFixed(3)} ms   p95 ${best.p95.toFixed(3)} ms;`
                    + ` middle of the rounds: median ${mid('median').toFixed(3)} ms   p95 ${mid('p95').toFixed(3)} ms`);
            }
            await page.close();
        }
    } finally {
        await browser.close();
        await server.close();
    }
})().catch((e) => { console.error(e); process.exit(1); });
