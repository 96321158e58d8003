// Without an editor the plugins open no connection to an X display: a headless host (an offline export, a render
// server, a scan) loads, runs, saves and restores them with DISPLAY unset (where JUCE would otherwise try ":0") and with
// DISPLAY naming a display nobody serves. Every connection the host process and its children attempt is traced
// (strace -f -e trace=connect); none may go to an X server's socket. A traced X client shows that the check sees one.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {test} from 'node:test';

import {PLUGIN_URI, compressorTestSound, env, hasProgram, run, tempDir, writeWav} from './support.mjs';

// A display number no server uses here (its socket is absent).
const deadDisplay = () => {
    for (let n = 197; n > 130; --n) if (!fs.existsSync(`/tmp/.X11-unix/X${n}`)) return `:${n}`;
    throw new Error('no free display number');
};

const traceWorks = hasProgram('strace') && run('strace', ['-f', '-o', '/dev/null', 'true']).status === 0;
const skip = traceWorks ? false : 'strace is missing or may not trace here';

// Runs a program under strace; returns the connect() calls that reached for an X server (a local or abstract socket
// under /tmp/.X11-unix, or TCP port 6000 and up) and the program's result.
function xConnections(dir, program, args, display) {
    const log = path.join(dir, `trace-${Date.now()}-${Math.random().toString(36).slice(2)}.txt`);
    const env = {...process.env};
    if (display === undefined) delete env.DISPLAY;
    else env.DISPLAY = display;
    // The environment is given whole (run() adds to the test's own, which has a DISPLAY under Tools/test.sh).
    const r = run('env', ['-i', ...Object.entries(env).map(([k, v]) => `${k}=${v}`), 'strace', '-f', '-qq', '-e',
                          'trace=connect', '-o', log, program, ...args], {timeoutMs: 180000});
    const lines = fs.readFileSync(log, 'utf8').split('\n');
    return {result: r, x: lines.filter(l => /X11-unix|htons\(60\d\d\)/.test(l))};
}

test('the check sees an X client reach for the display', {skip}, () => {
    const dir = tempDir('nodisplay-control');
    const {x} = xConnections(dir, 'xprop', ['-root'], deadDisplay());
    assert.ok(x.length > 0, 'xprop\'s connection attempt was traced');
});

test('the VST3 and the LV2 load, run, save and restore without touching a display', {skip, timeout: 600000}, () => {
    const dir = tempDir('nodisplay');
    const input = path.join(dir, 'in.wav');
    writeWav(input, 48000, compressorTestSound(48000, 1));
    const lv2Env = {LV2_PATH: path.dirname(env.lv2Bundle)};
    const state = path.join(dir, 'vst3.state');
    const lv2State = path.join(dir, 'lv2-state');
    const runs = [
        ['VST3 scan', env.vst3host, ['describe', env.vst3Bundle]],
        ['VST3 render', env.vst3host, ['render', env.vst3Bundle, input, path.join(dir, 'vst3.wav'), '--set', 'Threshold=-30']],
        ['VST3 save and restore', env.vst3host, ['state', env.vst3Bundle, '--set', 'Ratio=6']],
        ['VST3 component save', env.vst3host, ['component', env.vst3Bundle, '--set', 'Ratio=6', '--save', state]],
        ['VST3 component restore', env.vst3host, ['component', env.vst3Bundle, '--load', state, '--save', state]],
        ['LV2 run and save', 'env', [...Object.entries(lv2Env).map(([k, v]) => `${k}=${v}`), env.lv2host, '-c', 'thr',
                                     '-30', '--save-state', lv2State, '-i', input, '-o', path.join(dir, 'lv2.wav'),
                                     PLUGIN_URI]],
        ['LV2 restore and run', 'env', [...Object.entries(lv2Env).map(([k, v]) => `${k}=${v}`), env.lv2host,
                                        '--load-state', lv2State, '-i', input, PLUGIN_URI]],
    ];
    for (const display of [undefined, deadDisplay()]) {
        for (const [what, program, args] of runs) {
            const {result, x} = xConnections(dir, program, args, display);
            const where = `${what} with DISPLAY ${display === undefined ? 'unset' : display}`;
            assert.equal(result.status, 0, `${where} failed:\n${result.stderr}${result.stdout}`);
            assert.deepEqual(x, [], `${where} reached for an X server`);
        }
    }
});
