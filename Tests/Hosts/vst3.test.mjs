// The VST3 bundle in a host built on JUCE's own VST3 hosting (qb_vst3host): what a DAW's scan shows, the parameters'
// ranges and texts, the sound (sample for sample what qbcomp renders), the state round trip and bad input.
import assert from 'node:assert/strict';
import path from 'node:path';
import {test} from 'node:test';

import {compare, compressorTestSound, env, factLines, fields, qbcompRender, readWav, runOk, tempDir,
        writeWav} from './support.mjs';

const dir = tempDir('vst3');

function host(args, timeoutMs = 120000) {
    const out = runOk(env.vst3host, [args[0], env.vst3Bundle, ...args.slice(1)], {timeoutMs});
    const facts = factLines(out);
    const get = key => facts.filter(([k]) => k === key).map(([, v]) => v);
    return {out, get, one: key => get(key)[0], summary: fields(get('summary')[0] || '')};
}

const input = path.join(dir, 'in.wav');
writeWav(input, 48000, compressorTestSound(48000, 3));

test('a scan finds one stereo dynamics effect with six parameters, no latency and its bypass as the host bypass', () => {
    const d = host(['describe']);
    assert.equal(d.one('name'), 'Quillbrae Comp Lite');
    assert.equal(d.one('manufacturer'), 'Quillbrae');
    assert.equal(d.one('category'), 'Fx|Dynamics');
    assert.equal(d.one('instrument'), '0');
    assert.deepEqual([d.one('inputs'), d.one('outputs'), d.one('midi')], ['2', '2', '0 0']);
    assert.deepEqual([d.one('latency'), Number(d.one('tail'))], ['0', 0]);
    assert.equal(d.one('bypassParameter'), 'Bypass');
    assert.equal(d.one('parameterCount'), '6');

    // name: [normalised default, text at the bottom, at the top, at the default, unit]
    const expected = {
        Threshold: [0.7, '-60.0', '0.00', '-18.0', 'dB'],
        Ratio: [2 / 19, '1.00', '20.0', '3.00', ''],
        Attack: [0.622, '0.05', '250', '10.0', 'ms'],
        Release: [0.450, '10.0', '2500', '120', 'ms'],
        Output: [0.5, '-24.0', '24.0', '0.00', 'dB'],
        Bypass: [0, 'Off', 'On', 'Off', ''],
    };
    const params = d.get('param').map(l => [l.split(' ')[0], fields(l)]);
    assert.deepEqual(params.map(([n]) => n), Object.keys(expected), 'parameters in host order');
    for (const [name, p] of params) {
        const [def, text0, text1, textDefault, label] = expected[name];
        assert.ok(Math.abs(Number(p.default) - def) < 1e-3, `${name} default ${p.default}`);
        assert.deepEqual([p.text0, p.text1, p.textDefault, p.label], [text0, text1, textDefault, label], name);
        assert.equal(p.automatable, '1', name);
        assert.equal(p.steps, name === 'Bypass' ? '2' : '2147483647', `${name} is ${name === 'Bypass' ? 'a switch' : 'continuous'}`);
    }
});

test('the output equals qbcomp sample for sample at every block size, and zero-length blocks change nothing', () => {
    for (const [block, extra] of [[32, []], [256, ['--zero-blocks']], [441, []], [1024, []]]) {
        const out = path.join(dir, `vst3-${block}.wav`);
        const r = host(['render', input, out, '--block', String(block), ...extra]);
        assert.equal(r.one('latency'), '0');
        const d = compare(readWav(out).channels, qbcompRender(input, path.join(dir, `q-${block}.wav`), block));
        assert.equal(d.frames, 144000);
        assert.equal(d.maxDiff, 0, `block ${block} ${extra.join(' ')}: largest difference ${d.maxDiff} at ${d.at}`);
    }
});

