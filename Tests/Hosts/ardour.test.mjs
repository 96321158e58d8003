// The plugin in Ardour 7, headless: ardour7-lua scripts the session (record a stereo track from the dummy backend's
// test signal, insert the plugin, set and read its controls, automate, save, reload), ardour7-export renders it. The
// export must be what qbcomp renders from the recorded track with the same settings.
//
// Ardour keeps each plugin's LV2 state in SESSION/plugins/<processor id>/state<N>/state.ttl (a lilv state: the
// plugin's own properties), and its control values in the session file (<lv2><Port symbol=.. value=../></lv2>).
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {test} from 'node:test';

import {PLUGIN_URI, compare, env, hasProgram, qbcompRender, readWav, run, runOk, stateParams, stateXml, tempDir,
        writeWav} from './support.mjs';

const skip = !hasProgram('ardour7-lua') || !hasProgram('ardour7-export') ? 'Ardour 7 is missing' : false;
const RATE = 48000;
const SETTINGS = {thr: -30, ratio: 6, att: 3, rel: 300, out: -2};
const CONTROLS = ['thr', 'ratio', 'att', 'rel', 'out']; // the plugin's control inputs, in port order
// The same settings as the VST3's normalised values: threshold, ratio and output on straight ranges, the times on
// logarithmic ones.
const NORMALISED = {
    thr: (SETTINGS.thr + 60) / 60, ratio: (SETTINGS.ratio - 1) / 19, out: (SETTINGS.out + 24) / 48,
    att: Math.log(SETTINGS.att / 0.05) / Math.log(250 / 0.05), rel: Math.log(SETTINGS.rel / 10) / Math.log(2500 / 10),
};

const dir = tempDir('ardour');
const home = path.join(dir, 'home');
const session = path.join(dir, 'session');
fs.mkdirSync(path.join(home, '.vst3'), {recursive: true});
// Ardour scans ~/.vst3 for VST3 bundles; LV2 bundles come from LV2_PATH.
if (env.vst3Bundle) fs.symlinkSync(env.vst3Bundle, path.join(home, '.vst3', path.basename(env.vst3Bundle)));
const ardourEnv = {HOME: home, LV2_PATH: `${path.dirname(env.lv2Bundle)}:/usr/lib/lv2`};

// Runs a Lua script in ardour7-lua with the session loaded (or created) and saved afterwards; returns its printout.
function lua(name, body, {create = false} = {}) {
    const file = path.join(dir, `${name}.lua`);
    fs.writeFileSync(file, `
local dir, name = ${JSON.stringify(session)}, "s"
${create ? `AudioEngine:set_backend("None (Dummy)", "", "")
assert(AudioEngine:set_device_name("Sine Sweep Swell") == 0, "the dummy backend's test signal")
assert(create_session(dir, name, ${RATE}), "session created")`
           : 'assert(load_session(dir, name), "session loaded")'}
local function plugin_on(track)
  local p = track:nth_plugin(0)
  assert(not p:isnil(), "a plugin on the track")
  return p
end
local function print_values(p, n)
  for i = 0, n - 1 do print(string.format("value %d %.9g", i, ARDOUR.LuaAPI.get_processor_param(p, i))) end
  print("latency " .. p:signal_latency())
end
${body}
-- Ardour hands control values to a plugin in its next process cycles: let some run before saving, as a user would.
ARDOUR.LuaAPI.usleep(300000)
Session:save_state("", false, false, false, false, false)
close_session()
`);
    return runOk('ardour7-lua', [file], {env: ardourEnv, timeoutMs: 600000});
}

const values = out => [...out.matchAll(/^value (\d+) (\S+)$/gm)].map(m => Number(m[2]));
const latency = out => Number(out.match(/^latency (\d+)$/m)[1]);

