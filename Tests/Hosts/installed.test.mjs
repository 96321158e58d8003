// The installed programs as a user starts them: the app by name from PATH, through a symbolic link and through its
// desktop entry's Exec line, each from a folder that is not its own; the LV2 bundle from ~/.lv2 and from a folder on
// LV2_PATH in jalv. Each must find its web view helper beside its own binary (never in the working folder) and show
// the page: the helper's trace (QB_WEBVIEW_TRACE) shows the page ready and handling the processor's state, and the
// helper that runs is the installed one. Also the app's command line (--help, --version), its manual page and its
// window's class, which the desktop entry names.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {test} from 'node:test';

import {Background, PLUGIN_URI, env, hasProgram, run, runOk, startJack, tempDir, waitFor} from './support.mjs';

const APP_DIR = 'lib/quillbrae-comp-lite';
const LV2_BUNDLE = 'quillbrae-comp-lite.lv2';
const noDisplay = !process.env.DISPLAY ? 'no X display (Tools/test.sh starts one)' : false;
const version = fs.readFileSync(path.join(env.source, 'CMakeLists.txt'), 'utf8').match(/project\(\S+ VERSION (\S+)/)[1];

// One installation into a real prefix (not a staging folder: the programs run from where they are installed).
let installed;
function prefix() {
    if (!installed) {
        installed = path.join(tempDir('installed'), 'prefix');
        runOk('cmake', ['--install', env.build, '--prefix', installed], {timeoutMs: 120000});
    }
    return installed;
}

// The executables of the processes whose parent is `pid`.
function childExecutables(pid) {
    const out = [];
    for (const entry of fs.readdirSync('/proc')) {
        if (!/^\d+$/.test(entry)) continue;
        try {
            const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
            const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
            if (ppid === pid) out.push(fs.readlinkSync(`/proc/${entry}/exe`));
        } catch { /* gone meanwhile */ }
    }
    return out;
}

const traceText = file => (fs.existsSync(file) ? fs.readFileSync(file, 'utf8') : '');

// Waits until the page in `program`'s editor is ready and has handled the processor's state, and checks that the
// helper showing it is the one in `helperDir`.
async function expectFace(program, trace, helperDir, what) {
    await waitFor(() => {
        if (!program.running) throw new Error(`${what} ended early:\n${program.out}`);
        return /"t":"ready"/.test(traceText(trace)) && /^[0-9.]+ delivered listeners=1/m.test(traceText(trace));
    }, `the page in ${what}`, 90000).catch(e => { throw new Error(`${e.message}\n${program.out}`); });
    const helpers = childExecutables(program.child.pid).filter(f => path.basename(f) === 'qb-webview-helper');
    assert.deepEqual(helpers, [path.join(fs.realpathSync(helperDir), 'qb-webview-helper')],
                     `${what} runs the installed helper`);
    assert.doesNotMatch(program.out, /cannot be shown/);
}

// A private home with the app's settings: no audio device to open (none is needed to show the face).
function appHome(tag) {
    const home = path.join(tempDir(tag), 'home');
    fs.mkdirSync(path.join(home, '.config'), {recursive: true});
    return home;
}

test('the installed app answers --help and --version without starting, and its manual page renders', () => {
    const bin = path.join(prefix(), 'bin', 'quillbrae-comp-lite');
    const home = appHome('cli');
    const elsewhere = tempDir('cli-cwd');
    for (const option of ['--help', '-h']) {
        const r = run('env', ['-u', 'DISPLAY', `HOME=${home}`, bin, option], {cwd: elsewhere, timeoutMs: 30000});
        assert.equal(r.status, 0, r.stderr);
        assert.match(r.stdout, /^Usage: quillbrae-comp-lite \[OPTION\]/);
        assert.match(r.stdout, /--version/);
    }
    const v = run('env', ['-u', 'DISPLAY', `HOME=${home}`, bin, '--version'], {cwd: elsewhere, timeoutMs: 30000});
    assert.equal(v.status, 0, v.stderr);
    assert.equal(v.stdout.split('\n')[0], `quillbrae-comp-lite ${version}`);
    assert.match(v.stdout.split('\n')[1], /^Editor rendering: decided when the window opens \(no X display now/);
    // Nothing of the app ran: it wrote no settings.
    assert.deepEqual(fs.readdirSync(path.join(home, '.config')), []);

    const page = path.join(prefix(), 'share', 'man', 'man1', 'quillbrae-comp-lite.1');
    const rendered = runOk('man', ['-l', '-P', 'cat', page], {env: {MANWIDTH: '100', LC_ALL: 'C.UTF-8'}});
    assert.match(rendered, /quillbrae-comp-lite\s+-\s+stereo\s+compressor\s+for\s+music\s+production/);
    assert.match(rendered, /--version/);
    assert.match(rendered, new RegExp(`quillbrae-comp-lite ${version.replace(/\./g, '\\.')}`));
});

test('--version names how this display will draw the page', {skip: noDisplay}, () => {
    const v = runOk(path.join(prefix(), 'bin', 'quillbrae-comp-lite'), ['--version'],
                    {cwd: tempDir('cli-x'), env: {HOME: appHome('cli-x-home')}, timeoutMs: 60000});
    assert.match(v.split('\n')[1],
                 new RegExp(`^Editor rendering: (hardware|software) \\(OpenGL: [^)]*\\), decided from display ${
                     process.env.DISPLAY.replace(/\./g, '\\.')}$`), v);
    const off = runOk(path.join(prefix(), 'bin', 'quillbrae-comp-lite'), ['--version'],
                      {env: {QB_WEBVIEW_GPU: 'off', HOME: appHome('cli-x-home2')}, timeoutMs: 60000});
    assert.match(off.split('\n')[1], /^Editor rendering: software \(OpenGL: .*QB_WEBVIEW_GPU=off\)/);
});

test('the installed app shows its face started by name, through a link and by its desktop entry, from elsewhere',
     {skip: noDisplay, timeout: 600000}, async () => {
    const root = prefix();
    const appDir = path.join(root, APP_DIR);
    const desktop = fs.readFileSync(path.join(root, 'share', 'applications', 'quillbrae-comp-lite.desktop'), 'utf8');
    const links = tempDir('links');
    fs.symlinkSync(path.join(root, 'bin', 'quillbrae-comp-lite'), path.join(links, 'comp'));
    // The Exec line without its field codes, split into words and run as a launcher does, from the user's home.
    const exec = desktop.match(/^Exec=(.*)$/m)[1].replace(/ ?%[fFuUdDnNickvm]/g, '').trim().split(/\s+/);
    const pathEnv = `${path.join(root, 'bin')}:${process.env.PATH}`;
    const ways = [
        ['started by name from PATH', () => ['quillbrae-comp-lite', [], {cwd: tempDir('cwd')}]],
        ['started through a relative symbolic link', () => ['./comp', [], {cwd: links}]],
        ['started by its desktop entry', home => [exec[0], exec.slice(1), {cwd: home}]],
    ];
    let checkedClass = false;
    for (const [what, how] of ways) {
        const home = appHome('app-home');
        const trace = path.join(path.dirname(home), 'trace.txt');
        const [program, args, {cwd}] = how(home);
        const app = new Background(program, args, {cwd, env: {HOME: home, PATH: pathEnv, QB_WEBVIEW_TRACE: trace}});
        try {
            await expectFace(app, trace, appDir, `the app ${what}`);
            if (!checkedClass) {
                const id = await waitFor(() => run('xdotool', ['search', '--all', '--pid', String(app.child.pid), '--name',
                                                               '^Quillbrae Comp Lite$']).stdout.trim().split('\n')[0],
                                         'the app\'s window', 20000);
                const wmClass = runOk('xprop', ['-id', id, 'WM_CLASS']);
                const startup = desktop.match(/^StartupWMClass=(.*)$/m)[1];
                assert.match(wmClass, new RegExp(`WM_CLASS\\(STRING\\) = "[^"]*", "${startup}"$`, 'm'),
                             'the desktop entry names the window\'s class');
                checkedClass = true;
            }
        } finally {
            await app.stop('SIGTERM', 15000);
        }
    }
});

test('the installed LV2 bundle shows its face in jalv from ~/.lv2 and from a folder on LV2_PATH',
     {skip: noDisplay || (!hasProgram('jalv.gtk3') ? 'jalv.gtk3 is missing' : false), timeout: 600000}, async () => {
    const root = prefix();
    const userHome = path.join(tempDir('lv2-home'), 'home');
    fs.mkdirSync(path.join(userHome, '.lv2'), {recursive: true});
    fs.cpSync(path.join(root, 'lib', 'lv2', LV2_BUNDLE), path.join(userHome, '.lv2', LV2_BUNDLE), {recursive: true});
    const ways = [
        ['from ~/.lv2', {HOME: userHome, LV2_PATH: `${path.join(userHome, '.lv2')}`}, path.join(userHome, '.lv2', LV2_BUNDLE)],
        ['from a folder on LV2_PATH', {HOME: appHome('lv2-path-home'), LV2_PATH: path.join(root, 'lib', 'lv2')},
         path.join(root, 'lib', 'lv2', LV2_BUNDLE)],
    ];
    const jack = await startJack('installed', 48000, 256);
    try {
        for (const [what, hostEnv, bundle] of ways) {
            const trace = path.join(tempDir('lv2-trace'), 'trace.txt');
            const jalv = new Background('jalv.gtk3', ['-n', 'qbinstalled', PLUGIN_URI],
                                        {cwd: tempDir('lv2-cwd'), env: {...jack.env, ...hostEnv, QB_WEBVIEW_TRACE: trace}});
            try {
                await expectFace(jalv, trace, bundle, `jalv with the bundle ${what}`);
            } finally {
                await jalv.stop('SIGTERM', 15000);
            }
        }
    } finally {
        await jack.server.stop('SIGTERM', 10000);
    }
});

test('the installed VST3 bundle, linked into ~/.vst3, shows its face in a host', {skip: noDisplay, timeout: 300000},
     async () => {
    const home = path.join(tempDir('vst3-home'), 'home');
    fs.mkdirSync(path.join(home, '.vst3'), {recursive: true});
    const bundle = path.join(home, '.vst3', 'Quillbrae Comp Lite.vst3');
    fs.symlinkSync(path.join(prefix(), 'lib', 'vst3', 'Quillbrae Comp Lite.vst3'), bundle);
    const trace = path.join(tempDir('vst3-trace'), 'trace.txt');
    const host = new Background(env.vst3host, ['editor', bundle],
                                {cwd: tempDir('vst3-cwd'), env: {HOME: home, QB_WEBVIEW_TRACE: trace}});
    try {
        await expectFace(host, trace, path.join(bundle, 'Contents', 'x86_64-linux'), 'a VST3 host');
        assert.match(host.out, /^editor shown 900x560$/m);
    } finally {
        await host.stop('SIGTERM', 15000);
    }
});
