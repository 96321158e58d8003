#!/usr/bin/env node
'use strict';
// What the editor's web view repaints, as WebKitGTK (rendering in software) hands it to its window: runs a program
// that shows the editor (by default the standalone app built here; no audio device, so the face is at rest) with
// repaint-log.c preloaded, waits for the page to settle, and sums up the regions logged over a window of seconds:
// updates a second (each one a repaint by the web process, sent to the window's process), the rectangles of an update,
// the area repainted and the area of the update's bounding box (WebKit allocates its bitmap at that size whatever it
// repaints of it), and paints of the window a second. Several programs are measured in interleaved rounds.
//   node Tools/webperf/repaints.js [--program PATH]... [--rounds 2] [--seconds 8] [--settle 5] [--display :N]
// Needs gcc and GTK 3's development files; starts its own Xvfb unless DISPLAY is set or --display is given.
const { spawn, execFileSync } = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { commandLine, display } = require('./x-tools.js');

const ROOT = path.resolve(__dirname, '..', '..');
const { option, all } = commandLine();
const ROUNDS = Number(option('--rounds', '2'));
const SECONDS = Number(option('--seconds', '8'));
const SETTLE = Number(option('--settle', '5'));
const APP = path.join(ROOT, 'build', 'QuillbraeCompLite_artefacts', 'Release', 'Standalone', 'Quillbrae Comp Lite');
const PROGRAMS = all('--program').length ? all('--program').map((p) => path.resolve(p)) : [APP];

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const nowMs = () => Number(process.hrtime.bigint()) / 1e6; // CLOCK_MONOTONIC, as the log's times

// The preloaded library, built once per version of its source.
function library() {
    const src = path.join(__dirname, 'repaint-log.c');
    const hash = crypto.createHash('sha1').update(fs.readFileSync(src)).digest('hex').slice(0, 12);
    const lib = path.join(os.tmpdir(), `qb-repaint-log-${hash}.so`);
    if (!fs.existsSync(lib)) {
        const flags = execFileSync('pkg-config', ['--cflags', '--libs', 'gtk+-3.0']).toString().trim().split(/\s+/);
        execFileSync('gcc', ['-O1', '-shared', '-fPIC', '-o', lib, src, ...flags, '-ldl'], { stdio: 'inherit' });
    }
    return lib;
}

// One run: the log's lines within the measured window, as { kind, rects, area, bounds }.
async function run(lib, program) {
    const home = fs.mkdtempSync(path.join(os.tmpdir(), 'qb-repaints-'));
    fs.mkdirSync(path.join(home, '.config'));
    const log = path.join(home, 'repaints.log');
    const env = { ...process.env, HOME: home, LD_PRELOAD: lib, QB_REPAINT_LOG: log };
    const child = spawn(program, [], { env, stdio: 'ignore', detached: true });
    try {
        await sleep(SETTLE * 1000);
        const from = nowMs();
        await sleep(SECONDS * 1000);
        const to = nowMs();
        const text = fs.existsSync(log) ? fs.readFileSync(log, 'utf8') : '';
        return text.split('\n').filter(Boolean).map((line) => line.split(' '))
            .filter((f) => Number(f[0]) >= from && Number(f[0]) < to)
            .map((f) => ({ kind: f[1], rects: Number(f[2]), area: Number(f[3]), bounds: Number(f[6]) * Number(f[7]) }));
    } finally {
        try { process.kill(-child.pid, 'SIGTERM'); } catch { /* gone */ }
        await sleep(1000);
        fs.rmSync(home, { recursive: true, force: true });
    }
}

const median = (v) => { const s = v.slice().sort((a, b) => a - b); return s.length ? s[Math.floor((s.length - 1) / 2)] : NaN; };
const mean = (v) => (v.length ? v.reduce((a, b) => a + b, 0) / v.length : NaN);

async function main() {
    const lib = library();
    const xvfb = await display(option('--display', null));
    const lines = PROGRAMS.map(() => []);
    try {
        for (let round = 0; round < ROUNDS; ++round) {
            for (let k = 0; k < PROGRAMS.length; ++k) {
                const i = (k + round) % PROGRAMS.length;
                lines[i].push(...(await run(lib, PROGRAMS[i])));
            }
        }
    } finally {
        if (xvfb) xvfb.kill();
    }
    console.log(`repaints over ${ROUNDS} x ${SECONDS} s at rest, display ${process.env.DISPLAY}; areas in px (the page's)`);
    PROGRAMS.forEach((program, i) => {
        const updates = lines[i].filter((l) => l.kind === 'update');
        const paints = lines[i].filter((l) => l.kind === 'paint');
        const seconds = ROUNDS * SECONDS;
        console.log(`${program}\n  updates ${(updates.length / seconds).toFixed(1)}/s, rectangles per update median ` +
            `${median(updates.map((u) => u.rects))} (max ${Math.max(0, ...updates.map((u) => u.rects))}), ` +
            `${updates.filter((u) => u.rects > 1).length} of ${updates.length} in several rectangles; area repainted ` +
            `median ${median(updates.map((u) => u.area))}, mean ${mean(updates.map((u) => u.area)).toFixed(0)}; ` +
            `bounding box median ${median(updates.map((u) => u.bounds))}; window paints ${(paints.length / seconds).toFixed(1)}/s`);
    });
}

main().catch((e) => { console.error(`repaints: ${e.message}`); process.exit(1); });
