'use strict';
// The host bridge in Chromium, on a bare face that attaches straight to it, with a stand-in for the plugin's backend.
const test = require('node:test');
const assert = require('node:assert/strict');
const { Pages, qbState, sent, deliver } = require('./kit-page.js');

const FIXTURE = 'Tests/WebKit/fixtures/bridge.html';
const RULES = [
    'body.hosted{background:#050506}',
    'body.hosted.win{display:block!important;position:fixed;left:0;top:0;overflow:hidden;min-height:0;margin:0}',
    'html:has(body.hosted){overflow:hidden;background:#050506}',
    '[data-qbhost]{zoom:1!important}',
    'body.hosted .std{display:none}',
    '.qbHostHide{visibility:hidden!important}',
    'body.hosted #app{border-radius:0!important}',
    'body.hosted #source,body.hosted #play,body.hosted .mon{display:none!important}',
];

test('the host bridge', async (t) => {
    const P = new Pages();
    await P.start();
    t.after(() => P.stop());

    await t.test('in an ordinary browser it is inactive, adds nothing and every call is harmless', async () => {
        const page = await P.open(FIXTURE);
        const r = await page.evaluate(() => {
            QBHost.set('thr', -20);
            QBHost.grab('thr', true);
            QBHost.saveUi('text');
            QBHost.msg({ type: 'x', data: new Float32Array(3) });
            return { active: QBHost.active, started: QBHost.started, styles: document.querySelectorAll('style').length,
                     hosted: document.body.classList.contains('hosted'), zoom: document.getElementById('app').style.zoom,
                     fresh: QBHost.fresh('thr') };
        });
        assert.deepEqual(r, { active: false, started: false, styles: 1, hosted: false, zoom: '0.8', fresh: true });
        assert.deepEqual(page.errors, []);
        await page.context().close();
    });

    await t.test('nothing but "ready" goes out before the plugin has spoken', async () => {
        const page = await P.open(FIXTURE, { hosted: true });
        await page.evaluate(() => {
            QBHost.set('thr', -20);
            QBHost.saveUi('early');
            document.getElementById('winSize').value = '1.25';
            window.dispatchEvent(new Event('qbwindow'));
        });
        assert.deepEqual(await sent(page), [{ t: 'ready' }]);
        assert.equal(await page.evaluate(() => QBHost.fresh('thr')), true, 'an unsent value is no touch');

        await deliver(page, qbState({}, { ui: 'saved', sr: 44100 }));
        // The first state starts the bridge; the size the menu asks for follows at once.
        assert.deepEqual(await sent(page), [{ t: 'ready' }, { t: 'zoom', v: 1.25 }]);
        const r = await page.evaluate(() => ({ started: QBHost.started, sr: QBHost.sr, uis: uis, n: states.length }));
        assert.deepEqual(r, { started: true, sr: 44100, uis: ['saved'], n: 1 });

        await page.evaluate(() => {
            QBHost.set('thr', -20);
            QBHost.set('bypass', true);
            QBHost.grab('thr', 1);
            QBHost.saveUi('x'.repeat(10000));
            QBHost.msg({ type: 'listen', data: new Float32Array([0.5, 1.5, -2]), view: new DataView(new Uint8Array([1, 2]).buffer),
                         nested: { f: new Float32Array(1) }, n: 3 });
            QBHost.msg(new Int16Array([4, 5]));
        });
        const out = (await sent(page)).slice(2);
        assert.deepEqual(out.slice(0, 3), [{ t: 'set', id: 'thr', v: -20 }, { t: 'set', id: 'bypass', v: true },
                                           { t: 'grab', id: 'thr', v: true }]);
        assert.equal(out[3].t, 'ui');
        assert.equal(out[3].v.length, 8000);
        assert.deepEqual(out[4], { t: 'msg', v: { type: 'listen', data: [0.5, 1.5, -2], view: [1, 2], nested: { f: { 0: 0 } }, n: 3 } });
        assert.deepEqual(out[5], { t: 'msg', v: [4, 5] });
        await page.context().close();
    });

    await t.test('fresh is false for 250 ms after the face sent a value', async () => {
        const page = await P.open(FIXTURE, { hosted: true });
        await deliver(page, qbState());
        // Each reading of fresh is bracketed by the page's clock: before the set call to after the reading bounds the
        // time since the touch from above, after the set call to before the reading from below. Only readings whose
        // bracket lies wholly on one side of 250 ms are judged, so a page that stalls on a loaded machine cannot fail
        // the test; a trial that stalled through the whole window gives no reading inside it and is made again.
        const trial = () => page.evaluate(async (id) => {
            const t0 = performance.now();
            QBHost.set(id, -20);
            const t1 = performance.now();
            const seen = [];
            while (performance.now() - t1 < 400) {
                const before = performance.now();
                const thr = QBHost.fresh(id), ratio = QBHost.fresh('ratio');
                seen.push({ least: before - t1, most: performance.now() - t0, thr, ratio });
                await new Promise((r) => setTimeout(r, 20));
            }
            return seen;
        }, 'thr');
        let inside = 0, after = 0;
        for (let tries = 0; tries < 5 && !(inside && after); tries++) {
            for (const { least, most, thr, ratio } of await trial()) {
                assert.equal(ratio, true, 'an untouched id is fresh');
                if (most <= 250) {
                    inside++;
                    assert.equal(thr, false, `fresh ${least} to ${most} ms after the set`);
                } else if (least > 250) {
                    after++;
                    assert.equal(thr, true, `not fresh ${least} to ${most} ms after the set`);
                }
            }
        }
        assert.ok(inside && after, `readings inside the window (${inside}) and after it (${after})`);
        await page.context().close();
    });

    await t.test('the styles, the hosted body and the hidden controls', async () => {
        const page = await P.open(FIXTURE, { hosted: true });
        const r = await page.evaluate(() => ({
            css: [...document.head.querySelectorAll('style')].map((s) => s.textContent).join('\n'),
            body: document.body.className,
            std: getComputedStyle(document.getElementById('stdThing')).display,
            hide: [document.getElementById('hideMe').className, getComputedStyle(document.getElementById('hideMe')).visibility],
            bg: getComputedStyle(document.body).backgroundColor,
            data: document.getElementById('app').hasAttribute('data-qbhost'),
        }));
        for (const rule of RULES) assert.ok(r.css.split('\n').includes(rule), `missing rule ${rule}`);
        assert.equal(r.body, 'hosted');
        assert.equal(r.std, 'none');
        assert.deepEqual(r.hide, ['previewOnly qbHostHide', 'hidden']);
        assert.equal(r.bg, 'rgb(5, 5, 6)');
        assert.ok(r.data);
        assert.deepEqual(page.errors, [], 'a selector the engine cannot parse hides nothing and breaks nothing');
        await page.context().close();
    });

    const scaleOf = (page) => page.evaluate(() => {
        const app = document.getElementById('app');
        const rect = app.getBoundingClientRect();
        return { zoom: app.style.zoom, computed: getComputedStyle(app).zoom, prop: getComputedStyle(app).getPropertyValue('zoom'),
                 transform: app.style.transform, origin: app.style.transformOrigin,
                 rect: [rect.x, rect.y, rect.width, rect.height],
                 body: [document.body.style.width, document.body.style.height] };
    });

    await t.test('at 1125 x 700 the face is scaled by 1.25 about its top-left corner, whatever zoom it asks for', async () => {
        const page = await P.open(FIXTURE, { hosted: true, width: 1125, height: 700 });
        let s = await scaleOf(page);
        assert.deepEqual(s, { zoom: '1.25', computed: '1.25', prop: '1.25', transform: 'scale(1.25)', origin: '0px 0px',
                              rect: [0, 0, 1125, 700], body: ['1125px', '700px'] });
        await page.evaluate(() => { document.getElementById('app').style.zoom = '2'; });
        assert.deepEqual(await scaleOf(page), s, 'setting app.style.zoom changes nothing');
        const other = await page.evaluate(() => getComputedStyle(document.body).zoom);
        assert.equal(other, '1', 'other elements report their own computed style');

        await page.setViewportSize({ width: 450, height: 700 });
        await page.waitForFunction(() => document.getElementById('app').style.transform === 'scale(0.5)');
        s = await scaleOf(page);
        assert.deepEqual([s.zoom, s.rect], ['0.5', [0, 0, 450, 280]], 'a narrower window fits the width');
        await page.context().close();
    });

    await t.test('a reported clip of 0.9 in 1000 x 700 fits the face to 900 x 630', async () => {
        const page = await P.open(FIXTURE, { hosted: true, width: 1000, height: 700 });
        await deliver(page, qbState({}, { clip: 0.9 }));
        let s = await scaleOf(page);
        assert.deepEqual([s.body, s.zoom, s.transform], [['900px', '630px'], '1', 'scale(1)']);
        assert.equal(await page.evaluate(() => QBHost.clip), 0.9);
        // Out of range, not a number, or a change of 0.004 or less: ignored.
        for (const clip of [0.2, 1.5, '0.5', 0.903, 0.8961]) {
            await deliver(page, qbState({}, { clip }));
            assert.equal(await page.evaluate(() => QBHost.clip), 0.9, `clip ${clip}`);
        }
        await deliver(page, qbState({}, { clip: 1 }));
        s = await scaleOf(page);
        assert.deepEqual([s.body, s.zoom], [['1000px', '700px'], String(Math.min(1000 / 900, 700 / 560))]);
        await page.context().close();
    });

    await t.test('the size menu becomes a zoom message only when its number changes', async () => {
        const page = await P.open(FIXTURE, { hosted: true });
        await deliver(page, qbState());
        const choose = (v) => page.evaluate((x) => {
            document.getElementById('winSize').value = x;
            window.dispatchEvent(new Event('qbwindow'));
        }, v);
        await choose('1.25');
        await choose('1.25');
        await choose('fit');
        await choose('');
        await choose('1.25');
        assert.deepEqual((await sent(page)).slice(1), [{ t: 'zoom', v: 1 }, { t: 'zoom', v: 1.25 }, { t: 'zoom', v: 1 },
                                                       { t: 'zoom', v: 1.25 }]);
        await page.context().close();
    });

    await t.test('states that are not objects are dropped; a faulty face does not stop the stream', async () => {
        const page = await P.open(FIXTURE, { hosted: true });
        for (const d of [null, 5, 'state', [1, 2], true]) await deliver(page, d);
        assert.deepEqual(await page.evaluate(() => [QBHost.started, states.length]), [false, 0]);
        await page.evaluate(() => { window.throwInFace = true; });
        await deliver(page, qbState({}, { ui: 'u', sr: 0 }));
        await deliver(page, qbState({}, { sr: 96000 }));
        await deliver(page, qbState({}, { sr: 0 }));
        const r = await page.evaluate(() => ({ started: QBHost.started, n: states.length, uis, sr: QBHost.sr }));
        // One guard holds both calls: the state whose onUi threw does not reach onState, the next ones do.
        assert.deepEqual(r, { started: true, n: 2, uis: ['u'], sr: 96000 });
        assert.deepEqual(page.errors, []);
        await page.context().close();
    });
});
