'use strict';
// The bridge and the Lite kit on the kit's fixture page in WebKitGTK, the engine of the plugin's web view: the zoom
// takeover (an own property on the root's style, a wrapped getComputedStyle) and the transform fit must hold there.
// Runs when QB_WEBKIT_PROBE names the built probe program (CTest sets it) and a display is available.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { FAKE_BACKEND, qbState, ROOT } = require('../kit-page.js');

const PROBE = process.env.QB_WEBKIT_PROBE;
const skip = !PROBE ? 'QB_WEBKIT_PROBE is not set'
    : !fs.existsSync(PROBE) ? 'the probe is not built (cmake --build build --target webkit_probe)'
    : !process.env.DISPLAY ? 'no display' : false;

// Opens the kit's fixture page at width x height with the stand-in backend and returns what check (a function's source,
// run as an async function body in the page with the first state as `state`) returns, parsed from JSON.
function probe(width, height, check) {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'qb-webkit-'));
    try {
        const start = path.join(dir, 'start.js'), body = path.join(dir, 'check.js');
        fs.writeFileSync(start, FAKE_BACKEND);
        fs.writeFileSync(body, `const state = ${JSON.stringify(qbState({ thr: -60 }))};
            return JSON.stringify(await (${check.toString()})(state));`);
        const url = 'file://' + path.join(ROOT, 'Tests', 'WebKit', 'fixtures', 'lite.html');
        const out = execFileSync(PROBE, [url, String(width), String(height), start, body], { timeout: 100000, encoding: 'utf8' });
        return JSON.parse(out.trim());
    } finally {
        fs.rmSync(dir, { recursive: true, force: true });
    }
}

test('in WebKitGTK the face is scaled by transform and reports its true zoom', { skip }, () => {
    const r = probe(1125, 700, async (state) => {
        const frame = () => new Promise((res) => requestAnimationFrame(() => requestAnimationFrame(res)));
        await frame();
        const app = document.getElementById('app');
        const rect = () => { const b = app.getBoundingClientRect(); return [b.x, b.y, b.width, b.height].map((v) => Math.round(v * 100) / 100); };
        const before = window.__sent.map((s) => s.m);
        window.__deliver(state);
        app.style.zoom = '2';
        // A drag of 45 screen pixels (WebKit's pointer coordinates are whole pixels): 36 face pixels at 1.25, a fifth of
        // the threshold's range.
        const dial = document.querySelector('.liteKnob[data-id="thr"]');
        const at = (type, y) => dial.dispatchEvent(new PointerEvent(type, { bubbles: true, cancelable: true, pointerId: 1,
                                                                             button: 0, buttons: 1, clientX: 100, clientY: y }));
        at('pointerdown', 400);
        at('pointermove', 380);
        at('pointermove', 355);
        at('pointerup', 355);
        await frame();
        return {
            before, after: window.__sent.map((s) => s.m).slice(before.length),
            zoom: app.style.zoom, computed: getComputedStyle(app).zoom, transform: app.style.transform, rect: rect(),
            hosted: document.body.classList.contains('hosted'),
            status: getComputedStyle(document.getElementById('liteStatus')).visibility,
            thr: Number(dial.getAttribute('aria-valuenow')),
        };
    });
    assert.deepEqual(r.before, [{ t: 'ready' }], 'only "ready" before the first state');
    assert.deepEqual(r.after[0], { t: 'zoom', v: 1 });
    assert.deepEqual(r.after.slice(1).map((m) => m.t), ['grab', 'set', 'set', 'grab']);
    assert.deepEqual(r.after.at(-2), { t: 'set', id: 'thr', v: -48 });
    assert.equal(r.thr, -48);
    assert.deepEqual([r.zoom, r.computed, r.transform, r.rect, r.hosted, r.status],
                     ['1.25', '1.25', 'scale(1.25)', [0, 0, 1125, 700], true, 'hidden']);
});
