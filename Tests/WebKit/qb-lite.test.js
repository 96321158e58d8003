'use strict';
// The Lite face kit in Chromium, on the kit's fixture page (the kit's files as Shared/web/ holds them, with the knobs
// of a compressor, a switch and a menu): inside the plugin (a stand-in backend injected before the page's scripts)
// and as a browser preview. Everything is read through the page itself (the knobs' accessible values, the messages
// the page emits).
const test = require('node:test');
const assert = require('node:assert/strict');
const { Pages, qbState, sent, deliver, drag, centre, ROOT } = require('./kit-page.js');
const { artifactPath } = require('../Support/browser.js');

// The fixture, served from the root of the tree (it names the kit's files by their paths there); the kit keeps its
// window size under its id.
const TARGET = { dir: ROOT, page: 'Tests/WebKit/fixtures/lite.html', key: 'qb-fixture' };

const knob = (id) => `.liteKnob[data-id="${id}"]`;
const dial = (id) => `${knob(id)} svg`;
const value = (page, id) => page.locator(knob(id)).evaluate((e) => Number(e.getAttribute('aria-valuenow')));
const near = (a, b, tol, what) => assert.ok(Math.abs(a - b) <= tol, `${what}: ${a}, wanted ${b} ± ${tol}`);
const settle = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));

