#!/usr/bin/env node
'use strict';
// The glacier frame of this working tree against the same page at another revision, on a machine others share: both
// pages run in one Chromium and their frames are measured in alternating batches of 50, so a burst of load elsewhere
// falls on both alike. The frames are those of glacier-frame.js (900 x 560 at 100 %, the archive full, every flake
// falling, the compressor pressing; or the glacier at rest), each rasterised before the next by reading one pixel back.
// Prints the median, 90th and 95th percentile of script plus raster for each page.
// Usage: node Tools/webperf/glacier-ab.js REVISION [--ratio 2.5] [--rest] [--frames 600]
const http = require('node:http');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { launch, ROOT } = require('../../Tests/Support/browser.js');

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
const MIME = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.woff2': 'font/woff2' };

// The page folder (and the kit it links to) at the revision, in a temporary folder.
function pageAt(revision) {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'glacier-ab-'));
    const tar = execFileSync('git', ['-C', ROOT, 'archive', '--format=tar', revision, 'Source', 'Shared/web'],
        { maxBuffer: 1 << 28 });
    execFileSync('tar', ['-x', '-C', dir], { input: tar });
    return { dir, source: path.join(dir, 'Source') };
}

// A loopback server for one page folder that isolates the page (a fine-grained clock).
function serve(dir) {
    const root = fs.realpathSync(dir);
    const server = http.createServer((req, res) => {
        const rel = decodeURIComponent(new URL(req.url, 'http://x').pathname).replace(/^\/+/, '') || 'index.html';
        const file = path.resolve(root, rel);
        if (!file.startsWith(root + path.sep)) { res.writeHead(403).end(); return; }
        fs.readFile(file, (err, data) => {
            if (err) { res.writeHead(404).end(); return; }
            res.writeHead(200, {
                'Content-Type': MIME[path.extname(file)] || 'application/octet-stream',
                'Cross-Origin-Opener-Policy': 'same-origin',
                'Cross-Origin-Embedder-Policy': 'require-corp',
            });
            res.end(data);
        });
    });
    return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({
        url: `http://127.0.0.1:${server.address().port}/`, close: () => new Promise((r) => server.close(r)),
    })));
}

// Opens the page inside a stand-in plugin and brings the glacier to the state measured.
async function open(browser, url) {
    const page = await browser.newPage({ viewport: { width: 900, height: 560 }, deviceScaleFactor: RATIO });
    await page.addInitScript(() => {
        localStorage.setItem('qbwin2.qb-comp-lite', '1');
        const listeners = {};
        window.__JUCE__ = { backend: {
            emitEvent() {},
            addEventListener(name, fn) { (listeners[name] = listeners[name] || []).push(fn); return [name, fn]; },
            removeEventListener() {},
        } };
        window.__qbDeliver = (d) => (listeners.qbState || []).forEach((fn) => fn(d));
    });
    await page.goto(url + 'index.html');
    await page.waitForFunction(() => window.CompLite && CompLite.scene);
    await page.evaluate(() => window.__qbDeliver({ p: {}, x: { live: true, post: [] }, clip: 1, sr: 48000 }));
    await page.evaluate(() => document.fonts.ready);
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
        const ctx = document.getElementById('scene').getContext('2d');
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
            ctx.getImageData(0, 0, 1, 1);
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
    const servers = [await serve(path.join(ROOT, 'Source')), await serve(old.source)];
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
