#!/usr/bin/env node
'use strict';
// Throughput of the compressor's script copy (Source/comp-dsp.js) in Node, as the browser's audio worklet runs it:
// the drum loop in 128-sample quanta through "quillbrae-comp", per model, with and without look-ahead.
// Prints nanoseconds per stereo frame and the share of real time at 48 kHz (one frame is 20833 ns).
//     node Tools/webbench/comp-dsp.js [seconds per case, default 10]
const S = require('../../Tests/WebPreview/support.js');

const RATE = 48000;
const seconds = Number(process.argv[2]) > 0 ? Number(process.argv[2]) : 10;
const loop = S.sounds().drumLoop(S.fakeContext(RATE));
const src = [loop.getChannelData(0), loop.getChannelData(1)];

function bench(state) {
    const proc = S.makeComp(RATE, state, {}, true);
    const n = 128, inL = new Float32Array(n), inR = new Float32Array(n);
    const out = [[new Float32Array(n), new Float32Array(n)]], ins = [[inL, inR]];
    let pos = 0;
    const quantum = () => {
        for (let i = 0; i < n; i++) {
            inL[i] = src[0][pos];
            inR[i] = src[1][pos];
            pos = (pos + 1) % src[0].length;
        }
        proc.process(ins, out, {});
    };
    for (let q = 0; q < 2 * RATE / n; q++) quantum(); // warm up the JIT
    proc.port.take();
    const quanta = Math.round(seconds * RATE / n);
    const t0 = process.hrtime.bigint();
    for (let q = 0; q < quanta; q++) quantum();
    const ns = Number(process.hrtime.bigint() - t0) / (quanta * n);
    if (proc.port.take('fault').length) throw new Error('faults while measuring');
    return ns;
}

console.log(`comp-dsp.js in Node ${process.version}, ${RATE} Hz, 128-sample quanta, ${seconds} s of the drum loop per case`);
console.log('model     look ms   ns/frame   real time');
for (const model of ['clean', 'vca', 'fet', 'opto', 'varimu']) {
    for (const look of [0, 10]) {
        const ns = bench({ model, look, thr: -30, ratio: 4, att: 5, rel: 120, knee: 6 });
        console.log(`${model.padEnd(9)} ${String(look).padStart(7)} ${ns.toFixed(0).padStart(10)} ${(100 * ns * RATE / 1e9).toFixed(2).padStart(10)} %`);
    }
}
