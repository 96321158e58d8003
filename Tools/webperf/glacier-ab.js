#!/usr/bin/env node
'use strict';
// The glacier frame of this working tree against the same page at another revision, on a machine others share: both
// pages run in one Chromium and their frames are measured in alternating batches of 50, so a burst of load elsewhere
// falls on both alike. The frames are those of glacier-frame.js (900 x 560 at 100 %, the archive full, every flake
// falling, the compressor pressing; or the glacier at rest), each rasterised before the next by reading one pixel back.
// Prints the median, 90th and 95th percentile of script plus raster for each page.
// Usage: node Tools/webperf/glacier-ab.js REVISION [--ratio 2.5] [--rest] [--frames 600]
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { launch, ROOT } = require('../../Tests/Support/browser.js');
const { serveIsolated, openFace } = require('./face-page.js');

const args = process.argv.slice(2);
const option = (name, fallback) => {
    const i = args.indexOf(name);
    return i >= 0 ? args[i + 1] : fallback;
};
const REVISION = args[0] && !args[0].startsWith('--') ? args[0] : null;
const RATIO = Number(option('--ratio', '2.5'));
const LIVE = !args.includes('--rest');
const FRAMES = Number(option('--frames', '600'));
const BATCH = 50;
if (!REVISION || !(RATIO > 0) || !(FRAMES >= BATCH)) {
    console.error('usage: node Tools/webperf/glacier-ab.js REVISION [--ratio 2.5] [--rest] [--frames 600]');
    process.exit(2);
}

// The page folder (and the kit it links to) at the revision, in a temporary folder.
function pageAt(revision) {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'glacier-ab-'));
    const tar = execFileSync('git', ['-C', ROOT, 'archive', '--format=tar', revision, 'Source', 'Shared/web'],
        { maxBuffer: 1 << 28 });
    execFileSync('tar', ['-x', '-C', dir], { input: tar });
    return { dir, source: path.join(dir, 'Source') };
}

// Opens the page inside a stand-in plugin and brings the glacier to the state measured.
async function open(browser, url) {
    const page = await openFace(browser, url, RATIO);
    await page.evaluate((live) => {
        const S = CompLite.scene, g = S.glacier;
        S.hold(true);
        S.layout();
        window.__ab = { now: performance.now(), k: 0 };
        for (let k = 0; k < 120; k++) {
            window.__ab.now += 1000 / 60;
            CompLite.feed(g, { type: 'meter', inPk: 0.8, outPk: 0.5, gr: -9 }, window.__ab.now);
            S.frame(window.__ab.now);
        }
        if (!live) for (let k = 0; k < 240; k++) S.frame((window.__ab.now += 1000 / 60));
    }, LIVE);
    return page;
}

// The next n frames of a page: each one's script plus raster, in ms.
function batch(page, n) {
    return page.evaluate(([n, live]) => {
        const S = CompLite.scene, g = S.glacier, ab = window.__ab;
        // Every canvas the scene draws on (one, or one per layer).
        const contexts = (S.canvases ? S.canvases() : [document.getElementById('scene')]).map((c) => c.getContext('2d'));
        const out = [];
        for (let i = 0; i < n; i++) {
            const k = ab.k++;
            ab.now += 1000 / 60;
            if (live) {
                CompLite.feed(g, { type: 'meter', inPk: 0.6 + 0.4 * Math.sin(k / 7), outPk: 0.5,
                    gr: -9 - 8 * Math.sin(k / 23) }, ab.now);
            }
            for (const f of g.flakes) f.on = true;
            const t0 = performance.now();
            S.frame(ab.now);
            for (const ctx of contexts) ctx.getImageData(0, 0, 1, 1);
            out.push(performance.now() - t0);
        }
        return out;
    }, [n, LIVE]);
}

function stats(a) {
    const s = [...a].sort((x, y) => x - y);
    const q = (p) => s[Math.min(s.length - 1, Math.floor(p * s.length))].toFixed(3);
    return `median ${q(0.5)} ms   p90 ${q(0.9)} ms   p95 ${q(0.95)} ms`;
}

(async () => {
    const old = pageAt(REVISION);
    const servers = [await serveIsolated(path.join(ROOT, 'Source')), await serveIsolated(old.source)];
    const browser = await launch();
    try {
        const pages = [];
        for (const s of servers) pages.push(await open(browser, s.url));
        const times = [[], []];
        for (let done = 0; done < FRAMES; done += BATCH) {
            for (let v = 0; v < 2; v++) times[v].push(...await batch(pages[v], BATCH));
        }
        const what = `ratio ${RATIO}, ${LIVE ? 'snowing and pressing' : 'at rest'}, ${times[0].length} frames each`;
        console.log(`${what}\n  working tree      ${stats(times[0])}\n  ${REVISION.padEnd(16)}  ${stats(times[1])}`);
    } finally {
        await browser.close();
        for (const s of servers) await s.close();
        fs.rmSync(old.dir, { recursive: true, force: true });
    }
})().catch((e) => { console.error(e); process.exit(1); });
