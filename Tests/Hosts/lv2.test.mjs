// The LV2 bundle as LV2 hosts see it: lv2_validate and lilv's lv2info on its data, and a lilv block host (qb_lv2host)
// that runs sound through the plugin at a given block size, sets its control ports and keeps its state with lilv's
// state API. The sound must be what qbcomp renders through the same engine, sample for sample.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {test} from 'node:test';

import {PLUGIN_URI, compare, compressorTestSound, env, fields, factLines, hasProgram, juceBase64Encode, qbcompRender,
        readWav, run, runOk, stateParams, stateXml, tempDir, writeWav} from './support.mjs';

const dir = tempDir('lv2');
// The bundle's own folder, and the LV2 vocabularies Debian installs (lilv needs them to know the plugin classes).
const LV2_PATH = `${path.dirname(env.lv2Bundle)}:/usr/lib/lv2`;
const hostEnv = {LV2_PATH};
const STATE_KEY = `${PLUGIN_URI}#state`;
const LEGACY_KEY = `${PLUGIN_URI}:StateString`; // where earlier releases (JUCE's wrapper) kept the state block

function host(args, timeoutMs = 120000) {
    const out = runOk(env.lv2host, [...args, PLUGIN_URI], {env: hostEnv, timeoutMs});
    const facts = factLines(out);
    const get = key => facts.filter(([k]) => k === key).map(([, v]) => v);
    const controls = Object.fromEntries(get('control').map(l => l.split(' ')).map(([k, v]) => [k, Number(v)]));
    return {out, facts, get, controls, summary: fields(get('summary')[0] || '')};
}

