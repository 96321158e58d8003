/* Fixed window sizing: a face keeps its designed size and is scaled as a whole (75 % to 150 %, or Fit), the choice is
   remembered per face in local storage, and every applied size is announced with the window event "qbwindow" followed
   by "resize". In a browser the scale is CSS zoom on the face's root; inside the plugin the host bridge takes it over.
   Publishes the global `QBWindow`. */
(function () {
    'use strict';

    const SIZES = Object.freeze([
        ['0.75', '75 %'],
        ['0.9', '90 %'],
        ['1', '100 %'],
        ['1.1', '110 %'],
        ['1.25', '125 %'],
        ['1.5', '150 %'],
        ['fit', 'Fit'],
    ].map((s) => Object.freeze(s)));
    const DEFAULT_MODE = '1';
    const KEY_PREFIX = 'qbwin2.';
    const MARGIN = 16;
    const SETTLE_MS = 80;

    const STYLE = [
        'html:has(body.win),body.win{height:100%}',
        'body.win{margin:0!important;padding:0!important;overflow:hidden;display:grid;place-items:center}',
        '.app.win{width:var(--w)!important;height:var(--h)!important;max-width:none!important;flex:none;' +
            'overflow:hidden!important;margin:0!important}',
        '.qbWinSize{font:inherit;font-size:11px}',
    ].join('\n');

    const offered = (mode) => SIZES.some((s) => s[0] === mode);

    function load(key) {
        try {
            const m = window.localStorage.getItem(KEY_PREFIX + key);
            return offered(m) ? m : DEFAULT_MODE;
        } catch (e) {
            return DEFAULT_MODE;
        }
    }

    function store(key, mode) {
        try {
            window.localStorage.setItem(KEY_PREFIX + key, mode);
        } catch (e) {
            // Storage switched off or full: the choice works for this session only.
        }
    }

    function addStyle() {
        if (document.getElementById('qbWinCss')) return;
        const s = document.createElement('style');
        s.id = 'qbWinCss';
        s.textContent = STYLE;
        document.head.appendChild(s);
    }

    function init(app, w, h, key, sel) {
        addStyle();
        document.body.classList.add('win');
        app.classList.add('win');
        app.style.setProperty('--w', w + 'px');
        app.style.setProperty('--h', h + 'px');

        let mode = load(key);
        let dispatching = false;
        let timer = null;

        function apply() {
            const fit = Math.min(2, Math.max(0.5, Math.min(window.innerWidth / (w + MARGIN),
                                                           window.innerHeight / (h + MARGIN))));
            const z = mode === 'fit' ? fit : mode === '1' ? Math.min(1, fit) : Number(mode);
            app.style.zoom = String(z);
            dispatching = true;
            try {
                window.dispatchEvent(new Event('qbwindow'));
                window.dispatchEvent(new Event('resize'));
            } finally {
                dispatching = false;
            }
        }

        const menu = sel || document.getElementById('winSize');
        if (menu) {
            while (menu.firstChild) menu.removeChild(menu.firstChild);
            menu.classList.add('qbWinSize');
            for (const [value, text] of SIZES) {
                const opt = document.createElement('option');
                opt.value = value;
                opt.textContent = text;
                menu.appendChild(opt);
            }
            menu.value = mode;
            menu.title = 'Window size — designed at ' + w + ' × ' + h;
            menu.addEventListener('change', () => {
                if (!offered(menu.value)) return;
                mode = menu.value;
                store(key, mode);
                apply();
            });
        }

        window.addEventListener('resize', () => {
            if (dispatching || (mode !== 'fit' && mode !== '1')) return;
            clearTimeout(timer);
            timer = setTimeout(() => {
                timer = null;
                if (mode === 'fit' || mode === '1') apply();
            }, SETTLE_MS);
        });

        apply();
    }

    function auto(key, w, h, palette) {
        const go = () => {
            const app = document.getElementById('app');
            if (!app || app.classList.contains('win')) return;
            if (palette && window.QBFinish && typeof window.QBFinish.init === 'function') {
                window.QBFinish.init(key, palette, document.getElementById('finish'));
            }
            init(app, w, h, key);
        };
        if (document.readyState === 'complete') go();
        else window.addEventListener('load', go);
    }

    window.QBWindow = { SIZES, init, auto };

    // Automatic start for pages built at run time: <script src="qb-window.js" data-auto="key" data-w data-h>.
    const me = document.currentScript;
    if (me && me.hasAttribute && me.hasAttribute('data-auto')) {
        const num = (name, dflt) => {
            const n = Number(me.getAttribute(name));
            return me.hasAttribute(name) && Number.isFinite(n) && n > 0 ? n : dflt;
        };
        auto(me.getAttribute('data-auto'), num('data-w', 1180), num('data-h', 760), me.getAttribute('data-palette'));
    }
})();
