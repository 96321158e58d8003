// The desktop app on a real audio server: a private JACK server (dummy backend, 48 kHz, blocks of 256), the app set up
// for it through its settings file in a private HOME, two metronomes (a loud one and a quiet one) into its inputs and
// its outputs into a recorder. What it plays must be what qbcomp renders from the same input with the default
// settings; it must quit cleanly when a session manager, a terminal or its window asks (SIGTERM, SIGHUP, SIGINT, the
// close button) and keep its state in its settings file. Without a JACK server it must still start and quit cleanly.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
import {test} from 'node:test';

import {Background, compare, dB, env, hasProgram, juceBase64Decode, juceBase64Encode, qbcompRender, readWav, rms,
        run, sleep, startJack, stateBlock, stateParams, stateXml, tempDir, waitFor, withTimeout, writeWav} from './support.mjs';

const APP = 'Quillbrae Comp Lite';
const RATE = 48000, BLOCK = 256;
const skip = !process.env.DISPLAY ? 'no X display (Tools/test.sh starts one)' : false;

// A private HOME holding the app's settings file, written the way JUCE's standalone host keeps it.
function makeHome(tag, {jack = true, filterState} = {}) {
    const home = path.join(tempDir(tag), 'home');
    fs.mkdirSync(path.join(home, '.config'), {recursive: true});
    const values = [];
    if (filterState) values.push(`  <VALUE name="filterState" val="${filterState}"/>`);
    if (jack) {
        values.push('  <VALUE name="audioSetup">\n' +
                    `    <DEVICESETUP deviceType="JACK" audioOutputDeviceName="system" audioInputDeviceName="system"` +
                    ` audioDeviceRate="${RATE}.0" audioDeviceBufferSize="${BLOCK}"/>\n  </VALUE>`);
    }
    // The input is live here: the recorder, not a microphone, is on the other side.
    values.push('  <VALUE name="shouldMuteInput" val="0"/>');
    fs.writeFileSync(settingsFile(home),
                     `<?xml version="1.0" encoding="UTF-8"?>\n\n<PROPERTIES>\n${values.join('\n')}\n</PROPERTIES>\n`);
    return home;
}

const settingsFile = home => path.join(home, '.config', `${APP}.settings`);

function savedState(home) {
    const text = fs.readFileSync(settingsFile(home), 'utf8');
    const m = text.match(/<VALUE name="filterState" val="([^"]+)"\/>/);
    assert.ok(m, `the settings file keeps the plugin state:\n${text}`);
    return stateXml(juceBase64Decode(m[1]));
}

function startApp(home, extraEnv) {
    return new Background(env.standalone, [], {env: {HOME: home, ...extraEnv}});
}

// Asks each program to close (so it leaves the server cleanly) and kills it only if it does not.
async function stopAll(...programs) {
    for (const p of programs) if (p) await p.stop('SIGTERM', 10000);
}