test('every sample rate from 8 to 192 kHz, in blocks smaller than announced, sounds as qbcomp renders it', () => {
    for (const rate of [8000, 22050, 44100, 96000, 192000]) {
        const file = path.join(dir, `in-${rate}.wav`), out = path.join(dir, `vst3-${rate}.wav`);
        writeWav(file, rate, compressorTestSound(rate, 1));
        const r = host(['render', file, out, '--block', '441', '--max-block', '2048']);
        assert.equal(r.summary.nonfinite_out, '0', `${rate} Hz`);
        const d = compare(readWav(out).channels, qbcompRender(file, path.join(dir, `q-${rate}.wav`), 441));
        assert.equal(d.maxDiff, 0, `${rate} Hz, blocks of 441 announced as 2048: ${d.maxDiff} at ${d.at}`);
    }
});

test('values typed into the host (with units) set the sound that qbcomp renders for them', () => {
    const out = path.join(dir, 'typed.wav');
    host(['render', input, out, '--block', '512', '--set', 'Threshold= -30 dB ', '--set', 'Ratio=5',
          '--set', 'Release=1.5 s', '--set', 'Attack=0.5', '--set', 'Output=-3']);
    const expected = qbcompRender(input, path.join(dir, 'q-typed.wav'), 512,
                                  ['--thr', '-30', '--ratio', '5', '--rel', '1500', '--att', '0.5', '--out', '-3']);
    // The host keeps normalised values: a time on a logarithmic curve comes back a float step off.
    const d = compare(readWav(out).channels, expected);
    assert.ok(d.maxDiff < 1e-5, `typed settings differ from qbcomp by ${d.maxDiff} at ${d.at}`);
    const bypassed = path.join(dir, 'bypassed.wav');
    host(['render', input, bypassed, '--set', 'Bypass=On']);
    const [x, y] = [readWav(input).channels, readWav(bypassed).channels];
    // The engine glides into its bypass over 20 ms from the first block; after that the input comes through.
    assert.ok(compare(x, y, {from: 4800}).maxDiff < 1e-6, 'bypass on lets the input through');
});

test('the state saved by one instance restores every parameter and the sound in a new one', () => {
    const r = host(['state', '--set', 'Threshold=-42', '--set', 'Ratio=8', '--set', 'Attack=2 ms',
                    '--set', 'Release=700', '--set', 'Output=4.5', '--set', 'Bypass=Off']);
    const saved = Object.fromEntries(r.get('saved').map(l => [l.split(' ')[0], l.split(' ').slice(2).join(' ')]));
    assert.deepEqual(saved, {Threshold: '"-42.0"', Ratio: '"8.00"', Attack: '"2.00"', Release: '"700"',
                             Output: '"4.50"', Bypass: '"Off"'});
    assert.equal(r.one('sameValues'), '1', `restored:\n${r.get('restored').join('\n')}`);
    assert.equal(r.one('sameStateAgain'), '1', 'saving the restored instance gives the same block');
    assert.equal(r.one('sameSound'), '1', 'both instances sound the same');
});

test('broken state blocks leave the plugin as it was and never make it output NaN', () => {
    const r = host(['garbage']);
    const lines = r.get('garbage');
    assert.equal(lines.length, 6);
    for (const l of lines) assert.match(l, /unchanged=1$/, l);
    assert.equal(r.summary.nonfinite_out, '0');
});

test('NaN and infinite input never reach the output', () => {
    const [l, r] = compressorTestSound(48000, 1);
    for (let i = 9000; i < 9300; ++i) { l[i] = i % 3 ? NaN : Infinity; r[i] = -Infinity; }
    const file = path.join(dir, 'nan.wav'), out = path.join(dir, 'nan-out.wav');
    writeWav(file, 48000, [l, r]);
    const res = host(['render', file, out, '--block', '480']);
    assert.equal(res.summary.nonfinite_in, '600');
    assert.equal(res.summary.nonfinite_out, '0');
    const y = readWav(out).channels[0];
    let peak = 0;
    for (let i = 30000; i < 48000; ++i) peak = Math.max(peak, Math.abs(y[i]));
    assert.ok(peak > 0.1, `the sound came back (peak ${peak})`);
});