// Ardour 7.3's exporter fails now and then on its own, with no plugin in the session at all: it aborts on a damaged
// heap ("free(): invalid next size", "double free or corruption"), or hangs before writing (its main thread waiting
// for the butler, which waits for the transport). Beside other exports and CPU burners 42 of 167 exports went so:
// 12 of 21 with an empty track, 7 of 21 with Ardour's own compressor, 23 of 125 with ours. Such an export is run
// again (and said so); any other failure, and a wrong sound, fails the test.
const EXPORT_ATTEMPTS = 6;
const EXPORT_TIMEOUT_MS = 240000; // a whole export takes about 10 s alone, 1 to 3 minutes at a load average of 95

function exportSession(name) {
    const file = path.join(dir, `${name}.wav`);
    for (let attempt = 1;; ++attempt) {
        fs.rmSync(file, {force: true});
        const r = run('ardour7-export', ['-b', 'float', '-o', file, session, 's'],
                      {env: ardourEnv, timeoutMs: EXPORT_TIMEOUT_MS});
        if (r.status === 0) return readWav(file).channels;
        const ardoursOwn = r.timedOut || r.signal === 'SIGABRT' || r.status === 134;
        const what = `ardour7-export (${name}) ${r.timedOut ? 'hung' : `failed (status ${r.status}, signal ${r.signal})`}`;
        if (!ardoursOwn || attempt === EXPORT_ATTEMPTS) throw new Error(`${what}:\n${r.stderr}${r.stdout}`);
        console.error(`${what}, attempt ${attempt} of ${EXPORT_ATTEMPTS}: ${r.stderr.trim().split('\n').pop()}`);
    }
}

// Ardour starts an export with its transport's de-click (the first 256 samples are silenced), and how the first few
// thousand samples reach the track varies from export to export: with no plugin in the session, two exports of the
// same session differed by up to 0.02 within the first 3,300 samples. The compressor carries such a difference through
// its release. From half a second on the export is the plugin's sound, the same in every export.
const SETTLED = RATE / 2;

let recorded; // the recorded track, the input the plugin played from
test('Ardour records a stereo track from its dummy backend for the tests', {skip, timeout: 300000}, () => {
    lua('record', `
local t = Session:new_audio_track(2, 2, nil, 1, "T", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true):front()
t:rec_enable_control():set_value(1, PBD.GroupControlDisposition.NoGroup)
Session:maybe_enable_record(false)
Session:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
ARDOUR.LuaAPI.usleep(5000000)
Session:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
ARDOUR.LuaAPI.usleep(500000)
-- No region fades: the plugin hears the recording as it is.
for r in t:playlist():region_list():iter() do
  r:to_audioregion():set_fade_in_active(false)
  r:to_audioregion():set_fade_out_active(false)
end`, {create: true});
    // The takes live under interchange/<the session folder's name>/audiofiles.
    const files = path.join(session, 'interchange', path.basename(session), 'audiofiles');
    const takes = fs.readdirSync(files).sort();
    assert.equal(takes.length, 2, `two mono takes: ${takes}`);
    recorded = takes.map(f => readWav(path.join(files, f)).channels[0]);
    // The test signal swells and fades over about four seconds: the automation test needs its loud part after 2.75 s.
    assert.ok(recorded[0].length > 4 * RATE, `recorded ${recorded[0].length} frames`);
    writeWav(path.join(dir, 'recorded.wav'), RATE, recorded);
});

function qbcomp(name, settings) {
    return qbcompRender(path.join(dir, 'recorded.wav'), path.join(dir, `${name}.wav`), 1024,
                        Object.entries(settings).flatMap(([k, v]) => [`--${k}`, String(v)]));
}

function assertSameSound(played, expected, what, from = SETTLED) {
    const d = compare(played.map(c => c.subarray(from)), expected.map(c => c.subarray(from)));
    assert.ok(d.frames > RATE / 2, `${what}: compared ${d.frames} frames`);
    assert.ok(d.maxDiff < 1e-6, `${what}: differs by ${d.maxDiff} at ${d.at}`);
}

