#!/usr/bin/env node
'use strict';
// Throughput of the compressor's script copy in Debian's Chromium: the drum loop through "quillbrae-comp" in an
// offline audio context, per model, with and without look-ahead. Prints nanoseconds per stereo frame (the whole
// graph: buffer source, worklet, destination) and the share of real time at 48 kHz.
//     node Tools/webbench/comp-dsp-chromium.js [seconds per case, default 20]
const { launch, serve, ROOT } = require('../../Tests/Support/browser.js');

const seconds = Number(process.argv[2]) > 0 ? Number(process.argv[2]) : 20;

(async () => {
    const server = await serve(ROOT);
    const browser = await launch();
    try {
        const page = await browser.newPage();
        await page.goto(server.url + 'Tests/WebPreview/fixtures/preview.html');
        const version = browser.version();
        console.log(`comp-dsp.js in Chromium ${version}, 48000 Hz offline, ${seconds} s of the drum loop per case`);
        console.log('model     look ms   ns/frame   real time');
        for (const model of ['clean', 'vca', 'fet', 'opto', 'varimu']) {
            for (const look of [0, 10]) {
                const ns = await page.evaluate(async ({ model, look, seconds }) => {
                    const run = async (secs) => {
                        const len = Math.round(secs * 48000);
                        const ctx = new OfflineAudioContext(2, len, 48000);
                        await ctx.audioWorklet.addModule('data:application/javascript;charset=utf-8,' +
                                                         encodeURIComponent(COMP_CODE));
                        const node = new AudioWorkletNode(ctx, 'quillbrae-comp', {
                            outputChannelCount: [2], channelCount: 2, channelCountMode: 'explicit' });
                        node.port.postMessage({ type: 'state', state: { model, look, thr: -30, ratio: 4, att: 5,
                                                                         rel: 120, knee: 6 } });
                        const src = ctx.createBufferSource();
                        src.buffer = Quillbrae.sounds.drumLoop(ctx);
                        src.loop = true;
                        src.connect(node);
                        node.connect(ctx.destination);
                        src.start();
                        const t0 = performance.now();
                        await ctx.startRendering();
                        return (performance.now() - t0) * 1e6 / len;
                    };
                    await run(2); // warm up
                    return run(seconds);
                }, { model, look, seconds });
                console.log(`${model.padEnd(9)} ${String(look).padStart(7)} ${ns.toFixed(0).padStart(10)} ${(100 * ns * 48000 / 1e9).toFixed(2).padStart(10)} %`);
            }
        }
    } finally {
        await browser.close();
        await server.close();
    }
})().catch((e) => {
    console.error(e);
    process.exit(1);
});
