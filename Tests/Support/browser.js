'use strict';
// Shared by the page tests: Debian's Chromium through playwright-core, and a static file server on loopback.
const http = require('node:http');
const fs = require('node:fs');
const path = require('node:path');
const { chromium } = require('playwright-core');

const ROOT = path.resolve(__dirname, '..', '..');
const ARTIFACTS = path.join(ROOT, 'Tests', 'artifacts');

const FLAGS = ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
               '--disable-component-update', '--disable-sync'];

const MIME = {
    '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.woff2': 'font/woff2',
    '.wav': 'audio/wav', '.png': 'image/png', '.json': 'application/json',
};

// extraArgs: more Chromium flags (e.g. '--autoplay-policy=no-user-gesture-required').
async function launch(extraArgs = []) {
    return chromium.launch({ executablePath: '/usr/bin/chromium', args: [...FLAGS, ...extraArgs] });
}

// Serves dir (default: the product's page folder, Source/) on 127.0.0.1; resolves to { url, close() }.
// Symbolic links are followed, so the kit files linked into Source/ are served as the page sees them.
function serve(dir = path.join(ROOT, 'Source')) {
    const server = http.createServer((req, res) => {
        const rel = decodeURIComponent(new URL(req.url, 'http://x').pathname).replace(/^\/+/, '') || 'index.html';
        const file = path.resolve(dir, rel);
        if (!file.startsWith(path.resolve(dir) + path.sep)) { res.writeHead(403).end(); return; }
        fs.readFile(file, (err, data) => {
            if (err) { res.writeHead(404).end(); return; }
            res.writeHead(200, { 'Content-Type': MIME[path.extname(file)] || 'application/octet-stream' });
            res.end(data);
        });
    });
    return new Promise((resolve) => {
        server.listen(0, '127.0.0.1', () => {
            const { port } = server.address();
            resolve({ url: `http://127.0.0.1:${port}/`, close: () => new Promise((r) => server.close(r)) });
        });
    });
}

function artifactPath(name) {
    fs.mkdirSync(ARTIFACTS, { recursive: true });
    return path.join(ARTIFACTS, name);
}

module.exports = { launch, serve, artifactPath, ROOT, FLAGS };