test('the LV2 plugin on a stereo track: controls set and read back through Ardour, the export as qbcomp renders it, ' +
     'and the values, the state and the sound after reloading the session', {skip, timeout: 1500000}, () => {
    assert.ok(recorded, 'the recording');
    const set = lua('lv2-insert', `
local t = Session:route_by_name("T")
local p = ARDOUR.LuaAPI.new_plugin(Session, "${PLUGIN_URI}", ARDOUR.PluginType.LV2, "")
assert(not p:isnil(), "the LV2 plugin")
assert(t:add_processor_by_index(p, 0, nil, true) == 0)
${CONTROLS.map((k, i) => `ARDOUR.LuaAPI.set_processor_param(p, ${i}, ${SETTINGS[k]})`).join('\n')}
print_values(p, 6)`);
    assert.deepEqual(values(set), [...CONTROLS.map(k => SETTINGS[k]), 1]);
    // The latency Ardour reports for the plugin is the one its latency port gives (this engine has none).
    assert.equal(latency(set), 0);

    const played = exportSession('lv2');
    const expected = qbcomp('q-lv2', SETTINGS);
    assertSameSound(played, expected, 'the LV2 export against qbcomp');
    assert.ok(compare(played.map(c => c.subarray(SETTLED)), recorded.map(c => c.subarray(SETTLED))).maxDiff > 0.05,
              'the plugin changed the sound');

    // Ardour keeps the plugin's own state (our state block) beside the session, and the values come back on reload.
    const states = fs.readdirSync(path.join(session, 'plugins'), {recursive: true})
                       .filter(f => f.endsWith('state.ttl')).map(f => path.join(session, 'plugins', f));
    assert.equal(states.length, 1, `one saved plugin state: ${states}`);
    const block = fs.readFileSync(states[0], 'utf8').match(/#state> """?([A-Za-z0-9+/=\s]+)"""?\^\^xsd:base64Binary/);
    assert.ok(block, 'the state holds the plugin\'s block');
    assert.deepEqual(stateParams(stateXml(Buffer.from(block[1].replace(/\s/g, ''), 'base64'))), {...SETTINGS, bypass: 0});
    const reloaded = lua('lv2-reload', `print_values(plugin_on(Session:route_by_name("T")), 6)`);
    assert.deepEqual(values(reloaded), values(set));
    assertSameSound(exportSession('lv2-reloaded'), played, 'the export after reloading');

    // The meter ports (after the audio ports, the controls, the bypass and the latency) read through the plugin while
    // the track plays: within what qbcomp's meter records of the same sound hold, and showing the compressor at work.
    const meterFile = path.join(dir, 'meters.jsonl');
    qbcompRender(path.join(dir, 'recorded.wav'), path.join(dir, 'q-meters.wav'), 1024,
                 [...Object.entries(SETTINGS).flatMap(([k, v]) => [`--${k}`, String(v)]), '--meters', meterFile]);
    const records = fs.readFileSync(meterFile, 'utf8').trim().split('\n').map(l => JSON.parse(l));
    // Ardour counts a plugin's control ports, inputs and outputs, in port order: the controls, the bypass, the latency,
    // then the meters.
    const first = CONTROLS.length + 2;
    const read = lua('lv2-meters', `
local p = plugin_on(Session:route_by_name("T"))
Session:goto_start(false)
ARDOUR.LuaAPI.usleep(200000)
Session:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
for i = 1, 30 do
  ARDOUR.LuaAPI.usleep(100000)
  print(string.format("meters %.9g %.9g %.9g", ARDOUR.LuaAPI.get_processor_param(p, ${first}),
                      ARDOUR.LuaAPI.get_processor_param(p, ${first + 1}), ARDOUR.LuaAPI.get_processor_param(p, ${first + 2})))
end
Session:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)`);
    const seen = [...read.matchAll(/^meters (\S+) (\S+) (\S+)$/gm)].map(m => m.slice(1).map(Number));
    assert.equal(seen.length, 30, read);
    const maxIn = 20 * Math.log10(Math.max(...records.map(r => r.inPk)));
    const maxOut = 20 * Math.log10(Math.max(...records.map(r => r.outPk)));
    const deepest = Math.min(...records.map(r => r.gr));
    for (const [inDb, outDb, gr] of seen)
        assert.ok(inDb <= maxIn + 0.01 && outDb <= maxOut + 0.01 && gr >= deepest - 0.01 && gr <= 0,
                  `meters ${inDb} ${outDb} ${gr} beyond qbcomp's records (${maxIn}, ${maxOut}, ${deepest})`);
    assert.ok(seen.some(([inDb, , gr]) => inDb > -40 && gr < -1),
              `the meters moved while the track played: ${JSON.stringify(seen)}`);
});

test('the factory presets load in Ardour with the values the bundle gives them', {skip, timeout: 600000}, () => {
    // The presets as the bundle describes them to every host: label, then each control's value.
    const ttl = fs.readFileSync(path.join(env.lv2Bundle, 'quillbrae-comp-lite-presets.ttl'), 'utf8');
    const presets = [...ttl.matchAll(/rdfs:label "([^"]+)" ;([\s\S]*?) \.\n/g)].map(([, label, ports]) => ({
        label, values: Object.fromEntries([...ports.matchAll(/lv2:symbol "(\w+)" ; pset:value (\S+) \]/g)]
                                              .map(([, k, v]) => [k, Number(v)])),
    }));
    assert.ok(presets.length >= 4, `the bundle's presets: ${JSON.stringify(presets)}`);
    // Each is inserted by name on a track of a session of its own (the other tests' session keeps its one plugin).
    const file = path.join(dir, 'lv2-presets.lua');
    fs.writeFileSync(file, `
AudioEngine:set_backend("None (Dummy)", "", "")
assert(create_session(${JSON.stringify(path.join(dir, 'presets'))}, "p", ${RATE}), "session created")
local t = Session:new_audio_track(2, 2, nil, 1, "P", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true):front()
for _, name in ipairs({${presets.map(p => JSON.stringify(p.label)).join(', ')}}) do
  local p = ARDOUR.LuaAPI.new_plugin(Session, "${PLUGIN_URI}", ARDOUR.PluginType.LV2, name)
  assert(not p:isnil(), "the LV2 plugin with preset " .. name)
  assert(t:add_processor_by_index(p, 0, nil, true) == 0)
  print(string.format("preset %s|%.9g|%.9g|%.9g|%.9g|%.9g", name, ${CONTROLS.map((k, i) => `ARDOUR.LuaAPI.get_processor_param(p, ${i})`).join(', ')}))
  t:remove_processor(p, nil, true)
end
close_session()
`);
    const out = runOk('ardour7-lua', [file], {env: ardourEnv, timeoutMs: 600000});
    const loaded = Object.fromEntries([...out.matchAll(/^preset ([^|]+)\|(.*)$/gm)].map(([, n, v]) => [n, v.split('|').map(Number)]));
    for (const {label, values} of presets)
        assert.deepEqual(loaded[label]?.map(v => Math.fround(v)), CONTROLS.map(k => Math.fround(values[k])),
                         `"${label}" as Ardour loaded it`);
});

