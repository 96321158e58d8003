'use strict';
// The page's copies of the settings against the one table (comp::PARAMS as the plugin has it, printed by
// qb_param_table_dump): the face's knobs and the values its preview holds fixed (comp-lite.js), and the preview
// compressor's own settings (comp-dsp.js). Every fact must agree, except the differences listed below, each a choice
// the page makes on purpose. Needs QB_PARAM_TABLE, the dump program (set by Tests/Records/tests.cmake).
const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const { loadPage } = require('../WebFace/load.js');
const S = require('../WebPreview/support.js');

const DUMP = process.env.QB_PARAM_TABLE;

// ---- The page's deliberate differences ---------------------------------------------------------------------------

// The face's knobs: the host's float parameters; the bypass is the kit's power button, not a knob. The travel is the
// page's own: it turns the ratio on a logarithmic travel, where the host lays it out linearly.
const KNOB_TRAVEL = { ratio: { log: true } };

// The preview compressor (comp-dsp.js) starts, until the page's first state message, from settings of its own ...
const PREVIEW_DEFAULTS = { ratio: 4, knee: 6 };
// ... and takes wider ranges than the host offers, for the page to drive it beyond them.
const PREVIEW_RANGES = {
    att: [0.01, 500], rel: [1, 5000], knee: [0, 36], makeup: [-24, 36], scf: [20, 2000], out: [-48, 48],
};
// It has no automatic make-up switch (the page adds the make-up it wants to "makeup"), and side-chain listening,
// a message to the engine, is one of its settings.
const PREVIEW_LACKS = ['autoGain'];
const PREVIEW_EXTRA = { listen: false };
// The face's fixed values for the preview carry the same "listen", off.
const FIXED_EXTRA = { listen: false };

// The preview names a model by a text id (the model's name in lower case without its hyphen), a switch by a boolean.
const previewModelId = (name) => name.toLowerCase().replace(/[^a-z]/g, '');

// ---- The copies ----------------------------------------------------------------------------------------------------

const f32 = Math.fround;

function readTable() {
    return JSON.parse(execFileSync(DUMP, { encoding: 'utf8' }));
}

// A table value as the preview writes it.
function previewValue(p, v) {
    if (p.kind === 'toggle') return v > 0.5;
    if (p.kind === 'choice') return previewModelId(p.choices[v]);
    return v;
}

function knobMismatches(table, knobs) {
    const out = [];
    const floats = table.host.map((id) => table.params.find((p) => p.id === id)).filter((p) => p.kind === 'float');
    if (knobs.map((k) => k.id).join() !== floats.map((p) => p.id).join()) {
        out.push(`knobs ${knobs.map((k) => k.id)} are not the host's floats ${floats.map((p) => p.id)} in host order`);
        return out;
    }
    floats.forEach((p, i) => {
        const k = knobs[i];
        if (k.label !== p.name) out.push(`${p.id}: label "${k.label}", table "${p.name}"`);
        for (const [page, key] of [['min', 'min'], ['max', 'max'], ['def', 'default']]) {
            if (f32(k[page]) !== f32(p[key])) out.push(`${p.id}: ${page} ${k[page]}, table ${p[key]}`);
        }
        const log = KNOB_TRAVEL[p.id] && 'log' in KNOB_TRAVEL[p.id] ? KNOB_TRAVEL[p.id].log : p.logarithmic;
        if (!!k.log !== log) out.push(`${p.id}: the page's travel is ${k.log ? '' : 'not '}logarithmic`);
    });
    return out;
}

function fixedMismatches(table, fixed) {
    const out = [];
    const held = table.params.filter((p) => p.host === null);
    const want = Object.assign(Object.fromEntries(held.map((p) => [p.id, previewValue(p, p.fixed)])), FIXED_EXTRA);
    const keys = (o) => Object.keys(o).sort().join();
    if (keys(fixed) !== keys(want)) out.push(`fixed settings ${keys(fixed)}, expected ${keys(want)}`);
    for (const id of Object.keys(want)) {
        if (fixed[id] !== want[id]) out.push(`${id}: fixed at ${fixed[id]}, the Lite holds ${want[id]}`);
    }
    return out;
}

