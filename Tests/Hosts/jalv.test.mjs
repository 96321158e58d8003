// The LV2 plugin in jalv, the reference LV2 host, on a JACK server with the dummy backend: its controls are set from
// the command line and the console, read back, and what it plays is what qbcomp renders with the same settings.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {test} from 'node:test';

import {Background, PLUGIN_URI, compare, env, hasProgram, qbcompRender, readWav, run, sleep, startJack, tempDir, waitFor,
        withTimeout, writeWav} from './support.mjs';

const RATE = 48000, BLOCK = 256;
const NAME = 'qbjalv';
const LV2_PATH = `${path.dirname(env.lv2Bundle)}:/usr/lib/lv2`;
const skip = !hasProgram('jalv') || !hasProgram('jackd') ? 'jalv or jackd is missing' : false;

// The values of jalv's "controls" answer after `since` (an offset into its output): {thr: -30, ...}.
function controlsAfter(out, since) {
    const values = {};
    for (const m of out.slice(since).matchAll(/^(?:> )?(\w+) = (-?[\d.]+)$/gm)) values[m[1]] = Number(m[2]);
    return values;
}

async function askControls(jalv, expectedCount, command = 'controls') {
    const since = jalv.out.length;
    jalv.send(`${command}\n`);
    return waitFor(() => {
        const values = controlsAfter(jalv.out, since);
        return Object.keys(values).length >= expectedCount && values;
    }, `jalv's ${command}`, 10000);
}

// The highest level and the deepest gain change of qbcomp's meter records (a file of --meters), in dB.
function meterExtremes(file) {
    const records = fs.readFileSync(file, 'utf8').trim().split('\n').map(l => JSON.parse(l));
    return {level_in: 20 * Math.log10(Math.max(...records.map(r => r.inPk))),
            gain_reduction: Math.min(...records.map(r => r.gr))};
}

