'use strict';
// The editor's cost side by side with a peer's GUI, measured on the real programs under one X display and one JACK
// server (a dummy backend at 48 kHz), in interleaved rounds (each round runs every case once, in a rotating order, so
// that all of them see the same swings of the machine's load). Per case and round:
//   - opened -> usable: from starting the program to the first "qbState" the page handled (ours, read from the web
//     view helper's trace) or to the first visible window (the peer; ours too, for comparison);
//   - CPU (share of one core) of the whole process tree (host or app, web view helper, WebKit's processes), at rest
//     and with audio (a metronome feeding both inputs);
//   - memory: PSS of the same tree (from /proc/PID/smaps_rollup), at rest, and the PSS it would have alone (see
//     alonePss), per process too.
// Cases: our standalone app (at 100 %, 150 % and with the page at pixel ratio 2), our LV2 in jalv.gtk3 (when the
// bundle is found), the peers' GUIs (LSP Compressor Stereo and x42 darc in jalv.gtk3, Calf Compressor in jalv.qt5, the
// one host that shows its GTK 2 GUI), the floor pages (Tools/webperf/webkit-cpu.js: a bare WebKitGTK window whose page
// changes one area in every state push and nothing else, the sky's band, the scene's area or the whole face: what any
// page pays here for that), and our editor in a small host with two plugin instances (what a second editor adds, and
// reopening an editor in the same process).
// Prints the median of the rounds with their spread (min-max), the ratios against LSP, and ours against the floors:
// with audio against the floor page that changes the scene's area, at rest against the floor page that changes the
// sky's band plus the app's own share (the CPU of the host process itself: the floor's window is its rig, ours is the
// helper's). Ratios are taken per round.
//
//   node Tools/editor-perf/run.js [--rounds N] [--seconds S] [--build DIR] [--only CASES]
//                                 [--lv2-uri URI] [--lv2-bundle DIR] [--display :N] [--jack NAME] [--compare DIR]
//   CASES: comma-separated of app, app150, appx2, lv2, lsp, darc, calf, floorSky, floorScene, floorFace, host,
//   compare, lv2compare (default: all that are available)
//   --compare DIR: also measures, as the case "compare", the standalone app of another build at 100 % (DIR holds
//   its program and helper, e.g. a copy of build/QuillbraeCompLite_artefacts/Release/Standalone from another revision).
//   --compare-lv2 DIR: also measures, as the case "lv2compare", the LV2 bundle DIR of another build in jalv.gtk3.
//
// Measurement aids, installed here when missing (with apt-get, as root): Debian's lsp-plugins-lv2, x42-plugins,
// calf-plugins and jalv. They are not dependencies of the product.
const { spawn, spawnSync, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { commandLine, display } = require('../webperf/x-tools.js');
const floorRig = require('../webperf/webkit-cpu.js');

const ROOT = path.resolve(__dirname, '..', '..');
const { option: opt } = commandLine();
const ROUNDS = Number(opt('--rounds', 3));
const SECONDS = Number(opt('--seconds', 6));
const BUILD = path.resolve(opt('--build', path.join(ROOT, 'build')));
const APP = path.join(BUILD, 'QuillbraeCompLite_artefacts', 'Release', 'Standalone', 'Quillbrae Comp Lite');
const HOST = path.join(BUILD, 'helper', 'editor_host');
const OUR_LV2_URI = opt('--lv2-uri', 'urn:quillbrae:comp-lite');
const OUR_LV2_BUNDLE = opt('--lv2-bundle', path.join(BUILD, 'lv2', 'quillbrae-comp-lite.lv2'));
const COMPARE = opt('--compare', null);
const COMPARE_LV2 = opt('--compare-lv2', null);
const PEER_URI = 'http://lsp-plug.in/plugins/lv2/compressor_stereo';
const PEER_BUNDLE = '/usr/lib/lv2/lsp-plugins.lv2';
const DARC_URI = 'http://gareus.org/oss/lv2/darc#stereo', DARC_BUNDLE = '/usr/lib/lv2/darc.lv2';
const CALF_URI = 'http://calf.sourceforge.net/plugins/Compressor', CALF_BUNDLE = '/usr/lib/lv2/calf.lv2';
const TICK = Number(execFileSync('getconf', ['CLK_TCK']).toString().trim()) || 100;
const RATE = 48000, BLOCK = 256;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const nowMs = () => Number(process.hrtime.bigint()) / 1e6; // CLOCK_MONOTONIC, as the helper's trace
const read = (file) => { try { return fs.readFileSync(file, 'utf8'); } catch { return ''; } };
const has = (program) => spawnSync('sh', ['-c', `command -v ${program}`]).status === 0;

// --- processes ----------------------------------------------------------------------------------------------------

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

// The process and all its descendants.
function tree(root) {
    const all = processes();
    const pids = [root];
    for (let i = 0; i < pids.length; ++i)
        for (const [pid, p] of all) if (p.ppid === pids[i] && !pids.includes(pid)) pids.push(pid);
    return pids.filter((p) => all.has(p)).map((pid) => ({ pid, ...all.get(pid) }));
}

function role(p, root) {
    if (p.pid === root) return 'host';
    if (p.comm.startsWith('qb-webview-help')) return 'helper';
    if (p.comm.startsWith('WebKit')) return 'webkit';
    return 'other';
}

// The process's kind, for the memory figures: WebKit's network and web processes apart.
function kind(p, root) {
    if (p.comm.startsWith('WebKitNetwork')) return 'network';
    if (p.comm.startsWith('WebKitWebProc')) return 'web';
    return role(p, root);
}

function pssKb(pid) {
    const m = /Pss:\s+(\d+)/.exec(read(`/proc/${pid}/smaps_rollup`)) || /VmRSS:\s+(\d+)/.exec(read(`/proc/${pid}/status`));
    return m ? Number(m[1]) : 0;
}

// PSS counts a page shared with other processes at its share, so a tree's PSS falls when other programs on the machine
// map the same libraries (WebKit's 90 MB library in another program's web process, the LLVM of another GTK program's
// OpenGL): on a shared machine the same editor measured 180 MB beside other WebKit programs and 235 MB alone. "Alone"
// is the PSS the tree would have if it ran with nothing but the audio and display servers: each of its physical pages
// (read from /proc/PID/pagemap, which needs root) divided among the mappings of the tree and those servers only (the
// display's shared images are the X server's too). In MB per process; null without root.
function alonePss(pids, others) {
    const mappers = new Map(); // physical page -> mappings in the group
    const pagesOf = new Map();
    const buffer = Buffer.alloc(8 * 65536);
    for (const pid of [...pids, ...others]) {
        const pages = [];
        let fd;
        try { fd = fs.openSync(`/proc/${pid}/pagemap`, 'r'); } catch { continue; }
        try {
            let range = null;
            for (const line of read(`/proc/${pid}/smaps`).split('\n')) {
                const m = /^([0-9a-f]+)-([0-9a-f]+) /.exec(line);
                if (m) { range = [parseInt(m[1], 16) / 4096, parseInt(m[2], 16) / 4096]; continue; }
                if (!range || !line.startsWith('Rss:') || /^Rss:\s+0 /.test(line)) continue;
                for (let page = range[0]; page < range[1]; page += 65536) {
                    const n = Math.min(65536, range[1] - page);
                    const got = fs.readSync(fd, buffer, 0, 8 * n, page * 8) / 8;
                    for (let i = 0; i < got; ++i) {
                        const hi = buffer.readUInt32LE(8 * i + 4);
                        if (!(hi & 0x80000000)) continue; // not present
                        const frame = (hi & 0x7fffff) * 4294967296 + buffer.readUInt32LE(8 * i);
                        if (frame === 0) return null; // no frame numbers without root
                        pages.push(frame);
                        mappers.set(frame, (mappers.get(frame) ?? 0) + 1);
                    }
                }
            }
        } catch { /* ended meanwhile */ } finally { fs.closeSync(fd); }
        pagesOf.set(pid, pages);
    }
    const out = new Map();
    for (const pid of pids)
        out.set(pid, (pagesOf.get(pid) ?? []).reduce((sum, f) => sum + 1 / mappers.get(f), 0) * 4096 / 1048576);
    return out;
}

// CPU (% of one core) of the whole tree and by role over a window, and PSS (MB) at its end.
async function sample(root, ms, others = null) {
    const before = new Map(tree(root).map((p) => [p.pid, p.ticks]));
    const t0 = nowMs();
    await sleep(ms);
    const seconds = (nowMs() - t0) / 1000;
    const procs = tree(root);
    const alone = others ? alonePss(procs.map((p) => p.pid), others) : null;
    const r = { cpu: 0, mb: 0, alone: alone ? 0 : null, roles: {}, kinds: {}, aloneKinds: {} };
    for (const p of procs) {
        const cpu = (100 * (p.ticks - (before.get(p.pid) ?? p.ticks))) / TICK / seconds;
        const mb = pssKb(p.pid) / 1024;
        const k = role(p, root);
        const e = r.roles[k] || (r.roles[k] = { cpu: 0, mb: 0 });
        e.cpu += cpu; e.mb += mb; r.cpu += cpu; r.mb += mb;
        const what = kind(p, root);
        r.kinds[what] = (r.kinds[what] ?? 0) + mb;
        if (alone) {
            r.alone += alone.get(p.pid);
            r.aloneKinds[what] = (r.aloneKinds[what] ?? 0) + alone.get(p.pid);
        }
    }
    return r;
}

// --- the display, the audio server and the aids ---------------------------------------------------------------------

// Whether the display carries GTK's cached OpenGL visuals (the root window's GDK_VISUALS, left by a GTK program that
// probed OpenGL there). Without them every GTK program that starts probes OpenGL again: jalv.gtk3 then maps Mesa's
// software driver and LLVM (about 30 MB of the peer's PSS alone, and of our LV2 host's), so the ratios differ between
// the two states of a display.
function glVisualsCached() {
    const r = spawnSync('xprop', ['-root', 'GDK_VISUALS'], { encoding: 'utf8' });
    return r.status === 0 && /=/.test(r.stdout || '');
}

// The X server's process, from its lock file (null when not found).
function xServer() {
    const m = /^:(\d+)/.exec(process.env.DISPLAY || '');
    const pid = m ? Number(read(`/tmp/.X${m[1]}-lock`).trim()) : 0;
    return pid > 0 ? pid : null;
}

// A private JACK server. JACK frees the table entry of a server that died without closing only when a server of the
// same name starts again, so the names come from a small fixed set (--jack NAME: NAME0..NAME3).
async function startJack() {
    for (let slot = 0; slot < 4; ++slot) {
        const name = `${opt('--jack', 'qbeditorperf_')}${slot}`;
        const env = { ...process.env, JACK_DEFAULT_SERVER: name, JACK_NO_START_SERVER: '1' };
        const server = spawn('jackd', ['-n', name, '-d', 'dummy', '-r', String(RATE), '-p', String(BLOCK)],
                             { env, stdio: ['ignore', 'pipe', 'pipe'] });
        let out = '';
        server.stdout.on('data', (d) => { out += d; });
        server.stderr.on('data', (d) => { out += d; });
        for (let i = 0; i < 100; ++i) {
            if (server.exitCode !== null) break;
            if (jackPorts(env).includes('system:playback_1')) return { server, env };
            await sleep(100);
        }
        server.kill('SIGTERM');
        if (!/already active/.test(out)) throw new Error(`jackd did not start:\n${out}`);
    }
    throw new Error('no free JACK server name');
}

const jackPorts = (env, flags = []) =>
    spawnSync('jack_lsp', flags, { env, encoding: 'utf8', timeout: 10000 }).stdout || '';

// The audio input ports of a client, in order.
function inputPorts(env, client) {
    const lines = jackPorts(env, ['-p', '-t']).split('\n');
    const found = [];
    for (let i = 0; i < lines.length; ++i) {
        const name = lines[i];
        if (!name.startsWith(`${client}:`)) continue;
        const props = lines.slice(i + 1, i + 3).join(' ');
        if (/input/.test(props) && /audio/.test(props)) found.push(name);
    }
    return found;
}

function installAids() {
    const missing = [];
    if (!has('jalv.gtk3')) missing.push('jalv');
    if (!fs.existsSync(PEER_BUNDLE)) missing.push('lsp-plugins-lv2');
    if (!fs.existsSync(DARC_BUNDLE)) missing.push('x42-plugins');
    if (!fs.existsSync(CALF_BUNDLE)) missing.push('calf-plugins');
    if (missing.length === 0) return;
    console.log(`installing the measuring aids: ${missing.join(' ')}`);
    const r = spawnSync('apt-get', ['install', '-y', '--no-install-recommends', ...missing], { stdio: 'inherit' });
    if (r.status !== 0) throw new Error(`could not install ${missing.join(' ')} (run as root, or install them)`);
}

// --- launching the cases ----------------------------------------------------------------------------------------------

// The plugin state block the standalone app keeps in its settings ("VC2!", length, XML, 0) in JUCE's base64 form.
function stateSetting(winScale) {
    const xml = `<?xml version="1.0" encoding="UTF-8"?> <QBPLUGIN ui="" winScale="${winScale}" eng=""/>`;
    const text = Buffer.from(xml, 'utf8');
    const b = Buffer.alloc(9 + text.length);
    b.writeUInt32LE(0x21324356, 0);
    b.writeUInt32LE(text.length, 4);
    text.copy(b, 8);
    const TABLE = '.ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+';
    let s = `${b.length}.`;
    for (let i = 0; i < Math.floor((b.length * 8 + 5) / 6); ++i) {
        let v = 0;
        for (let j = 0; j < 6; ++j) {
            const bit = i * 6 + j;
            if ((bit >> 3) < b.length && (b[bit >> 3] >> (bit & 7)) & 1) v |= 1 << j;
        }
        s += TABLE[v];
    }
    return s;
}

function appHome(home, winScale) {
    fs.mkdirSync(path.join(home, '.config'), { recursive: true });
    fs.writeFileSync(path.join(home, '.config', 'Quillbrae Comp Lite.settings'),
                     '<?xml version="1.0" encoding="UTF-8"?>\n\n<PROPERTIES>\n' +
                     `  <VALUE name="filterState" val="${stateSetting(winScale)}"/>\n` +
                     '  <VALUE name="audioSetup">\n    <DEVICESETUP deviceType="JACK" audioOutputDeviceName="system"' +
                     ` audioInputDeviceName="system" audioDeviceRate="${RATE}.0" audioDeviceBufferSize="${BLOCK}"/>\n` +
                     '  </VALUE>\n  <VALUE name="shouldMuteInput" val="0"/>\n</PROPERTIES>\n');
}

const CASES = {
    app: { title: 'ours, standalone app', ours: true, launch: (ctx) => launchApp(ctx, 1) },
    app150: { title: 'ours, standalone app at 150 %', ours: true, launch: (ctx) => launchApp(ctx, 1.5) },
    appx2: { title: 'ours, standalone app, page at pixel ratio 2', ours: true,
             launch: (ctx) => launchApp(ctx, 2, { GDK_SCALE: '2' }) },
    lv2: { title: 'ours, LV2 in jalv.gtk3', ours: true,
           launch: (ctx) => launchJalv(ctx, OUR_LV2_URI, path.dirname(OUR_LV2_BUNDLE), 'qbperf_ours') },
    lv2compare: { title: `ours, LV2 in jalv.gtk3 from ${COMPARE_LV2}`, ours: true,
                  launch: (ctx) => launchJalv(ctx, OUR_LV2_URI, path.dirname(path.resolve(COMPARE_LV2 || '.')),
                                              'qbperf_ours') },
    compare: { title: `ours, standalone app from ${COMPARE}`, ours: true,
               launch: (ctx) => launchApp(ctx, 1, {}, path.join(path.resolve(COMPARE || '.'), 'Quillbrae Comp Lite')) },
    lsp: { title: 'LSP Compressor Stereo, jalv.gtk3', ours: false,
           launch: (ctx) => launchJalv(ctx, PEER_URI, null, 'qbperf_lsp') },
    darc: { title: 'x42 darc, jalv.gtk3', ours: false, launch: (ctx) => launchJalv(ctx, DARC_URI, null, 'qbperf_darc') },
    calf: { title: 'Calf Compressor, jalv.qt5', ours: false,
            launch: (ctx) => launchJalv(ctx, CALF_URI, null, 'qbperf_calf', 'jalv.qt5') },
    floorSky: { title: 'floor page: the sky\'s band', ours: false, floor: 'sky band',
                launch: (ctx) => launchFloor(ctx, 'sky band') },
    floorScene: { title: 'floor page: the scene\'s area', ours: false, floor: 'scene',
                  launch: (ctx) => launchFloor(ctx, 'scene') },
    floorFace: { title: 'floor page: the whole face', ours: false, floor: 'whole face',
                 launch: (ctx) => launchFloor(ctx, 'whole face') },
};

// The floor pages, made once (see main) in a temporary folder: name -> folder.
const floorDirs = new Map();

// A floor page in WebKitGTK's bare window, with a stand-in plugin pushing a state every 33 ms, for as long as a case
// takes; it has no audio ports (both its phases measure the same).
async function launchFloor(ctx, name) {
    const start = path.join(ctx.home, 'start.js');
    fs.writeFileSync(start, floorRig.START(false));
    const url = 'file://' + path.join(floorDirs.get(name), 'index.html');
    const t0 = nowMs();
    const child = spawn(floorRig.rig(), [url, '900', '560', start, String(2 * SECONDS + 60)],
                        { env: { ...process.env, HOME: ctx.home }, stdio: 'ignore' });
    return { child, t0, client: null };
}

async function launchApp(ctx, winScale, extraEnv = {}, program = APP) {
    appHome(ctx.home, winScale);
    const env = { ...process.env, ...ctx.jack.env, HOME: ctx.home, QB_WEBVIEW_TRACE: ctx.trace, ...extraEnv };
    const t0 = nowMs();
    const child = spawn(program, [], { env, stdio: 'ignore' });
    return { child, t0, client: 'Quillbrae Comp Lite' };
}

async function launchJalv(ctx, uri, bundleDir, client, program = 'jalv.gtk3') {
    const env = { ...process.env, ...ctx.jack.env, HOME: ctx.home, QB_WEBVIEW_TRACE: ctx.trace };
    if (bundleDir) env.LV2_PATH = `${bundleDir}:/usr/lib/lv2`;
    const t0 = nowMs();
    const child = spawn(program, ['-n', client, uri], { env, stdio: 'ignore' });
    return { child, t0, client };
}

// The steps of our first editor's opening, read from the helper's trace (the host marks the view's creation in it):
// each step's first line, in ms from the view's creation.
const STEPS = [
    ['helper', / step main$/], ['gtk', / step gtk$/], ['context', / step context$/], ['view', / opened first$/],
    ['load', / step load started$/], ['commit', / step load committed$/], ['ready', /"t":"ready"/],
    ['state', / delivered listeners=1$/],
];
function openSteps(trace) {
    const lines = trace.split('\n');
    const created = lines.find((l) => / host view created$/.test(l));
    if (!created) return null;
    const t = Number(created.split(' ')[0]);
    const steps = {};
    for (const [name, re] of STEPS) {
        const line = lines.find((l) => re.test(l) && Number(l.split(' ')[0]) >= t);
        steps[name] = line ? Number(line.split(' ')[0]) - t : null;
    }
    return steps;
}

// The first visible window of a process, and (ours) the first state the page handled, in ms from t0.
async function openTimes(run, ctx, ours, limitMs = 30000) {
    let windowMs = null, usableMs = null;
    while (nowMs() - run.t0 < limitMs && (windowMs === null || (ours && usableMs === null))) {
        if (run.child.exitCode !== null) throw new Error('the program ended while opening');
        if (windowMs === null) {
            const r = spawnSync('xdotool', ['search', '--onlyvisible', '--pid', String(run.child.pid)], { encoding: 'utf8' });
            if (r.stdout.trim()) windowMs = nowMs() - run.t0;
        }
        if (ours && usableMs === null) {
            const line = read(ctx.trace).split('\n').find((l) => / delivered listeners=1$/.test(l));
            if (line) usableMs = Number(line.split(' ')[0]) - run.t0;
        }
        await sleep(10);
    }
    const steps = ours ? openSteps(read(ctx.trace)) : null;
    return { windowMs, usableMs: ours ? usableMs : windowMs, editorMs: steps ? steps.state : null, steps };
}

async function stop(child) {
    if (child.exitCode !== null) return;
    const ended = new Promise((r) => child.on('exit', r));
    child.kill('SIGTERM');
    const t = setTimeout(() => child.kill('SIGKILL'), 10000);
    await ended;
    clearTimeout(t);
}

async function metronome(ctx, ports) {
    const name = `qbperfmetro${Math.floor(Math.random() * 1e6)}`;
    const m = spawn('jack_metro', ['-n', name, '-b', '120', '-f', '880', '-A', '0.3', '-D', '100'],
                    { env: ctx.jack.env, stdio: 'ignore' });
    for (let i = 0; i < 100 && !jackPorts(ctx.jack.env).includes(`${name}:120_bpm`); ++i) await sleep(50);
    for (const p of ports) spawnSync('jack_connect', [`${name}:120_bpm`, p], { env: ctx.jack.env });
    return m;
}

async function measureCase(key, ctx) {
    const c = CASES[key];
    fs.rmSync(ctx.trace, { force: true });
    const run = await c.launch(ctx);
    try {
        const open = await openTimes(run, ctx, c.ours);
        await sleep(2500);
        const rest = await sample(run.child.pid, SECONDS * 1000, [ctx.jack.server.pid, xServer()].filter(Boolean));
        if (c.floor) return { open, rest, audio: await sample(run.child.pid, SECONDS * 1000), inputs: 0 };
        let ports = [];
        for (let i = 0; i < 50 && ports.length < 2; ++i) { ports = inputPorts(ctx.jack.env, run.client); await sleep(100); }
        const metro = await metronome(ctx, ports.slice(0, 2));
        await sleep(1000);
        const audio = await sample(run.child.pid, SECONDS * 1000);
        metro.kill('SIGTERM');
        return { open, rest, audio, inputs: ports.length };
    } finally {
        await stop(run.child);
    }
}

// Our editor in a small host: a second instance's editor beside the first, then one reopened in the same process.
async function measureHost(ctx) {
    fs.rmSync(ctx.trace, { force: true });
    const env = { ...process.env, HOME: ctx.home, QB_WEBVIEW_TRACE: ctx.trace };
    const child = spawn(HOST, ['--perf', String(SECONDS)], { env, stdio: ['ignore', 'pipe', 'ignore'] });
    let out = '';
    child.stdout.on('data', (d) => { out += d; });
    const phase = async (word) => {
        for (;;) {
            const m = new RegExp(`^${word} ([0-9.]+)$`, 'm').exec(out);
            if (m) return Number(m[1]);
            if (child.exitCode !== null || /^failed/m.test(out)) throw new Error(`editor_host: ${out}`);
            await sleep(20);
        }
    };
    // The first state handled after a phase began, in ms from it.
    const handledAfter = (t) => {
        const line = read(ctx.trace).split('\n').find((l) => / delivered listeners=1$/.test(l) && Number(l.split(' ')[0]) > t);
        return line ? Number(line.split(' ')[0]) - t : null;
    };
    const servers = [xServer()].filter(Boolean);
    try {
        await phase('idle');
        const idle = await sample(child.pid, 1000, servers);
        const opening = await phase('opening');
        await phase('open');
        await sleep(1500);
        const one = await sample(child.pid, (SECONDS - 2) * 1000, servers);
        await phase('opening-second');
        await phase('open-second');
        await sleep(1500);
        const two = await sample(child.pid, (SECONDS - 2) * 1000, servers);
        await phase('closed');
        await sleep(1500);
        const closed = await sample(child.pid, (SECONDS - 2) * 1000, servers);
        const reopening = await phase('reopening');
        await phase('reopened');
        await phase('done');
        return { firstMs: handledAfter(opening), reopenMs: handledAfter(reopening), steps: openSteps(read(ctx.trace)),
                 idle, one, two, closed };
    } finally {
        await stop(child);
    }
}

// Whether a bundle's binaries offer an LV2 UI (else jalv shows its own controls, not our editor).
function lv2HasUi(bundle) {
    if (!fs.existsSync(bundle)) return false;
    return fs.readdirSync(bundle).filter((f) => f.endsWith('.so')).some((f) =>
        /\blv2ui_descriptor\b/.test(spawnSync('nm', ['-D', '--defined-only', path.join(bundle, f)], { encoding: 'utf8' }).stdout || ''));
}

// --- figures ------------------------------------------------------------------------------------------------------

const median = (v) => { const s = v.filter((x) => x !== null && Number.isFinite(x)).sort((a, b) => a - b);
                        return s.length ? s[Math.floor((s.length - 1) / 2)] : NaN; };
const spread = (v, digits = 0) => {
    const s = v.filter((x) => x !== null && Number.isFinite(x));
    if (!s.length) return 'n/a';
    const f = (x) => x.toFixed(digits);
    return `${f(median(s))} (${f(Math.min(...s))}–${f(Math.max(...s))})`;
};

async function main() {
    installAids();
    for (const f of [APP, HOST]) if (!fs.existsSync(f)) throw new Error(`not built: ${f}`);
    const only = opt('--only', null);
    let keys = only ? only.split(',') : ['app', 'app150', 'appx2', 'lv2', 'lsp', 'darc', 'calf', 'floorSky', 'floorScene',
                                         'floorFace', 'host', ...(COMPARE ? ['compare'] : []),
                                         ...(COMPARE_LV2 ? ['lv2compare'] : [])];
    for (const k of keys) if (k !== 'host' && !CASES[k]) throw new Error(`no case ${k}`);
    if (keys.some((k) => CASES[k]?.floor)) {
        const pages = floorRig.floorPages();
        process.on('exit', () => fs.rmSync(path.dirname(pages[0].dir), { recursive: true, force: true }));
        for (const p of pages) floorDirs.set(p.name.replace(/^floor: /, ''), p.dir);
    }
    if (keys.includes('compare') && !(COMPARE && fs.existsSync(path.join(COMPARE, 'Quillbrae Comp Lite'))))
        throw new Error('--compare DIR must hold a built standalone app');
    if (keys.includes('lv2compare') && !(COMPARE_LV2 && lv2HasUi(COMPARE_LV2)))
        throw new Error('--compare-lv2 DIR must be a built LV2 bundle with a UI');
    if (keys.includes('lv2') && !lv2HasUi(OUR_LV2_BUNDLE)) {
        console.log(`(no LV2 bundle with a UI at ${OUR_LV2_BUNDLE}: the LV2 case is left out)`);
        keys = keys.filter((k) => k !== 'lv2');
    }
    const xvfb = await display(opt('--display', null));
    const jack = await startJack();
    const results = Object.fromEntries(keys.map((k) => [k, []]));
    try {
        console.log(`editor figures: ${ROUNDS} rounds of ${SECONDS} s per phase, display ${process.env.DISPLAY}, ` +
                    `${os.cpus().length} cores (${os.cpus()[0].model}), load ${os.loadavg().map((x) => x.toFixed(1)).join(' ')}, ` +
                    `GTK's OpenGL visuals ${glVisualsCached() ? '' : 'not '}cached on the display`);
        for (let round = 0; round < ROUNDS; ++round) {
            const order = keys.map((_, i) => keys[(i + round) % keys.length]);
            for (const key of order) {
                const home = fs.mkdtempSync(path.join(os.tmpdir(), 'qb-editor-perf-'));
                const ctx = { home, trace: path.join(home, 'trace.log'), jack };
                try {
                    const r = key === 'host' ? await measureHost(ctx) : await measureCase(key, ctx);
                    results[key].push(r);
                    process.stdout.write(`  round ${round + 1} ${key}: ${key === 'host'
                        ? `first ${r.firstMs?.toFixed(0)} ms, reopened ${r.reopenMs?.toFixed(0)} ms; ` +
                          `PSS ${r.one.mb.toFixed(0)} / ${r.two.mb.toFixed(0)} / closed ${r.closed.mb.toFixed(0)} MB ` +
                          `(alone ${[r.one, r.two, r.closed].map((x) => x.alone?.toFixed(0) ?? 'n/a').join(' / ')})`
                        : `usable ${r.open.usableMs?.toFixed(0)} ms${r.open.editorMs != null
                              ? ` (${r.open.editorMs.toFixed(0)} from the editor's creation)` : ''}, rest ${r.rest.cpu.toFixed(1)} %, ` +
                          `audio ${r.audio.cpu.toFixed(1)} %, PSS ${r.rest.mb.toFixed(0)} MB (alone ${r.rest.alone?.toFixed(0) ?? 'n/a'})`}\n`);
                } catch (e) {
                    console.log(`  round ${round + 1} ${key}: failed (${e.message})`);
                } finally {
                    if (process.env.QB_KEEP_TRACE) fs.copyFileSync(ctx.trace, `${process.env.QB_KEEP_TRACE}-${key}-${round}.log`); fs.rmSync(home, { recursive: true, force: true });
                }
            }
        }
    } finally {
        await stop(jack.server);
        if (xvfb) xvfb.kill();
    }
    report(keys, results);
}

// Ours against the floor pages measured in the same rounds: with audio against the page changing the scene's area
// (the aim: at most 1.25), at rest against the page changing the sky's band plus the app's own share, the CPU of the
// host process itself (the aim: at most 1.15).
function floorReport(keys, results) {
    const sky = results.floorSky || [], scene = results.floorScene || [];
    if (!sky.length && !scene.length) return;
    const both = (r) => [r.rest.cpu, r.audio.cpu];
    console.log('\nours against the floor pages, per round (median (min–max)); the floors, both phases: ' +
                [['sky band', sky], ['scene', scene], ['whole face', results.floorFace || []]]
                    .filter(([, rs]) => rs.length).map(([n, rs]) => `${n} ${spread(rs.flatMap(both), 1)} %`).join(', '));
    for (const key of keys.filter((k) => CASES[k]?.ours)) {
        const rs = results[key];
        if (!rs.length) continue;
        const floorCpu = (f) => (f ? median(both(f)) : null);
        // The app's own process (the host role); the web view's window is the helper's, as the floor's is its rig's.
        const share = rs.map((r) => r.rest.roles.host?.cpu ?? 0);
        const audio = rs.map((r, i) => (scene[i] ? r.audio.cpu / floorCpu(scene[i]) : null));
        const rest = rs.map((r, i) => (sky[i] ? r.rest.cpu / (floorCpu(sky[i]) + share[i]) : null));
        console.log(`  ${CASES[key].title}: with audio / scene floor ${spread(audio, 2)} (aim ≤ 1.25); at rest / ` +
                    `(sky band floor + app's share ${spread(share, 1)} %) ${spread(rest, 2)} (aim ≤ 1.15)`);
    }
}

function report(keys, results) {
    const peer = results.lsp || [];
    // A ratio per round against the peer measured in the same round, then their median and spread.
    const ratios = (rs, pick) => rs.map((r, i) => (peer[i] && pick(r) !== null && pick(peer[i]) ? pick(r) / pick(peer[i]) : null));
    console.log('\nwhole process tree, median of rounds (min–max)');
    console.log('| case | at rest, % of a core | with audio | PSS, MB | PSS alone, MB | started → usable, ms | ' +
                'editor created → usable, ms | window, ms | rest / LSP | audio / LSP | PSS / LSP | PSS alone / LSP |');
    console.log('|---|---|---|---|---|---|---|---|---|---|---|---|');
    for (const key of keys.filter((k) => k !== 'host')) {
        const rs = results[key];
        if (!rs.length) continue;
        const ratio = (pick) => (key === 'lsp' || !peer.length ? '' : spread(ratios(rs, pick), 2));
        console.log(`| ${CASES[key].title} | ${spread(rs.map((r) => r.rest.cpu), 1)} | ${spread(rs.map((r) => r.audio.cpu), 1)} | ` +
                    `${spread(rs.map((r) => r.rest.mb))} | ${spread(rs.map((r) => r.rest.alone))} | ` +
                    `${spread(rs.map((r) => r.open.usableMs))} | ` +
                    `${spread(rs.map((r) => r.open.editorMs))} | ` +
                    `${spread(rs.map((r) => r.open.windowMs))} | ${ratio((r) => r.rest.cpu)} | ` +
                    `${ratio((r) => r.audio.cpu)} | ${ratio((r) => r.rest.mb)} | ${ratio((r) => r.rest.alone)} |`);
    }
    floorReport(keys, results);
    for (const key of keys.filter((k) => k !== 'host')) {
        const rs = results[key].filter((r) => r.open.steps);
        if (!rs.length) continue;
        console.log(`  ${CASES[key].title}, opening from the editor's creation (ms): ` +
                    STEPS.map(([name]) => `${name} ${spread(rs.map((r) => r.open.steps[name]))}`).join(', '));
    }
    for (const key of keys.filter((k) => k !== 'host')) {
        const rs = results[key];
        if (!rs.length || !CASES[key].ours) continue;
        const part = (k, phase) => spread(rs.map((r) => r[phase].roles[k]?.cpu ?? 0), 1);
        console.log(`  ${CASES[key].title}: at rest host ${part('host', 'rest')} %, helper ${part('helper', 'rest')} %, ` +
                    `WebKit ${part('webkit', 'rest')} %; with audio host ${part('host', 'audio')} %, helper ` +
                    `${part('helper', 'audio')} %, WebKit ${part('webkit', 'audio')} %`);
    }
    for (const key of keys.filter((k) => k !== 'host')) {
        const rs = results[key];
        if (!rs.length) continue;
        const names = [...new Set(rs.flatMap((r) => Object.keys(r.rest.kinds)))];
        console.log(`  ${CASES[key].title}: PSS at rest (MB) ` +
                    names.map((k) => `${k} ${spread(rs.map((r) => r.rest.kinds[k] ?? 0), 1)}`).join(', ') +
                    '; alone ' + names.map((k) => `${k} ${spread(rs.map((r) => r.rest.aloneKinds[k] ?? null), 1)}`).join(', '));
    }
    const host = results.host || [];
    if (host.length) {
        console.log('\nour editor in a host with audio (editor_host; two plugin instances)');
        // (A second editor's time is not read: the trace does not tell its page's states from the first's.)
        console.log(`  opened → first state handled: first editor ${spread(host.map((r) => r.firstMs))} ms, ` +
                    `reopened in the same process ${spread(host.map((r) => r.reopenMs))} ms`);
        const stepped = host.filter((r) => r.steps);
        if (stepped.length)
            console.log(`  first editor's opening from its creation (ms): ` +
                        STEPS.map(([name]) => `${name} ${spread(stepped.map((r) => r.steps[name]))}`).join(', '));
        console.log(`  PSS: one editor ${spread(host.map((r) => r.one.mb))} MB, two ${spread(host.map((r) => r.two.mb))} MB ` +
                    `(the second adds ${spread(host.map((r) => r.two.mb - r.one.mb))} MB, ` +
                    `${spread(host.map((r) => (r.two.mb - r.one.mb) / (r.one.mb - r.idle.mb)), 2)} of the first's ` +
                    `${spread(host.map((r) => r.one.mb - r.idle.mb))} MB over the host without an editor); all closed, helper kept: ${spread(host.map((r) => r.closed.mb))} MB`);
        // Without root there are no "alone" figures, and their differences would read as 0.
        if (host.every((r) => r.one.alone !== null)) console.log(`  PSS alone: one editor ${spread(host.map((r) => r.one.alone))} MB, two ${spread(host.map((r) => r.two.alone))} MB ` +
                    `(the second adds ${spread(host.map((r) => r.two.alone - r.one.alone))} MB, ` +
                    `${spread(host.map((r) => (r.two.alone - r.one.alone) / (r.one.alone - r.idle.alone)), 2)} of the first's)`);
        console.log(`  CPU: one editor ${spread(host.map((r) => r.one.cpu), 1)} %, two ${spread(host.map((r) => r.two.cpu), 1)} %, ` +
                    `closed ${spread(host.map((r) => r.closed.cpu), 1)} %`);
    }
}

main().catch((e) => { console.error(`editor-perf: ${e.message}`); process.exit(1); });