test('on a JACK server the app compresses what it hears with the default settings and keeps them on SIGTERM',
     {skip, timeout: 150000}, async () => {
    const dir = tempDir('jack');
    const home = makeHome('jack-home');
    const jack = await startJack('run', RATE, BLOCK);
    let app, loud, quiet, rec;
    try {
        app = startApp(home, jack.env);
        await waitFor(() => {
            if (!app.running) throw new Error(`the app ended early:\n${app.out}`);
            return jack.lsp().stdout.includes(`${APP}:out_2`);
        }, 'the app on the JACK server', 40000);
        // It follows its settings: its inputs and outputs are joined to the server's system ports.
        const links = jack.lsp(['-c']).stdout;
        assert.match(links, new RegExp(`system:capture_1\\n\\s+${APP}:in_1`), links);
        assert.match(links, new RegExp(`${APP}:out_2\\n\\s+system:playback_2`), links);

        // A loud metronome (peaks near -9 dBFS, 9 dB over the threshold) and a quiet one (near -38 dBFS), both into
        // both inputs. They follow the server's transport: silent until it rolls, then both start in the same cycle.
        // The recorder writes 32-bit integers, so the app's output must stay below full scale.
        loud = new Background('jack_metro', ['-t', '-n', 'qbloud', '-b', '100', '-f', '880', '-A', '0.35', '-D', '120'],
                              {env: jack.env});
        quiet = new Background('jack_metro', ['-t', '-n', 'qbquiet', '-b', '300', '-f', '523', '-A', '0.012', '-D', '60'],
                               {env: jack.env});
        await waitFor(() => /qbloud:100_bpm[^]*qbquiet:300_bpm|qbquiet:300_bpm[^]*qbloud:100_bpm/.test(jack.lsp().stdout),
                      'the metronomes', 15000);
        for (const source of ['qbloud:100_bpm', 'qbquiet:300_bpm'])
            for (const input of ['in_1', 'in_2'])
                assert.equal(run('jack_connect', [source, `${APP}:${input}`], {env: jack.env}).status, 0);

        // The recorder takes the two metronomes and the app's two outputs from the same cycles, from before the
        // transport starts, so the recording holds the app's whole answer to them.
        const recFile = path.join(dir, 'rec.wav');
        rec = new Background('jack_rec', ['-f', recFile, '-d', '5', '-b', '32', '-B', '262144', 'qbloud:100_bpm',
                                          'qbquiet:300_bpm', `${APP}:out_1`, `${APP}:out_2`], {env: jack.env});
        await waitFor(() => jack.lsp(['-c']).stdout.match(new RegExp(`${APP}:out_2\\n(\\s+\\S.*\\n)*\\s+jackrec:`)),
                      'the recorder', 15000);
        await sleep(300);
        const play = run('jack_transport', [], {env: jack.env, input: 'play\n', timeoutMs: 10000});
        assert.equal(play.status, 0, `jack_transport:\n${play.stderr}`);
        const recorded = await withTimeout(rec.exited, 30000, 'the recording');
        assert.equal(recorded.code, 0, `jack_rec:\n${rec.out}`);

        // Quit as a session manager asks: SIGTERM. The app saves its state and settings and exits with status 0.
        const quit = await app.stop('SIGTERM', 20000);
        assert.deepEqual(quit, {code: 0, signal: null, forced: false}, `the app's exit:\n${app.out}`);
        const params = stateParams(savedState(home));
        assert.deepEqual(params, {thr: -18, ratio: 3, att: 10, rel: 120, out: 0, bypass: 0});
        assert.match(fs.readFileSync(settingsFile(home), 'utf8'), /deviceType="JACK"/, 'the device setup is kept');

        // The app's input was the two metronomes summed (as the server mixes them). From the block in which the app's
        // answer begins (before it, it heard silence and rested), its output is qbcomp's render of that input, in the
        // server's blocks of 256.
        const [loudIn, quietIn, out1, out2] = readWav(recFile).channels;
        assert.ok(loudIn.length >= 4 * RATE, `recorded ${loudIn.length} frames`);
        const input = Float32Array.from(loudIn, (x, i) => Math.fround(x + quietIn[i]));
        // The transport starts the metronomes some time into the recording (later on a busy machine): the app must
        // answer within three seconds of the first beep reaching it.
        const firstBeep = input.findIndex(x => x !== 0);
        let first = out1.findIndex(x => x !== 0);
        assert.ok(firstBeep >= 0 && first > 0 && first - firstBeep < 3 * RATE,
                  `the app answered (first beep at ${firstBeep}, first sound at ${first})`);
        const from = Math.floor(first / BLOCK) * BLOCK;
        const heard = [input.subarray(from), input.subarray(from)];
        const played = [out1.subarray(from), out2.subarray(from)];
        const inFile = path.join(dir, 'heard.wav');
        writeWav(inFile, RATE, heard);
        const expected = qbcompRender(inFile, path.join(dir, 'expected.wav'), BLOCK);
        const peak = played.reduce((m, ch) => ch.reduce((a, x) => Math.max(a, Math.abs(x)), m), 0);
        assert.ok(peak < 0.99, `the recording is not clipped (peak ${peak})`);
        // The recorder's 32-bit integers round the input it hands qbcomp by up to 2^-31: far below a float step at
        // these levels.
        const d = compare(played, expected);
        assert.ok(d.maxDiff < 1e-6, `the app's output differs from qbcomp's by ${d.maxDiff} at ${d.at}`);

        // In figures: the loud beeps come out lower than they went in (compressed), the quiet ones higher (make-up).
        const gains = beepGains(heard[0], played[0], loudIn.subarray(from), quietIn.subarray(from));
        console.log(`# loud beeps ${gains.loud.toFixed(1)} dB, quiet beeps ${gains.quiet.toFixed(1)} dB`);
        assert.ok(gains.quiet > 1, `quiet beeps lifted by the automatic make-up (${gains.quiet.toFixed(1)} dB)`);
        // 9 dB over the threshold at 3:1 asks for up to 6 dB of reduction; the soft knee and the attack take some.
        assert.ok(gains.loud < gains.quiet - 3, `loud beeps reduced (${gains.loud.toFixed(1)} dB)`);
    } finally {
        await stopAll(rec, loud, quiet, app);
        await jack.server.stop('SIGTERM', 30000);
    }
});

