/* Quillbrae shared page controls: small helpers, a rotary knob with typed entry and a segmented switch.
   Publishes the global `Quillbrae`; "quillbrae-audio.js" (loaded after this file) adds `preview` and `sounds` to it. */
(function () {
    'use strict';

    const SVG = 'http://www.w3.org/2000/svg';
    const Q = (typeof window.Quillbrae === 'object' && window.Quillbrae) || {};

    function clamp(v, lo, hi) {
        return v < lo ? lo : v > hi ? hi : v;
    }

    // An element with an optional class and text.
    function el(tag, cls, text) {
        const e = document.createElement(tag);
        if (cls) e.className = cls;
        if (text !== undefined && text !== null) e.textContent = String(text);
        return e;
    }

    function fmtHz(f) {
        if (f >= 1000) return (f / 1000).toFixed(f >= 10000 ? 1 : 2) + ' kHz';
        return (f < 100 ? f.toFixed(1) : String(Math.round(f))) + ' Hz';
    }

    function fmtDb(v, d) {
        return (v >= 0 ? '+' : '') + v.toFixed(d === undefined ? 1 : d) + ' dB';
    }

    // A leading number (sign, digits, optional decimals), optionally followed after spaces by "k" for thousands.
    // Anything else is NaN. The thousands are applied in the exponent so "2.4k" is exactly 2400.
    const NUM = /^([+-]?\d+(?:\.\d*)?)(\s*k)?/;
    function parseNum(text) {
        const m = NUM.exec(String(text).trim().toLowerCase());
        if (!m) return NaN;
        return parseFloat(m[1] + (m[2] ? 'e3' : ''));
    }

    // ---- the rotary knob -------------------------------------------------------------------------------------------

    const C = 61, R = 50, START = -138, SWEEP = 276;

    function point(deg, r) {
        const a = (deg * Math.PI) / 180;
        return (C + r * Math.sin(a)).toFixed(2) + ' ' + (C - r * Math.cos(a)).toFixed(2);
    }

    // Clockwise arc between two proportions (either order); empty when they are less than 1e-4 apart.
    function arcPath(p0, p1) {
        const lo = Math.min(p0, p1), hi = Math.max(p0, p1);
        if (hi - lo < 1e-4) return '';
        const a0 = START + SWEEP * lo, a1 = START + SWEEP * hi;
        return 'M ' + point(a0, R) + ' A ' + R + ' ' + R + ' 0 ' + (a1 - a0 > 180 ? 1 : 0) + ' 1 ' + point(a1, R);
    }

    function svg(tag, attrs) {
        const e = document.createElementNS(SVG, tag);
        for (const k in attrs) e.setAttribute(k, attrs[k]);
        return e;
    }

    function knob(o) {
        const min = Number(o.min), max = Number(o.max);
        const log = o.skew === 'log' && min > 0 && max > 0;
        const format = typeof o.format === 'function' ? o.format : (x) => String(Math.round(x * 100) / 100);
        const toP = (x) => (log ? Math.log(x / min) / Math.log(max / min) : (x - min) / (max - min));
        const fromP = (p) => {
            p = clamp(p, 0, 1);
            return log ? min * Math.pow(max / min, p) : min + (max - min) * p;
        };
        let value = clamp(Number.isFinite(Number(o.value)) ? Number(o.value) : min, min, max);
        const def = Number.isFinite(Number(o.def)) ? clamp(Number(o.def), min, max) : value;
        const origin = Number.isFinite(Number(o.origin)) ? clamp(Number(o.origin), min, max) : min;
        let enabled = true, editing = null;

        const root = el('div', 'qKnob');
        root.tabIndex = 0;
        root.setAttribute('role', 'slider');
        if (o.label) root.setAttribute('aria-label', String(o.label));
        root.setAttribute('aria-valuemin', String(min));
        root.setAttribute('aria-valuemax', String(max));
        root.style.position = 'relative';

        const dial = svg('svg', { viewBox: '0 0 122 122', width: '122', height: '122', class: 'qKnobDial' });
        for (let i = 0; i <= 20; i++) {
            const a = START + (SWEEP * i) / 20;
            const [x0, y0] = point(a, i % 2 === 0 ? 54 : 56).split(' ');
            const [x1, y1] = point(a, 60).split(' ');
            dial.appendChild(svg('line', { x1: x0, y1: y0, x2: x1, y2: y1, stroke: '#8e9499', 'stroke-width': '1',
                                           opacity: '0.75' }));
        }
        dial.appendChild(svg('path', { d: arcPath(0, 1), fill: 'none', stroke: '#d6b66d30', 'stroke-width': '1.5',
                                       'stroke-linecap': 'round', class: 'qTrack' }));
        const arc = svg('path', { fill: 'none', stroke: '#d6b66d', 'stroke-width': '2.5', 'stroke-linecap': 'round',
                                  class: 'qArc' });
        dial.appendChild(arc);
        root.appendChild(dial);

        const marker = el('div', 'qMarker');
        Object.assign(marker.style, { position: 'absolute', left: C - 1 + 'px', top: '14px', width: '2px',
                                      height: '22px', transformOrigin: '1px ' + (C - 14) + 'px' });
        root.appendChild(marker);

        if (o.label) root.appendChild(el('span', 'cap', o.label));
        const text = el('span', 'val');
        root.appendChild(text);

        function paint() {
            const p = clamp(toP(value), 0, 1);
            const d = arcPath(toP(origin), p);
            if (d) arc.setAttribute('d', d);
            else arc.removeAttribute('d');
            marker.style.transform = 'rotate(' + (START + SWEEP * p) + 'deg)';
            const t = format(value);
            if (!editing) text.textContent = t;
            root.setAttribute('aria-valuetext', t);
            root.setAttribute('aria-valuenow', String(value));
        }

        function set(x, fire) {
            if (typeof x !== 'number' || Number.isNaN(x)) return;
            x = clamp(x, min, max);
            const changed = x !== value;
            value = x;
            paint();
            if (fire && changed && typeof o.onInput === 'function') o.onInput(value);
        }
        const nudge = (dp) => set(fromP(clamp(toP(value), 0, 1) + dp), true);

        let lastY = null;
        root.addEventListener('pointerdown', (e) => {
            if (!enabled || editing || e.button !== 0) return;
            if (e.target === text) return;
            lastY = e.clientY;
            try { root.setPointerCapture(e.pointerId); } catch (err) { /* pointer already gone */ }
            root.focus();
            e.preventDefault();
        });
        root.addEventListener('pointermove', (e) => {
            if (lastY === null) return;
            const dy = lastY - e.clientY;
            lastY = e.clientY;
            if (dy) nudge((dy / 190) * (e.shiftKey ? 0.15 : 1));
        });
        const end = () => { lastY = null; };
        root.addEventListener('pointerup', end);
        root.addEventListener('pointercancel', end);
        root.addEventListener('lostpointercapture', end);
        root.addEventListener('wheel', (e) => {
            if (!enabled || editing) return;
            e.preventDefault();
            if (!e.deltaY) return;
            nudge((e.deltaY < 0 ? 1 : -1) * (e.shiftKey ? 0.002 : 0.012));
        }, { passive: false });
        root.addEventListener('keydown', (e) => {
            if (!enabled || editing) return;
            const step = e.shiftKey ? 0.001 : 0.01;
            const k = e.key;
            if (k === 'ArrowUp' || k === 'ArrowRight') nudge(step);
            else if (k === 'ArrowDown' || k === 'ArrowLeft') nudge(-step);
            else return;
            e.preventDefault();
        });
        root.addEventListener('dblclick', (e) => {
            if (!enabled || editing || e.target === text) return;
            set(def, true);
        });

        // Typed entry: clicking the value text swaps it for an input holding the formatted value.
        text.addEventListener('click', () => {
            if (!enabled || editing) return;
            const input = el('input', 'valEdit');
            input.type = 'text';
            input.value = format(value);
            editing = input;
            text.textContent = '';
            text.appendChild(input);
            let done = false;
            const finish = (commit) => {
                if (done) return;
                done = true;
                const n = parseNum(input.value);
                editing = null;
                input.remove();
                if (commit && Number.isFinite(n)) set(n, true);
                paint();
            };
            input.addEventListener('keydown', (e) => {
                e.stopPropagation();
                if (e.key === 'Enter') finish(true);
                else if (e.key === 'Escape') finish(false);
            });
            input.addEventListener('keyup', (e) => e.stopPropagation());
            input.addEventListener('pointerdown', (e) => e.stopPropagation());
            input.addEventListener('blur', () => finish(true));
            input.focus();
            input.select();
        });

        paint();
        return {
            el: root,
            set,
            get: () => value,
            setEnabled(on) {
                enabled = !!on;
                root.classList.toggle('disabled', !enabled);
            },
        };
    }

    // ---- the segmented switch ----------------------------------------------------------------------------------------

    function seg(o) {
        const root = el('div', 'segBox');
        if (o.label) root.appendChild(el('span', 'cap', o.label));
        const row = el('div', 'seg');
        root.appendChild(row);
        let value = o.value, enabled = true;
        const buttons = [];
        for (const opt of o.options || []) {
            const v = Array.isArray(opt) ? opt[0] : opt.value;
            const t = Array.isArray(opt) ? opt[1] : opt.text;
            const b = el('button', null, t);
            b.type = 'button';
            b.addEventListener('click', () => {
                if (!enabled || v === value) return;
                value = v;
                paint();
                if (typeof o.onChange === 'function') o.onChange(v);
            });
            buttons.push([v, b]);
            row.appendChild(b);
        }
        function paint() {
            for (const [v, b] of buttons) {
                b.classList.toggle('on', v === value);
                b.setAttribute('aria-pressed', String(v === value));
            }
        }
        paint();
        return {
            el: root,
            set(v) { value = v; paint(); },
            get: () => value,
            setEnabled(on) {
                enabled = !!on;
                root.classList.toggle('disabled', !enabled);
                for (const [, b] of buttons) b.disabled = !enabled;
            },
        };
    }

    Object.assign(Q, { clamp, el, fmtHz, fmtDb, parseNum, knob, seg });
    window.Quillbrae = Q;
})();
