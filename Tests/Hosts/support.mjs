// Helpers for the host tests: WAV files, test sounds, programs run with a time limit, sample-exact comparison, and
// JUCE's text form of binary data (the standalone app's settings keep the plugin state in it).
import {spawn, spawnSync} from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

export const env = {
    build: process.env.QB_BUILD_DIR,
    source: process.env.QB_SOURCE_DIR,
    qbcomp: process.env.QB_QBCOMP,
    lv2host: process.env.QB_LV2HOST,
    vst3host: process.env.QB_VST3HOST,
    xclose: process.env.QB_XCLOSE,
    xlibui: process.env.QB_XLIBUI,
    hostwrite: process.env.QB_HOSTWRITE,
    standalone: process.env.QB_STANDALONE,
    lv2Bundle: process.env.QB_LV2_BUNDLE,
    vst3Bundle: process.env.QB_VST3_BUNDLE,
};

export const PLUGIN_URI = 'urn:quillbrae:comp-lite';

// A private temporary folder, removed when the process ends (also when a test fails).
export function tempDir(tag) {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), `qb-hosts-${tag}-`));
    process.on('exit', () => fs.rmSync(dir, {recursive: true, force: true}));
    return dir;
}

// Runs a program to its end within `timeoutMs`; returns {status, signal, stdout, stderr}. Never throws for a failing
// program: the caller checks the status and shows stderr.
export function run(program, args, {timeoutMs = 60000, env: extraEnv = {}, cwd, input} = {}) {
    const r = spawnSync(program, args, {
        input,
        encoding: 'utf8',
        timeout: timeoutMs,
        killSignal: 'SIGKILL',
        env: {...process.env, ...extraEnv},
        cwd,
        maxBuffer: 64 << 20,
    });
    if (r.error && r.error.code !== 'ETIMEDOUT') throw r.error;
    return {status: r.status, signal: r.signal, stdout: r.stdout || '', stderr: r.stderr || '',
            timedOut: !!(r.error && r.error.code === 'ETIMEDOUT')};
}

// Runs a program and insists on exit status 0; returns its standard output.
export function runOk(program, args, options) {
    const r = run(program, args, options);
    if (r.status !== 0) {
        throw new Error(`${path.basename(program)} ${args.join(' ')} failed (status ${r.status}, signal ${r.signal}` +
                        `${r.timedOut ? ', timed out' : ''}):\n${r.stderr}${r.stdout}`);
    }
    return r.stdout;
}

// Lines "key rest" into a list of [key, rest].
export function factLines(text) {
    return text.split('\n').filter(Boolean).map(l => {
        const i = l.indexOf(' ');
        return i < 0 ? [l, ''] : [l.slice(0, i), l.slice(i + 1)];
    });
}

// "a=1 b=x" into {a: '1', b: 'x'}; quoted values ("...") keep their spaces.
export function fields(text) {
    const out = {};
    const re = /(\w+)=("([^"]*)"|\S*)/g;
    let m;
    while ((m = re.exec(text)) !== null) out[m[1]] = m[3] !== undefined ? m[3] : m[2];
    return out;
}

// A started program with its output collected; stop() ends it (SIGTERM, then SIGKILL) and resolves with its exit.
export class Background {
    // With `stdin: true` the program reads what send() writes; otherwise its input is empty.
    constructor(program, args, {env: extraEnv = {}, cwd, stdin = false} = {}) {
        this.name = path.basename(program);
        this.out = '';
        this.child = spawn(program, args, {env: {...process.env, ...extraEnv}, cwd,
                                           stdio: [stdin ? 'pipe' : 'ignore', 'pipe', 'pipe']});
        this.child.stdout.on('data', d => { this.out += d; });
        this.child.stderr.on('data', d => { this.out += d; });
        this.exited = new Promise(resolve => this.child.on('exit', (code, signal) => resolve({code, signal})));
        this.exitInfo = null;
        this.exited.then(e => { this.exitInfo = e; });
        Background.all.add(this);
        this.exited.then(() => Background.all.delete(this));
    }
    get running() { return this.exitInfo === null; }
    send(text) { this.child.stdin.write(text); }
    // Sends `signal` and waits up to `graceMs` for the exit; kills it after that. Resolves with {code, signal, forced}.
    async stop(signal = 'SIGTERM', graceMs = 10000) {
        if (!this.running) return {...this.exitInfo, forced: false};
        this.child.kill(signal);
        const e = await withTimeout(this.exited, graceMs).catch(() => null);
        if (e) return {...e, forced: false};
        this.child.kill('SIGKILL');
        return {...(await this.exited), forced: true};
    }
}
Background.all = new Set();
// Whatever happens, no server or app outlives the test process.
process.on('exit', () => { for (const b of Background.all) { try { b.child.kill('SIGKILL'); } catch { /* gone */ } } });

