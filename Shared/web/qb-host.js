/* Host bridge: the page's one line to the plugin. Sends parameter changes, gestures, the face's saved text, engine
   messages and the window zoom on the event channel "qb"; receives the plugin's "qbState" pushes; scales the face to the
   part of the window that shows. In an ordinary browser (no window.__JUCE__.backend) every call is harmless.
   Publishes the global `QBHost`. Changes nothing on the page until `attach` is called. */
(function () {
    'use strict';

    const CHANNEL = 'qb';
    const STATE_EVENT = 'qbState';
    const ECHO_MS = 250;
    const UI_MAX = 8000;

    const STYLE = [
        'body.hosted{background:#050506}',
        'body.hosted.win{display:block!important;position:fixed;left:0;top:0;overflow:hidden;min-height:0;margin:0}',
        'html:has(body.hosted){overflow:hidden;background:#050506}',
        '[data-qbhost]{zoom:1!important}',
        'body.hosted .std{display:none}',
        '.qbHostHide{visibility:hidden!important}',
        'body.hosted #app{border-radius:0!important}',
        'body.hosted #source,body.hosted #play,body.hosted .mon{display:none!important}',
        // The windowed body centres its child with place-items, which engines with box alignment in block layout
        // still honour after display:block; the face must start at the corner the transform scales it from.
        'body.hosted.win{place-items:start!important}',
    ].join('\n');

    const juce = window.__JUCE__;
    const H = {
        active: !!(juce && juce.backend),
        clip: 1,
        touched: {},
        sr: 0,
        started: false,
    };

    const now = () => performance.now();
    const isObject = (x) => x !== null && typeof x === 'object' && !Array.isArray(x);

    function send(message) {
        try {
            window.__JUCE__.backend.emitEvent(CHANNEL, message);
        } catch (e) {
            // No backend (browser preview) or a backend that refused the message: nothing is queued.
        }
    }

    H.set = function (id, value) {
        if (!H.started) return;
        id = String(id);
        H.touched[id] = now();
        send({ t: 'set', id, v: value });
    };

    H.grab = function (id, on) {
        send({ t: 'grab', id: String(id), v: !!on });
    };

    H.saveUi = function (text) {
        if (!H.started) return;
        send({ t: 'ui', v: String(text).slice(0, UI_MAX) });
    };

    // Typed arrays and other buffer views become plain arrays of their elements; the event bridge carries JSON.
    function plain(x) {
        if (!ArrayBuffer.isView(x)) return x;
        if (x instanceof DataView) return Array.from(new Uint8Array(x.buffer, x.byteOffset, x.byteLength));
        return Array.from(x);
    }

    H.msg = function (object) {
        let v = plain(object);
        if (v === object && isObject(object)) {
            v = {};
            for (const k of Object.keys(object)) v[k] = plain(object[k]);
        }
        send({ t: 'msg', v });
    };

    H.fresh = function (id) {
        if (!Object.prototype.hasOwnProperty.call(H.touched, id)) return true;
        return now() - H.touched[id] > ECHO_MS;
    };

    H.attach = function (o) {
        if (!H.active) return;
        o = o || {};
        const app = o.app || document.getElementById('app');
        const width = Number(o.width) || 900;
        const height = Number(o.height) || 560;

        // 1. Styles, the hosted body and the preview-only controls.
        const style = document.createElement('style');
        style.textContent = STYLE;
        document.head.appendChild(style);
        document.body.classList.add('hosted');
        for (const sel of o.hide || []) {
            try {
                document.querySelectorAll(sel).forEach((e) => e.classList.add('qbHostHide'));
            } catch (e) {
                // A selector the engine cannot parse hides nothing.
            }
        }

        // 2. The face's zoom becomes ours: it is applied as a transform, and whoever asks the face's root for its
        //    zoom (inline or computed) is told the true scale.
        let scale = 1;
        if (app) {
            app.style.removeProperty('zoom');
            app.setAttribute('data-qbhost', '');
            try {
                Object.defineProperty(app.style, 'zoom', {
                    configurable: true,
                    get: () => String(scale),
                    set: () => {},
                });
            } catch (e) {
                // An engine that refuses the redefinition keeps its own property; the transform still scales.
            }
            const realComputed = window.getComputedStyle;
            window.getComputedStyle = function (elt, pseudo) {
                const cs = realComputed.call(window, elt, pseudo);
                if (elt !== app) return cs;
                return new Proxy(cs, {
                    get(target, key) {
                        if (key === 'zoom') return String(scale);
                        if (key === 'getPropertyValue') {
                            return (name) => (name === 'zoom' ? String(scale) : target.getPropertyValue(name));
                        }
                        const v = target[key];
                        return typeof v === 'function' ? v.bind(target) : v;
                    },
                });
            };
        }

        // 3. Fit the face, about its top-left corner, to the visible share of the window.
        function fit() {
            const vw = window.innerWidth * H.clip;
            const vh = window.innerHeight * H.clip;
            const z = Math.min(vw / width, vh / height);
            document.body.style.width = vw + 'px';
            document.body.style.height = vh + 'px';
            if (z > 0.05 && Number.isFinite(z) && app) {
                scale = z;
                app.style.transformOrigin = '0 0';
                app.style.transform = 'scale(' + z + ')';
            }
        }

        // 4. The size menu's choice becomes a window size for the plugin. Like every other change it waits until the
        //    plugin has spoken: the editor opens at the size the project stored, and a zoom sent before the first state
        //    would overwrite it before the page even knows it is live.
        let sentZoom = null;
        function menuZoom() {
            const menu = document.getElementById('winSize');
            if (!menu) return 1;
            if (menu.value === 'fit') return 1;
            const z = Number(menu.value);
            return Number.isFinite(z) && z !== 0 ? z : 1;
        }
        function syncZoom() {
            if (!H.started) return;
            const z = menuZoom();
            if (z !== sentZoom) {
                sentZoom = z;
                send({ t: 'zoom', v: z });
            }
        }
        window.addEventListener('qbwindow', () => {
            fit();
            syncZoom();
        });

        // 5. Refit whenever the window changes.
        window.addEventListener('resize', fit);
        if (typeof ResizeObserver === 'function') {
            new ResizeObserver(() => fit()).observe(document.documentElement);
        }

        // 6. The plugin's state.
        try {
            window.__JUCE__.backend.addEventListener(STATE_EVENT, (d) => {
                if (!isObject(d)) return;
                if (typeof d.clip === 'number' && d.clip > 0.2 && d.clip <= 1 && Math.abs(d.clip - H.clip) > 0.004) {
                    H.clip = d.clip;
                    fit();
                }
                if (typeof d.sr === 'number' && Number.isFinite(d.sr) && d.sr !== 0) H.sr = d.sr;
                try {
                    if (typeof d.ui === 'string' && typeof o.onUi === 'function') o.onUi(d.ui);
                    if (typeof o.onState === 'function') o.onState(d);
                } catch (e) {
                    // A faulty face must not stop the stream.
                }
                const first = !H.started;
                H.started = true;
                if (first) syncZoom();
            });
        } catch (e) {
            // A backend without listeners: the page shows but never starts.
        }

        // 7. Ready.
        fit();
        send({ t: 'ready' });
    };

    // For one-knob faces: S = { slot: "A" | "B", slots: { A: { amt, preset }, B: { amt, preset } }, bypass }.
    H.oneKnob = function (o) {
        const S = o.S;
        const count = Math.max(1, Math.floor(Number(o.count)) || 1);
        let last = {};
        const cur = () => S.slots[S.slot];
        const clamp01 = (x) => Math.min(1, Math.max(0, x));
        const clampPreset = (x) => Math.min(count - 1, Math.max(0, Math.round(x)));

        function values() {
            const s = cur();
            const v = { amount: s.amt, character: s.preset, bypass: S.bypass };
            if (typeof o.more === 'function') Object.assign(v, o.more());
            return v;
        }

        function push() {
            const v = values();
            for (const k of Object.keys(v)) {
                if (v[k] === last[k]) continue;
                H.set(k, v[k]);
                if (H.started) last[k] = v[k];
            }
        }

        function save() {
            const extra = typeof o.extra === 'function' ? o.extra() : {};
            H.saveUi(JSON.stringify(Object.assign({ slot: S.slot, slots: S.slots }, extra)));
        }

        function onUi(text) {
            let u;
            try {
                u = JSON.parse(text);
            } catch (e) {
                return;
            }
            if (!isObject(u)) return;
            const saved = isObject(u.slots) ? u.slots : {};
            for (const k of ['A', 'B']) {
                const from = saved[k], to = S.slots[k];
                if (!isObject(from) || !isObject(to)) continue;
                if (typeof from.amt === 'number' && Number.isFinite(from.amt)) to.amt = clamp01(from.amt);
                if (typeof from.preset === 'number' && Number.isFinite(from.preset)) to.preset = clampPreset(from.preset);
            }
            if (u.slot === 'A' || u.slot === 'B') S.slot = u.slot;
            if (typeof o.restore === 'function') o.restore(u);
        }

        function onState(d) {
            const p = isObject(d.p) ? d.p : {};
            const s = cur();
            let changed = false;
            if (typeof p.amount === 'number' && Number.isFinite(p.amount) && H.fresh('amount') &&
                Math.abs(p.amount - s.amt) > 1e-4) {
                s.amt = clamp01(p.amount);
                changed = true;
            }
            if (typeof p.character === 'number' && Number.isFinite(p.character) && H.fresh('character') &&
                Math.round(p.character) !== s.preset) {
                s.preset = clampPreset(p.character);
                changed = true;
            }
            if (typeof p.bypass === 'boolean' && H.fresh('bypass') && p.bypass !== S.bypass) {
                S.bypass = p.bypass;
                changed = true;
            }
            if (typeof o.take === 'function' && o.take(p, d) === true) changed = true;
            if (typeof d.ui === 'string') changed = true;
            if (changed) {
                last = values();
                if (typeof o.paint === 'function') o.paint();
            }
        }

        return { push, save, onUi, onState };
    };

    window.QBHost = H;
})();
