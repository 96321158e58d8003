'use strict';
// Editor figures, measured on the real programs (needs a build and an X display; starts its own Xvfb without one):
//   - time from launching the standalone app to the page's first handled "qbState" (median of several launches);
//   - CPU (share of one core) and memory (PSS) of the app and of its web view helper with WebKit's processes,
//     idle with the editor open;
//   - the same for a host with running audio, with its editor open and then closed (Tests/EditorApp/editor_host).
//
//   node Tools/editor-perf/run.js [--runs N] [--build DIR]
const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const ROOT = path.resolve(__dirname, '..', '..');
const args = process.argv.slice(2);
const opt = (name, def) => { const i = args.indexOf(name); return i >= 0 ? args[i + 1] : def; };
const RUNS = Number(opt('--runs', 5));
const BUILD = path.resolve(opt('--build', path.join(ROOT, 'build')));
const APP = path.join(BUILD, 'QuillbraeCompLite_artefacts', 'Release', 'Standalone', 'Quillbrae Comp Lite');
const HOST = path.join(BUILD, 'helper', 'editor_host');
const TICK = Number(execFileSync('getconf', ['CLK_TCK']).toString().trim()) || 100;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const nowMs = () => Number(process.hrtime.bigint()) / 1e6; // CLOCK_MONOTONIC, as the helper's trace

function read(file) { try { return fs.readFileSync(file, 'utf8'); } catch { return ''; } }

function processes() {
    const out = new Map();
    for (const name of fs.readdirSync('/proc')) {
        if (!/^\d+$/.test(name)) continue;
        const stat = read(`/proc/${name}/stat`);
        if (!stat) continue;
        const rest = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
        if (rest[0] === 'Z') continue; // ended, not yet reaped
        out.set(Number(name), { ppid: Number(rest[1]), ticks: Number(rest[11]) + Number(rest[12]),
                                comm: read(`/proc/${name}/comm`).trim() });
    }
    return out;
}

// The process and all its descendants, with their roles.
function tree(root) {
    const all = processes();
    const pids = [root];
    for (let i = 0; i < pids.length; ++i)
        for (const [pid, p] of all) if (p.ppid === pids[i] && !pids.includes(pid)) pids.push(pid);
    return pids.filter((p) => all.has(p)).map((pid) => ({ pid, ...all.get(pid) }));
}

function role(p, root) {
    if (p.pid === root) return 'app';
    if (p.comm.startsWith('qb-webview-help')) return 'helper';
    if (p.comm.startsWith('WebKit')) return 'webkit';
    return 'other';
}

function pssKb(pid) {
    const m = /Pss:\s+(\d+)/.exec(read(`/proc/${pid}/smaps_rollup`)) || /VmRSS:\s+(\d+)/.exec(read(`/proc/${pid}/status`));
    return m ? Number(m[1]) : 0;
}

// CPU (% of one core) and PSS (MB) by role, over a window.
async function sample(root, ms) {
    const before = new Map(tree(root).map((p) => [p.pid, p.ticks]));
    const t0 = nowMs();
    await sleep(ms);
    const seconds = (nowMs() - t0) / 1000;
    const result = {};
    for (const p of tree(root)) {
        const r = role(p, root);
        const e = result[r] || (result[r] = { cpu: 0, mb: 0, n: 0 });
        e.cpu += (100 * (p.ticks - (before.get(p.pid) ?? p.ticks))) / TICK / seconds;
        e.mb += pssKb(p.pid) / 1024;
        e.n += 1;
    }
    return result;
}

function show(title, r) {
    console.log(title);
    for (const k of ['app', 'helper', 'webkit', 'other'])
        if (r[k]) console.log(`  ${k.padEnd(7)} ${String(r[k].n).padStart(2)} process(es)  CPU ${r[k].cpu.toFixed(1).padStart(5)} %  PSS ${r[k].mb.toFixed(1).padStart(6)} MB`);
}

async function display() {
    if (process.env.DISPLAY) return null;
    for (let n = 90; n < 120; ++n) {
        if (fs.existsSync(`/tmp/.X11-unix/X${n}`) || fs.existsSync(`/tmp/.X${n}-lock`)) continue;
        const x = spawn('Xvfb', [`:${n}`, '-screen', '0', '1920x1080x24', '-nolisten', 'tcp'], { stdio: 'ignore' });
        process.env.DISPLAY = `:${n}`;
        for (let i = 0; i < 50 && !fs.existsSync(`/tmp/.X11-unix/X${n}`); ++i) await sleep(100);
        return x;
    }
    throw new Error('no free display number for Xvfb');
}

async function launchApp(home, trace) {
    const t0 = nowMs();
    const child = spawn(APP, [], { env: { ...process.env, HOME: home, QB_WEBVIEW_TRACE: trace }, stdio: 'ignore' });
    for (let i = 0; i < 300; ++i) {
        const line = read(trace).split('\n').find((l) => / delivered listeners=1$/.test(l));
        if (line) return { child, ms: Number(line.split(' ')[0]) - t0 };
        await sleep(20);
    }
    child.kill('SIGTERM');
    throw new Error('the page never handled a "qbState"');
}

async function main() {
    for (const f of [APP, HOST]) if (!fs.existsSync(f)) throw new Error(`not built: ${f}`);
    const xvfb = await display();
    try {
        console.log(`editor figures (${os.cpus().length} cores, ${os.cpus()[0].model})`);
        const times = [];
        let last = null;
        for (let i = 0; i < RUNS; ++i) {
            const home = fs.mkdtempSync(path.join(os.tmpdir(), 'qb-perf-'));
            const run = await launchApp(home, path.join(home, 'trace.log'));
            times.push(run.ms);
            if (i < RUNS - 1) {
                run.child.kill('SIGTERM');
                await new Promise((r) => run.child.on('exit', r));
                fs.rmSync(home, { recursive: true, force: true });
            } else last = { ...run, home };
        }
        const sorted = [...times].sort((a, b) => a - b);
        console.log(`launch to first handled "qbState": median ${sorted[Math.floor(sorted.length / 2)].toFixed(0)} ms ` +
                    `(min ${sorted[0].toFixed(0)}, max ${sorted[sorted.length - 1].toFixed(0)}, ${RUNS} launches; ` +
                    `the first launch also creates the view's data folder)`);

        await sleep(3000);
        show('standalone app, idle, editor open (no audio device here):', await sample(last.child.pid, 10000));
        last.child.kill('SIGTERM');
        await new Promise((r) => last.child.on('exit', r));
        fs.rmSync(last.home, { recursive: true, force: true });

        // A host with audio running (48 kHz, 256-frame blocks, a tone), editor open, then closed.
        const home = fs.mkdtempSync(path.join(os.tmpdir(), 'qb-perf-'));
        const host = spawn(HOST, ['--hold', '14'], { env: { ...process.env, HOME: home }, stdio: ['ignore', 'pipe', 'ignore'] });
        let out = '';
        host.stdout.on('data', (d) => { out += d; });
        const phase = async (word) => { while (!out.includes(word)) { if (host.exitCode !== null) throw new Error('host ended'); await sleep(50); } };
        await phase('open');
        await sleep(3000);
        show('host with audio running, editor open:', await sample(host.pid, 10000));
        await phase('closed');
        await sleep(2000);
        show('host with audio running, editor closed:', await sample(host.pid, 10000));
        await new Promise((r) => host.on('exit', r));
        fs.rmSync(home, { recursive: true, force: true });
    } finally {
        if (xvfb) xvfb.kill();
    }
}

main().catch((e) => { console.error(`editor-perf: ${e.message}`); process.exit(1); });
