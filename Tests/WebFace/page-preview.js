'use strict';
// The page in Chromium as a browser preview: chassis, knobs, power, window size, and its own sound through the
// compressor's script copy (drum loop, pink noise, a file, the live input).
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const { Browser, text, artifactPath } = require('./page.js');

const B = new Browser();
test.before(() => B.start());
test.after(() => B.stop());

const KNOBS = [['Threshold', '\u221218.0 dB'], ['Ratio', '3.0 : 1'], ['Attack', '10 ms'], ['Release', '120 ms'],
    ['Output', '0.0 dB']];

async function chassis(page) {
    return page.evaluate(() => ({
        title: document.title,
        name: document.querySelector('.liteName b').textContent,
        tagline: document.querySelector('.liteName span').textContent,
        seal: document.querySelector('.liteSeal').textContent,
        mark: document.querySelector('.liteMark').textContent,
        get: document.querySelector('.liteGet').textContent,
        full: document.querySelector('.liteGet').title,
        knobs: [...document.querySelectorAll('.liteControls .liteKnob')].map((k) => [k.querySelector('i').textContent,
            k.querySelector('b').textContent]),
        meters: ['nIn', 'nGr', 'nOut'].map((id) => document.getElementById(id).textContent),
        sources: [...document.querySelectorAll('#source option')].map((o) => [o.value, o.textContent]),
        status: document.getElementById('status').textContent,
        monitor: [document.getElementById('monitor').value, document.getElementById('monitor').hidden],
        fileInput: [document.getElementById('audioFile').accept, document.getElementById('audioFile').hidden],
    }));
}

for (const fromDisk of [false, true]) {
    test(`the chassis, knobs and preview controls are in place (${fromDisk ? 'opened from disk' : 'served'})`, async () => {
        const page = await B.open('index.html', { fromDisk });
        const c = await chassis(page);
        assert.equal(c.title, 'Quillbrae Comp Lite \u2014 Quillbrae');
        assert.deepEqual([c.name, c.tagline, c.seal, c.mark, c.get], ['Comp', 'Compressor \u00b7 Lite',
            'Lite \u00b7 Free', 'QBQuillbrae', 'Get the full version']);
        assert.match(c.full, /five compressor models/);
        assert.deepEqual(c.knobs, KNOBS);
        assert.deepEqual(c.meters, ['\u2014', '0.0', '\u2014']);
        assert.deepEqual(c.sources, [['loop', 'Drum loop'], ['pink', 'Pink noise'], ['file', 'Audio file\u2026']]);
        assert.equal(c.status, 'Press Play');
        assert.deepEqual(c.monitor, ['-10', true]);
        assert.deepEqual(c.fileInput, ['audio/*', true]);
        // The fonts come from the page's own files, from disk as well.
        const fonts = await page.evaluate(() => [...document.fonts].filter((f) => f.status === 'loaded')
            .map((f) => f.family.replace(/"/g, '') + ' ' + f.weight).sort());
        assert.deepEqual(fonts, ['Italiana 400', 'Montserrat 400', 'Montserrat 500', 'Montserrat 600']);
        assert.deepEqual(page.errors, []);
        await page.context().close();
    });
}

test('the power button bypasses the preview\u2019s compressor and reads Off', async () => {
    const page = await B.open();
    await page.evaluate(() => {
        window.__posted = [];
        const p = CompLite.scene.preview;
        const post = p.post.bind(p);
        p.post = (m, t) => { window.__posted.push(JSON.parse(JSON.stringify(m))); post(m, t); };
    });
    await page.click('#play');
    await page.waitForFunction(() => window.__posted.some((m) => m.type === 'state'));
    await page.click('#litePower');
    const power = await page.$eval('#litePower', (b) => [b.textContent, b.getAttribute('aria-pressed')]);
    assert.deepEqual(power, ['Off', 'false']);
    const states = await page.evaluate(() => window.__posted.filter((m) => m.type === 'state').map((m) => m.state));
    assert.equal(states[0].bypass, false);
    assert.equal(states.at(-1).bypass, true);
    // The state carries the fixed settings and the automatic make-up (6 dB at -18 dB and 3 : 1).
    const s = states[0];
    assert.deepEqual([s.model, s.knee, s.range, s.thr, s.ratio, s.att, s.rel, s.out], ['clean', 8, 60, -18, 3, 10, 120, 0]);
    assert.ok(Math.abs(s.makeup - 6) < 1e-9, `make-up ${s.makeup}`);
    await page.click('#litePower');
    assert.equal(await text(page, '#litePower'), 'On');
    await page.context().close();
});

test('the size menu scales the face, remembers the choice and the scene follows the scale', async () => {
    const page = await B.open('index.html', { width: 1400, height: 900 });
    const sizes = await page.$$eval('#winSize option', (o) => o.map((x) => [x.value, x.textContent]));
    assert.deepEqual(sizes, [['0.75', '75 %'], ['0.9', '90 %'], ['1', '100 %'], ['1.1', '110 %'], ['1.25', '125 %'],
        ['1.5', '150 %'], ['fit', 'Fit']]);
    await page.selectOption('#winSize', '1.5');
    const after = await page.evaluate(() => ({
        stored: localStorage.getItem('qbwin2.qb-comp-lite'),
        zoom: getComputedStyle(document.getElementById('app')).zoom,
        canvas: [document.getElementById('scene').width, document.getElementById('scene').clientWidth],
    }));
    assert.equal(after.stored, '1.5');
    assert.equal(after.zoom, '1.5');
    assert.equal(after.canvas[0], Math.round(after.canvas[1] * 1.5), 'canvas drawn at 1.5 device pixels per pixel');
    await page.reload();
    await page.waitForFunction(() => window.CompLite && CompLite.scene);
    assert.equal(await page.$eval('#winSize', (s) => s.value), '1.5');
    assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById('app')).zoom), '1.5');
    await page.context().close();

    // A window smaller than the design shrinks the face at 100 %; a stored size the menu does not offer opens at 100 %.
    const small = await B.open('index.html', { width: 800, height: 500, storage: { 'qbwin2.qb-comp-lite': '2' } });
    const z = await small.evaluate(() => [document.getElementById('winSize').value,
        parseFloat(getComputedStyle(document.getElementById('app')).zoom)]);
    assert.equal(z[0], '1');
    assert.ok(Math.abs(z[1] - 500 / 576) < 1e-3, `zoom ${z[1]}`);
    await small.context().close();
});

