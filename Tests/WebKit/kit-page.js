'use strict';
// Page-test helpers for the kit: a stand-in for the plugin's web view bridge, and pages opened with or without it.
const path = require('node:path');
const fs = require('node:fs');
const vm = require('node:vm');
const { launch, serve, ROOT } = require('../Support/browser.js');
const { standInBridge } = require('../Support/bridge.js');

// Injected before any page script: the page's bridge as the plugin's web view installs it, with a stand-in editor that
// records every event the page emits and lets a test deliver "qbState" objects (Tests/Support/bridge.js).
const FAKE_BACKEND = standInBridge();

// A plugin state as the editor pushes it.
function qbState(p = {}, extra = {}) {
    return Object.assign({
        p: Object.assign({ thr: -18, ratio: 3, att: 10, rel: 120, out: 0, bypass: false }, p),
        x: { live: false, sr: 48000, post: [] },
        peak: 0, rms: 0, clip: 1, bpm: 120, playing: false, ppq: 0, hasPos: false,
    }, extra);
}

class Pages {
    async start(dir = ROOT) {
        this.browser = await launch();
        this.server = await serve(dir);
        this.url = this.server.url;
    }

    async stop() {
        if (this.browser) await this.browser.close();
        if (this.server) await this.server.close();
    }

    // Opens rel (relative to the served folder) in a fresh context; hosted injects the stand-in bridge first.
    async open(rel, { hosted = false, width = 1200, height = 800, storage = null } = {}) {
        const context = await this.browser.newContext({ viewport: { width, height } });
        if (hosted) await context.addInitScript(FAKE_BACKEND);
        if (storage) {
            await context.addInitScript((s) => {
                for (const [k, v] of Object.entries(s)) window.localStorage.setItem(k, v);
            }, storage);
        }
        const page = await context.newPage();
        const errors = [];
        page.on('pageerror', (e) => errors.push(e));
        page.errors = errors;
        await page.goto(this.url + rel);
        return page;
    }
}

// What the page has emitted on the "qb" channel so far (messages only).
async function sent(page) {
    return page.evaluate(() => window.__sent.filter((s) => s.id === 'qb').map((s) => s.m));
}

async function deliver(page, d) {
    await page.evaluate((s) => window.__deliver(s), d);
}

// The centre of an element in page coordinates.
async function centre(page, selector) {
    const b = await page.locator(selector).boundingBox();
    return { x: b.x + b.width / 2, y: b.y + b.height / 2 };
}

// A vertical drag of dy screen pixels (positive is upward) in a few steps, optionally with Shift held.
async function drag(page, selector, dy, { shift = false, steps = 6 } = {}) {
    const c = await centre(page, selector);
    if (shift) await page.keyboard.down('Shift');
    await page.mouse.move(c.x, c.y);
    await page.mouse.down();
    await page.mouse.move(c.x, c.y - dy, { steps });
    await page.mouse.up();
    if (shift) await page.keyboard.up('Shift');
}

// Runs plain page scripts from Shared/web in a vm context whose global object is also `window`.
function loadScripts(files, sandbox = {}) {
    const ctx = vm.createContext(sandbox);
    vm.runInContext('var window = globalThis;', ctx);
    for (const f of files) {
        const file = path.join(ROOT, 'Shared', 'web', f);
        vm.runInContext(fs.readFileSync(file, 'utf8'), ctx, { filename: file });
    }
    return ctx;
}

module.exports = { Pages, qbState, sent, deliver, centre, drag, loadScripts, FAKE_BACKEND, ROOT };
