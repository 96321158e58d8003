'use strict';
// The shared helpers of "quillbrae.js" in Node; the knob and switch in Chromium.
const test = require('node:test');
const assert = require('node:assert/strict');
const { Pages, loadScripts } = require('./kit-page.js');

const Q = loadScripts(['quillbrae.js']).Quillbrae;

test('parseNum reads a leading number with an optional k for thousands', () => {
    const cases = [
        ['2.4k', 2400], ['250 hz', 250], [' -3.5 dB', -3.5], ['k', NaN], ['', NaN], ['+12', 12], ['1.5 K', 1500],
        ['3.', 3], ['20k hz', 20000], ['abc', NaN], ['- 3', NaN], ['.5', NaN], [' 10   k ', 10000], ['7e2', 7],
    ];
    for (const [text, want] of cases) assert.deepEqual(Q.parseNum(text), want, `parseNum(${JSON.stringify(text)})`);
});

test('fmtHz switches to kHz at 1000 and to one decimal at 10 kHz', () => {
    const cases = [[12500, '12.5 kHz'], [1500, '1.50 kHz'], [440, '440 Hz'], [63, '63.0 Hz'], [1000, '1.00 kHz'],
                   [99.94, '99.9 Hz'], [100, '100 Hz'], [10000, '10.0 kHz'], [20, '20.0 Hz']];
    for (const [f, want] of cases) assert.equal(Q.fmtHz(f), want, `fmtHz(${f})`);
});

test('fmtDb signs zero and positive values and takes the decimals asked for', () => {
    const cases = [[[0], '+0.0 dB'], [[6], '+6.0 dB'], [[-3], '-3.0 dB'], [[-3.456, 2], '-3.46 dB'], [[1.25, 0], '+1 dB']];
    for (const [args, want] of cases) assert.equal(Q.fmtDb(...args), want, `fmtDb(${args})`);
});

test('clamp holds a value to its range', () => {
    assert.equal(Q.clamp(5, 0, 1), 1);
    assert.equal(Q.clamp(-5, 0, 1), 0);
    assert.equal(Q.clamp(0.25, 0, 1), 0.25);
});

test('quillbrae-audio can extend the same global', () => {
    const ctx = loadScripts(['quillbrae.js']);
    ctx.Quillbrae.preview = () => 'extended';
    // Loading the shared controls again (a page that includes it twice) keeps what was added.
    const again = loadScripts(['quillbrae.js'], ctx);
    assert.equal(again.Quillbrae.preview(), 'extended');
    assert.equal(typeof again.Quillbrae.knob, 'function');
});

