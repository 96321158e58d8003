'use strict';
// QBHost.oneKnob in Node: the bridge script with a recording backend; the bridge's start is set by hand.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScripts } = require('./kit-page.js');

function bridge() {
    const out = [];
    let clock = 1000;
    const ctx = loadScripts(['qb-host.js'], {
        performance: { now: () => clock },
        __JUCE__: { backend: { emitEvent: (id, m) => out.push(JSON.parse(JSON.stringify(m))), addEventListener() {} } },
    });
    const H = ctx.QBHost;
    H.started = true;
    const S = { slot: 'A', slots: { A: { amt: 0.5, preset: 1 }, B: { amt: 0.2, preset: 0 } }, bypass: false };
    const paints = [];
    const face = H.oneKnob({ S, count: 4, paint: () => paints.push(1), more: () => ({ mix: 1 }), take: (p) => p.mix === 0.5,
                             extra: () => ({ theme: 'dark' }), restore: (u) => paints.push('restore:' + u.theme) });
    return { H, S, out, face, paints, later: (ms) => { clock += ms; } };
}

test('push sends only what differs from what was last sent or received', () => {
    const b = bridge();
    b.face.push();
    assert.deepEqual(b.out.map((m) => [m.id, m.v]), [['amount', 0.5], ['character', 1], ['bypass', false], ['mix', 1]]);
    b.out.length = 0;
    b.face.push();
    assert.deepEqual(b.out, []);
    b.S.slot = 'B';
    b.face.push();
    assert.deepEqual(b.out.map((m) => [m.id, m.v]), [['amount', 0.2], ['character', 0]]);
});

test('save writes the slots and the extra fields as JSON', () => {
    const b = bridge();
    b.face.save();
    assert.deepEqual(b.out, [{ t: 'ui', v: JSON.stringify({ slot: 'A', slots: b.S.slots, theme: 'dark' }) }]);
});

test('onUi takes what is sound in the saved text and ignores the rest', () => {
    const b = bridge();
    b.face.onUi('not json');
    b.face.onUi('[1,2]');
    assert.deepEqual(b.S.slots, { A: { amt: 0.5, preset: 1 }, B: { amt: 0.2, preset: 0 } });
    b.face.onUi(JSON.stringify({ slot: 'B', slots: { A: { amt: 7, preset: 2.6 }, B: { amt: 'x', preset: -3 }, C: { amt: 0 } },
                                 theme: 'light' }));
    assert.deepEqual(b.S.slots, { A: { amt: 1, preset: 3 }, B: { amt: 0.2, preset: 0 } });
    assert.equal(b.S.slot, 'B');
    b.face.onUi(JSON.stringify({ slot: 'C' }));
    assert.equal(b.S.slot, 'B', 'only A or B');
    assert.deepEqual(b.paints, ['restore:light', 'restore:undefined']);
});

test('onState follows the plugin unless the face sent the value in the last 250 ms', () => {
    const b = bridge();
    b.face.onState({ p: { amount: 0.50005, character: 1.2, bypass: false } });
    assert.deepEqual(b.paints, [], 'nothing changed: no repaint');
    b.face.onState({ p: { amount: 0.9, character: 7, bypass: true } });
    assert.deepEqual([b.S.slots.A, b.S.bypass, b.paints.length], [{ amt: 0.9, preset: 3 }, true, 1]);
    b.out.length = 0;
    b.face.push();
    assert.deepEqual(b.out, [], 'what was received counts as sent');

    b.S.slots.A.amt = 0.3;
    b.face.push();
    b.later(100);
    b.face.onState({ p: { amount: 0.9 } });
    assert.equal(b.S.slots.A.amt, 0.3, 'the echo of a fresh move is ignored');
    b.later(200);
    b.face.onState({ p: { amount: 0.9 } });
    assert.equal(b.S.slots.A.amt, 0.9);
    b.face.onState({ p: { mix: 0.5 } });
    b.face.onState({ p: {}, ui: '' });
    b.face.onState({});
    assert.equal(b.paints.length, 4, 'the face\'s own take and a state with saved text count as changes');
});