// Starts a JACK server with the dummy backend; resolves with {server, env, lsp()} once clients can reach it.
// JACK keeps a machine-wide table of eight servers and frees the entry of a server that died without closing only when
// a server of the same name starts again: so the names come from a small fixed set (the next one when a name is busy),
// never a fresh name per run, and the server is always asked to close.
export async function startJack(tag, rate, block) {
    for (let slot = 0; slot < 4; ++slot) {
        const name = `qbhosts_${tag}_${slot}`;
        const jackEnv = {JACK_DEFAULT_SERVER: name, JACK_NO_START_SERVER: '1'};
        // Synchronous mode with a long client timeout: on a loaded machine a late cycle is waited for instead of
        // being dropped, so every sample a client plays reaches the recorder.
        const server = new Background('jackd', ['-n', name, '-S', '-t', '10000', '-d', 'dummy', '-r', String(rate),
                                                '-p', String(block)], {env: jackEnv});
        const lsp = (args = []) => run('jack_lsp', args, {env: jackEnv, timeoutMs: 10000});
        const up = await waitFor(() => !server.running ? 'ended' : lsp().stdout.includes('system:playback_1') && 'up',
                                 'the JACK server', 20000);
        if (up === 'up') return {server, env: jackEnv, lsp};
        if (!/already active/.test(server.out)) throw new Error(`jackd ended:\n${server.out}`);
    }
    throw new Error('no free JACK server name');
}

export function withTimeout(promise, ms, what = 'operation') {
    let timer;
    return Promise.race([
        promise.finally(() => clearTimeout(timer)),
        new Promise((_, reject) => { timer = setTimeout(() => reject(new Error(`${what} timed out after ${ms} ms`)), ms); }),
    ]);
}

export const sleep = ms => new Promise(r => setTimeout(r, ms));

// Polls `check` (sync or async) every `everyMs` until it returns a truthy value; throws after `timeoutMs`.
export async function waitFor(check, what, timeoutMs = 15000, everyMs = 100) {
    const end = Date.now() + timeoutMs;
    for (;;) {
        const v = await check();
        if (v) return v;
        if (Date.now() > end) throw new Error(`waited ${timeoutMs} ms for ${what}`);
        await sleep(everyMs);
    }
}

// ---- WAV files ----

// Reads a WAV file (PCM 16/24/32-bit or 32-bit float, plain or extensible): {rate, channels: [Float32Array...]}.
export function readWav(file) {
    const b = fs.readFileSync(file);
    if (b.toString('ascii', 0, 4) !== 'RIFF' || b.toString('ascii', 8, 12) !== 'WAVE') throw new Error(`${file}: not WAV`);
    let pos = 12, fmt = null, data = null;
    while (pos + 8 <= b.length) {
        const id = b.toString('ascii', pos, pos + 4);
        let size = b.readUInt32LE(pos + 4);
        if (pos + 8 + size > b.length) size = b.length - pos - 8; // a recorder stopped before fixing the size
        if (id === 'fmt ') {
            let format = b.readUInt16LE(pos + 8);
            if (format === 0xfffe) format = b.readUInt16LE(pos + 8 + 24);
            fmt = {format, channels: b.readUInt16LE(pos + 10), rate: b.readUInt32LE(pos + 12), bits: b.readUInt16LE(pos + 22)};
        } else if (id === 'data') {
            data = b.subarray(pos + 8, pos + 8 + size);
        }
        pos += 8 + size + (size & 1);
    }
    if (!fmt || !data) throw new Error(`${file}: no format or data`);
    const bytes = fmt.bits / 8, frames = Math.floor(data.length / (bytes * fmt.channels));
    const channels = Array.from({length: fmt.channels}, () => new Float32Array(frames));
    for (let f = 0; f < frames; ++f) {
        for (let c = 0; c < fmt.channels; ++c) {
            const o = (f * fmt.channels + c) * bytes;
            let v;
            if (fmt.format === 3 && fmt.bits === 32) v = data.readFloatLE(o);
            else if (fmt.format === 1 && fmt.bits === 16) v = data.readInt16LE(o) / 32768;
            else if (fmt.format === 1 && fmt.bits === 24) v = data.readIntLE(o, 3) / 8388608;
            else if (fmt.format === 1 && fmt.bits === 32) v = data.readInt32LE(o) / 2147483648;
            else throw new Error(`${file}: unsupported sample format ${fmt.format}/${fmt.bits}`);
            channels[c][f] = v;
        }
    }
    return {rate: fmt.rate, channels};
}

// Writes 32-bit float WAV.
export function writeWav(file, rate, channels) {
    const n = channels[0].length, nc = channels.length;
    const b = Buffer.alloc(44 + n * nc * 4);
    b.write('RIFF', 0, 'ascii');
    b.writeUInt32LE(36 + n * nc * 4, 4);
    b.write('WAVEfmt ', 8, 'ascii');
    b.writeUInt32LE(16, 16);
    b.writeUInt16LE(3, 20);
    b.writeUInt16LE(nc, 22);
    b.writeUInt32LE(rate, 24);
    b.writeUInt32LE(rate * nc * 4, 28);
    b.writeUInt16LE(nc * 4, 32);
    b.writeUInt16LE(32, 34);
    b.write('data', 36, 'ascii');
    b.writeUInt32LE(n * nc * 4, 40);
    for (let f = 0; f < n; ++f) for (let c = 0; c < nc; ++c) b.writeFloatLE(channels[c][f], 44 + (f * nc + c) * 4);
    fs.writeFileSync(file, b);
}