// A state file that holds only the plugin's own state (no port values), under `key` as `value` (Turtle).
function stateFile(name, key, value) {
    const file = path.join(dir, name);
    fs.writeFileSync(file, `@prefix lv2: <http://lv2plug.in/ns/lv2core#> .
@prefix pset: <http://lv2plug.in/ns/ext/presets#> .
@prefix state: <http://lv2plug.in/ns/ext/state#> .
@prefix xsd: <http://www.w3.org/2001/XMLSchema#> .

<urn:qb:state>
\ta pset:Preset ;
\tlv2:appliesTo <${PLUGIN_URI}> ;
\tstate:state [
\t\t<${key}> ${value}
\t] .
`);
    return file;
}
const chunk = bytes => `"${Buffer.from(bytes).toString('base64')}"^^xsd:base64Binary`;
// The state block a lilv state file holds.
function savedBlock(file) {
    const m = fs.readFileSync(file, 'utf8').match(/#state> """?([A-Za-z0-9+\/=\s]+)"""?\^\^xsd:base64Binary/);
    assert.ok(m, `${file} holds the state block`);
    return Buffer.from(m[1].replace(/\s/g, ''), 'base64');
}

const input = path.join(dir, 'in.wav');
writeWav(input, 48000, compressorTestSound(48000, 3));

test('lv2_validate finds no error in the bundle data; lv2info shows a compressor that reports its latency', () => {
    const ttl = fs.readdirSync(env.lv2Bundle).filter(f => f.endsWith('.ttl')).map(f => path.join(env.lv2Bundle, f));
    assert.deepEqual(ttl.map(f => path.basename(f)).sort(), ['manifest.ttl', 'quillbrae-comp-lite-presets.ttl',
                                                             'quillbrae-comp-lite-ui.ttl', 'quillbrae-comp-lite.ttl']);
    assert.ok(!/\s/.test(env.lv2Bundle), 'the bundle path has no spaces');
    const v = run('lv2_validate', ttl);
    assert.equal(v.status, 0, v.stderr + v.stdout);
    assert.match(v.stdout + v.stderr, /Found 0 errors/);
    assert.doesNotMatch(v.stdout + v.stderr, /^(error|warning)/im);

    const out = runOk('lv2info', [PLUGIN_URI], {env: hostEnv});
    assert.match(out, /Name:\s+Quillbrae Comp Lite/);
    assert.match(out, /Class:\s+Compressor Plugin/);
    assert.match(out, /Has latency:\s+yes/);
    assert.match(out, /Class:\s+http:\/\/lv2plug.in\/ns\/extensions\/ui#X11UI/);
    for (const symbol of ['audio_in_1', 'audio_in_2', 'audio_out_1', 'audio_out_2', 'thr', 'ratio', 'att', 'rel', 'out',
                          'enabled', 'latency', 'level_in', 'level_out', 'gain_reduction'])
        assert.match(out, new RegExp(`Symbol:\\s+${symbol}\\n`), `port ${symbol}`);
    // The maker with the web address the other formats carry, and the factory presets.
    assert.match(out, /Author:\s+Quillbrae\n/);
    const site = fs.readFileSync(path.join(env.source, 'CMakeLists.txt'), 'utf8').match(/COMPANY_WEBSITE "([^"]+)"/);
    if (site) assert.match(out, new RegExp(`Author Homepage:\\s+${site[1].replace(/[.]/g, '\\.')}\\n`));
    for (const preset of ['Gentle bus glue', 'Vocal levelling', 'Drum smash', 'Limiting'])
        assert.match(out, new RegExp(`Presets:[^]*\\n\\s+${preset}\\n`), `preset ${preset}`);
    // The hosts' meters: outputs in dB, which a host may leave unconnected.
    for (const symbol of ['level_in', 'level_out', 'gain_reduction'])
        assert.match(out, new RegExp(`Symbol:\\s+${symbol}\\n[^]*?Properties:\\s+http://lv2plug.in/ns/lv2core#connectionOptional`),
                     `meter ${symbol}`);
    assert.match(out, /Symbol:\s+enabled\n[^]*?Designation:\s+http:\/\/lv2plug.in\/ns\/lv2core#enabled/);
    assert.match(out, /Symbol:\s+latency\n[^]*?Designation:\s+http:\/\/lv2plug.in\/ns\/lv2core#latency/);
    assert.doesNotMatch(out, /Symbol:\s+bypass/, 'one bypass: the host\'s enabled port');
});

test('the six control inputs carry the parameters\' names, ranges, defaults and units', () => {
    const {get} = host(['--describe']);
    const params = Object.fromEntries(get('param').map(line => {
        const [id, ...rest] = line.split(' ');
        return [id, fields(rest.join(' '))];
    }));
    const U = 'http://lv2plug.in/ns/extensions/units#';
    const expected = {
        thr: [-60, 0, -18, 'Threshold', `${U}db`], ratio: [1, 20, 3, 'Ratio', '-'],
        att: [0.05, 250, 10, 'Attack', `${U}ms`], rel: [10, 2500, 120, 'Release', `${U}ms`],
        out: [-24, 24, 0, 'Output', `${U}db`], enabled: [0, 1, 1, 'Enabled', '-'],
    };
    assert.deepEqual(Object.keys(params), Object.keys(expected), 'control inputs in port order');
    for (const [id, [min, max, def, label, unit]] of Object.entries(expected)) {
        const p = params[id];
        assert.deepEqual([Number(p.min), Number(p.max), Number(p.default), p.label, p.unit], [min, max, def, label, unit],
                         id);
        assert.equal(p.toggle, id === 'enabled' ? '1' : '0', `${id} toggle`);
    }
});

test('the host bypass (the enabled port at 0) lets the input through, and the state saves it as the bypass parameter', () => {
    const out = path.join(dir, 'disabled.wav'), saved = path.join(dir, 'disabled.ttl');
    host(['-b', '256', '-c', 'enabled', '0', '-i', input, '-o', out, '--save-state', saved]);
    // The engine glides into its bypass over 20 ms from the first block; after that the input comes through.
    const d = compare(readWav(out).channels, readWav(input).channels, {from: 4800});
    assert.ok(d.maxDiff < 1e-6, `bypassed output differs from the input by ${d.maxDiff} at ${d.at}`);
    assert.equal(stateParams(stateXml(savedBlock(saved))).bypass, 1);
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

test('control ports sound as qbcomp renders the same settings, and come back from a state saved through lilv', () => {
    const sets = ['--set', 'thr', '-30', '--set', 'ratio', '6', '--set', 'att', '3', '--set', 'rel', '300',
                  '--set', 'out', '-2'];
    const setOut = path.join(dir, 'set.wav'), saved = path.join(dir, 'state.ttl');
    const r = host(['-b', '256', ...sets, '-i', input, '-o', setOut, '--save-state', saved]);
    assert.deepEqual(r.controls, {thr: -30, ratio: 6, att: 3, rel: 300, out: -2, enabled: 1});
    const played = readWav(setOut).channels;
    const expected = qbcompRender(input, path.join(dir, 'q-set.wav'), 256,
                                  ['--thr', '-30', '--ratio', '6', '--att', '3', '--rel', '300', '--out', '-2']);
    // qbcomp reaches its settings through JUCE's normalised parameter values, where 3 ms on the logarithmic attack
    // curve lies a float step off; the ports hand the plugin 3 ms itself. A step in a time constant moves the output
    // by a few units in the last place.
    const d = compare(played, expected);
    assert.ok(d.maxDiff < 1e-6, `control-port render differs from qbcomp by ${d.maxDiff} at ${d.at}`);
    assert.ok(compare(played, qbcompRender(input, path.join(dir, 'q-def.wav'), 256)).maxDiff > 0.05,
              'the settings changed the sound');
    // The plugin's own state is the shell's state block, with the values the ports set.
    assert.deepEqual(stateParams(stateXml(savedBlock(saved))), {thr: -30, ratio: 6, att: 3, rel: 300, out: -2, bypass: 0});

    // Restored as hosts do (the plugin's state, then the port values), and from the plugin's state alone.
    const restoredOut = path.join(dir, 'restored.wav');
    const back = host(['-b', '256', '--load-state', saved, '-i', input, '-o', restoredOut]);
    assert.deepEqual(back.controls, r.controls);
    let same = compare(readWav(restoredOut).channels, played);
    assert.equal(same.maxDiff, 0, `restored instance differs by ${same.maxDiff} at ${same.at}`);
    const blockOnly = stateFile('block-only.ttl', STATE_KEY, chunk(savedBlock(saved)));
    host(['-b', '256', '--load-state', blockOnly, '-i', input, '-o', restoredOut]);
    same = compare(readWav(restoredOut).channels, played);
    assert.equal(same.maxDiff, 0, `instance restored from its own state differs by ${same.maxDiff} at ${same.at}`);
});

test('a state block saved by qbcomp (as by the app), kept by earlier releases or saved by the VST3 loads, and saves back the same bytes', () => {
    const block = path.join(dir, 'qbcomp.state');
    runOk(env.qbcomp, ['render', input, path.join(dir, 'q-state.wav'), '--thr', '-27', '--ratio', '4', '--att', '3',
                       '--rel', '80', '--out', '3', '--no-progress', '--save-state', block]);
    const bytes = fs.readFileSync(block);
    const expected = qbcompRender(input, path.join(dir, 'q-27.wav'), 512,
                                  ['--thr', '-27', '--ratio', '4', '--att', '3', '--rel', '80', '--out', '3']);
    for (const [name, file] of [['chunk', stateFile('from-qbcomp.ttl', STATE_KEY, chunk(bytes))],
                                ['legacy text', stateFile('legacy.ttl', LEGACY_KEY, `"${juceBase64Encode(bytes)}"`)]]) {
        const out = path.join(dir, `loaded-${name}.wav`), again = path.join(dir, `again-${name}.ttl`);
        host(['-b', '512', '--load-state', file, '-i', input, '-o', out, '--save-state', again]);
        const d = compare(readWav(out).channels, expected);
        assert.equal(d.maxDiff, 0, `${name}: the loaded state plays as qbcomp with its settings (${d.maxDiff} at ${d.at})`);
        assert.ok(savedBlock(again).equals(bytes), `${name}: saved back byte for byte:\n${stateXml(savedBlock(again))}`);
    }

    // A state the VST3 saved (its component state as a VST3 host keeps it: the same block, then a trailer of JUCE's
    // VST3 wrapper) loads in the LV2, which saves back the block; that block loads in the VST3, which then saves what
    // it saved first.
    if (!env.vst3Bundle || !env.vst3host) return;
    const vst3State = path.join(dir, 'vst3.component'), fromLv2 = path.join(dir, 'lv2.block');
    const vst3 = args => runOk(env.vst3host, ['component', env.vst3Bundle, ...args], {timeoutMs: 120000});
    vst3(['--set', 'Threshold=-27', '--set', 'Ratio=4', '--set', 'Output=3', '--save', vst3State]);
    const vst3Bytes = fs.readFileSync(vst3State);
    const out = path.join(dir, 'loaded-vst3.wav'), again = path.join(dir, 'again-vst3.ttl');
    host(['-b', '512', '--load-state', stateFile('from-vst3.ttl', STATE_KEY, chunk(vst3Bytes)), '-i', input, '-o', out,
          '--save-state', again]);
    const d = compare(readWav(out).channels,
                      qbcompRender(input, path.join(dir, 'q-vst3.wav'), 512, ['--thr', '-27', '--ratio', '4', '--out', '3']));
    assert.equal(d.maxDiff, 0, `the VST3's state plays as qbcomp with its settings (${d.maxDiff} at ${d.at})`);
    const lv2Block = savedBlock(again);
    assert.equal(lv2Block.length, 8 + lv2Block.readUInt32LE(4) + 1, 'a whole block: header, text and its zero byte');
    assert.ok(lv2Block.length < vst3Bytes.length && lv2Block.equals(vst3Bytes.subarray(0, lv2Block.length)),
              `the LV2 saves back the VST3's block byte for byte:\n${stateXml(lv2Block)}`);
    fs.writeFileSync(fromLv2, lv2Block);
    vst3(['--load', fromLv2, '--save', path.join(dir, 'vst3-again.component')]);
    assert.ok(fs.readFileSync(path.join(dir, 'vst3-again.component')).equals(vst3Bytes),
              'the VST3 saves the LV2\'s block as it saved its own state');
});

test('a malformed state is refused and leaves the plugin as it was (no crash, no change)', () => {
    const reference = qbcompRender(input, path.join(dir, 'q-def-512.wav'), 512, ['--thr', '-40']);
    const good = fs.readFileSync(path.join(dir, 'qbcomp.state'));
    const cases = [
        ['noise', STATE_KEY, chunk(Buffer.from('Zz9+'.repeat(700)))],
        ['empty', STATE_KEY, '""^^xsd:base64Binary'],
        ['cut short', STATE_KEY, chunk(good.subarray(0, 60))],
        ['wrong magic', STATE_KEY, chunk(Buffer.concat([Buffer.from('VC3!'), good.subarray(4)]))],
        ['wrong type', STATE_KEY, '"a text, not a chunk"'],
        ['legacy negative size', LEGACY_KEY, '"-1.AAAA"'],
        ['legacy negative, nothing after', LEGACY_KEY, '"-5."'],
        ['legacy most negative', LEGACY_KEY, '"-2147483648."'],
        ['legacy size beyond its text', LEGACY_KEY, '"50000000.VMjLgDP"'],
        ['legacy no size', LEGACY_KEY, '".VMjLgDP"'],
        ['legacy empty', LEGACY_KEY, '""'],
        ['legacy noise', LEGACY_KEY, '"4096.' + 'Zz9+'.repeat(700) + '"'],
    ];
    for (const [name, key, value] of cases) {
        const file = stateFile(`broken-${name.replace(/\W+/g, '-')}.ttl`, key, value);
        const out = path.join(dir, `broken-${name.replace(/\W+/g, '-')}.wav`);
        const r = host(['-c', 'thr', '-40', '--load-state', file, '-i', input, '-o', out]);
        assert.equal(r.summary.nonfinite_out, '0', name);
        const d = compare(readWav(out).channels, reference);
        assert.equal(d.maxDiff, 0, `${name}: the plugin no longer sounds as it did (${d.maxDiff} at ${d.at})`);
    }
});

test('run() neither allocates, locks nor makes a system call, for blocks of every length up to the announced maximum',
     () => {
    // On an audio thread of the host's own, under a filter that traps every system call it makes.
    for (const args of [['-b', '4096', '--vary-blocks'], ['-b', '64', '--vary-blocks', '--zero-blocks'],
                        ['-b', '4096', '--max-block', '512', '--vary-blocks'], ['-b', '1']]) {
        const r = host([...args, '--audio-thread', '-i', input]);
        assert.equal(r.summary.run_allocs, '0', `allocations in run() with ${args.join(' ')}`);
        assert.equal(r.summary.run_locks, '0', `locks in run() with ${args.join(' ')}`);
        assert.equal(r.summary.run_syscalls, '0', `system calls in run() with ${args.join(' ')}`);
    }
});

test('blocks larger than announced are processed in pieces of the announced size; zero-length blocks change nothing', () => {
    const big = path.join(dir, 'oversize.wav');
    const r = host(['-b', '1024', '--max-block', '64', '-i', input, '-o', big]);
    assert.equal(r.summary.run_allocs, '0');
    let d = compare(readWav(big).channels, qbcompRender(input, path.join(dir, 'q-64.wav'), 64));
    assert.equal(d.maxDiff, 0, `blocks of 1024 announced as 64 differ from 64-sample blocks by ${d.maxDiff} at ${d.at}`);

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

test('instantiation refuses sample rates that are not a positive audio rate', () => {
    for (const rate of ['-48000', '0', '-0', 'nan', 'inf', '-inf', '999', '1e9']) {
        const r = run(env.lv2host, ['--rate', rate, '-i', input, PLUGIN_URI], {env: hostEnv, timeoutMs: 60000});
        assert.equal(r.status, 5, `${rate} Hz: ${r.stderr}${r.stdout}`);
        assert.match(r.stderr, /could not be instantiated/, `${rate} Hz`);
    }
});

// The meter ports after each block of 256 samples (the engine's meter span), beside qbcomp's meter records of the same
// render: one record a block, the same numbers.
test('the meter ports show the levels and the gain reduction of qbcomp\'s meter records, block for block', () => {
    const settings = ['thr', '-30', 'ratio', '6', 'rel', '300', 'out', '-2'];
    const r = host(['-b', '256', '--print-outputs', ...settings.flatMap((v, i) => i % 2 ? [v] : ['-c', v]), '-i', input]);
    const ports = r.get('outputs').map(line => fields(line.split(' ').slice(1).join(' ')));
    const meterFile = path.join(dir, 'meters.jsonl');
    qbcompRender(input, path.join(dir, 'q-meters.wav'), 256,
                 [...settings.flatMap((v, i) => i % 2 ? [v] : [`--${v}`]), '--meters', meterFile]);
    const records = fs.readFileSync(meterFile, 'utf8').trim().split('\n').map(l => JSON.parse(l));
    // The last block is cut short and finishes no record: its ports hold the values of the one before.
    assert.equal(ports.length, Math.ceil(144000 / 256));
    assert.equal(records.length, Math.floor(144000 / 256), 'one meter record a whole block');
    const db = (x, lo, hi) => Math.min(hi, Math.max(lo, x > 0 ? 20 * Math.log10(x) : lo));
    let deepest = 0;
    ports.forEach((p, k) => {
        const rec = records[Math.min(k, records.length - 1)];
        const expected = {level_in: db(rec.inPk, -80, 12), level_out: db(rec.outPk, -80, 12),
                          gain_reduction: Math.max(-60, Math.min(0, rec.gr))};
        for (const [symbol, value] of Object.entries(expected))
            assert.ok(Math.abs(Number(p[symbol]) - value) < 1e-3, `block ${k} ${symbol}: ${p[symbol]}, qbcomp ${value}`);
        deepest = Math.min(deepest, Number(p.gain_reduction));
    });
    assert.ok(deepest < -6, `the meters saw the compressor work (deepest ${deepest} dB)`);
    // Blocks shorter than a record hold the last values; the first blocks show silence before any record.
    const short = host(['-b', '100', '--print-outputs', '-i', input]).get('outputs').map(l => fields(l.split(' ').slice(1).join(' ')));
    assert.deepEqual([short[0].level_in, short[0].gain_reduction], ['-80', '0']);
    assert.deepEqual(short[3], short[4], 'a block without a new record holds the values');
});

test('lv2apply, which offers the plugin no feature, renders what qbcomp renders', {skip: !hasProgram('lv2apply')}, () => {
    const out = path.join(dir, 'lv2apply.wav');
    const settings = {thr: -30, ratio: 6, rel: 300, out: -2};
    const r = run('lv2apply', ['-i', input, '-o', out, ...Object.entries(settings).flatMap(([k, v]) => ['-c', k, String(v)]),
                               PLUGIN_URI], {env: hostEnv, timeoutMs: 240000});
    assert.equal(r.status, 0, r.stderr + r.stdout);
    assert.equal(r.stdout + r.stderr, '', 'the plugin says nothing');
    // lv2apply runs the plugin one frame a call. qbcomp reaches its settings through JUCE's normalised parameter values,
    // which may land a float step off the value the port gives: a few units in the last place of the output.
    const expected = qbcompRender(input, path.join(dir, 'q-lv2apply.wav'), 1,
                                  Object.entries(settings).flatMap(([k, v]) => [`--${k}`, String(v)]));
    const d = compare(readWav(out).channels, expected);
    assert.equal(d.frames, 144000);
    assert.ok(d.maxDiff < 1e-6, `lv2apply's render differs from qbcomp's by ${d.maxDiff} at ${d.at}`);
    assert.ok(compare(readWav(out).channels, qbcompRender(input, path.join(dir, 'q-def-1.wav'), 1)).maxDiff > 0.05,
              'the settings reached the plugin');
});
