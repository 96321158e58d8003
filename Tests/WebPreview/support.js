'use strict';
// Shared by the preview tests: a minimal audio-worklet scope to run the worklet scripts in Node, the compressor's
// module text as the page builds it, block rendering, 32-bit float WAV files and the drum loop for Node.
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const ROOT = path.resolve(__dirname, '..', '..');
const COMP_DSP = path.join(ROOT, 'Source', 'comp-dsp.js');
const WORKLET = path.join(ROOT, 'Shared', 'web', 'quillbrae-worklet.js');
const AUDIO = path.join(ROOT, 'Shared', 'web', 'quillbrae-audio.js');

// A port that records what the processor posts; send() delivers a message to it.
class FakePort {
    constructor() {
        this.posted = [];
        this.onmessage = null;
    }
    postMessage(m) {
        this.posted.push(structuredClone(m)); // as a real port would, and into this realm
    }
    send(data) {
        if (this.onmessage) this.onmessage({ data });
    }
    take(type) {
        const all = this.posted.filter((m) => !type || (m && m.type === type));
        this.posted = this.posted.filter((m) => type && !(m && m.type === type));
        return all;
    }
}

// Evaluates code the way an audio worklet would: registerProcessor, AudioWorkletProcessor, sampleRate and ports.
// By default in a context of its own (nothing of Node's or the page's leaks in); with `fast`, in this realm, where
// the script engine runs it at the speed a browser's worklet does (a context's global lookups are slow in Node).
function worklet(code, rate = 48000, extra = {}, fast = false) {
    const processors = {};
    if (fast) {
        const names = ['registerProcessor', 'AudioWorkletProcessor', 'sampleRate', ...Object.keys(extra)];
        const register = (name, cls) => {
            processors[name] = cls;
        };
        class AudioWorkletProcessor {
            constructor() {
                this.port = new FakePort();
            }
        }
        new Function(...names, code)(register, AudioWorkletProcessor, rate, ...Object.values(extra));
        return { scope: null, processors, make: (name, opts = {}) => new processors[name](opts) };
    }
    const scope = {
        sampleRate: rate, currentTime: 0, currentFrame: 0, console,
        registerProcessor(name, cls) {
            if (processors[name]) throw new Error(`"${name}" is already registered`);
            processors[name] = cls;
        },
        AudioWorkletProcessor: class AudioWorkletProcessor {
            constructor() {
                this.port = new FakePort();
            }
        },
        ...extra,
    };
    vm.createContext(scope);
    vm.runInContext(code, scope, { filename: 'worklet-module.js' });
    return { scope, processors, make: (name, opts = {}) => new processors[name](opts) };
}

// Loads a page script into a fresh context (its globals come back on the context).
function pageScript(file, globals = {}) {
    const scope = { console, ...globals };
    vm.createContext(scope);
    vm.runInContext(fs.readFileSync(file, 'utf8'), scope, { filename: path.basename(file) });
    return scope;
}

// The compressor module exactly as the page builds it from comp-dsp.js.
function compCode() {
    const s = pageScript(COMP_DSP);
    return `const M=(${s.quillbraeCompMath.toString()})();(${s.quillbraeCompWorklet.toString()})(M);`;
}
function compMath() {
    return pageScript(COMP_DSP).quillbraeCompMath();
}

// A "quillbrae-comp" processor at a sample rate; `state` (when given) is sent first.
function makeComp(rate = 48000, state, extra, fast = false) {
    const w = worklet(compCode(), rate, extra, fast);
    const proc = w.make('quillbrae-comp');
    if (state) proc.port.send({ type: 'state', state });
    return proc;
}

// Runs channels (arrays of Float32Array) through a processor in quanta of `block`; `changes` maps a sample index
// (a multiple of the block) to a message sent before that quantum. Returns the output channels.
function render(proc, channels, { block = 128, changes = {}, outChannels = 2 } = {}) {
    const len = channels[0].length;
    const out = Array.from({ length: outChannels }, () => new Float32Array(len));
    for (let at = 0; at < len; at += block) {
        if (changes[at]) proc.port.send(changes[at]);
        const n = Math.min(block, len - at);
        const ins = channels.map((c) => c.subarray(at, at + n));
        const outs = Array.from({ length: outChannels }, () => new Float32Array(n));
        proc.process([ins], [outs], {});
        outs.forEach((o, c) => out[c].set(o, at));
    }
    return out;
}

