/* Lite face kit: writes the chassis texts, builds a knob, switch or menu per parameter on the label plate, wires the
   on/off button and keeps the current values. Inside the plugin every move goes out through QBHost and the plugin's
   state comes back; in a browser nothing is sent and the face makes its own sound.
   Load after "qb-host.js" and "qb-window.js". Publishes the global `QBLite`. */
(function () {
    'use strict';

    const SVG = 'http://www.w3.org/2000/svg';
    const W = 900, H = 560;
    const SWEEP = 2.36;            // the dial sweeps -2.36 .. +2.36 rad, 0 at the top, clockwise positive
    const DRAG_PX = 180;           // face pixels of vertical travel for the whole range
    const FINE_DRAG_PX = 700;      // the same with Shift
    const WHEEL_STEP = 0.01, KEY_STEP = 0.02, FINE_KEY_STEP = 0.005;
    const STALE_MS = 1000;

    const host = window.QBHost;
    const HOST = !!(host && host.active);

    const clamp = (x, lo, hi) => (x < lo ? lo : x > hi ? hi : x);

    function elem(tag, cls, text) {
        const e = document.createElement(tag);
        if (cls) e.className = cls;
        if (text !== undefined) e.textContent = text;
        return e;
    }

    function svg(tag, attrs) {
        const e = document.createElementNS(SVG, tag);
        for (const k in attrs) e.setAttribute(k, attrs[k]);
        return e;
    }

    // One SVG arc, clockwise from angle a0 to a1 (a0 <= a1) at radius r.
    function arc(a0, a1, r) {
        const pt = (a) => (Math.sin(a) * r).toFixed(2) + ' ' + (-Math.cos(a) * r).toFixed(2);
        return 'M ' + pt(a0) + ' A ' + r + ' ' + r + ' 0 ' + (a1 - a0 > Math.PI ? 1 : 0) + ' 1 ' + pt(a1);
    }

    // Knob position 0..1 of a plain value, and back (rounded to the step when there is one).
    function toPos(s, x) {
        return s.log ? Math.log(x / s.min) / Math.log(s.max / s.min) : (x - s.min) / (s.max - s.min);
    }
    function fromPos(s, t) {
        t = clamp(t, 0, 1);
        let x = s.log ? s.min * Math.pow(s.max / s.min, t) : s.min + (s.max - s.min) * t;
        if (s.step) x = Math.round(x / s.step) * s.step;
        return x;
    }

    function valueText(s, x) {
        if (typeof s.fmt === 'function') return String(s.fmt(x));
        return x.toFixed(1) + (s.unit ? ' ' + s.unit : '');
    }

    // The face's current scale, as its root element reports it (the bridge answers it inside the plugin).
    function faceZoom() {
        const app = document.getElementById('app');
        if (!app) return 1;
        const z = parseFloat(window.getComputedStyle(app).zoom);
        return Number.isFinite(z) && z > 0 ? z : 1;
    }

    function init(o) {
        o = o || {};
        const params = Array.isArray(o.params) ? o.params : [];
        const v = {};
        const specs = {};
        const controls = [];
        let lastState = 0;
        const onChange = typeof o.onChange === 'function' ? o.onChange : null;

        // 1. Values start at their defaults.
        for (const s of params) {
            specs[s.id] = s;
            v[s.id] = typeof s.def === 'number' ? s.def : 0;
        }
        v.bypass = 0;

        function paint() {
            for (const c of controls) c.paint();
        }

        function set(id, x, fromHost) {
            if (typeof x === 'boolean') x = x ? 1 : 0;
            if (typeof x !== 'number' || Number.isNaN(x) || !(id in v)) return;
            const s = specs[id];
            if (s && !s.toggle && !s.choices) x = clamp(x, s.min, s.max);
            if (x === v[id]) return;
            v[id] = x;
            if (HOST && !fromHost) host.set(id, s && s.toggle ? x !== 0 : x);
            paint();
            if (onChange) onChange(id, x);
        }

        // The plugin hears of a user's action as one gesture; nothing is opened before the plugin has spoken.
        function gesture(id, action) {
            const open = HOST && host.started;
            if (open) host.grab(id, true);
            action();
            if (open) host.grab(id, false);
        }

        // 2. Chassis texts.
        const nameEl = document.querySelector('.liteName');
        if (nameEl) {
            nameEl.textContent = '';
            nameEl.appendChild(elem('b', null, String(o.name || '')));
            nameEl.appendChild(elem('span', null, String(o.tagline || 'Lite')));
        }
        const foot = document.querySelector('.liteFoot');
        if (foot) {
            foot.textContent = '';
            const status = elem('span', null, String(o.preview || 'Preview: a sound to hear it with, in the browser'));
            status.id = 'liteStatus';
            foot.appendChild(status);
            const get = elem('span', 'liteGet', 'Get the full version');
            if (o.full) get.title = String(o.full);
            foot.appendChild(get);
        }
        const seal = document.querySelector('.liteSeal');
        if (seal) seal.textContent = 'Lite · Free';

        // 3. The plate.
        const plate = document.querySelector('.litePlate .liteControls') || document.querySelector('.litePlate');
        if (plate) {
            for (const s of params) {
                const c = s.toggle ? toggle(s) : Array.isArray(s.choices) ? menu(s) : knob(s);
                controls.push(c);
                plate.appendChild(c.el);
            }
        }

        function knob(s) {
            const id = s.id;
            const root = elem('div', 'liteKnob');
            root.tabIndex = 0;
            root.dataset.id = id;
            root.setAttribute('role', 'slider');
            root.setAttribute('aria-label', String(s.label || id));
            root.setAttribute('aria-valuemin', String(s.min));
            root.setAttribute('aria-valuemax', String(s.max));

            const dial = svg('svg', { viewBox: '-40 -40 80 80', class: 'liteDial', 'aria-hidden': 'true' });
            const defs = svg('defs', {});
            const grad = svg('radialGradient', { id: 'lk_' + id, cx: '35%', cy: '28%', r: '85%' });
            grad.appendChild(svg('stop', { offset: '0', style: 'stop-color:var(--lite-metal2)' }));
            grad.appendChild(svg('stop', { offset: '0.5', style: 'stop-color:var(--lite-metal)' }));
            grad.appendChild(svg('stop', { offset: '1', 'stop-color': '#3b2a12' }));
            defs.appendChild(grad);
            dial.appendChild(defs);
            dial.appendChild(svg('circle', { class: 'disc', r: '35', fill: 'rgba(0,0,0,.55)',
                                             style: 'stroke:var(--lite-line)' }));
            dial.appendChild(svg('path', { class: 'track', d: arc(-SWEEP, SWEEP, 30), fill: 'none',
                                           'stroke-width': '3.5', 'stroke-linecap': 'round',
                                           style: 'stroke:var(--lite-line)' }));
            const valueArc = svg('path', { class: 'arc', fill: 'none', 'stroke-width': '3.5',
                                           'stroke-linecap': 'round', style: 'stroke:var(--lite-accent)' });
            dial.appendChild(valueArc);
            dial.appendChild(svg('circle', { class: 'cap', r: '23', fill: 'url(#lk_' + id + ')', stroke: '#140f07' }));
            dial.appendChild(svg('circle', { class: 'ring', r: '18', fill: 'none',
                                             stroke: 'rgba(255,255,255,.12)' }));
            const ptr = svg('g', { class: 'ptrRot' });
            ptr.appendChild(svg('line', { class: 'ptr', x1: '0', y1: '-8', x2: '0', y2: '-20', stroke: '#140f07',
                                          'stroke-width': '3', 'stroke-linecap': 'round' }));
            dial.appendChild(ptr);
            root.appendChild(dial);
            root.appendChild(elem('i', null, String(s.label || id)));
            const text = elem('b');
            root.appendChild(text);

            // Clamped to the sweep; a value with no position (at or below 0 on a log knob) sits at the start.
            const pos = () => {
                const t = toPos(s, v[id]);
                return t > 0 ? Math.min(1, t) : 0;
            };
            const setPos = (t) => set(id, fromPos(s, t));

            // Dragging: the value follows the vertical travel from where the drag began, in face pixels.
            let drag = null;
            root.addEventListener('pointerdown', (e) => {
                if (e.button !== 0) return;
                try { root.setPointerCapture(e.pointerId); } catch (err) { /* pointer already gone */ }
                drag = { y: e.clientY, t: pos(), fine: e.shiftKey, grabbed: false };
                if (HOST && host.started) {
                    host.grab(id, true);
                    drag.grabbed = true;
                }
                // Focus taken by the pointer shows no keyboard ring; the first key brings it back.
                root.classList.add('viaPointer');
                root.focus({ preventScroll: true });
                e.preventDefault();
            });
            root.addEventListener('blur', () => root.classList.remove('viaPointer'));
            root.addEventListener('pointermove', (e) => {
                if (!drag) return;
                if (HOST && !drag.grabbed && host.started) {
                    host.grab(id, true);
                    drag.grabbed = true;
                }
                // Pressing or releasing Shift mid-drag continues from where the knob is, not from the drag's start.
                if (e.shiftKey !== drag.fine) drag = { y: e.clientY, t: pos(), fine: e.shiftKey, grabbed: drag.grabbed };
                const px = (drag.y - e.clientY) / faceZoom();
                setPos(drag.t + px / (drag.fine ? FINE_DRAG_PX : DRAG_PX));
            });
            const end = (e) => {
                if (!drag) return;
                const grabbed = drag.grabbed;
                drag = null;
                try {
                    if (root.hasPointerCapture(e.pointerId)) root.releasePointerCapture(e.pointerId);
                } catch (err) { /* already released */ }
                if (grabbed) host.grab(id, false);
            };
            root.addEventListener('pointerup', end);
            root.addEventListener('pointercancel', end);
            root.addEventListener('lostpointercapture', end);

            root.addEventListener('dblclick', () => gesture(id, () => set(id, typeof s.def === 'number' ? s.def : 0)));
            root.addEventListener('wheel', (e) => {
                e.preventDefault();
                gesture(id, () => setPos(pos() + (e.deltaY < 0 ? WHEEL_STEP : -WHEEL_STEP)));
            }, { passive: false });
            root.addEventListener('keydown', (e) => {
                root.classList.remove('viaPointer');
                const step = e.shiftKey ? FINE_KEY_STEP : KEY_STEP;
                let d;
                if (e.key === 'ArrowUp' || e.key === 'ArrowRight') d = step;
                else if (e.key === 'ArrowDown' || e.key === 'ArrowLeft') d = -step;
                else return;
                e.preventDefault();
                gesture(id, () => setPos(pos() + d));
            });

            return {
                el: root,
                paint() {
                    const x = v[id];
                    const a = -SWEEP + pos() * 2 * SWEEP;
                    const from = s.bipolar ? 0 : -SWEEP;
                    if (Math.abs(a - from) < 0.01) valueArc.removeAttribute('d');
                    else valueArc.setAttribute('d', arc(Math.min(from, a), Math.max(from, a), 30));
                    ptr.setAttribute('transform', 'rotate(' + ((a * 180) / Math.PI).toFixed(2) + ')');
                    const t = valueText(s, x);
                    text.textContent = t;
                    root.setAttribute('aria-valuenow', String(x));
                    root.setAttribute('aria-valuetext', t);
                },
            };
        }

        function toggle(s) {
            const id = s.id;
            const root = elem('div', 'liteSwitch');
            const btn = elem('button', 'liteBtn', String(s.on || 'On'));
            btn.type = 'button';
            btn.dataset.id = id;
            btn.setAttribute('aria-label', String(s.label || id));
            btn.addEventListener('click', () => gesture(id, () => set(id, v[id] === 0 ? 1 : 0)));
            root.appendChild(btn);
            root.appendChild(elem('i', null, String(s.label || id)));
            return { el: root, paint() { btn.setAttribute('aria-pressed', String(v[id] !== 0)); } };
        }

        function menu(s) {
            const id = s.id;
            const root = elem('div', 'liteSwitch');
            const sel = elem('select', 'liteBtn');
            sel.dataset.id = id;
            sel.setAttribute('aria-label', String(s.label || id));
            s.choices.forEach((c, i) => {
                const opt = elem('option', null, String(c));
                opt.value = String(i);
                sel.appendChild(opt);
            });
            sel.addEventListener('change', () => gesture(id, () => set(id, Number(sel.value))));
            root.appendChild(sel);
            root.appendChild(elem('i', null, String(s.label || id)));
            return {
                el: root,
                paint() {
                    if (document.activeElement !== sel) sel.value = String(v[id]);
                },
            };
        }

        // 4. The on/off button.
        const power = document.getElementById('litePower');
        if (power) {
            power.addEventListener('click', () => gesture('bypass', () => set('bypass', v.bypass === 1 ? 0 : 1)));
            controls.push({
                el: power,
                paint() {
                    const off = v.bypass !== 0;
                    power.setAttribute('aria-pressed', String(!off));
                    power.textContent = off ? 'Off' : 'On';
                },
            });
        }

        // 5. Inside the plugin: follow its state. A control the user moved in the last 250 ms keeps the user's value.
        const app = document.getElementById('app');
        if (HOST) {
            host.attach({
                app,
                width: W,
                height: H,
                onState(d) {
                    lastState = performance.now();
                    const p = d.p !== null && typeof d.p === 'object' ? d.p : {};
                    for (const id of Object.keys(v)) {
                        const x = p[id];
                        if (typeof x !== 'number' && typeof x !== 'boolean') continue;
                        const n = x === true ? 1 : x === false ? 0 : x;
                        if (!Number.isFinite(n) || n === v[id] || !host.fresh(id)) continue;
                        v[id] = n;
                        if (onChange) onChange(id, n);
                        paint();
                    }
                    if (typeof o.onState === 'function') o.onState(d);
                },
            });
        }

        // 6. The window size (after attaching, so the first size event already reaches the bridge).
        if (window.QBWindow && app) window.QBWindow.init(app, W, H, 'qb-' + o.id);

        // 7. First paint.
        paint();

        return {
            v,
            set,
            meter(element, t) {
                if (!element) return;
                let fill = element.querySelector(':scope > i');
                if (!fill) fill = element.appendChild(document.createElement('i'));
                fill.style.height = clamp(Number(t) || 0, 0, 1) * 100 + '%';
            },
            HOST,
            waiting: () => HOST && performance.now() - lastState > STALE_MS,
            specs,
        };
    }

    window.QBLite = { HOST, init };
})();