test('the Lite kit inside the plugin', async (t) => {
    const P = new Pages();
    await P.start(TARGET.dir);
    t.after(() => P.stop());
    // At 900 x 560 the face is at scale 1, so screen pixels are face pixels.
    const open = (opts = {}) => P.open(TARGET.page, Object.assign({ hosted: true, width: 900, height: 560 }, opts));

    await t.test('the page speaks once ("ready") and changes nothing before the plugin has spoken', async () => {
        const page = await open();
        await page.waitForTimeout(300);
        await drag(page, dial('thr'), 60);
        await page.locator('#litePower').click();
        await page.locator('#winSize').selectOption('1.5');
        await page.locator(knob('ratio')).focus();
        await page.keyboard.press('ArrowUp');
        await page.locator(dial('att')).dblclick();
        assert.deepEqual(await sent(page), [{ t: 'ready' }]);
        assert.ok(await value(page, 'thr') > -18, 'the page itself moved');
        assert.equal(await page.locator('#litePower').textContent(), 'Off');

        // The first state puts every control back to the plugin's values at once: the early moves were no touches.
        await deliver(page, qbState({ thr: -24, ratio: 4, bypass: false }, { ui: '', sr: 48000, standalone: true }));
        assert.equal(await value(page, 'thr'), -24);
        assert.equal(await value(page, 'ratio'), 4);
        assert.equal(await page.locator('#litePower').textContent(), 'On');
        // ...and then the size the user chose goes to the plugin; no value goes back.
        assert.deepEqual(await sent(page), [{ t: 'ready' }, { t: 'zoom', v: 1.5 }]);
        assert.deepEqual(page.errors, []);
        await page.context().close();
    });

    await t.test('states move the knobs, the power button and the meters', async () => {
        const page = await open();
        await deliver(page, qbState({ thr: -30, ratio: 12.4, att: 0.05, rel: 1500, out: -3, bypass: true }));
        const got = {};
        for (const id of ['thr', 'ratio', 'att', 'rel', 'out']) got[id] = await value(page, id);
        assert.deepEqual(got, { thr: -30, ratio: 12.4, att: 0.05, rel: 1500, out: -3 });
        assert.deepEqual([await page.locator('#litePower').textContent(),
                          await page.locator('#litePower').getAttribute('aria-pressed')], ['Off', 'false']);

        // Strings, objects and a state without "p" change nothing; a value beyond the range is kept and shown.
        await deliver(page, qbState({ thr: '-10', ratio: { v: 2 } }));
        await deliver(page, { x: {}, clip: 1 });
        assert.deepEqual([await value(page, 'thr'), await value(page, 'ratio')], [-30, 12.4]);
        await deliver(page, qbState({ thr: 6 }));
        assert.equal(await value(page, 'thr'), 6, 'stored unclamped');
        const ptr = await page.locator(`${knob('thr')} .ptrRot`).getAttribute('transform');
        assert.equal(ptr, 'rotate(135.22)', 'the pointer stops at the end of the sweep');

        const fill = () => page.evaluate(() => {
            const i = document.querySelector('#mIn i');
            return i ? i.getBoundingClientRect().height : 0;
        });
        assert.equal(await fill(), 0);
        // Live states with a meter record, as the editor pushes them, until a frame has shown one.
        let risen = 0;
        for (let i = 0; i < 20 && risen <= 10; i++) {
            await deliver(page, qbState({}, { x: { live: true, sr: 48000, post: [{ type: 'meter', inPk: 0.5, outPk: 0.25, gr: -6 }] } }));
            await settle(page);
            risen = await fill();
        }
        assert.ok(risen > 10, 'the input meter rises');
        await page.context().close();
    });

    await t.test('a drag is one gesture: grab, the values, release; the echo of a touched value is ignored for 250 ms', async () => {
        const page = await open();
        await deliver(page, qbState({ thr: -18 }));
        const before = (await sent(page)).length;
        await drag(page, dial('thr'), 45, { steps: 5 }); // 45 face pixels: a quarter of the range, -18 to -3
        near(await value(page, 'thr'), -3, 1e-9, 'threshold after the drag');
        const out = (await sent(page)).slice(before);
        assert.deepEqual(out[0], { t: 'grab', id: 'thr', v: true });
        assert.deepEqual(out.at(-1), { t: 'grab', id: 'thr', v: false });
        const sets = out.slice(1, -1);
        assert.ok(sets.length >= 2 && sets.every((m) => m.t === 'set' && m.id === 'thr'), JSON.stringify(sets));
        near(sets.at(-1).v, -3, 1e-9, 'the last value sent');
        for (let i = 1; i < sets.length; i++) assert.ok(sets[i].v > sets[i - 1].v, 'upward increases');

        // The plugin's state, still carrying the old value, arrives just after a move: ignored. The move and the
        // state are made in one turn of the page, so a slow machine cannot stretch the gap past 250 ms.
        const echoed = await page.evaluate((sel) => {
            const dial = document.querySelector(sel);
            const at = (type, y) => dial.dispatchEvent(new PointerEvent(type, { bubbles: true, cancelable: true, pointerId: 7,
                                                                                 button: 0, buttons: 1, clientX: 10, clientY: y }));
            at('pointerdown', 300);
            at('pointermove', 291); // 9 face pixels up: -3 to 0
            at('pointerup', 291);
            window.__deliver({ p: { thr: -18 } });
            return Number(dial.closest('.liteKnob').getAttribute('aria-valuenow'));
        }, dial('thr'));
        assert.equal(echoed, 0, 'echo ignored');
        await page.waitForTimeout(300);
        await deliver(page, qbState({ thr: -18 }));
        assert.equal(await value(page, 'thr'), -18, 'after 250 ms the plugin is followed again');
        await page.context().close();
    });

    await t.test('double-click, keys and the power button send their values inside a gesture', async () => {
        const page = await open();
        await deliver(page, qbState({ thr: -30 }));
        const mark = async () => (await sent(page)).length;
        let n = await mark();
        await page.locator(dial('thr')).dblclick();
        // The two presses of a double-click each open and close a drag gesture; the reset is its own gesture.
        assert.deepEqual((await sent(page)).slice(n).slice(-3), [
            { t: 'grab', id: 'thr', v: true }, { t: 'set', id: 'thr', v: -18 }, { t: 'grab', id: 'thr', v: false }]);

        n = await mark();
        await page.locator('#litePower').click();
        assert.deepEqual((await sent(page)).slice(n), [
            { t: 'grab', id: 'bypass', v: true }, { t: 'set', id: 'bypass', v: 1 }, { t: 'grab', id: 'bypass', v: false }]);
        assert.equal(await page.locator('#litePower').textContent(), 'Off');

        n = await mark();
        await page.locator(knob('ratio')).focus();
        await page.keyboard.press('Tab'); // other keys are left alone (focus simply moves on)
        await page.locator(knob('ratio')).focus();
        await page.keyboard.press('ArrowDown');
        const keyed = (await sent(page)).slice(n);
        assert.equal(keyed.length, 3);
        assert.equal(keyed[1].id, 'ratio');
        near(keyed[1].v, Math.pow(20, Math.log(3) / Math.log(20) - 0.02), 1e-9, 'ratio one key step down');
        await page.context().close();
    });

    await t.test('the size menu asks the plugin for a window size and remembers it', async () => {
        const page = await open();
        await deliver(page, qbState());
        await page.locator('#winSize').selectOption('1.5');
        await page.locator('#winSize').selectOption('fit');
        assert.deepEqual((await sent(page)).filter((m) => m.t === 'zoom'), [
            { t: 'zoom', v: 1 }, { t: 'zoom', v: 1.5 }, { t: 'zoom', v: 1 }]);
        assert.equal(await page.evaluate((k) => localStorage.getItem(k), 'qbwin2.' + TARGET.key), 'fit');
        await page.context().close();
    });

    await t.test('the face fills 1125 x 700 at 1.25 and hides the preview controls', async () => {
        const page = await open({ width: 1125, height: 700 });
        const r = await page.evaluate(() => {
            const app = document.getElementById('app');
            const rect = app.getBoundingClientRect();
            const shown = (id) => { const e = document.getElementById(id); return !!e && getComputedStyle(e).display !== 'none'; };
            return { rect: [rect.x, rect.y, rect.width, rect.height], zoom: getComputedStyle(app).zoom,
                     scrolls: document.documentElement.scrollWidth > innerWidth || document.documentElement.scrollHeight > innerHeight,
                     source: shown('source'), play: shown('play'),
                     mon: [...document.querySelectorAll('.mon')].some((e) => getComputedStyle(e).display !== 'none'),
                     status: getComputedStyle(document.getElementById('liteStatus')).visibility,
                     radius: getComputedStyle(app).borderTopLeftRadius };
        });
        assert.deepEqual(r, { rect: [0, 0, 1125, 700], zoom: '1.25', scrolls: false, source: false, play: false, mon: false,
                              status: 'hidden', radius: '0px' });
        // A drag at this scale still needs 180 face pixels (225 on the screen) for the whole range.
        await deliver(page, qbState({ thr: -60 }));
        await drag(page, dial('thr'), 112.5);
        near(await value(page, 'thr'), -30, 1e-9, 'half the range from 112.5 screen pixels at 1.25');
        await page.screenshot({ path: artifactPath('kit-hosted-1125x700.png') });
        assert.deepEqual(page.errors, []);
        await page.context().close();
    });
});

