'use strict';
// The preview's sound in a real Chromium: the compressor module loads from a data address into an audio worklet and
// processes the drum loop; the play button, the source list and the file picker do what the preview promises; the
// browser's script engine renders the same samples as Node's (so the parity with the C++ engine carries over).
const test = require('node:test');
const assert = require('node:assert/strict');
const { launch, serve, ROOT } = require('../Support/browser.js');
const S = require('./support.js');

const FIXTURE = 'Tests/WebPreview/fixtures/preview.html';

test('the preview in Chromium', async (t) => {
    const server = await serve(ROOT);
    const browser = await launch(['--autoplay-policy=no-user-gesture-required', '--use-fake-device-for-media-stream',
                                  '--use-fake-ui-for-media-stream']);
    t.after(async () => {
        await browser.close();
        await server.close();
    });
    const open = async (query = '') => {
        const page = await browser.newPage();
        page.errors = [];
        page.on('pageerror', (e) => page.errors.push(String(e)));
        await page.goto(server.url + FIXTURE + query);
        return page;
    };

    await t.test('"quillbrae-comp" loads and compresses the drum loop; stop and source changes behave', async () => {
        const page = await open('?rate=48000');
        await page.click('#play');
        await page.waitForFunction(() => preview.playing && got.length > 0, null, { timeout: 60000 });
        await page.evaluate(() => {
            window.mark = got.length;
            preview.post({ type: 'state', state: { model: 'vca', thr: -36, ratio: 8, att: 1, rel: 80, knee: 0, look: 5 } });
        });
        // 1.2 s of the processor's own time (a meter every 256 samples), however slowly a loaded machine plays it.
        await page.waitForFunction(() => got.slice(mark).filter((m) => m.type === 'meter').length >= 1.2 * 48000 / 256,
                                   null, { timeout: 60000 });
        const r = await page.evaluate(() => {
            // Everything after the state (more than two beats of the loop, so its kicks are in).
            const meters = got.slice(mark + 10).filter((m) => m.type === 'meter');
            return {
                status: els.status.textContent, play: els.play.textContent, on: els.play.classList.contains('on'),
                rate: preview.ctx.sampleRate, ready: readyCount, faults: got.filter((m) => m.type === 'fault'),
                inPk: Math.max(...meters.map((m) => m.inPk)), gr: Math.min(...meters.map((m) => m.gr)),
                span: meters[0].span, latency: meters[meters.length - 1].latency,
            };
        });
        assert.equal(r.rate, 48000);
        assert.equal(r.status, 'Drum loop · 48.0 kHz');
        assert.deepEqual([r.play, r.on, r.ready, r.faults.length], ['Stop', true, 1, 0]);
        assert.ok(r.inPk > 0.5 && r.inPk <= 0.7 + 1e-6, `the loop reaches the processor (${r.inPk})`);
        assert.ok(r.gr < -10, `and is compressed (${r.gr} dB)`);
        assert.equal(r.span, 256);
        assert.equal(r.latency, 240 + 81, 'VCA with 5 ms of look-ahead');

        await page.selectOption('#source', 'pink');
        await page.waitForFunction(() => els.status.textContent.startsWith('Pink noise'), null, { timeout: 60000 });
        await page.click('#play');
        const stopped = await page.evaluate(() => ({ playing: preview.playing, play: els.play.textContent,
                                                     on: els.play.classList.contains('on'), status: els.status.textContent }));
        assert.deepEqual(stopped, { playing: false, play: 'Play', on: false, status: 'Audio idle' });

        // "Audio file…" without a file opens the picker and leaves the preview as it was.
        const chooser = page.waitForEvent('filechooser', { timeout: 60000 });
        await page.selectOption('#source', 'file');
        await chooser;
        assert.deepEqual(await page.evaluate(() => [els.source.value, preview.playing]), ['pink', false]);
        assert.deepEqual(page.errors, []);
        await page.close();
    });

    await t.test('an unreadable file is reported and keeps the previous source', async () => {
        const page = await open();
        const chooser = page.waitForEvent('filechooser', { timeout: 60000 });
        await page.selectOption('#source', 'file');
        await (await chooser).setFiles({ name: 'notes.txt', mimeType: 'text/plain', buffer: Buffer.from('not audio') });
        await page.waitForFunction(() => els.status.textContent === 'That file could not be read as audio', null,
                                   { timeout: 60000 });
        assert.deepEqual(await page.evaluate(() => [els.source.value, preview.playing, preview.file]), ['loop', false, null]);
        await page.close();
    });

    await t.test('the live input always starts with the monitor muted', async () => {
        const page = await open('?rate=48000');
        await page.evaluate(() => { els.monitor.value = '-6'; });
        await page.selectOption('#source', 'input');
        await page.click('#play');
        await page.waitForFunction(() => preview.playing, null, { timeout: 60000 });
        const r = await page.evaluate(() => ({ monitor: els.monitor.value, gain: preview.mon.gain.value,
                                               status: els.status.textContent, live: !!preview.stream }));
        assert.deepEqual(r, { monitor: '-60', gain: 0, status: 'Live input · monitor muted · 48.0 kHz', live: true });
        await page.click('#play');
        assert.equal(await page.evaluate(() => preview.stream), null, 'stopping ends the stream');
        assert.deepEqual(page.errors, []);
        await page.close();
    });

    await t.test('the kit frame runs a processor in a real audio worklet', async () => {
        const page = await open();
        const r = await page.evaluate(async () => {
            const code = 'const B = (' + quillbraeWorkletBase.toString() + ')();\n' +
                'class Half extends B.QuillbraeProcessor {\n' +
                '  run(L, R, n) { for (let i = 0; i < n; i++) { L[i] *= 0.5; R[i] *= 0.5; } }\n' +
                '  report() { return { fs: this.fs }; }\n' +
                '  receive(d) { super.receive(d); this.port.postMessage({ type: "took" }); }\n' +
                '}\n' +
                'registerProcessor("qb-half", Half);';
            const ctx = new OfflineAudioContext(2, 4800, 48000);
            await ctx.audioWorklet.addModule('data:application/javascript;charset=utf-8,' + encodeURIComponent(code));
            const node = new AudioWorkletNode(ctx, 'qb-half', { outputChannelCount: [2] });
            const meters = [];
            // The rendering goes on once the processor has taken the state, however long the message takes to reach it.
            node.port.onmessage = (e) => (e.data.type === 'took' ? ctx.resume() : meters.push(e.data));
            ctx.suspend(256 / 48000).then(() => node.port.postMessage({ type: 'state', state: { out: 6 } }));
            const src = new ConstantSourceNode(ctx, { offset: 0.25 });
            src.connect(node);
            node.connect(ctx.destination);
            src.start();
            const buf = await ctx.startRendering();
            while (!meters.length) await new Promise((res) => setTimeout(res, 10)); // the meters come on their own time
            return { last: buf.getChannelData(1)[4799], meters: meters.slice(-1) };
        });
        // 0.25 halved, then +6 dB: the first state sets the output gain at once.
        assert.ok(Math.abs(r.last - 0.125 * Math.pow(10, 6 / 20)) < 1e-6, `output ${r.last}`);
        assert.equal(r.meters[0].type, 'meter');
        assert.equal(r.meters[0].fs, 48000);
        await page.close();
    });

    await t.test('the browser renders the same samples as Node', async () => {
        const page = await open();
        const state = { model: 'varimu', thr: -30, ratio: 6, att: 3, rel: 150, knee: 6, look: 2, makeup: 3 };
        const lead = 2048, len = 48000;
        const out = await page.evaluate(async ({ state, lead, len }) => {
            const ctx = new OfflineAudioContext(2, lead + len, 48000);
            // The processor as registered, telling the page when it has taken a message.
            const took = 'const register = registerProcessor;\n' +
                'registerProcessor = (name, P) => register(name, class extends P {\n' +
                '  constructor(o) { super(o); const take = this.port.onmessage;\n' +
                '    this.port.onmessage = (e) => { take(e); this.port.postMessage({ type: "took" }); }; }\n' +
                '});\n';
            await ctx.audioWorklet.addModule('data:application/javascript;charset=utf-8,' + encodeURIComponent(took + COMP_CODE));
            const node = new AudioWorkletNode(ctx, 'quillbrae-comp', { outputChannelCount: [2], channelCount: 2,
                                                                       channelCountMode: 'explicit' });
            const loop = Quillbrae.sounds.drumLoop(ctx);
            const src = ctx.createBufferSource();
            src.buffer = loop;
            src.connect(node);
            node.connect(ctx.destination);
            src.start(lead / 48000);
            // The settings arrive while the processor still renders silence, before the loop starts.
            node.port.onmessage = (e) => { if (e.data.type === 'took') ctx.resume(); };
            ctx.suspend(256 / 48000).then(() => node.port.postMessage({ type: 'state', state }));
            const buf = await ctx.startRendering();
            return [Array.from(buf.getChannelData(0)), Array.from(buf.getChannelData(1))];
        }, { state, lead, len });
        const loop = S.sounds().drumLoop(S.fakeContext(48000));
        const ins = [0, 1].map((c) => {
            const x = new Float32Array(lead + len);
            x.set(loop.getChannelData(c).subarray(0, len), lead);
            return x;
        });
        const node = S.render(S.makeComp(48000, state), ins);
        let worst = 0;
        for (let c = 0; c < 2; c++) for (let i = 0; i < lead + len; i++) worst = Math.max(worst, Math.abs(out[c][i] - node[c][i]));
        assert.ok(S.peak(node[0]) > 0.1, 'sound came out');
        t.diagnostic(`largest difference ${worst}`);
        assert.ok(worst <= 1e-6, `largest difference ${worst}`);
        await page.close();
    });
});