test('an automation lane on Threshold changes the sound from where it moves', {skip, timeout: 1500000}, () => {
    assert.ok(recorded, 'the recording');
    // Threshold held at -30 dB until 1.5 s, then raised to -6 dB within a millisecond.
    lua('lv2-automate', `
local p = plugin_on(Session:route_by_name("T"))
local al, cl = ARDOUR.LuaAPI.plugin_automation(p, 0)
assert(not al:isnil(), "the Threshold lane")
cl:add(Temporal.timepos_t(0), -30, false, false)
cl:add(Temporal.timepos_t(${1.5 * RATE}), -30, false, false)
cl:add(Temporal.timepos_t(${1.5 * RATE + 48}), -6, false, false)
local ac = p:to_automatable():automation_control(Evoral.Parameter(ARDOUR.AutomationType.PluginAutomation, 0, 4), false)
ac:set_automation_state(ARDOUR.AutoState.Play)`);
    const automated = exportSession('lv2-automated');
    const still = readWav(path.join(dir, 'lv2.wav')).channels;
    const at = 1.5 * RATE;
    assertSameSound(automated.map(c => c.subarray(0, at)), still.map(c => c.subarray(0, at)),
                    'before the automation moves');
    const after = compare(automated.map(c => c.subarray(at + RATE / 10)), still.map(c => c.subarray(at + RATE / 10)));
    assert.ok(after.maxDiff > 0.05, `the raised threshold changed the sound after 1.5 s (by ${after.maxDiff})`);
    // The compressor then follows the new threshold: from 1.25 s after the change on, the sound has come within
    // -30 dBFS of qbcomp's with the threshold at -6 dB and moved far from its sound at -30 dB (this input's swells keep
    // the detector's slow parts moving for a while: about -10 dB after 0.25 s, -25 dB after 0.75 s, -38 dB after
    // 1.25 s). The stretch compared lasts over a second, so it holds loud parts of the swell wherever the recording
    // ends (near the swell's quietest, both thresholds leave the sound nearly alone).
    const tail = c => c.subarray(at + 1.25 * RATE);
    const toNew = compare(automated.map(tail), qbcomp('q-lv2-6', {...SETTINGS, thr: -6}).map(tail)).maxDiff;
    const toOld = compare(automated.map(tail), still.map(tail)).maxDiff;
    assert.ok(toNew < 0.03 && toOld > 10 * toNew, `from 2.75 s on: ${toNew} from qbcomp at -6 dB, ${toOld} from -30 dB`);
});

