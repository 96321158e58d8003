#!/usr/bin/env node
'use strict';
// What the face costs in WebKitGTK, the engine of the editor's web view: the page opened in a bare WebKitGTK window set
// up as the helper sets up its view (webkit-rig.cpp, hardware acceleration off), inside a stand-in plugin that pushes
// its state 30 times a second, as the editor does. Measures the CPU (share of one core) of the window's process (the UI
// process: it copies each frame to the screen) and of WebKit's processes, per thread, over a window of seconds.
// Cases: at rest (no sound: no meter messages) and with audio (meter messages in every push, pressing and loud); at
// 100 % (900 x 560), at 150 % (1350 x 840, the face scaled by the bridge) and at pixel ratio 2 (GDK_SCALE=2). Pages:
// the working tree's, and the same page at other revisions (--rev, as many as wanted), or any page folder (--page);
// every case runs all pages one after the other in each round, so a burst of load elsewhere falls on all alike.
// --floors adds pages that change one area of the given size per push and nothing else (a single fill of one canvas,
// no script work to speak of): what any page costs here that changes that much in every frame, the floor under the face.
// Prints, per case and page, the median over the rounds with the lowest and highest round.
// Needs g++ and libwebkit2gtk-4.1-dev; starts its own Xvfb unless DISPLAY is set or --display is given.
//   node Tools/webperf/webkit-cpu.js [--rev REV]... [--page DIR]... [--rounds 3] [--seconds 8]
//        [--cases rest,audio] [--sizes 100,150,r2] [--display :N] [--floors]
const { spawn, execFileSync } = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { commandLine, display } = require('./x-tools.js');
const { standInBridge } = require('../../Tests/Support/bridge.js');

const ROOT = path.resolve(__dirname, '..', '..');
const { option, all, flag } = commandLine();
const ROUNDS = Number(option('--rounds', '3'));
const SECONDS = Number(option('--seconds', '8'));
const SETTLE = 3;
const CASES = option('--cases', 'rest,audio').split(',');
const SIZES = option('--sizes', '100,150,r2').split(',');
const TICK = Number(execFileSync('getconf', ['CLK_TCK']).toString().trim()) || 100;
const GEOMETRY = { 100: [900, 560, 1], 150: [1350, 840, 1], r2: [900, 560, 2] };

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const read = (file) => { try { return fs.readFileSync(file, 'utf8'); } catch { return ''; } };

// The rig, built once per version of its source.
function rig() {
    const src = path.join(__dirname, 'webkit-rig.cpp');
    const hash = crypto.createHash('sha1').update(fs.readFileSync(src)).digest('hex').slice(0, 12);
    const exe = path.join(os.tmpdir(), `qb-webkit-rig-${hash}`);
    if (!fs.existsSync(exe)) {
        const flags = execFileSync('pkg-config', ['--cflags', '--libs', 'webkit2gtk-4.1']).toString().trim().split(/\s+/);
        execFileSync('g++', ['-O1', '-std=c++17', '-o', exe, src, ...flags], { stdio: 'inherit' });
    }
    return exe;
}

// The stand-in plugin: the bridge the helper installs, and a push every 33 ms from the page's load on.
const START = (withAudio) => `${standInBridge()}
(() => {
    const deliver = window.__deliver;
    let k = 0;
    const push = () => {
        k += 1;
        const post = ${withAudio} ? [{ type: 'meter', inPk: 0.6 + 0.4 * Math.sin(k / 7), outPk: 0.5,
            gr: -9 - 8 * Math.sin(k / 23), latency: 0, load: 0.01 }] : [];
        deliver({ p: { thr: -30, ratio: 8, att: 2.5, rel: 1500, out: 0, bypass: false },
            x: { live: ${withAudio}, sr: 48000, post }, peak: 0, rms: 0, clip: 1, bpm: 120, playing: false, ppq: 0,
            hasPos: false, ...(k === 1 ? { ui: '', sr: 48000, standalone: true } : {}) });
    };
    window.addEventListener('DOMContentLoaded', () => setInterval(push, 33));
    // The page's animation frames within the measured window, counted without asking for any.
    const raf = window.requestAnimationFrame.bind(window);
    const win = { from: Infinity, to: Infinity, n: 0 };
    window.__window = win;
    window.addEventListener('load', () => {
        win.from = performance.now() + ${SETTLE * 1000};
        win.to = win.from + ${SECONDS * 1000};
    });
    window.requestAnimationFrame = (fn) => raf((t) => {
        if (t >= win.from && t < win.to) win.n += 1;
        fn(t);
    });
})();`;