test('jalv sets the control ports by symbol, reads them back, and plays what qbcomp renders with those settings',
     {skip, timeout: 150000}, async () => {
    const dir = tempDir('jalv');
    const jack = await startJack('jalv', RATE, BLOCK);
    let jalv, metro, rec;
    try {
        const settings = {thr: -30, ratio: 6, att: 3, rel: 300, out: -2};
        // Line-buffered output: jalv answers its console through stdio, which holds back output to a pipe.
        const setArgs = Object.entries(settings).flatMap(([k, v]) => ['-c', `${k}=${v}`]);
        jalv = new Background('stdbuf', ['-oL', 'jalv', '-n', NAME, '-x', ...setArgs, PLUGIN_URI],
                              {env: {...jack.env, LV2_PATH}, stdin: true});
        await waitFor(() => {
            if (!jalv.running) throw new Error(`jalv ended:\n${jalv.out}`);
            return jack.lsp().stdout.includes(`${NAME}:audio_out_2`);
        }, 'jalv on the JACK server', 30000);
        assert.doesNotMatch(jalv.out, /Ignoring value for unknown control/);
        assert.deepEqual(await askControls(jalv, 6), {...settings, enabled: 1});

        // A metronome (peaks near -9 dBFS, 9 dB over the threshold) into both inputs; it follows the server's
        // transport, so it starts after the recorder. The recorder takes it and jalv's outputs from the same cycles,
        // for 8 s: on a loaded machine the transport (and so the first click) started up to 3.4 s into the recording.
        metro = new Background('jack_metro', ['-t', '-n', 'qbmetro', '-b', '100', '-f', '880', '-A', '0.35', '-D', '120'],
                               {env: jack.env});
        await waitFor(() => jack.lsp().stdout.includes('qbmetro:100_bpm'), 'the metronome', 15000);
        for (const input of ['audio_in_1', 'audio_in_2'])
            assert.equal(run('jack_connect', ['qbmetro:100_bpm', `${NAME}:${input}`], {env: jack.env}).status, 0);
        const recFile = path.join(dir, 'rec.wav');
        rec = new Background('jack_rec', ['-f', recFile, '-d', '8', '-b', '32', '-B', '262144', 'qbmetro:100_bpm',
                                          `${NAME}:audio_out_1`, `${NAME}:audio_out_2`], {env: jack.env});
        await waitFor(() => jack.lsp(['-c']).stdout.match(new RegExp(`${NAME}:audio_out_2\\n(\\s+\\S.*\\n)*\\s+jackrec:`)),
                      'the recorder', 15000);
        await sleep(300);
        assert.equal(run('jack_transport', [], {env: jack.env, input: 'play\n', timeoutMs: 10000}).status, 0);
        const recorded = await withTimeout(rec.exited, 30000, 'the recording');
        assert.equal(recorded.code, 0, `jack_rec:\n${rec.out}`);

        // From the block in which jalv's answer begins (before it, the plugin heard silence and rested), its output
        // is qbcomp's render of the metronome with the same settings, in the server's blocks. The recorder's 32-bit
        // integers round the input by up to 2^-31, and qbcomp reaches 3 ms of attack only to a float step: far
        // below 1e-6 at these levels.
        const [heardIn, out1, out2] = readWav(recFile).channels;
        const first = out1.findIndex(x => x !== 0);
        assert.ok(first > 0 && first < 5 * RATE, `jalv played the plugin's answer (first sound at ${first})`);
        const from = Math.floor(first / BLOCK) * BLOCK;
        const inFile = path.join(dir, 'heard.wav');
        writeWav(inFile, RATE, [heardIn.subarray(from), heardIn.subarray(from)]);
        const meterFile = path.join(dir, 'meters.jsonl');
        const expected = qbcompRender(inFile, path.join(dir, 'expected.wav'), BLOCK,
                                      [...Object.entries(settings).flatMap(([k, v]) => [`--${k}`, String(v)]),
                                       '--meters', meterFile]);
        const d = compare([out1.subarray(from), out2.subarray(from)], expected);
        assert.ok(d.frames > 2 * RATE, `compared ${d.frames} frames`);
        assert.ok(d.maxDiff < 1e-6, `jalv's output differs from qbcomp's by ${d.maxDiff} at ${d.at}`);
        const dry = compare([out1.subarray(from)], [heardIn.subarray(from)]);
        assert.ok(dry.maxDiff > 0.05, 'the plugin changed the sound');

        // jalv's monitors show the meter ports while the metronome goes on: a click's peak and the gain change it
        // causes, as qbcomp's meter records of the same sound have them (a click's records are all alike).
        const q = meterExtremes(meterFile);
        const seen = {level_in: -Infinity, gain_reduction: 0};
        await waitFor(async () => {
            const m = await askControls(jalv, 3, 'monitors');
            seen.level_in = Math.max(seen.level_in, m.level_in);
            seen.gain_reduction = Math.min(seen.gain_reduction, m.gain_reduction);
            return seen.level_in > q.level_in - 0.5 && seen.gain_reduction < q.gain_reduction + 0.5;
        }, `a click in jalv's monitors (seen ${JSON.stringify(seen)}, qbcomp ${JSON.stringify(q)})`, 30000, 50);
        assert.ok(seen.level_in < q.level_in + 0.01 && seen.gain_reduction > q.gain_reduction - 0.01,
                  `the meters go no further than qbcomp's: ${JSON.stringify(seen)}, qbcomp ${JSON.stringify(q)}`);

        // The factory presets, listed and loaded from jalv's console; the host's bypass stays as it was.
        const listed = jalv.out.length;
        jalv.send('presets\n');
        await waitFor(() => /Drum smash/.test(jalv.out.slice(listed)), 'jalv\'s preset list', 10000);
        for (const name of ['Gentle bus glue', 'Vocal levelling', 'Limiting'])
            assert.match(jalv.out.slice(listed), new RegExp(name));
        jalv.send(`preset ${PLUGIN_URI}:preset:drum-smash\n`);
        await waitFor(async () => (await askControls(jalv, 6)).thr === -36, 'the preset\'s threshold', 10000);
        assert.deepEqual(await askControls(jalv, 6), {thr: -36, ratio: 10, att: 1, rel: 60, out: 6, enabled: 1});

        // Set from jalv's console while it runs, by symbol; the host's bypass too.
        jalv.send('set thr -20\nenabled = 0\n');
        await sleep(300);
        assert.deepEqual(await askControls(jalv, 6), {thr: -20, ratio: 10, att: 1, rel: 60, out: 6, enabled: 0});
    } finally {
        for (const p of [rec, metro, jalv]) if (p) await p.stop('SIGTERM', 10000);
        await jack.server.stop('SIGTERM', 10000);
    }
});