test('the Lite kit as a browser preview', async (t) => {
    const P = new Pages();
    await P.start(TARGET.dir);
    t.after(() => P.stop());
    const page = await P.open(TARGET.page, { width: 1200, height: 800 });
    const reset = async () => {
        await page.locator(dial('thr')).dblclick();
        await page.locator(dial('rel')).dblclick();
        await page.locator(dial('out')).dblclick();
        await page.mouse.move(0, 0);
    };
    const zoomTo = async (mode) => {
        await page.locator('#winSize').selectOption(mode);
        await settle(page);
    };

    await t.test('the kit knows it is not hosted and the page keeps its preview controls', async () => {
        assert.equal(await page.evaluate(() => QBLite.HOST), false);
        assert.equal(await page.evaluate(() => document.body.classList.contains('hosted')), false);
        assert.notEqual(await page.locator('#liteStatus').evaluate((e) => getComputedStyle(e).visibility), 'hidden');
        assert.equal(await page.locator('#play').isVisible(), true, 'the preview has its play button');
    });

    await t.test('180 face pixels cover the range, 700 with Shift, at 100 % and at 125 %', async () => {
        for (const mode of ['1', '1.25']) {
            await zoomTo(mode);
            const z = Number(mode);
            await reset();
            // Release 120 ms sits at t = ln 12 / ln 250 = 0.450; 18 face pixels up move it by 0.1, to about 208 ms.
            near(Math.log(12) / Math.log(250), 0.45, 0.0001, 'release position');
            await drag(page, dial('rel'), 18 * z);
            near(await value(page, 'rel'), 10 * Math.pow(250, Math.log(12) / Math.log(250) + 0.1), 1e-6, `release at ${mode}`);
            near(await value(page, 'rel'), 208.4, 0.05, `release at ${mode}`);

            await drag(page, dial('thr'), -45 * z); // a quarter of the range down
            near(await value(page, 'thr'), -33, 1e-9, `threshold drag at ${mode}`);
            await reset();
            await drag(page, dial('thr'), 70 * z, { shift: true }); // a tenth of the range with Shift
            near(await value(page, 'thr'), -12, 1e-9, `threshold fine drag at ${mode}`);
            await reset();
            await drag(page, dial('thr'), 400 * z);
            assert.equal(await value(page, 'thr'), 0, 'a long drag stops at the end');
        }
        await zoomTo('1');
    });

    await t.test('wheel steps 1 %, arrow keys 2 % and 0.5 % with Shift, double-click restores the default', async () => {
        const steps = [
            [async () => { await page.mouse.move(...Object.values(await centre(page, dial('thr')))); await page.mouse.wheel(0, -100); }, -17.4],
            [async () => { await page.mouse.move(...Object.values(await centre(page, dial('thr')))); await page.mouse.wheel(0, 100); }, -18.6],
            [() => page.locator(knob('thr')).press('ArrowUp'), -16.8],
            [() => page.locator(knob('thr')).press('ArrowRight'), -16.8],
            [() => page.locator(knob('thr')).press('ArrowLeft'), -19.2],
            [() => page.locator(knob('thr')).press('Shift+ArrowDown'), -18.3],
            [() => page.locator(knob('thr')).press('Shift+ArrowUp'), -17.7],
        ];
        for (const [act, want] of steps) {
            await reset();
            await act();
            await page.waitForFunction(() => true);
            near(await value(page, 'thr'), want, 1e-9, `threshold step to ${want}`);
        }
        const scrolled = await page.evaluate(() => [scrollX, scrollY]);
        assert.deepEqual(scrolled, [0, 0], 'the wheel does not scroll the page');
    });

    await t.test('a knob focused by the pointer shows no keyboard ring until a key is pressed', async () => {
        const ring = () => page.locator(knob('att')).evaluate((e) => [document.activeElement === e, getComputedStyle(e).outlineStyle]);
        await drag(page, dial('att'), 5);
        assert.deepEqual(await ring(), [true, 'none']);
        await page.keyboard.press('ArrowDown');
        assert.deepEqual(await ring(), [true, 'solid']);
        await page.locator(dial('att')).dblclick();
    });

    await t.test('a bipolar knob draws its arc from the top', async () => {
        await reset();
        const arc = () => page.locator(`${knob('out')} .arc`).getAttribute('d');
        assert.equal(await arc(), null, 'no arc at 0 dB');
        await drag(page, dial('out'), 45); // +12 dB
        assert.equal(await value(page, 'out'), 12);
        // From the top (0 rad) clockwise to 1.18 rad at radius 30.
        assert.equal(await arc(), 'M 0.00 -30.00 A 30 30 0 0 1 27.74 -11.43');
        await drag(page, dial('out'), -90); // -12 dB: the arc runs from -1.18 rad to the top
        assert.equal(await arc(), 'M -27.74 -11.43 A 30 30 0 0 1 0.00 -30.00');
        await reset();
    });

    assert.deepEqual(page.errors, []);
});