// The page's own figures, when it keeps them.
const REPORT = `const S = window.CompLite && CompLite.scene;
return JSON.stringify(Object.assign({ fps: window.__window.n / ${SECONDS} }, S && S.stats ? S.stats() : {}));`;

// Page folders: the working tree's Source, or Source and Shared/web at a revision, in a temporary folder.
function pageAt(revision) {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'webkit-cpu-'));
    const tar = execFileSync('git', ['-C', ROOT, 'archive', '--format=tar', revision, 'Source', 'Shared/web'],
        { maxBuffer: 1 << 28 });
    execFileSync('tar', ['-x', '-C', dir], { input: tar });
    return { name: revision, dir: path.join(dir, 'Source'), tmp: dir };
}

// The floor pages: a plain dark background, and one canvas of the given size (CSS px) refilled with a new colour on
// every push; the first changes nothing.
const FLOORS = [['still', 0, 0, 0, 0], ['4 x 4 px', 4, 4, 450, 280], ['sky band', 850, 116, 25, 40],
    ['scene', 860, 299, 20, 30], ['whole face', 900, 560, 0, 0]];
function floorPages() {
    const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'webkit-cpu-floor-'));
    return FLOORS.map(([name, w, h, x, y], i) => {
        const dir = path.join(tmp, String(i));
        fs.mkdirSync(dir);
        fs.writeFileSync(path.join(dir, 'index.html'), `<!doctype html><html><head><style>
html, body { margin: 0; width: 900px; height: 560px; background: #0d1a26; }
canvas { position: absolute; left: ${x}px; top: ${y}px; }
</style></head><body><canvas width="${w}" height="${h}"></canvas><script>
document.addEventListener('DOMContentLoaded', () => {
    const c = document.querySelector('canvas').getContext('2d');
    let k = 0;
    window.__JUCE__.backend.addEventListener('qbState', () => {
        if (${w} === 0) return;
        k += 1;
        c.fillStyle = 'hsl(' + ((k * 7) % 360) + ', 40%, 50%)';
        c.fillRect(0, 0, ${w}, ${h});
    });
});
</script></body></html>`);
        return { name: `floor: ${name}`, dir, tmp: i === 0 ? tmp : undefined };
    });
}

function threadsOf(pid) {
    const out = [];
    let tids = [];
    try { tids = fs.readdirSync(`/proc/${pid}/task`); } catch { return out; }
    for (const tid of tids) {
        const stat = read(`/proc/${pid}/task/${tid}/stat`);
        if (!stat) continue;
        const rest = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
        out.push({ tid, comm: read(`/proc/${pid}/task/${tid}/comm`).trim(), ticks: Number(rest[11]) + Number(rest[12]) });
    }
    return out;
}

// The rig's process and its descendants: [{ pid, comm }].
function tree(root) {
    const kids = new Map();
    for (const name of fs.readdirSync('/proc')) {
        if (!/^\d+$/.test(name)) continue;
        const stat = read(`/proc/${name}/stat`);
        if (!stat) continue;
        const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
        if (!kids.has(ppid)) kids.set(ppid, []);
        kids.get(ppid).push(Number(name));
    }
    const pids = [root];
    for (let i = 0; i < pids.length; i++) pids.push(...(kids.get(pids[i]) || []));
    return pids.map((pid) => ({ pid, comm: read(`/proc/${pid}/comm`).trim() })).filter((p) => p.comm);
}

const roleOf = (p, root) => (p.pid === root ? 'ui' : p.comm.startsWith('WebKitWebProces') ? 'web'
    : p.comm.startsWith('WebKitNetwork') ? 'net' : 'other');

