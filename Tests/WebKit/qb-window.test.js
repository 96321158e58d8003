'use strict';
// QBWindow in Node, on a small stand-in for the document, the window and local storage.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScripts } = require('./kit-page.js');

class FakeElement {
    constructor(tag, doc) {
        this.tagName = tag.toUpperCase();
        this.doc = doc;
        this.children = [];
        this.listeners = {};
        this.attrs = {};
        this.props = {};
        this.classList = new Set();
        this.classList.toggle = (c, on) => (on ? this.classList.add(c) : this.classList.delete(c));
        this.classList.contains = (c) => this.classList.has(c);
        const props = this.props;
        this.style = { setProperty: (k, v) => { props[k] = v; } };
        this.value = '';
        this.title = '';
        this.textContent = '';
    }
    set id(v) { this.attrs.id = v; this.doc.ids[v] = this; }
    get id() { return this.attrs.id; }
    get firstChild() { return this.children[0] || null; }
    appendChild(c) { this.children.push(c); return c; }
    removeChild(c) { this.children.splice(this.children.indexOf(c), 1); return c; }
    addEventListener(type, fn) { (this.listeners[type] = this.listeners[type] || []).push(fn); }
    fire(type) { for (const fn of this.listeners[type] || []) fn({ type }); }
}

// A fresh page: window size, stored entries (or a storage that throws), an #app root and optionally a #winSize menu.
function page({ width = 1200, height = 800, stored = {}, storage = true, menu = true, script = null } = {}) {
    const doc = { ids: {} };
    doc.createElement = (tag) => new FakeElement(tag, doc);
    doc.getElementById = (id) => doc.ids[id] || null;
    doc.head = doc.createElement('head');
    doc.body = doc.createElement('body');
    doc.readyState = 'complete';
    // The script element that loads qb-window.js, with its data attributes.
    if (script) doc.currentScript = { hasAttribute: (k) => k in script, getAttribute: (k) => (k in script ? script[k] : null) };
    const app = doc.createElement('div');
    app.id = 'app';
    if (menu) doc.createElement('select').id = 'winSize';
    const store = Object.assign({}, stored);
    const localStorage = storage ? {
        getItem: (k) => (k in store ? store[k] : null),
        setItem: (k, v) => { store[k] = String(v); },
    } : {
        getItem() { throw new Error('storage is switched off'); },
        setItem() { throw new Error('storage is switched off'); },
    };
    const events = [];
    const listeners = {};
    const timers = [];
    const sandbox = {
        document: doc, localStorage, innerWidth: width, innerHeight: height,
        Event: class { constructor(type) { this.type = type; } },
        addEventListener: (type, fn) => (listeners[type] = listeners[type] || []).push(fn),
        dispatchEvent: (e) => { events.push(e.type); for (const fn of listeners[e.type] || []) fn(e); },
        setTimeout: (fn, ms) => { timers.push({ fn, ms, live: true }); return timers.length; },
        clearTimeout: (id) => { if (timers[id - 1]) timers[id - 1].live = false; },
    };
    const ctx = loadScripts(['qb-window.js'], sandbox);
    const W = ctx.QBWindow;
    return {
        W, doc, app, store, events, timers, win: ctx,
        menu: doc.getElementById('winSize'),
        init: () => W.init(app, 900, 560, 'qb-comp-lite'),
        zoom: () => Number(app.style.zoom),
        // The user resizes the window; the timers that are still due then run.
        resize(w, h) {
            sandbox.innerWidth = w;
            sandbox.innerHeight = h;
            for (const fn of listeners.resize || []) fn({ type: 'resize' });
        },
        runTimers() {
            const due = timers.filter((t) => t.live);
            for (const t of due) { t.live = false; t.fn(); }
            return due.map((t) => t.ms);
        },
        choose(v) { this.menu.value = v; this.menu.fire('change'); },
    };
}

test('the offered sizes, in menu order', () => {
    const p = page();
    assert.deepEqual(JSON.parse(JSON.stringify(p.W.SIZES)), [['0.75', '75 %'], ['0.9', '90 %'], ['1', '100 %'], ['1.1', '110 %'],
                                                   ['1.25', '125 %'], ['1.5', '150 %'], ['fit', 'Fit']]);
});

test('the scale for each mode and window', () => {
    const cases = [
        // [window, stored mode, expected scale]
        [[800, 500], '1', 500 / 576],
        [[1200, 800], '1', 1],
        [[2000, 1400], 'fit', 2],
        [[300, 200], 'fit', 0.5],
        [[1200, 800], 'fit', 1200 / 916],
        [[800, 500], '1.25', 1.25],
        [[800, 500], '0.75', 0.75],
        [[1200, 800], '2', 1],            // not offered: opens at 100 %
        [[1200, 800], 'junk', 1],
        [[300, 200], '1', 0.5],           // a tiny window still shows the face, at half size
    ];
    for (const [[w, h], mode, want] of cases) {
        const p = page({ width: w, height: h, stored: { 'qbwin2.qb-comp-lite': mode } });
        p.init();
        assert.ok(Math.abs(p.zoom() - want) < 1e-12, `${w} x ${h} in mode ${mode}: ${p.zoom()} != ${want}`);
    }
});