// The kit's own API, switches and menus.
test('the Lite kit API, switches and menus', async (t) => {
    const P = new Pages();
    await P.start(TARGET.dir);
    t.after(() => P.stop());
    const FIXTURE = TARGET.page;

    await t.test('chassis texts', async () => {
        const page = await P.open(FIXTURE);
        const r = await page.evaluate(() => ({
            name: document.querySelector('.liteName').innerHTML,
            seal: document.querySelector('.liteSeal').textContent,
            status: document.getElementById('liteStatus').textContent,
            get: [document.querySelector('.liteGet').textContent, document.querySelector('.liteGet').title],
            knobs: [...document.querySelectorAll('.liteKnob')].map((k) => [k.getAttribute('role'), k.getAttribute('aria-label'), k.tabIndex]),
            grad: document.querySelector('.liteKnob[data-id="thr"] .cap').getAttribute('fill'),
            gradId: !!document.getElementById('lk_thr'),
        }));
        assert.deepEqual(r, {
            name: '<b>Comp</b><span>Compressor · Lite</span>', seal: 'Lite · Free',
            status: 'Preview: a sound to hear it with, in the browser', get: ['Get the full version', 'The full "edition"'],
            knobs: [['slider', 'Threshold', 0], ['slider', 'Ratio', 0], ['slider', 'Attack', 0], ['slider', 'Release', 0],
                    ['slider', 'Output', 0]],
            grad: 'url(#lk_thr)', gradId: true,
        });
        await page.context().close();
    });

    await t.test('set clamps knobs, skips equal values, reports every change and sends only when asked', async () => {
        const page = await P.open(FIXTURE, { hosted: true, width: 900, height: 560 });
        await deliver(page, qbState({ thr: -18 }));
        const r = await page.evaluate(() => {
            changes.length = 0;
            lite.set('thr', 10);
            lite.set('thr', 0);
            lite.set('rel', 50, true);
            lite.set('auto', 1);
            lite.set('model', 2);
            lite.set('thr', 'loud');
            lite.set('nothing', 1);
            return { v: Object.assign({}, lite.v), changes: changes.slice() };
        });
        assert.deepEqual(r.changes, [['thr', 0], ['rel', 50], ['auto', 1], ['model', 2]]);
        assert.equal(r.v.thr, 0);
        assert.equal('nothing' in r.v, false);
        const sets = (await sent(page)).filter((m) => m.t === 'set');
        assert.deepEqual(sets, [{ t: 'set', id: 'thr', v: 0 }, { t: 'set', id: 'auto', v: true }, { t: 'set', id: 'model', v: 2 }]);
        await page.context().close();
    });

    await t.test('a switch and a menu send their values and follow the plugin', async () => {
        const page = await P.open(FIXTURE, { hosted: true, width: 900, height: 560 });
        await deliver(page, qbState({ auto: false, model: 0 }));
        const btn = page.locator('.liteSwitch button[data-id="auto"]');
        assert.equal(await btn.getAttribute('aria-pressed'), 'false');
        await btn.click();
        assert.equal(await btn.getAttribute('aria-pressed'), 'true');
        await page.locator('select[data-id="model"]').selectOption('1');
        const sets = (await sent(page)).filter((m) => m.t === 'set');
        assert.deepEqual(sets, [{ t: 'set', id: 'auto', v: true }, { t: 'set', id: 'model', v: 1 }]);

        await page.waitForTimeout(300);
        await page.locator('#litePower').focus(); // the menu shows the plugin's value once it has no focus
        await deliver(page, qbState({ auto: false, model: 2 }));
        assert.equal(await btn.getAttribute('aria-pressed'), 'false');
        assert.equal(await page.locator('select[data-id="model"]').inputValue(), '2');
        await page.context().close();
    });

    await t.test('meter clamps its level; waiting() tells when the plugin has gone quiet', async () => {
        const page = await P.open(FIXTURE, { hosted: true, width: 900, height: 560 });
        const heights = await page.evaluate(() => {
            const m = document.getElementById('mIn');
            return [2, -1, 0.25, NaN].map((x) => { lite.meter(m, x); return m.querySelector('i').style.height; });
        });
        assert.deepEqual(heights, ['100%', '0%', '25%', '0%']);
        await page.waitForFunction(() => performance.now() > 1100);
        assert.equal(await page.evaluate(() => lite.waiting()), true, 'no state yet, and the page is a second old');
        // Delivered and asked in one turn of the page, so a stalled page cannot age the state past 1000 ms meanwhile.
        assert.equal(await page.evaluate((d) => { window.__deliver(d); return lite.waiting(); }, qbState()), false);
        await page.waitForTimeout(1100);
        assert.equal(await page.evaluate(() => lite.waiting()), true);
        await page.context().close();

        const preview = await P.open(FIXTURE);
        await preview.waitForFunction(() => performance.now() > 1100);
        assert.equal(await preview.evaluate(() => lite.waiting()), false, 'a preview never waits for a plugin');
        await preview.context().close();
    });
});