// preview: { defaults: settings of a new processor, range(id): [low, high] it clamps to, models: names by index }
function previewMismatches(table, preview) {
    const out = [];
    const ids = table.params.map((p) => p.id).filter((id) => !PREVIEW_LACKS.includes(id));
    const keys = (a) => a.slice().sort().join();
    const expectedKeys = ids.concat(Object.keys(PREVIEW_EXTRA));
    if (keys(Object.keys(preview.defaults)) !== keys(expectedKeys)) {
        out.push(`preview settings ${keys(Object.keys(preview.defaults))}, expected ${keys(expectedKeys)}`);
    }
    for (const p of table.params) {
        if (PREVIEW_LACKS.includes(p.id)) continue;
        const def = p.id in PREVIEW_DEFAULTS ? PREVIEW_DEFAULTS[p.id] : previewValue(p, p.default);
        if (preview.defaults[p.id] !== def) out.push(`${p.id}: the preview starts at ${preview.defaults[p.id]}, not ${def}`);
        if (p.kind === 'float') {
            const want = PREVIEW_RANGES[p.id] || [p.min, p.max];
            const got = preview.range(p.id);
            if (f32(got[0]) !== f32(want[0]) || f32(got[1]) !== f32(want[1])) {
                out.push(`${p.id}: the preview clamps to ${got}, not ${want}`);
            }
        }
    }
    for (const [id, v] of Object.entries(PREVIEW_EXTRA)) {
        if (preview.defaults[id] !== v) out.push(`${id}: the preview starts at ${preview.defaults[id]}, not ${v}`);
    }
    const model = table.params.find((p) => p.kind === 'choice' && p.id === 'model');
    if (preview.models.join() !== model.choices.join()) out.push(`models ${preview.models}, table ${model.choices}`);
    return out;
}

// The preview compressor as it runs: its starting settings, and the range each number is clamped to.
function previewCopy() {
    const start = { ...S.makeComp(48000).p };
    const range = (id) => [-1e9, 1e9].map((v) => {
        const proc = S.makeComp(48000);
        proc.port.send({ type: 'state', state: { [id]: v } });
        return proc.p[id];
    });
    const models = Object.entries(S.compMath().MODELS).map(([key, m]) => {
        // The text id must be the one the page derives from the name.
        return key === previewModelId(m.name) ? m.name : `${m.name} (id "${key}")`;
    });
    return { defaults: start, range, models };
}

// ---- The comparison ------------------------------------------------------------------------------------------------

test('the page\u2019s copies of the settings agree with the table but for the page\u2019s own listed choices', (t) => {
    if (!DUMP) { t.skip('QB_PARAM_TABLE is not set'); return; }
    const table = readTable();
    const C = loadPage(['comp-lite.js']).CompLite;
    assert.deepEqual(knobMismatches(table, C.PARAMS), [], 'comp-lite.js knobs');
    assert.deepEqual(fixedMismatches(table, { ...C.FIXED }), [], 'comp-lite.js fixed values');
    assert.deepEqual(previewMismatches(table, previewCopy()), [], 'comp-dsp.js settings');
    // The kit's power button drives the host's bypass by its id.
    assert.equal(table.bypass, 'bypass');
});

test('a fact changed in any copy is caught', (t) => {
    if (!DUMP) { t.skip('QB_PARAM_TABLE is not set'); return; }
    const table = readTable();
    const C = loadPage(['comp-lite.js']).CompLite;
    const knobs = C.PARAMS.map((k) => ({ ...k }));
    knobs[3].max = 3000;
    assert.deepEqual(knobMismatches(table, knobs), ['rel: max 3000, table 2500']);
    knobs[3].max = 2500;
    knobs[2].min = 0.05000001;
    assert.deepEqual(knobMismatches(table, knobs), ['att: min 0.05000001, table 0.05'], 'a different 32-bit value');
    knobs[2].min = 0.05;
    knobs[0].log = true;
    assert.deepEqual(knobMismatches(table, knobs), ["thr: the page's travel is logarithmic"]);

    assert.deepEqual(fixedMismatches(table, { ...C.FIXED, knee: 6 }), ['knee: fixed at 6, the Lite holds 8']);
    assert.deepEqual(fixedMismatches(table, { ...C.FIXED, model: 'vca' }), ['model: fixed at vca, the Lite holds clean']);

    const preview = previewCopy();
    const moved = { ...preview, defaults: { ...preview.defaults, rel: 100 } };
    assert.deepEqual(previewMismatches(table, moved), ['rel: the preview starts at 100, not 120']);
    const narrowed = { ...preview, range: (id) => (id === 'thr' ? [-48, 0] : preview.range(id)) };
    assert.deepEqual(previewMismatches(table, narrowed), ['thr: the preview clamps to -48,0, not -60,0']);
});