// 32-bit float WAV, interleaved.
function writeWav(file, channels, rate) {
    const nch = channels.length, len = channels[0].length;
    const data = Buffer.alloc(len * nch * 4);
    for (let i = 0; i < len; i++) for (let c = 0; c < nch; c++) data.writeFloatLE(channels[c][i], (i * nch + c) * 4);
    const h = Buffer.alloc(44);
    h.write('RIFF', 0);
    h.writeUInt32LE(36 + data.length, 4);
    h.write('WAVE', 8);
    h.write('fmt ', 12);
    h.writeUInt32LE(16, 16);
    h.writeUInt16LE(3, 20);
    h.writeUInt16LE(nch, 22);
    h.writeUInt32LE(rate, 24);
    h.writeUInt32LE(rate * nch * 4, 28);
    h.writeUInt16LE(nch * 4, 32);
    h.writeUInt16LE(32, 34);
    h.write('data', 36);
    h.writeUInt32LE(data.length, 40);
    fs.writeFileSync(file, Buffer.concat([h, data]));
}

// Reads a 32-bit float WAV (plain or extensible format); returns { rate, channels }.
function readWav(file) {
    const b = fs.readFileSync(file);
    if (b.toString('ascii', 0, 4) !== 'RIFF' || b.toString('ascii', 8, 12) !== 'WAVE') throw new Error(`${file}: not WAV`);
    let pos = 12, fmt = null, data = null;
    while (pos + 8 <= b.length) {
        const id = b.toString('ascii', pos, pos + 4), size = b.readUInt32LE(pos + 4);
        if (id === 'fmt ') fmt = { tag: b.readUInt16LE(pos + 8), nch: b.readUInt16LE(pos + 10),
                                   rate: b.readUInt32LE(pos + 12), bits: b.readUInt16LE(pos + 22),
                                   sub: size >= 40 ? b.readUInt16LE(pos + 32) : 0 };
        if (id === 'data') data = b.subarray(pos + 8, pos + 8 + Math.min(size, b.length - pos - 8));
        pos += 8 + size + (size & 1);
    }
    if (!fmt || !data) throw new Error(`${file}: no fmt or data chunk`);
    const isFloat = fmt.tag === 3 || (fmt.tag === 0xfffe && fmt.sub === 3);
    if (!isFloat || fmt.bits !== 32) throw new Error(`${file}: not 32-bit float (tag ${fmt.tag}, ${fmt.bits} bits)`);
    const len = Math.floor(data.length / (4 * fmt.nch));
    const channels = Array.from({ length: fmt.nch }, () => new Float32Array(len));
    for (let i = 0; i < len; i++) for (let c = 0; c < fmt.nch; c++) channels[c][i] = data.readFloatLE((i * fmt.nch + c) * 4);
    return { rate: fmt.rate, channels };
}

// Quillbrae.sounds from quillbrae-audio.js, with a stand-in audio context that makes plain buffers.
function sounds(random = Math.random) {
    const scope = pageScript(AUDIO, { window: undefined, Math: Object.assign(Object.create(Math), { random }) });
    return scope.Quillbrae.sounds;
}
function fakeContext(rate) {
    return {
        sampleRate: rate,
        createBuffer(nch, len, r) {
            const data = Array.from({ length: nch }, () => new Float32Array(len));
            return { numberOfChannels: nch, length: len, sampleRate: r, getChannelData: (c) => data[c] };
        },
    };
}

function rms(x) {
    let s = 0;
    for (let i = 0; i < x.length; i++) s += x[i] * x[i];
    return Math.sqrt(s / x.length);
}
function peak(x) {
    let m = 0;
    for (let i = 0; i < x.length; i++) m = Math.max(m, Math.abs(x[i]));
    return m;
}

module.exports = {
    ROOT, COMP_DSP, WORKLET, AUDIO, FakePort, worklet, pageScript, compCode, compMath, makeComp, render,
    writeWav, readWav, sounds, fakeContext, rms, peak,
};