// One run: CPU by process role and by thread (% of one core).
async function run(exe, page, size, withAudio) {
    const [w, h, scale] = GEOMETRY[size];
    const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'webkit-cpu-run-'));
    const start = path.join(tmp, 'start.js'), report = path.join(tmp, 'report.js');
    fs.writeFileSync(start, START(withAudio));
    fs.writeFileSync(report, REPORT);
    const env = { ...process.env, HOME: tmp, GDK_SCALE: String(scale) };
    // 100 % or 150 %: the stored window size the face opens at (the plugin scales it to its window anyway).
    const url = 'file://' + path.join(page.dir, 'index.html');
    const child = spawn(exe, [url, String(w), String(h), start, String(SETTLE + SECONDS + 1), report],
        { env, stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    child.stdout.on('data', (d) => { out += d; });
    child.stderr.on('data', () => {});
    for (let i = 0; i < 1200 && !out.includes('loaded'); i++) await sleep(50);
    if (!out.includes('loaded')) { child.kill(); throw new Error(`the page did not load: ${url}`); }
    await sleep(SETTLE * 1000);
    const snap = () => {
        const m = new Map();
        for (const p of tree(child.pid)) {
            for (const t of threadsOf(p.pid)) m.set(`${p.pid}/${t.tid}`, { role: roleOf(p, child.pid), comm: t.comm, ticks: t.ticks });
        }
        return m;
    };
    const a = snap(), t0 = process.hrtime.bigint();
    await sleep(SECONDS * 1000);
    const b = snap(), secs = Number(process.hrtime.bigint() - t0) / 1e9;
    const roles = { ui: 0, web: 0, net: 0, other: 0 }, threads = {};
    for (const [key, t] of b) {
        const was = a.get(key);
        const cpu = (100 * (t.ticks - (was ? was.ticks : t.ticks))) / TICK / secs;
        roles[t.role] += cpu;
        const name = `${t.role}:${t.comm}`;
        threads[name] = (threads[name] || 0) + cpu;
    }
    await new Promise((r) => child.on('exit', r));
    const line = out.split('\n').find((l) => l.startsWith('report '));
    fs.rmSync(tmp, { recursive: true, force: true });
    return { roles, threads, total: roles.ui + roles.web + roles.net + roles.other, report: line ? line.slice(7) : '' };
}

const median = (a) => [...a].sort((x, y) => x - y)[a.length >> 1];
const spread = (a) => `${median(a).toFixed(1).padStart(5)} (${Math.min(...a).toFixed(1)}–${Math.max(...a).toFixed(1)})`;

async function main() {
    const exe = rig();
    const pages = [{ name: 'working tree', dir: path.join(ROOT, 'Source') }];
    for (const rev of all('--rev')) pages.push(pageAt(rev));
    for (const dir of all('--page')) pages.push({ name: dir, dir: path.resolve(dir) });
    if (flag('--floors')) pages.push(...floorPages());
    const xvfb = await display(option('--display', null));
    try {
        console.log(`WebKitGTK, acceleration off; CPU in % of one core, median (lowest–highest) of ${ROUNDS} rounds of `
            + `${SECONDS} s; ${os.cpus().length} cores, load ${os.loadavg().map((x) => x.toFixed(1)).join(' ')}`);
        for (const size of SIZES) {
            for (const c of CASES) {
                const runs = pages.map(() => []);
                for (let round = 0; round < ROUNDS; round++) {
                    for (let v = 0; v < pages.length; v++) runs[v].push(await run(exe, pages[v], size, c === 'audio'));
                }
                console.log(`${size === 'r2' ? 'pixel ratio 2' : size + ' %'}, ${c === 'audio' ? 'with audio' : 'at rest'}:`);
                for (let v = 0; v < pages.length; v++) {
                    const r = runs[v];
                    const top = {};
                    for (const x of r) for (const [k, cpu] of Object.entries(x.threads)) top[k] = (top[k] || 0) + cpu / r.length;
                    const busy = Object.entries(top).sort((x, y) => y[1] - x[1]).slice(0, 4)
                        .map(([k, cpu]) => `${k} ${cpu.toFixed(1)}`).join(', ');
                    console.log(`  ${pages[v].name.padEnd(20)} total ${spread(r.map((x) => x.total))}   web ${spread(r.map((x) => x.roles.web))}`
                        + `   ui ${spread(r.map((x) => x.roles.ui))}   [${busy}]`);
                    const rep = r.map((x) => { try { return JSON.parse(x.report); } catch { return null; } }).filter((x) => x);
                    if (rep.length) {
                        const fps = rep.map((x) => x.fps);
                        // Inside the plugin the page asks for no animation frames (the plugin's pushes pace it).
                        const perFrame = r.map((x, i) => (rep[i] && rep[i].fps > 0 ? (10 * x.total) / rep[i].fps : NaN));
                        const extra = Object.entries(rep[rep.length - 1]).filter(([k]) => k !== 'fps')
                            .map(([k, x]) => `${k} ${typeof x === 'number' ? +x.toFixed(3) : JSON.stringify(x)}`).join(', ');
                        console.log(`  ${''.padEnd(20)} animation frames/s ${spread(fps)}   CPU per animation frame (ms) `
                            + `${perFrame.some((x) => x > 0) ? spread(perFrame.filter((x) => x > 0)) : 'n/a'}${extra ? '   page: ' + extra : ''}`);
                    }
                }
            }
        }
    } finally {
        if (xvfb) xvfb.kill();
        for (const p of pages) if (p.tmp) fs.rmSync(p.tmp, { recursive: true, force: true });
    }
}

// Tools/editor-perf measures the floor pages beside the editor, in the same rig.
module.exports = { rig, floorPages, START };

if (require.main === module) main().catch((e) => { console.error(`webkit-cpu: ${e.message}`); process.exit(1); });