// Waits until the face shows sound: moving meters, a Press reading and new ice.
async function expectSound(page, label) {
    await page.waitForFunction(() => CompLite.scene.preview.playing, null, { timeout: 60000 });
    assert.match(await text(page, '#status'), new RegExp('^' + label + ' \u00b7 \\d+\\.\\d kHz$'));
    await page.waitForFunction(() => {
        const g = CompLite.scene.glacier;
        return document.getElementById('nIn').textContent !== '\u2014' && g.layers[0].seed !== CompLite.oldIce()[0].seed
            && g.show.gr < -0.5;
    }, null, { timeout: 60000 });
    const m = await page.evaluate(() => ({
        nIn: document.getElementById('nIn').textContent,
        nOut: document.getElementById('nOut').textContent,
        nGr: document.getElementById('nGr').textContent,
        bars: ['mIn', 'mGr', 'mOut'].map((id) => parseFloat(document.querySelector('#' + id + ' i').style.height)),
    }));
    assert.match(m.nIn, /^\u2212?\d+\.\d$/);
    assert.match(m.nOut, /^\u2212?\d+\.\d$/);
    assert.match(m.nGr, /^\u2212\d+\.\d$/);
    assert.ok(m.bars.every((h) => h > 0 && h <= 92), `bars ${m.bars}`);
}

test('Play with the drum loop moves the meters and the Press readout and grows the glacier; Stop lets them fall', async () => {
    const page = await B.open();
    assert.equal(await text(page, '#play'), 'Play');
    await page.click('#play');
    await expectSound(page, 'Drum loop');
    assert.deepEqual(await page.$eval('#play', (b) => [b.textContent, b.classList.contains('on')]), ['Stop', true]);
    await page.click('#play');
    assert.equal(await text(page, '#status'), 'Audio idle');
    const version = await page.evaluate(() => CompLite.scene.glacier.version);
    await page.waitForFunction(() => document.getElementById('nIn').textContent === '\u2014'
        && document.getElementById('nGr').textContent === '0.0', null, { timeout: 60000 });
    const later = await page.evaluate(() => CompLite.scene.glacier.version);
    assert.ok(later - version <= 40, 'the archive stops growing once the sound stops');
    assert.deepEqual(page.errors, []);
    await page.context().close();
});

