'use strict';
// The preview's built-in sounds (Quillbrae.sounds of Shared/web/quillbrae-audio.js) and its inert form in the plugin.
const test = require('node:test');
const assert = require('node:assert/strict');
const S = require('./support.js');

const db = (x) => 20 * Math.log10(x);

test('the drum loop is two bars at 104 bpm, the same on every call, peaking at exactly 0.7', () => {
    for (const rate of [44100, 48000, 96000]) {
        const a = S.sounds().drumLoop(S.fakeContext(rate));
        const b = S.sounds(() => 0.123).drumLoop(S.fakeContext(rate)); // the browser's random source plays no part
        assert.equal(a.numberOfChannels, 2);
        assert.equal(a.length, Math.round(8 * 60 / 104 * rate), `length at ${rate} Hz`);
        for (let c = 0; c < 2; c++) assert.deepEqual(a.getChannelData(c), b.getChannelData(c), `channel ${c} at ${rate} Hz`);
        const pk = Math.max(S.peak(a.getChannelData(0)), S.peak(a.getChannelData(1)));
        assert.equal(pk, Math.fround(0.7), `peak at ${rate} Hz`);
        assert.notDeepEqual(a.getChannelData(0), a.getChannelData(1), 'panned hats and snare make it stereo');
        assert.ok(db(S.rms(a.getChannelData(0))) > -30, 'not nearly silent');
    }
});

test('pink noise differs each time but is always -18 dB RMS per channel', () => {
    const a = S.sounds().pinkNoise(S.fakeContext(48000));
    const b = S.sounds().pinkNoise(S.fakeContext(48000));
    assert.equal(a.length, 8 * 48000);
    assert.notDeepEqual(a.getChannelData(0), b.getChannelData(0));
    assert.notDeepEqual(a.getChannelData(0), a.getChannelData(1));
    for (const buf of [a, b]) for (let c = 0; c < 2; c++) {
        assert.ok(Math.abs(db(S.rms(buf.getChannelData(c))) + 18) < 1e-4, `channel ${c} RMS`);
    }
    // Equal energy per octave: the level falls about 3 dB per octave, so the first difference (a rising 6 dB per
    // octave) of pink noise carries far less energy than that of white noise at the same RMS.
    const x = a.getChannelData(0);
    let d = 0;
    for (let i = 1; i < x.length; i++) d += (x[i] - x[i - 1]) ** 2;
    assert.ok(Math.sqrt(d / x.length) / S.rms(x) < 0.8, 'pink, not white (white gives 1.41)');
});

test('inside the plugin the preview is inert: state goes to onState, engine messages through the bridge', async () => {
    const sent = [];
    const scope = S.pageScript(S.AUDIO, {
        window: undefined, setTimeout,
        QBHost: { active: true, msg: (m) => sent.push(m) },
    });
    const got = [];
    let readyWith = null;
    const P = scope.Quillbrae.preview({ code: 'x', name: 'quillbrae-comp', onReady: (p) => { readyWith = p; },
                                        onMessage: (d) => got.push(d) });
    assert.equal(readyWith, null, 'onReady waits for the next turn');
    await new Promise((r) => setTimeout(r, 0));
    assert.equal(readyWith, P);
    assert.equal(P.host, true);
    assert.equal(P.playing, false);
    assert.deepEqual({ ...P.ctx }, { sampleRate: 48000, currentTime: 0, state: 'running' });
    const states = [];
    P.post({ type: 'state', state: { thr: -20 } });
    P.onState = (s) => states.push(s);
    P.post({ type: 'state', state: { thr: -24 } });
    P.post({ type: 'set', k: 'listen', v: true });
    P.feed({ type: 'meter', gr: -3 });
    assert.deepEqual(states, [{ thr: -24 }]);
    assert.deepEqual(sent, [{ type: 'set', k: 'listen', v: true }]);
    assert.deepEqual(got, [{ type: 'meter', gr: -3 }]);
    P.start();
    P.stop();
    assert.equal(P.playing, false);
});