test('the VST3 on the same track: controls set and read back through Ardour, the export as qbcomp renders it',
     {skip: skip || (!env.vst3Bundle && 'no VST3 bundle'), timeout: 600000}, () => {
    assert.ok(recorded, 'the recording');
    // Ardour finds a VST3 through the index its scanner writes (under ~/.cache/ardour7/vst).
    runOk('/usr/lib/ardour7/ardour-vst3-scanner', ['-q', path.join(home, '.vst3', path.basename(env.vst3Bundle))],
          {env: {...ardourEnv, LD_LIBRARY_PATH: '/usr/lib/ardour7'}, timeoutMs: 120000});
    const set = lua('vst3-insert', `
local t = Session:route_by_name("T")
t:remove_processor(plugin_on(t), nil, true)
local p = ARDOUR.LuaAPI.new_plugin(Session, "Quillbrae Comp Lite", ARDOUR.PluginType.VST3, "")
assert(not p:isnil(), "the VST3 plugin")
assert(t:add_processor_by_index(p, 0, nil, true) == 0)
${CONTROLS.map((k, i) => `ARDOUR.LuaAPI.set_processor_param(p, ${i}, ${NORMALISED[k]})`).join('\n')}
print_values(p, 5)`);
    // Ardour shows a VST3's parameters as the plugin's normalised values (0 to 1).
    values(set).forEach((v, i) => assert.ok(Math.abs(v - NORMALISED[CONTROLS[i]]) < 1e-6, `${CONTROLS[i]} reads ${v}`));
    assert.equal(latency(set), 0);
    const played = exportSession('vst3');
    assertSameSound(played, qbcomp('q-vst3', SETTINGS), 'the VST3 export against qbcomp');
    const reloaded = lua('vst3-reload', `print_values(plugin_on(Session:route_by_name("T")), 5)`);
    assert.deepEqual(values(reloaded), values(set));
});