// Average gain in dB over the loud metronome's beeps (their second half, after the attack), and over the quiet
// metronome's beeps that sound alone, 0.35 s or more after a loud one (each third one).
function beepGains(input, output, loud, quiet) {
    const gains = {loud: [], quiet: []};
    const beeps = x => {
        const starts = [];
        for (let i = 1; i < x.length; ++i) if (x[i] !== 0 && x[i - 1] === 0 && (starts.length === 0 || i - starts.at(-1) > 2400)) starts.push(i);
        return starts;
    };
    const loudStarts = beeps(loud);
    for (const s of loudStarts) {
        const a = s + Math.round(0.06 * RATE), b = s + Math.round(0.11 * RATE);
        if (b < input.length) gains.loud.push(dB(rms(output, a, b) / rms(input, a, b)));
    }
    for (const s of beeps(quiet)) {
        const b = s + Math.round(0.05 * RATE);
        const lastLoud = loudStarts.filter(l => l <= b).at(-1);
        if (b < input.length && (lastLoud === undefined ? s > 0 : s - lastLoud > 0.35 * RATE) &&
            loud.subarray(s, b).every(x => x === 0))
            gains.quiet.push(dB(rms(output, s, b) / rms(input, s, b)));
    }
    assert.ok(gains.loud.length >= 3 && gains.quiet.length >= 3, `beeps found: ${gains.loud.length}, ${gains.quiet.length}`);
    const mean = v => v.reduce((p, q) => p + q, 0) / v.length;
    return {loud: mean(gains.loud), quiet: mean(gains.quiet)};
}

// Each way a desktop asks the app to quit: the window's close button (WM_DELETE_WINDOW, as a window manager sends it),
// Ctrl-C in a terminal (SIGINT) and a session ending (SIGHUP).
const quitWays = {
    'closing its window': async app => {
        const windows = run('xdotool', ['search', '--all', '--pid', String(app.child.pid), '--name', `^${APP}$`]).stdout.split(/\s+/).filter(Boolean);
        const sent = run(env.xclose, windows);
        assert.equal(sent.status, 0, sent.stderr);
        return withTimeout(app.exited, 20000, 'the app to quit after its window closed');
    },
    SIGINT: app => app.stop('SIGINT', 20000),
    SIGHUP: app => app.stop('SIGHUP', 20000),
};

for (const [way, quit] of Object.entries(quitWays)) {
    test(`without a JACK server the app starts, restores the state it was given, and keeps it when quit by ${way}`,
         {skip, timeout: 90000}, async () => {
        const xml = '<?xml version="1.0" encoding="UTF-8"?> <QBPLUGIN ui="glacier &#8211; night" winScale="1.25" eng="">' +
                    '<PARAM id="thr" value="-27.5"/><PARAM id="ratio" value="4.5"/><PARAM id="att" value="1.25"/>' +
                    '<PARAM id="rel" value="640.0"/><PARAM id="out" value="3.0"/><PARAM id="bypass" value="1.0"/>' +
                    '</QBPLUGIN>';
        const home = makeHome('nojack-home', {jack: false, filterState: juceBase64Encode(stateBlock(xml))});
        // A desktop's window manager defines the close protocol's atoms before the app starts; a stand-in does here.
        const wm = new Background(env.xclose, ['--hold']);
        await waitFor(() => wm.out.includes('ready') || (!wm.running && Promise.reject(new Error(wm.out))),
                      'the window manager stand-in', 10000);
        const app = startApp(home, {JACK_DEFAULT_SERVER: 'qbhosts_absent', JACK_NO_START_SERVER: '1'});
        try {
            await waitFor(() => {
                if (!app.running) throw new Error(`the app ended early:\n${app.out}`);
                return run('xdotool', ['search', '--all', '--pid', String(app.child.pid), '--name', `^${APP}$`]).stdout.trim() !== '';
            }, 'the app window', 40000);
            const exit = await quit(app);
            assert.deepEqual({code: exit.code, signal: exit.signal}, {code: 0, signal: null}, `the app's exit:\n${app.out}`);
            const saved = savedState(home);
            // Values go through the parameters' normalised form: one on a logarithmic curve comes back a float step off.
            const params = stateParams(saved);
            for (const [id, v] of Object.entries({thr: -27.5, ratio: 4.5, att: 1.25, rel: 640, out: 3, bypass: 1}))
                assert.ok(Math.abs(params[id] - v) <= 1e-6 * Math.abs(v), `${id} kept: ${params[id]}`);
            assert.match(saved, /ui="glacier &#8211; night"/);
            assert.match(saved, /winScale="1.25"/);
        } finally {
            await app.stop('SIGKILL', 5000);
            await wm.stop('SIGTERM', 5000);
        }
    });
}

