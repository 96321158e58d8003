// The LV2 plugin's own UI in jalv.gtk3 on an X display: the page runs inside jalv's window, a control set on jalv's side
// reaches the page, and a knob dragged with the mouse changes the setting (the page's message, the processor's value
// in the next state the page receives, and the value jalv itself received through the UI's write function, which is
// what a host records as automation). The web view helper's trace (QB_WEBVIEW_TRACE) shows what the page sent and
// received; qb_hostwrite, preloaded into jalv, prints the control values the UI wrote to jalv.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {test} from 'node:test';

import {Background, PLUGIN_URI, env, hasProgram, run, sleep, startJack, tempDir, waitFor} from './support.mjs';

const skip = !process.env.DISPLAY ? 'no X display (Tools/test.sh starts one)'
             : !hasProgram('jalv.gtk3') || !hasProgram('xdotool') ? 'jalv.gtk3 or xdotool is missing' : false;
// The index of the threshold's control port, from the bundle's description.
const thrPort = () => Number(fs.readFileSync(path.join(env.lv2Bundle, 'quillbrae-comp-lite.ttl'), 'utf8')
                                 .match(/lv2:index (\d+) ;\s*lv2:symbol "thr"/)[1]);
const LV2_PATH = `${path.dirname(env.lv2Bundle)}:/usr/lib/lv2`;

// The values of "p" in the states the page received, in order: [{thr: -30, ...}, ...].
function pageStates(trace) {
    // Each is a script call with the state as a string literal (which JSON reads as a string), holding JSON.
    return [...trace.matchAll(/emitByBackend\("qbState", ("(?:[^"\\]|\\.)*")\);?$/gm)]
        .map(m => JSON.parse(JSON.parse(m[1])).p)
        .filter(Boolean);
}

test('the UI opens in jalv.gtk3 with the page; jalv\'s value reaches the page, a dragged knob changes the setting',
     {skip, timeout: 150000}, async () => {
    const dir = tempDir('lv2ui');
    const trace = path.join(dir, 'trace.txt');
    const jack = await startJack('lv2ui', 48000, 256);
    let jalv;
    try {
        jalv = new Background('jalv.gtk3', ['-n', 'qbjalvui', '-x', '-c', 'thr=-30', PLUGIN_URI],
                              {env: {...jack.env, LV2_PATH, HOME: dir, QB_WEBVIEW_TRACE: trace,
                                     LD_PRELOAD: env.hostwrite}});
        const text = () => fs.existsSync(trace) ? fs.readFileSync(trace, 'utf8') : '';
        await waitFor(() => {
            if (!jalv.running) throw new Error(`jalv.gtk3 ended:\n${jalv.out}`);
            return /"t":"ready"/.test(text()) && pageStates(text()).length > 3;
        }, 'the page in jalv\'s window', 60000);
        assert.match(jalv.out, /UI:\s+urn:quillbrae:comp-lite#ui/, 'jalv chose the plugin\'s own UI');
        // jalv's value (set on its command line) is what the page shows, and the UI, told it by jalv, did not write it
        // back to jalv.
        assert.equal(pageStates(text()).at(-1).thr, -30);
        const port = thrPort();
        const hostValues = () => [...jalv.out.matchAll(/^host write: port (\d+) = (-?[\d.]+)$/gm)]
            .filter(m => Number(m[1]) === port).map(m => Number(m[2]));
        assert.deepEqual(hostValues(), [], 'the UI wrote the host\'s own value back to it');

        // The window's place on the display, and the Threshold knob in it (the first knob, at 265, 435 of 900 x 560).
        // jalv's own (the standalone app's tests may show a window of the same name on the display), searched again
        // until found: the page can be running before jalv names its window, and a search fails when another
        // program's window goes away while it looks at the display's windows.
        const id = await waitFor(() => run('xdotool', ['search', '--all', '--pid', String(jalv.child.pid), '--name',
                                                       '^Quillbrae Comp Lite$']).stdout.trim().split('\n')[0],
                                 'jalv\'s window', 20000);
        const geometry = run('xdotool', ['getwindowgeometry', id]).stdout;
        const [, x, y] = geometry.match(/Position: (-?\d+),(-?\d+)/).map(Number);
        const [, w, h] = geometry.match(/Geometry: (\d+)x(\d+)/).map(Number);
        assert.deepEqual([w, h], [900, 560], 'the editor at its designed size');
        const kx = x + 265, ky = y + 435;
        run('xdotool', ['mousemove', String(kx), String(ky), 'mousedown', '1']);
        for (let i = 0; i < 12; ++i) {
            run('xdotool', ['mousemove_relative', '--', '0', '-5']);
            await sleep(40);
        }
        run('xdotool', ['mouseup', '1']);
        // The page sent the new value inside a gesture; the processor took it and the page got it back in the next
        // state.
        const moved = await waitFor(() => {
            const t = text();
            const sets = [...t.matchAll(/"t":"set","id":"thr","v":(-?[\d.]+)/g)].map(m => Number(m[1]));
            const last = pageStates(t).at(-1).thr;
            const gesture = /"t":"grab","id":"thr","v":true/.test(t) && /"t":"grab","id":"thr","v":false/.test(t);
            return gesture && sets.length > 0 && Math.abs(last - sets.at(-1)) < 1e-3 && last > -29 && {sets, last};
        }, 'the dragged threshold, its gesture and the state that shows it', 30000);
        console.log(`# threshold dragged from -30 to ${moved.last} dB (${moved.sets.length} page messages)`);
        // jalv got the dragged value on the threshold's port from the UI (the last value it was handed is the one the
        // page shows).
        await waitFor(() => Math.abs(hostValues().at(-1) - moved.last) < 1e-3, 'the dragged threshold in jalv', 10000)
            .catch(e => { throw new Error(`${e.message}; jalv got ${JSON.stringify(hostValues())}`); });
        assert.ok(jalv.running, 'jalv still runs');
    } finally {
        if (jalv) await jalv.stop('SIGTERM', 10000);
        await jack.server.stop('SIGTERM', 10000);
    }
});

// On a display of its own, without a window manager (so without its atoms until someone makes them), the UI is opened
// 20 times in a plain Xlib host that keeps Xlib's default error handler, which ends the host on the first X error.
test('the UI causes no X error in a plain Xlib host on a display without a window manager',
     {skip: !process.env.DISPLAY ? 'no X display (Tools/test.sh starts one)' : !hasProgram('Xvfb') ? 'no Xvfb' : false,
      timeout: 600000}, async () => {
    const xvfb = new Background('Xvfb', ['-displayfd', '1', '-nolisten', 'tcp', '-screen', '0', '1280x800x24']);
    try {
        const number = await waitFor(() => {
            if (!xvfb.running) throw new Error(`Xvfb ended:\n${xvfb.out}`);
            return (xvfb.out.match(/^(\d+)$/m) || [])[1];
        }, 'a display of its own', 30000);
        const r = run(env.xlibui, [env.lv2Bundle, '20'],
                      {env: {DISPLAY: `:${number}`, HOME: tempDir('xlibui')}, timeoutMs: 540000});
        assert.equal(r.status, 0, `the host's exit (status ${r.status}, signal ${r.signal}):\n${r.stdout}${r.stderr}`);
        assert.match(r.stdout, /opened 20 times/);
    } finally {
        await xvfb.stop('SIGTERM', 10000);
    }
});
