'use strict';
// What the glacier benchmarks share: a loopback server for a page folder that isolates the page (so performance.now()
// is fine-grained: 5 us instead of 100 us), and the face opened inside a stand-in plugin at exactly 100 %, the plugin's
// first state delivered and the fonts loaded.
const http = require('node:http');
const fs = require('node:fs');
const path = require('node:path');
const { standInBridge } = require('../../Tests/Support/bridge.js');

const MIME = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.woff2': 'font/woff2' };

function serveIsolated(dir) {
    const root = path.resolve(dir);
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

// A page of the face at 900 x 560 and the given device pixel ratio, as the plugin shows it.
async function openFace(browser, url, ratio) {
    const page = await browser.newPage({ viewport: { width: 900, height: 560 }, deviceScaleFactor: ratio });
    await page.addInitScript(() => {
        localStorage.setItem('qbwin2.qb-comp-lite', '1');
    });
    await page.addInitScript(standInBridge());
    await page.goto(url + 'index.html');
    await page.waitForFunction(() => window.CompLite && CompLite.scene);
    await page.evaluate(() => window.__deliver({ p: {}, x: { live: true, post: [] }, clip: 1, sr: 48000 }));
    await page.evaluate(() => document.fonts.ready);
    return page;
}

module.exports = { serveIsolated, openFace };