// A settings file JUCE's wrapper would crash or hang on at every launch: nested 40,000 levels deep (its recursive XML
// reader overflows the stack) in XML or in its compressed binary form, a plugin state whose size is -1 (it throws
// std::bad_alloc), or a FIFO (it blocks before any window). The app moves it aside (replacing an earlier one), says so,
// starts with fresh settings and writes them when it quits.
const deepSetup = '<DEVICESETUP>'.repeat(40000) + '</DEVICESETUP>'.repeat(40000);
function binaryValues(values) {
    const parts = [Buffer.alloc(4)];
    parts[0].writeInt32LE(Object.keys(values).length);
    for (const [k, v] of Object.entries(values)) parts.push(Buffer.from(`${k}\0${v}\0`));
    return Buffer.concat(parts);
}
for (const [what, contents, problem] of [
    ['nested too deep', '<?xml version="1.0" encoding="UTF-8"?>\n<PROPERTIES>\n  <VALUE name="audioSetup">' + deepSetup +
        '</VALUE>\n</PROPERTIES>\n', 'its elements are nested deeper than 32 levels'],
    ['compressed, nested too deep', Buffer.concat([Buffer.from('CPRP'), zlib.deflateSync(binaryValues({audioSetup: deepSetup}))]),
        'its elements are nested deeper than 32 levels'],
    ['with a plugin state sized -1', '<?xml version="1.0" encoding="UTF-8"?>\n<PROPERTIES>\n' +
        '  <VALUE name="filterState" val="-1.AAAA"/>\n</PROPERTIES>\n', 'its plugin state is damaged'],
    ['that is a FIFO', null, 'it is not a regular file'],
]) {
    test(`a settings file ${what} is moved aside and the app starts with fresh settings`, {skip, timeout: 90000}, async () => {
        const home = makeHome('damaged-home', {jack: false});
        fs.rmSync(settingsFile(home));
        if (contents === null) assert.equal(run('mkfifo', [settingsFile(home)]).status, 0);
        else fs.writeFileSync(settingsFile(home), contents);
        fs.writeFileSync(`${settingsFile(home)}.damaged`, 'an earlier damaged file');
        const app = startApp(home, {JACK_DEFAULT_SERVER: 'qbhosts_absent', JACK_NO_START_SERVER: '1'});
        try {
            await waitFor(() => {
                if (!app.running) throw new Error(`the app ended early (${JSON.stringify(app.exitInfo)}):\n${app.out}`);
                return run('xdotool', ['search', '--all', '--pid', String(app.child.pid), '--name', `^${APP}$`]).stdout.trim() !== '';
            }, 'the app window', 40000);
            const exit = await app.stop('SIGTERM', 20000);
            assert.deepEqual(exit, {code: 0, signal: null, forced: false}, `the app's exit:\n${app.out}`);
            assert.ok(app.out.includes(`cannot be used (${problem}): moved to ${settingsFile(home)}.damaged`), app.out);
            const aside = `${settingsFile(home)}.damaged`;
            if (contents === null) assert.ok(fs.lstatSync(aside).isFIFO(), 'the FIFO is moved as it was');
            else assert.deepEqual(fs.readFileSync(aside), Buffer.from(contents), 'the damaged file is kept as it was');
            const params = stateParams(savedState(home));
            assert.deepEqual(params, {thr: -18, ratio: 3, att: 10, rel: 120, out: 0, bypass: 0}, 'fresh settings are written');
        } finally {
            await app.stop('SIGKILL', 5000);
        }
    });
}