test('the shared knob and switch in a browser', async (t) => {
    const P = new Pages();
    await P.start();
    t.after(() => P.stop());
    const page = await P.open('Tests/WebKit/fixtures/controls.html');

    const state = () => page.evaluate(() => ({ v: knob.get(), inputs: inputs.slice(), text: document.querySelector('#k .val').textContent,
                                               arc: document.querySelector('#k .qArc').getAttribute('d'),
                                               rot: document.querySelector('#k .qMarker').style.transform,
                                               aria: document.querySelector('#k').getAttribute('aria-valuetext') }));
    const reset = (v) => page.evaluate((x) => { knob.set(x, false); inputs.length = 0; }, v);

    await t.test('a log knob paints its arc from the origin and its marker at the proportion', async () => {
        await reset(1000);
        const s = await state();
        // 1 kHz on 20 Hz .. 20 kHz: proportion ln(50)/ln(1000) = 0.5663, marker at -138 + 276 p degrees.
        const p = Math.log(50) / Math.log(1000);
        assert.match(s.rot, /rotate\(/);
        assert.ok(Math.abs(parseFloat(s.rot.slice(7)) - (-138 + 276 * p)) < 1e-3, s.rot);
        assert.equal(s.text, '1.00 kHz');
        assert.equal(s.aria, '1.00 kHz');
        // From the origin (20 Hz) at -138 degrees clockwise to 18.3 degrees: 156 degrees, the small arc.
        assert.equal(s.arc, 'M 27.54 98.16 A 50 50 0 0 1 76.70 13.53');
        await reset(20000);
        assert.equal((await state()).arc, 'M 27.54 98.16 A 50 50 0 1 1 94.46 98.16', 'the full sweep takes the large arc');
        await reset(20);
        assert.equal((await state()).arc, null, 'no value arc at the origin');
    });

    await t.test('drag, wheel, keys and double-click move the knob and report each user change', async () => {
        await reset(1000);
        const box = await page.locator('#k svg').boundingBox();
        const x = box.x + 61, y = box.y + 61;
        await page.mouse.move(x, y);
        await page.mouse.down();
        await page.mouse.move(x, y - 19, { steps: 4 }); // 19 px = 0.1 of the range
        await page.mouse.up();
        let s = await state();
        const p = Math.log(50) / Math.log(1000) + 0.1;
        assert.ok(Math.abs(s.v - 20 * Math.pow(1000, p)) < 1e-6 * s.v, `drag: ${s.v}`);
        assert.ok(s.inputs.length >= 1 && s.inputs.at(-1) === s.v);

        const rel = async (fn) => {
            await reset(1000);
            await fn();
            const v = (await state()).v;
            return Math.log(v / 20) / Math.log(1000) - Math.log(50) / Math.log(1000);
        };
        const near = (a, b, what) => assert.ok(Math.abs(a - b) < 1e-9, `${what}: ${a} != ${b}`);
        // A wheel event reaches the page on its own schedule: wait until the knob has reported the change.
        const wheeled = () => page.waitForFunction(() => inputs.length > 0);
        await page.locator('#k').focus();
        near(await rel(() => page.keyboard.press('ArrowUp')), 0.01, 'ArrowUp');
        near(await rel(() => page.keyboard.press('ArrowLeft')), -0.01, 'ArrowLeft');
        near(await rel(() => page.keyboard.press('Shift+ArrowRight')), 0.001, 'Shift+ArrowRight');
        near(await rel(async () => { await page.mouse.move(x, y); await page.mouse.wheel(0, -100); await wheeled(); }), 0.012, 'wheel up');
        near(await rel(async () => { await page.mouse.move(x, y); await page.mouse.wheel(0, 100); await wheeled(); }), -0.012, 'wheel down');

        await reset(1000);
        await page.mouse.dblclick(x, y);
        s = await state();
        assert.equal(s.v, 440, 'double-click gives the default');
        assert.deepEqual(s.inputs.at(-1), 440);
    });

    await t.test('typed entry commits a readable value, clamps it and cancels on Escape', async () => {
        await reset(1000);
        const entry = async (text, key) => {
            const shown = (await state()).text;
            await page.locator('#k .val').click();
            const input = page.locator('#k .val input');
            assert.equal(await input.inputValue(), shown, 'the entry starts with the value text');
            await input.fill(text);
            await input.press(key);
            return state();
        };
        let s = await entry('2.4k', 'Enter');
        assert.equal(s.v, 2400);
        assert.equal(s.text, '2.40 kHz');
        assert.deepEqual(s.inputs, [2400]);
        s = await entry('99k', 'Enter');
        assert.equal(s.v, 20000, 'clamped to the maximum');
        s = await entry('loud', 'Enter');
        assert.equal(s.v, 20000, 'unreadable text changes nothing');
        assert.equal(s.text, '20.0 kHz');
        s = await entry('500', 'Escape');
        assert.equal(s.v, 20000, 'Escape cancels');
        // Arrow keys typed in the entry do not reach the knob.
        await page.locator('#k .val').click();
        await page.locator('#k .val input').press('ArrowUp');
        await page.locator('#k .val input').press('Escape');
        assert.equal((await state()).v, 20000);
    });

    await t.test('set ignores what is not a number, clamps, and reports only when asked', async () => {
        await reset(1000);
        const r = await page.evaluate(() => {
            knob.set('300', true);
            knob.set(NaN, true);
            const a = knob.get();
            knob.set(5, true);
            const b = knob.get();
            knob.set(700, false);
            knob.setEnabled(false);
            const disabled = document.querySelector('#k').classList.contains('disabled');
            knob.setEnabled(true);
            return { a, b, c: knob.get(), disabled, inputs: inputs.slice() };
        });
        assert.deepEqual(r, { a: 1000, b: 20, c: 700, disabled: true, inputs: [20] });
    });

    await t.test('the segmented switch selects a new option and reports it once', async () => {
        await page.locator('#s button', { hasText: 'Peak' }).click();
        await page.locator('#s button', { hasText: 'Peak' }).click();
        const r = await page.evaluate(() => ({
            get: sw.get(), changes: segChanges.slice(),
            on: [...document.querySelectorAll('#s button.on')].map((b) => b.textContent),
            cap: document.querySelector('#s .cap').textContent,
            classes: document.querySelector('#s').className + ' / ' + document.querySelector('#s .seg').className,
        }));
        assert.deepEqual(r, { get: 'peak', changes: ['peak'], on: ['Peak'], cap: 'Detector', classes: 'segBox / seg' });
    });
});