test('init windows the root, fills the menu and announces the size', () => {
    const p = page({ stored: { 'qbwin2.qb-comp-lite': '1.1' } });
    p.init();
    p.init(); // a second face on the page: the style is added once
    assert.deepEqual([...p.doc.body.classList], ['win']);
    assert.ok(p.app.classList.has('win'));
    assert.equal(p.app.props['--w'], '900px');
    assert.equal(p.app.props['--h'], '560px');
    const styles = p.doc.head.children.filter((c) => c.id === 'qbWinCss');
    assert.equal(styles.length, 1);
    assert.match(styles[0].textContent, /\.app\.win\{width:var\(--w\)!important;height:var\(--h\)!important;/);
    assert.equal(p.menu.children.length, 7);
    assert.deepEqual(p.menu.children.map((o) => [o.value, o.textContent])[6], ['fit', 'Fit']);
    assert.equal(p.menu.value, '1.1');
    assert.ok(p.menu.classList.has('qbWinSize'));
    assert.equal(p.menu.title, 'Window size — designed at 900 × 560');
    assert.deepEqual(p.events.slice(0, 2), ['qbwindow', 'resize']);
});

test('a choice is stored under qbwin2. and the face key, applied and announced', () => {
    const p = page();
    p.init();
    p.events.length = 0;
    p.choose('1.5');
    assert.equal(p.store['qbwin2.qb-comp-lite'], '1.5');
    assert.equal(p.zoom(), 1.5);
    assert.deepEqual(p.events, ['qbwindow', 'resize']);
    assert.deepEqual(p.runTimers(), [], 'the resize it dispatches itself schedules nothing');

    const again = page({ stored: p.store });
    again.init();
    assert.equal(again.zoom(), 1.5, 'the next load opens at the stored size');
    assert.equal(again.menu.value, '1.5');
});

test('window resizes are applied 80 ms after the last one, and only in 100 % and Fit', () => {
    const p = page({ width: 1200, height: 800, stored: { 'qbwin2.qb-comp-lite': 'fit' } });
    p.init();
    p.events.length = 0;
    p.resize(1000, 700);
    p.resize(800, 500);
    assert.equal(p.timers.filter((t) => t.live).length, 1, 'each resize restarts the delay');
    assert.deepEqual(p.runTimers(), [80]);
    assert.equal(p.zoom(), 500 / 576);
    assert.deepEqual(p.events, ['qbwindow', 'resize']);

    p.choose('1.25');
    p.events.length = 0;
    p.resize(2000, 1400);
    assert.deepEqual(p.runTimers(), [], 'a fixed size ignores the window');
    assert.equal(p.zoom(), 1.25);
    assert.deepEqual(p.events, []);
});

test('storage that throws or a missing menu still gives a working window', () => {
    const p = page({ storage: false, width: 800, height: 500 });
    assert.doesNotThrow(() => p.init());
    assert.equal(p.zoom(), 500 / 576);
    p.choose('0.9');
    assert.equal(p.zoom(), 0.9, 'the choice works for this session');

    const bare = page({ menu: false, stored: { 'qbwin2.qb-comp-lite': '0.75' } });
    bare.init();
    assert.equal(bare.zoom(), 0.75);
});

test('auto windows a page built at run time once, with the palette kit when there is one', () => {
    const p = page();
    const calls = [];
    p.W.auto('tool', 1180, 760);
    assert.equal(p.app.props['--w'], '1180px');
    p.app.props['--w'] = 'untouched';
    p.W.auto('tool', 1000, 600);
    assert.equal(p.app.props['--w'], 'untouched', 'an element already windowed is left alone');

    const q = page();
    const finish = q.doc.createElement('div');
    finish.id = 'finish';
    q.win.QBFinish = { init: (...args) => calls.push([args[0], args[1], args[2] === finish, q.app.classList.has('win')]) };
    q.W.auto('tool', 1180, 760, 'bronze');
    assert.deepEqual(calls, [['tool', 'bronze', true, false]]);
    assert.ok(q.app.classList.has('win'));

    const r = page();
    r.win.QBFinish = { init: () => calls.push('unwanted') };
    r.W.auto('tool', 1180, 760);
    assert.equal(calls.length, 1, 'no palette named: the palette kit is not called');
});

test('a script element marked data-auto windows the page by itself', () => {
    const p = page({ script: { 'data-auto': 'tool', 'data-w': '1000' }, stored: { 'qbwin2.tool': '0.9' } });
    assert.equal(p.app.props['--w'], '1000px');
    assert.equal(p.app.props['--h'], '760px', 'the height defaults to 760');
    assert.equal(p.zoom(), 0.9, 'the choice stored under the script\'s key');
    const plain = page({ script: { 'data-w': '1000' } });
    assert.equal(plain.app.classList.has('win'), false, 'no data-auto: nothing happens until init');
});
