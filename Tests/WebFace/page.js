'use strict';
// Opens the product's page in Debian's Chromium: served on loopback or straight from disk, in preview mode or inside a
// stand-in plugin (the page's bridge with a stand-in editor: Tests/Support/bridge.js).
const path = require('node:path');
const { launch, serve, artifactPath, ROOT } = require('../Support/browser.js');
const { standInBridge } = require('../Support/bridge.js');

const AUDIO_FLAGS = ['--autoplay-policy=no-user-gesture-required', '--use-fake-device-for-media-stream',
    '--use-fake-ui-for-media-stream'];

const STAND_IN_PLUGIN = standInBridge();

class Browser {
    async start() {
        this.browser = await launch(AUDIO_FLAGS);
        this.server = await serve();
    }

    async stop() {
        if (this.browser) await this.browser.close();
        if (this.server) await this.server.close();
    }

    // rel: address relative to the page folder ("index.html?play"); fromDisk opens it as file://.
    async open(rel = 'index.html', { hosted = false, width = 1000, height = 640, ratio = 1, storage = null,
        fromDisk = false } = {}) {
        const context = await this.browser.newContext({ viewport: { width, height }, deviceScaleFactor: ratio });
        if (hosted) await context.addInitScript(STAND_IN_PLUGIN);
        if (storage) {
            await context.addInitScript((s) => {
                for (const [k, v] of Object.entries(s)) localStorage.setItem(k, v);
            }, storage);
        }
        const page = await context.newPage();
        page.errors = [];
        page.on('pageerror', (e) => page.errors.push(e));
        const base = fromDisk ? 'file://' + path.join(ROOT, 'Source') + '/' : this.server.url;
        await page.goto(base + rel);
        await page.waitForFunction(() => window.CompLite && CompLite.scene);
        await page.evaluate(() => document.fonts.ready);
        return page;
    }
}

const text = (page, sel) => page.$eval(sel, (e) => e.textContent);

module.exports = { Browser, text, artifactPath, ROOT };
