// The LV2 bundle as LV2 hosts see it: lilv's own lv2info, and a lilv block host (qb_lv2host) that runs sound through
// the plugin at a given block size, sets its parameters with patch:Set messages and keeps its state with lilv's state
// API. The sound must be what qbcomp renders through the same engine, sample for sample.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {test} from 'node:test';

import {PLUGIN_URI, compare, compressorTestSound, env, fields, factLines, qbcompRender, readWav, run, runOk, tempDir,
        writeWav} from './support.mjs';

const dir = tempDir('lv2');
const LV2_PATH = path.dirname(env.lv2Bundle);
const hostEnv = {LV2_PATH};

function host(args, timeoutMs = 120000) {
    const out = runOk(env.lv2host, [...args, PLUGIN_URI], {env: hostEnv, timeoutMs});
    const facts = factLines(out);
    const get = key => facts.filter(([k]) => k === key).map(([, v]) => v);
    return {out, facts, get, summary: fields(get('summary')[0] || '')};
}

const input = path.join(dir, 'in.wav');
writeWav(input, 48000, compressorTestSound(48000, 3));

test('lv2info finds the bundle on LV2_PATH: a stereo effect that reports its latency and offers the host bypass', () => {
    const out = runOk('lv2info', [PLUGIN_URI], {env: hostEnv});
    assert.match(out, /Name:\s+Quillbrae Comp Lite/);
    assert.match(out, /Has latency:\s+yes/);
    for (const symbol of ['audio_in_1', 'audio_in_2', 'audio_out_1', 'audio_out_2', 'latency', 'enabled'])
        assert.match(out, new RegExp(`Symbol:\\s+${symbol}\\n`), `port ${symbol}`);
    assert.match(out, /Symbol:\s+enabled\n[^]*?Designation:\s+http:\/\/lv2plug.in\/ns\/lv2core#enabled/);
});

test('the six parameters carry their ranges and defaults in the plugin data', () => {
    const {get} = host(['--describe']);
    const params = Object.fromEntries(get('param').map(line => {
        const [id, ...rest] = line.split(' ');
        return [id, fields(rest.join(' '))];
    }));
    const expected = {
        thr: [-60, 0, -18, 'Threshold'], ratio: [1, 20, 3, 'Ratio'], att: [0.05, 250, 10, 'Attack'],
        rel: [10, 2500, 120, 'Release'], out: [-24, 24, 0, 'Output'], bypass: [0, 1, 0, 'Bypass'],
    };
    assert.deepEqual(Object.keys(params).sort(), Object.keys(expected).sort());
    for (const [id, [min, max, def, label]] of Object.entries(expected)) {
        const p = params[id];
        assert.deepEqual([Number(p.min), Number(p.max), Number(p.default), p.label], [min, max, def, label], id);
        assert.equal(p.toggle, id === 'bypass' ? '1' : '0', `${id} toggle`);
    }
});

test('the host bypass (the enabled port) lets the input through and sets the bypass parameter', () => {
    const out = path.join(dir, 'disabled.wav');
    const r = host(['-b', '256', '-c', 'enabled', '0', '-i', input, '-o', out]);
    assert.deepEqual(r.get('reported').filter(l => l.startsWith('bypass ')), ['bypass 1']);
    // The engine glides into its bypass over 20 ms from the first block; after that the input comes through.
    const d = compare(readWav(out).channels, readWav(input).channels, {from: 4800});
    assert.ok(d.maxDiff < 1e-6, `bypassed output differs from the input by ${d.maxDiff} at ${d.at}`);
});

test('the output equals qbcomp sample for sample at every block size, with no latency', () => {
    for (const block of [1, 32, 256, 441, 2048]) {
        const out = path.join(dir, `lv2-${block}.wav`);
        const r = host(['-b', String(block), '-i', input, '-o', out]);
        assert.deepEqual(r.get('latency'), ['0'], `latency at block ${block}`);
        const expected = qbcompRender(input, path.join(dir, `qbcomp-${block}.wav`), block);
        const d = compare(readWav(out).channels, expected);
        assert.equal(d.frames, 144000);
        assert.equal(d.maxDiff, 0, `block ${block}: largest difference ${d.maxDiff} at ${d.at}`);
    }
});

test('every sample rate from 8 to 192 kHz sounds as qbcomp renders it', () => {
    for (const rate of [8000, 11025, 22050, 44100, 88200, 96000, 176400, 192000]) {
        const file = path.join(dir, `in-${rate}.wav`), out = path.join(dir, `lv2-${rate}.wav`);
        writeWav(file, rate, compressorTestSound(rate, 1));
        const r = host(['-b', '512', '-i', file, '-o', out]);
        assert.equal(r.summary.nonfinite_out, '0', `${rate} Hz`);
        const d = compare(readWav(out).channels, qbcompRender(file, path.join(dir, `q-${rate}.wav`), 512));
        assert.equal(d.maxDiff, 0, `${rate} Hz: largest difference ${d.maxDiff} at ${d.at}`);
    }
});

test('settings sent as patch:Set sound as qbcomp renders them, and come back from a state saved through lilv', () => {
    const sets = ['--set', 'thr', '-30', '--set', 'ratio', '6', '--set', 'att', '3', '--set', 'rel', '300',
                  '--set', 'out', '-2'];
    const setOut = path.join(dir, 'set.wav'), stateFile = path.join(dir, 'state.ttl');
    host(['-b', '256', ...sets, '-i', input, '-o', setOut, '--save-state', stateFile]);
    const played = readWav(setOut).channels;
    const expected = qbcompRender(input, path.join(dir, 'q-set.wav'), 256,
                                  ['--thr', '-30', '--ratio', '6', '--att', '3', '--rel', '300', '--out', '-2']);
    // Hosts hand the plugin normalised values: a time on a logarithmic curve comes back a float step off.
    const d = compare(played, expected);
    assert.ok(d.maxDiff < 1e-5, `patch:Set render differs from qbcomp by ${d.maxDiff} at ${d.at}`);
    assert.ok(compare(played, qbcompRender(input, path.join(dir, 'q-def.wav'), 256)).maxDiff > 0.05,
              'the settings changed the sound');

    const state = fs.readFileSync(stateFile, 'utf8');
    assert.match(state, /StateString> "\d+\.[^"]+"/, 'the state holds the plugin block');
    const restoredOut = path.join(dir, 'restored.wav');
    const r = host(['-b', '256', '--load-state', stateFile, '-i', input, '-o', restoredOut]);
    const reported = Object.fromEntries(r.get('reported').map(l => l.split(' ')).map(([k, v]) => [k, Number(v)]));
    for (const [id, v] of Object.entries({thr: -30, ratio: 6, att: 3, rel: 300, out: -2, bypass: 0}))
        assert.ok(Math.abs(reported[id] - v) < 1e-4 * Math.max(1, Math.abs(v)), `restored ${id}: ${reported[id]}`);
    const same = compare(readWav(restoredOut).channels, played);
    assert.equal(same.maxDiff, 0, `restored instance differs by ${same.maxDiff} at ${same.at}`);
});

test('a broken state from the host leaves the plugin as it was', () => {
    const good = path.join(dir, 'good.ttl');
    host(['--set', 'thr', '-40', '--save-state', good]);
    const text = fs.readFileSync(good, 'utf8');
    const reference = qbcompRender(input, path.join(dir, 'q-def-512.wav'), 512);
    const breakages = {
        noise: '"4096.' + 'Zz9+'.repeat(700) + '"',
        empty: '""',
        'not base64': '"%%%% this is no state %%%%"',
        'cut short': text.match(/StateString> ("[^"]+")/)[1].slice(0, 60) + '"',
        'size beyond its text': '"50000000.VMjLgDP"',
    };
    for (const [name, value] of Object.entries(breakages)) {
        const file = path.join(dir, `broken-${name.replace(/ /g, '-')}.ttl`);
        fs.writeFileSync(file, text.replace(/(StateString> )"[^"]+"/, `$1${value}`));
        const out = path.join(dir, `broken-${name.replace(/ /g, '-')}.wav`);
        const r = host(['--load-state', file, '-i', input, '-o', out]);
        assert.equal(r.summary.nonfinite_out, '0', name);
        const d = compare(readWav(out).channels, reference);
        assert.equal(d.maxDiff, 0, `${name}: the plugin no longer sounds as it did (${d.maxDiff} at ${d.at})`);
    }
});

test('blocks larger than announced and zero-length blocks change nothing in the sound', () => {
    const reference = qbcompRender(input, path.join(dir, 'q-1024.wav'), 1024);
    const big = path.join(dir, 'oversize.wav');
    const r = host(['-b', '1024', '--max-block', '64', '-i', input, '-o', big]);
    assert.equal(r.summary.nonfinite_out, '0');
    let d = compare(readWav(big).channels, reference);
    assert.equal(d.maxDiff, 0, `blocks of 1024 announced as 64 differ by ${d.maxDiff} at ${d.at}`);

    const zero = path.join(dir, 'zero.wav');
    host(['-b', '256', '--zero-blocks', '-i', input, '-o', zero]);
    d = compare(readWav(zero).channels, qbcompRender(input, path.join(dir, 'q-256z.wav'), 256));
    assert.equal(d.maxDiff, 0, `zero-length runs between blocks changed the sound (${d.maxDiff} at ${d.at})`);
});

test('NaN and infinite input never reach the output, and the sound comes back after them', () => {
    const [l, r] = compressorTestSound(48000, 2);
    const bad = [NaN, Infinity, -Infinity, 1e30, -1e30];
    for (let i = 24000; i < 24480; ++i) { l[i] = bad[i % bad.length]; r[i] = bad[(i + 2) % bad.length]; }
    l[1000] = NaN; // and a lone one
    const file = path.join(dir, 'nan.wav'), out = path.join(dir, 'nan-out.wav');
    writeWav(file, 48000, [l, r]);
    const res = host(['-b', '512', '-i', file, '-o', out]);
    assert.ok(Number(res.summary.nonfinite_in) > 400, 'the bad samples reached the plugin');
    assert.equal(res.summary.nonfinite_out, '0');
    const y = readWav(out).channels;
    let lastHalfPeak = 0;
    for (let i = 72000; i < 96000; ++i) lastHalfPeak = Math.max(lastHalfPeak, Math.abs(y[0][i]));
    assert.ok(lastHalfPeak > 0.1, `the sound came back after the bad stretch (peak ${lastHalfPeak})`);
});