// A deterministic stereo test sound for a compressor: loud decaying noise hits (peaks near -3 dBFS) four times a
// second over a quiet two-tone pad (about -34 dBFS), with different hits on the left and the right.
export function compressorTestSound(rate, seconds) {
    const n = Math.round(rate * seconds);
    const l = new Float32Array(n), r = new Float32Array(n);
    let seed = 12345;
    const noise = () => { seed = (Math.imul(seed, 1103515245) + 12345) >>> 0; return (seed / 4294967296) * 2 - 1; };
    const hitEvery = Math.round(rate / 4), decay = Math.exp(-1 / (0.04 * rate));
    let envL = 0, envR = 0;
    for (let i = 0; i < n; ++i) {
        if (i % hitEvery === 0) envL = 0.7;
        if ((i + (hitEvery >> 1)) % (2 * hitEvery) === 0) envR = 0.6;
        const t = i / rate;
        const pad = 0.02 * Math.sin(2 * Math.PI * 110 * t) + 0.01 * Math.sin(2 * Math.PI * 440.5 * t);
        l[i] = pad + envL * noise();
        r[i] = 0.8 * pad + envR * noise();
        envL *= decay;
        envR *= decay;
    }
    return [l, r];
}

// Compares two sounds sample by sample: {maxDiff, at: [channel, frame] of the largest difference, frames}.
export function compare(a, b, {from = 0} = {}) {
    const frames = Math.min(a[0].length, b[0].length);
    let maxDiff = 0, at = null;
    for (let c = 0; c < Math.min(a.length, b.length); ++c) {
        for (let i = from; i < frames; ++i) {
            const d = Math.abs(a[c][i] - b[c][i]);
            if (!(d <= maxDiff)) { maxDiff = d; at = [c, i]; }
        }
    }
    return {maxDiff, at, frames};
}

export function rms(x, from = 0, to = x.length) {
    let s = 0;
    for (let i = from; i < to; ++i) s += x[i] * x[i];
    return Math.sqrt(s / Math.max(1, to - from));
}

export const dB = x => 20 * Math.log10(x);

// Renders `inFile` with qbcomp in raw stream form (no alignment) at a block size, with extra options.
export function qbcompRender(inFile, outFile, block, extra = []) {
    runOk(env.qbcomp, ['render', inFile, outFile, '--block', String(block), '--no-align', '--no-progress', ...extra]);
    return readWav(outFile).channels;
}

// ---- JUCE's text form of a memory block ("<size>.<6 bits a character, least significant first>") ----

const TABLE = '.ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+';

export function juceBase64Decode(text) {
    const dot = text.indexOf('.');
    const size = parseInt(text.slice(0, dot), 10);
    if (dot < 1 || !(size >= 0)) throw new Error('not JUCE base64');
    const out = Buffer.alloc(size);
    const chars = text.slice(dot + 1);
    for (let i = 0; i < chars.length; ++i) {
        const v = TABLE.indexOf(chars[i]);
        if (v < 0) throw new Error('not JUCE base64');
        for (let j = 0; j < 6; ++j) {
            const bit = i * 6 + j;
            if ((v >> j) & 1 && (bit >> 3) < size) out[bit >> 3] |= 1 << (bit & 7);
        }
    }
    return out;
}

export function juceBase64Encode(bytes) {
    const chars = Math.floor((bytes.length * 8 + 5) / 6);
    let s = `${bytes.length}.`;
    for (let i = 0; i < chars; ++i) {
        let v = 0;
        for (let j = 0; j < 6; ++j) {
            const bit = i * 6 + j;
            if ((bit >> 3) < bytes.length && (bytes[bit >> 3] >> (bit & 7)) & 1) v |= 1 << j;
        }
        s += TABLE[v];
    }
    return s;
}

// The plugin's state block: "VC2!", the text's length, the XML text, a zero byte.
export function stateBlock(xml) {
    const text = Buffer.from(xml, 'utf8');
    const b = Buffer.alloc(9 + text.length);
    b.writeUInt32LE(0x21324356, 0);
    b.writeUInt32LE(text.length, 4);
    text.copy(b, 8);
    return b;
}

export function stateXml(block) {
    if (block.length < 9 || block.readUInt32LE(0) !== 0x21324356) throw new Error('not a plugin state block');
    return block.toString('utf8', 8, 8 + block.readUInt32LE(4));
}

// The parameter values in a state's XML: {thr: -18, ...}.
export function stateParams(xml) {
    const out = {};
    for (const m of xml.matchAll(/<PARAM id="([^"]+)" value="([^"]*)"\/>/g)) out[m[1]] = Number(m[2]);
    return out;
}

export function hasProgram(name) {
    return spawnSync('sh', ['-c', `command -v ${name}`]).status === 0;
}