test('pink noise plays through the compressor; a fault the audio engine reports shows in the status line', async () => {
    const page = await B.open();
    await page.selectOption('#source', 'pink');
    await page.click('#play');
    await expectSound(page, 'Pink noise');
    await page.evaluate(() => CompLite.scene.preview.node.port.onmessage({
        data: { type: 'fault', message: 'output was not a number' } }));
    assert.equal(await text(page, '#status'), 'Audio engine recovered: output was not a number');
    assert.equal(await page.evaluate(() => CompLite.scene.preview.playing), true, 'the preview keeps running');
    await page.context().close();
});

// A short stereo WAV: a 220 Hz tone at -3 dBFS.
function toneWav(file, seconds = 1, rate = 44100) {
    const n = Math.round(seconds * rate);
    const buf = Buffer.alloc(44 + n * 4);
    buf.write('RIFF', 0); buf.writeUInt32LE(36 + n * 4, 4); buf.write('WAVE', 8); buf.write('fmt ', 12);
    buf.writeUInt32LE(16, 16); buf.writeUInt16LE(1, 20); buf.writeUInt16LE(2, 22); buf.writeUInt32LE(rate, 24);
    buf.writeUInt32LE(rate * 4, 28); buf.writeUInt16LE(4, 32); buf.writeUInt16LE(16, 34); buf.write('data', 36);
    buf.writeUInt32LE(n * 4, 40);
    for (let i = 0; i < n; i++) {
        const v = Math.round(0.708 * 32767 * Math.sin(2 * Math.PI * 220 * i / rate));
        buf.writeInt16LE(v, 44 + 4 * i);
        buf.writeInt16LE(v, 46 + 4 * i);
    }
    fs.writeFileSync(file, buf);
    return file;
}

test('an audio file chosen through the file input plays; an unreadable one is reported and changes nothing', async () => {
    const page = await B.open();
    const bad = artifactPath('face-not-audio.wav');
    fs.writeFileSync(bad, 'this is not audio\n'.repeat(64));
    await page.setInputFiles('#audioFile', bad);
    await page.waitForFunction(() => document.getElementById('status').textContent === 'That file could not be read as audio');
    assert.equal(await page.evaluate(() => CompLite.scene.preview.playing), false);

    await page.setInputFiles('#audioFile', toneWav(artifactPath('face-tone.wav')));
    await expectSound(page, 'face-tone\\.wav');
    assert.equal(await page.$eval('#source', (s) => s.value), 'file');
    await page.context().close();
});

test('the live input (Chromium\u2019s fake device) starts with the monitor muted', async () => {
    const page = await B.open();
    // The face lists no live input of its own; the shared preview still offers it to a list that names it.
    await page.evaluate(() => {
        const o = document.createElement('option');
        o.value = 'input';
        o.textContent = 'Live input';
        document.getElementById('source').appendChild(o);
    });
    await page.selectOption('#source', 'input');
    await page.click('#play');
    await page.waitForFunction(() => CompLite.scene.preview.playing, null, { timeout: 60000 });
    assert.match(await text(page, '#status'), /^Live input \u00b7 monitor muted \u00b7 \d+\.\d kHz$/);
    const mon = await page.evaluate(() => [document.getElementById('monitor').value, CompLite.scene.preview.mon.gain.value]);
    assert.deepEqual(mon, ['-60', 0]);
    await page.waitForFunction(() => document.getElementById('nIn').textContent !== '\u2014', null, { timeout: 60000 });
    await page.context().close();
});

test('"?play" starts the preview on its own', async () => {
    for (const query of ['?play', '?play=1']) {
        const page = await B.open('index.html' + query);
        await expectSound(page, 'Drum loop');
        await page.context().close();
    }
    const fromDisk = await B.open('index.html?play', { fromDisk: true });
    await expectSound(fromDisk, 'Drum loop');
    await fromDisk.context().close();
});
