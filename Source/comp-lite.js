// Quillbrae Comp Lite: the glacier face. A glacier at dusk on which snow falls with the sound; every 0.32 s the snow that
// fell becomes a layer of ice, thick and white when the compressor left the sound alone, thin and blue when it pressed.
// Builds on the bridge (QBHost), the Lite kit (QBLite), the window sizing (QBWindow) and, in a browser, the preview
// (Quillbrae.preview with the compressor's script copy, quillbraeCompMath and quillbraeCompWorklet).
// Publishes CompLite: the value texts, the preview state, the glacier's model and, once the page runs, its scene.
(function () {
    'use strict';

    // ---- Value texts ---------------------------------------------------------------------------------------------

    const MINUS = '\u2212';

    // The first "-" becomes a true minus sign.
    function minus(text) {
        return String(text).replace('-', MINUS);
    }

    // Milliseconds: two decimals below 1, one below 10, else whole.
    function msText(v) {
        if (v < 1) return v.toFixed(2) + ' ms';
        if (v < 10) return v.toFixed(1) + ' ms';
        return Math.round(v) + ' ms';
    }

    const fmt = {
        thr: (v) => minus(v.toFixed(1) + ' dB'),
        ratio: (v) => (v < 10 ? v.toFixed(1) : String(Math.round(v))) + ' : 1',
        att: msText,
        rel: (v) => (v >= 1000 ? (v / 1000).toFixed(2) + ' s' : msText(v)),
        out: (v) => minus((v > 0.05 ? '+' : '') + v.toFixed(1) + ' dB'),
    };

    // The five knobs: the host parameters' ids, ranges and defaults; the travel is the page's own.
    const PARAMS = [
        { id: 'thr', label: 'Threshold', min: -60, max: 0, def: -18, fmt: fmt.thr },
        { id: 'ratio', label: 'Ratio', min: 1, max: 20, def: 3, log: true, fmt: fmt.ratio },
        { id: 'att', label: 'Attack', min: 0.05, max: 250, def: 10, log: true, fmt: fmt.att },
        { id: 'rel', label: 'Release', min: 10, max: 2500, def: 120, log: true, fmt: fmt.rel },
        { id: 'out', label: 'Output', min: -24, max: 24, def: 0, bipolar: true, fmt: fmt.out },
    ];

    const FULL = 'Quillbrae Comp, the full edition: five compressor models (Clean, VCA, FET, Opto and Vari-Mu), '
        + 'a side-chain low cut and lookahead';

    // What the Lite engine holds fixed; the browser preview runs the full compressor with these.
    const FIXED = Object.freeze({
        model: 'clean', knee: 8, makeup: 0, range: 60, look: 0, scf: 20, link: 100, mix: 100,
        autoGain: true, autoRel: false, listen: false,
    });

    // The preview processor's state for the knob values v (bypass 0 or 1); M is the compressor maths. The processor has
    // no automatic make-up of its own, so the page adds it to the make-up.
    function previewState(v, M) {
        let auto = 0;
        try { auto = +M.autoMakeup(FIXED.model, v.thr, v.ratio, FIXED.knee, FIXED.range); } catch (e) { auto = 0; }
        if (!Number.isFinite(auto)) auto = 0;
        const state = Object.assign({}, FIXED, {
            thr: v.thr, ratio: v.ratio, att: v.att, rel: v.rel, out: v.out, bypass: v.bypass > 0.5,
        });
        state.makeup = FIXED.makeup + auto;
        return { type: 'state', state };
    }

    // ---- The glacier's model -------------------------------------------------------------------------------------

    const MAXL = 90;        // layers in the archive
    const FLAKES = 260;     // flakes in the pool
    const SLOT = 0.32;      // seconds of snow per layer
    const HOSTED_FPS = 30;  // frames a second inside the plugin, the rate of its state pushes

    // A steady random source: the same mountains and old ice every time.
    function rng(seed) {
        let s = seed >>> 0;
        return function () {
            s = (Math.imul(s, 1664525) + 1013904223) >>> 0;
            return s / 4294967296;
        };
    }

    const clamp01 = (x) => (x < 0 ? 0 : x > 1 ? 1 : x);

    // The peak (linear) at or below which a level is silence: -120 dB, the floor of the page's levels.
    const SILENT = 1e-6;

    function dbOf(pk) {
        return pk > SILENT ? 20 * Math.log10(pk) : -120;
    }

    // The archive at start: 90 layers of old ice, every ninth pressed harder.
    function oldIce() {
        const r = rng(7);
        const layers = [];
        for (let i = 0; i < MAXL; i++) {
            let press = 0.08 + 0.32 * Math.pow(r(), 1.6) + (i % 9 === 4 ? 0.25 : 0);
            press = Math.min(0.85, Math.max(0, press));
            const snow = 0.4 + 0.4 * r();
            const seed = 1000 * r();
            layers.push({ press, snow, seed, grown: 1 });
        }
        return layers;
    }

    function snowfall() {
        const r = rng(3);
        const flakes = [];
        for (let i = 0; i < FLAKES; i++) {
            const x = r(), y = r(), z = 0.35 + 0.65 * r(), ph = 6.283 * r();
            flakes.push({ x, y, z, ph, on: i < 50 });
        }
        return flakes;
    }

    function createGlacier() {
        return {
            live: { inPk: 0, outPk: 0, gr: 0, grNow: 0, last: -Infinity, heard: -Infinity },
            show: { inDb: -120, outDb: -120, gr: 0, hIn: -120, hOut: -120, press: 0 },
            layers: oldIce(),
            flakes: snowfall(),
            slot: { press: 0, snow: 0, n: 0, t: 0 },
            press: 0,       // this frame's press, 0..1
            loud: 0,        // this frame's input loudness, 0..1
            active: false,
            version: 0,     // counts changes of the archive
            then: null,     // time of the last frame, ms
            dt: 0,
        };
    }

    const num = (x) => (typeof x === 'number' && Number.isFinite(x) ? x : 0);

    // One meter message from the engine or the preview processor; anything else is ignored. last: the time of the
    // latest meter message; heard: of the latest one that carried sound (a peak above SILENT in or out). A plugin that
    // runs in silence (a stopped transport, a muted input) still sends meter messages, of silence.
    function feed(g, m, now) {
        if (!m || typeof m !== 'object' || m.type !== 'meter') return;
        const L = g.live;
        const inPk = num(m.inPk), outPk = num(m.outPk);
        L.inPk = Math.max(L.inPk, inPk);
        L.outPk = Math.max(L.outPk, outPk);
        const gr = Math.min(0, num(m.gr));
        L.gr = Math.min(L.gr, gr);
        L.grNow = gr;
        L.last = now;
        if (inPk > SILENT || outPk > SILENT) L.heard = now;
    }

    // Advances meters, ballistics and the archive to time now (ms). active: sound is running.
    function step(g, now, active) {
        const dt = g.then === null ? 0 : Math.min(0.1, Math.max(0, (now - g.then) / 1000));
        g.then = now;
        g.dt = dt;
        g.active = active;

        const L = g.live, S = g.show;
        const inDb = active ? dbOf(L.inPk) : -120;
        const outDb = active ? dbOf(L.outPk) : -120;
        const gr = active ? L.gr : 0;
        L.inPk = 0;
        L.outPk = 0;
        L.gr = active ? L.grNow : 0;

        S.inDb = inDb >= S.inDb ? inDb : Math.max(inDb, S.inDb - 30 * dt);
        S.outDb = outDb >= S.outDb ? outDb : Math.max(outDb, S.outDb - 30 * dt);
        S.gr = gr <= S.gr ? gr : Math.min(gr, S.gr + 24 * dt);
        S.hIn = Math.max(S.inDb, S.hIn - 8 * dt);
        S.hOut = Math.max(S.outDb, S.hOut - 8 * dt);
        const press = clamp01(-S.gr / 18);
        const loud = clamp01((S.inDb + 60) / 60);
        S.press += (press - S.press) * Math.min(1, 10 * dt);
        g.press = press;
        g.loud = loud;

        const slot = g.slot, layers = g.layers;
        slot.press += press;
        slot.snow += loud;
        slot.n += 1;
        slot.t += dt;
        if (slot.t >= SLOT) {
            if (active) {
                layers[0].grown = 1;
                layers.unshift({ press: slot.press / slot.n, snow: slot.snow / slot.n, seed: (0.37 * now) % 1000, grown: 0 });
                if (layers.length > MAXL) layers.length = MAXL;
                g.version += 1;
            } else if (layers[0].grown < 1) {
                layers[0].grown = 1;
                g.version += 1;
            }
            slot.press = 0;
            slot.snow = 0;
            slot.n = 0;
            slot.t = Math.min(SLOT, slot.t - SLOT);
        }
        // Only a layer still forming takes in the sound: a finished one is history.
        const top = layers[0];
        if (active && top.grown < 1) {
            const k = Math.min(1, 3 * dt);
            top.grown = Math.min(1, top.grown + dt / SLOT);
            top.press += (press - top.press) * k;
            top.snow += (loud - top.snow) * k;
            g.version += 1;
        }
    }

    // Forgets the meter messages taken since the last frame (live keeps the time they came): while the page is hidden
    // no frame takes them, and the first frame after it shows again is to show the latest state, not the loudest.
    function forget(g) {
        const L = g.live;
        L.inPk = 0;
        L.outPk = 0;
        L.gr = 0;
    }

    // Brings g to time now (ms) after the page has been hidden since its last frame: the levels, the reduction and the
    // press move as their ballistics would have over the time away, while the snow and the archive stay as they were
    // (nothing fell or formed while nobody looked), so the next step starts at now and moves nothing by a jump.
    function resume(g, now) {
        if (g.then === null) return;
        const away = Math.max(0, (now - g.then) / 1000), S = g.show;
        S.inDb = Math.max(-120, S.inDb - 30 * away);
        S.outDb = Math.max(-120, S.outDb - 30 * away);
        S.gr = Math.min(0, S.gr + 24 * away);
        S.hIn = Math.max(S.inDb, S.hIn - 8 * away);
        S.hOut = Math.max(S.outDb, S.hOut - 8 * away);
        S.press += (clamp01(-S.gr / 18) - S.press) * Math.min(1, 10 * away);
        g.then = now;
    }

    // The meters' bar heights (px, one decimal) and numbers for the display state S.
    function meterView(S) {
        const bar = (t) => (92 * clamp01(t)).toFixed(1) + 'px';
        const level = (db) => (db <= -60 ? '\u2014' : minus(db.toFixed(1)));
        return {
            mIn: bar((S.hIn + 60) / 60),
            mOut: bar((S.hOut + 60) / 60),
            mGr: bar(-S.gr / 24),
            nIn: level(S.hIn),
            nOut: level(S.hOut),
            nGr: grText(S.gr),
        };
    }

    function grText(gr) {
        return gr > -0.05 ? '0.0' : minus(gr.toFixed(1));
    }

    // Thickness (px) of layer i: white and thick when nothing pressed, thin when the compressor pressed hard; deeper
    // layers are squeezed towards half.
    function layerThickness(layer, i) {
        const t = (2.4 + 9.5 * Math.pow(1 - layer.press, 1.4) * (0.55 + 0.45 * layer.snow)) * (0.5 + 0.5 * Math.exp(-i / 28));
        return i === 0 ? t * layer.grown : t;
    }

    const SNOW = [236, 245, 250], ICE = [64, 150, 206], DEEP = [10, 44, 82];

    // A layer's colour: snow turns to blue ice with the press and with depth yd (0..1), then to deep ice.
    function layerColour(press, yd) {
        const p = clamp01(1.45 * press + 0.5 * yd);
        const q = Math.min(0.7, yd * yd * 0.7);
        const c = [0, 0, 0];
        for (let k = 0; k < 3; k++) {
            const a = SNOW[k] + (ICE[k] - SNOW[k]) * p;
            c[k] = Math.round(a + (DEEP[k] - a) * q);
        }
        return c;
    }

    // How many flakes fall: more with a louder input while the sound runs.
    function flakesWanted(active, loud) {
        return active ? Math.round(36 + 150 * loud) : 36;
    }

    // Moves the flakes by dt seconds over a scene H px tall whose surface lies at surf px.
    function moveFlakes(g, dt, H, surf, want) {
        const k = 1 + 0.8 * g.loud;
        const flakes = g.flakes;
        for (let i = 0; i < flakes.length; i++) {
            const f = flakes[i];
            if (!f.on) {
                if (i >= want) continue;
                f.on = true;
                f.y = -0.02 - 0.3 * ((0.618 * i) % 1);
            }
            f.y += dt * (0.05 + 0.1 * f.z) * k;
            f.ph += dt * (0.8 + f.z);
            if (f.y * H > surf) {
                f.y = -0.02;
                f.x = (f.x + 0.618) % 1;
                if (i >= want) f.on = false;
            }
        }
    }

    // ---- Drawing -------------------------------------------------------------------------------------------------

    // A mountain range: a profile over x (0..1) made of leaning peaks and a little noise.
    function range(seed, count, base, hMin, hMax, wMin, wMax, jag) {
        const r = rng(seed);
        const peaks = [];
        for (let i = 0; i < count; i++) {
            const x = (i + 0.15 + 0.7 * r()) / count;
            const h = hMin + (hMax - hMin) * r();
            const w = wMin + (wMax - wMin) * r();
            const lean = 0.75 + 0.5 * r();
            peaks.push({ x, h, w, lean });
        }
        const noise = new Float64Array(401);
        let v = 0;
        for (let j = 0; j <= 400; j++) {
            v = 0.55 * v + (r() - 0.5);
            noise[j] = v;
        }
        return function (x) {
            let h = 0;
            for (const p of peaks) {
                const d = x - p.x;
                const k = Math.abs(d) / (d < 0 ? p.w * p.lean : p.w * (2 - p.lean));
                if (k < 1) h = Math.max(h, p.h * (1 - k));
            }
            const j = Math.min(400, Math.max(0, Math.round(400 * x)));
            return base - h - jag * noise[j] * (0.4 + h / hMax);
        };
    }

    function drawRange(c, W, H, SURF, profile, look) {
        const xs = [], ys = [];
        for (let x = 0; ; x += 2) {
            const px = Math.min(x, W);
            xs.push(px);
            ys.push(profile(px / W));
            if (px >= W) break;
        }
        const area = new Path2D();
        area.moveTo(0, SURF + 30);
        for (let k = 0; k < xs.length; k++) area.lineTo(xs[k], ys[k]);
        area.lineTo(W, SURF + 30);
        area.closePath();

        const body = c.createLinearGradient(0, SURF - 0.17 * H, 0, SURF + 6);
        body.addColorStop(0, look.top);
        body.addColorStop(1, look.bottom);
        c.fillStyle = body;
        c.fill(area);

        c.save();
        c.clip(area);
        c.beginPath();
        c.moveTo(xs[0], ys[0]);
        for (let k = 1; k < xs.length; k++) c.lineTo(xs[k], ys[k]);
        for (let k = xs.length - 1; k >= 0; k--) {
            const x = xs[k], ridge = ys[k];
            const height = clamp01((SURF - ridge) / (0.16 * H));
            c.lineTo(x, ridge + look.depth * height * (0.6 + 0.4 * Math.sin(0.21 * x) * Math.sin(0.047 * x)));
        }
        c.closePath();
        c.fillStyle = look.cap;
        c.fill();

        const shade = c.createLinearGradient(0, 0, W, 0);
        shade.addColorStop(0, 'rgba(10,30,48,.18)');
        shade.addColorStop(0.2, 'rgba(10,30,48,.18)');
        shade.addColorStop(0.64, 'rgba(10,30,48,0)');
        shade.addColorStop(1, 'rgba(10,30,48,0)');
        c.fillStyle = shade;
        c.fillRect(0, 0, W, SURF + 30);
        c.restore();
    }

    // The sky and the two ranges, drawn once per layout in CSS pixels.
    function drawBackground(c, W, H, SURF) {
        const sky = c.createLinearGradient(0, 0, 0, SURF + 20);
        sky.addColorStop(0, '#10263b');
        sky.addColorStop(0.5, '#1d4560');
        sky.addColorStop(0.85, '#4f8aa4');
        sky.addColorStop(1, '#7fb2c6');
        c.fillStyle = sky;
        c.fillRect(0, 0, W, SURF + 30);

        const glow = c.createRadialGradient(0.64 * W, SURF + 10, 10, 0.64 * W, SURF + 10, 0.5 * W);
        glow.addColorStop(0, 'rgba(214,236,240,.38)');
        glow.addColorStop(1, 'rgba(214,236,240,0)');
        c.fillStyle = glow;
        c.fillRect(0, 0, W, SURF + 30);

        drawRange(c, W, H, SURF, range(11, 9, SURF + 2, 0.07 * H, 0.16 * H, 0.06, 0.13, 2.2),
            { top: '#86a9bf', bottom: '#54809b', depth: 14, cap: 'rgba(232,243,248,.55)' });
        drawRange(c, W, H, SURF, range(29, 6, SURF + 4, 0.03 * H, 0.09 * H, 0.08, 0.16, 1.6),
            { top: '#4f7891', bottom: '#28485e', depth: 9, cap: 'rgba(236,246,250,.8)' });
    }

    const wave = (x, seed, amp) => amp * (0.6 * Math.sin(0.011 * x + seed) + 0.3 * Math.sin(0.027 * x + 1.7 * seed)
        + 0.1 * Math.sin(0.053 * x + 0.3 * seed));

    const a3 = (a) => a.toFixed(3);

    // ---- The scene's layers ----------------------------------------------------------------------------------------
    //
    // The scene is drawn as layers, each a canvas of its own over the one below, each drawn only when what it shows has
    // changed: the sky and mountains (once per layout), the falling snow (the boxes of the flakes that moved), the ice
    // (while the glacier grows or its surface moves) and the engraving (when its words change). A web engine that
    // rasterises in software repaints what changed on the page, so a frame costs about the area it changes: at rest,
    // the flakes' boxes alone. Each layer's canvas holds only the rows its layer may reach, so a repaint of one row band
    // touches as few canvases as possible. The layers compose as the scene drawn at once would: each is transparent
    // wherever it draws nothing, and the source-over blending of one canvas over another is the blending of the drawing
    // operations themselves (to the rounding of a step of 255).

    // The layout of the scene, W x H CSS px at ratio device pixels each (gen counts the layouts): its size in device
    // pixels, the resting surface SURF and, every 8 px across (the last at W), the sample positions xs, the glacier's
    // bow and the fresh snow's wave.
    function sceneGeometry(W, H, ratio, gen) {
        const n = Math.ceil(W / 8) + 1;
        const xs = new Float64Array(n), bow = new Float64Array(n), snowWave = new Float64Array(n);
        for (let k = 0; k < n; k++) {
            const x = Math.min(8 * k, W);
            const u = 2 * (x / W - 0.5);
            xs[k] = x;
            bow[k] = 6 * u * u;
            snowWave[k] = wave(x, 3.1, 1.2);
        }
        return { W, H, ratio, gen, SURF: Math.round(0.4 * H), width: Math.round(W * ratio), height: Math.round(H * ratio),
            xs, bow, snowWave };
    }

    // Gives a layer's canvas the device rows top .. top + rows and the columns left .. left + cols of the scene G, and
    // places it there. Positions and sizes are whole device pixels, so the canvas's pixels lie on the screen's.
    function placeLayer(canvas, G, top, rows, left = 0, cols = G.width) {
        canvas.width = Math.max(1, cols);
        canvas.height = Math.max(1, rows);
        const s = canvas.style;
        s.left = left / G.ratio + 'px';
        s.top = top / G.ratio + 'px';
        s.width = cols / G.ratio + 'px';
        s.height = rows / G.ratio + 'px';
        return { top, left };
    }

    // The sky and the two ranges: drawn once per layout, in the rows down to the one where they stop being opaque. The
    // canvas has no alpha: the sky covers it (its last row, where the fill may end, lies under the ice), so the web
    // engine copies it where it would blend it, in every repaint of the snow above it.
    function createSky(canvas) {
        const unit = { canvas, top: 0, left: 0 };
        unit.layout = function (G) {
            const rows = Math.min(G.height, Math.floor((G.SURF + 30) * G.ratio) + 1);
            placeLayer(canvas, G, 0, rows);
            const c = canvas.getContext('2d', { alpha: false });
            c.setTransform(G.ratio, 0, 0, G.ratio, 0, 0);
            drawBackground(c, G.W, G.H, G.SURF);
        };
        return unit;
    }

    // The falling snow, on a canvas over the sky that reaches down to the lowest line a flake is drawn above (2 px
    // above the lowest surface). Its pixels are kept in script: each flake is a disc whose edge pixels are covered by
    // how far their centres lie inside it (within half a pixel), the analytic form of an anti-aliased circle (drawing
    // many small discs as paths costs several times more in a software-rasterised canvas); the row the snow's edge
    // crosses is covered in proportion. Every frame the boxes the flakes covered are cleared and the flakes blended in
    // anew, and only the boxes that changed (each flake's old and new box as one) are put onto the canvas.
    //
    // WebKitGTK (rendering in software) cuts a frame's changed region into rectangles (bands of rows, each band into
    // spans) and repaints them one by one only while there are 2 to 10 of them and they cover less than a quarter of
    // the box that bounds them all; otherwise it repaints that bounding box. Either way it paints into a fresh bitmap
    // of the bounding box's size, and each rectangle is a paint of the page of its own. A frame that changes at most
    // MAX_BOXES boxes puts them one by one; more are put as their bounding box in one piece (36 flakes spread over the
    // sky make more than 10 rectangles: the browser repaints that box anyway, and one piece costs the script less).
    // Fewer pieces that leave out the gaps between flakes, with the bounding box widened so that the browser repaints
    // them one by one, cost more than the whole box: the pieces' own paints and the wider bitmap outweigh the area.
    const MAX_BOXES = 8;
    const SNOW_RGB = 244 | (250 << 8) | (253 << 16);   // the flakes' colour as a pixel's red, green and blue

    function createSnow(canvas, g) {
        const unit = { canvas, top: 0, left: 0 };
        let G = null, rows = 0, image = null, px = null;
        let boxes = new Int32Array(4 * FLAKES);   // per flake: the box (x0, y0, x1, y1, inclusive) it covers; x0 < 0: none
        const dirty = [];   // the boxes changed in this frame, four numbers each

        unit.layout = function (geometry) {
            G = geometry;
            rows = Math.max(1, Math.min(G.height, Math.ceil((G.SURF + 14) * G.ratio)));
            placeLayer(canvas, G, 0, rows);
            image = new ImageData(G.width, rows);
            px = new Uint32Array(image.data.buffer);
            boxes = new Int32Array(4 * g.flakes.length).fill(-1);
        };

        // Adds the box x0..x1, y0..y1 to the changed ones.
        function change(x0, y0, x1, y1) {
            if (x0 <= x1 && y0 <= y1) dirty.push(x0, y0, x1, y1);
        }

        // Clears the pixels of every flake's box; returns whether any was drawn.
        function clear() {
            const width = G.width;
            let any = false;
            for (let i = 0; i < boxes.length; i += 4) {
                if (boxes[i] < 0) continue;
                any = true;
                for (let y = boxes[i + 1], o = y * width; y <= boxes[i + 3]; y++, o += width) {
                    px.fill(0, o + boxes[i], o + boxes[i + 2] + 1);
                }
            }
            return any;
        }

        // Blends flake f (index i) into the pixels above the snow's lower edge, (surf - 2) px, and notes its box. The
        // coverage is accumulated as alpha over the snow's colour, in fixed point (16 fraction bits), rounding to the
        // nearest step.
        function blend(f, i, surf) {
            const { W, H, ratio } = G;
            const width = G.width;
            const old = 4 * i, was = boxes[old] >= 0;
            const x0w = boxes[old], y0w = boxes[old + 1], x1w = boxes[old + 2], y1w = boxes[old + 3];
            boxes[old] = -1;
            const edge = (surf - 2) * ratio;
            const last = Math.min(rows, Math.max(0, Math.ceil(edge)));
            let x0 = 0, y0 = 0, x1 = -1, y1 = -1;
            const x = f.x * W + 6 * f.z * Math.sin(f.ph), y = f.y * H;
            const alpha = f.on ? (0.3 + 0.5 * f.z) * clamp01((y - 6) / 40) * clamp01((surf - y) / 10) : 0;
            if (last && alpha > 0.01 && !(x < 160 && y < 62)) {
                const a = Math.round(alpha * 1000) / 1000;
                const cx = x * ratio, cy = y * ratio, rad = (0.9 + 1.6 * f.z) * ratio, reach = rad + 0.5;
                x0 = Math.max(0, Math.ceil(cx - reach - 0.5));
                x1 = Math.min(width - 1, Math.floor(cx + reach - 0.5));
                y0 = Math.max(0, Math.ceil(cy - reach - 0.5));
                y1 = Math.min(last - 1, Math.floor(cy + reach - 0.5));
                if (x0 <= x1 && y0 <= y1) {
                    boxes[old] = x0;
                    boxes[old + 1] = y0;
                    boxes[old + 2] = x1;
                    boxes[old + 3] = y1;
                    // Pixels whose centres lie within reach - 1 of the centre are wholly covered; those beyond reach not.
                    const reach2 = reach * reach, inner2 = reach >= 1 ? (reach - 1) * (reach - 1) : -1;
                    for (let py = y0; py <= y1; py++) {
                        const dy = py + 0.5 - cy, dy2 = dy * dy, row = a * Math.min(1, edge - py), full = (row * 65536) | 0;
                        if (dy2 >= reach2) continue;
                        // The pixels of this row whose centres may lie within reach (a pixel's margin either side).
                        const half = Math.sqrt(reach2 - dy2);
                        const from = Math.max(x0, Math.floor(cx - half - 0.5)), to = Math.min(x1, Math.ceil(cx + half - 0.5));
                        for (let p = from, o = py * width + from; p <= to; p++, o++) {
                            const dx = p + 0.5 - cx, d2 = dx * dx + dy2;
                            if (d2 >= reach2) continue;
                            const k = d2 <= inner2 ? full : (row * (reach - Math.sqrt(d2)) * 65536) | 0;
                            const v = px[o], alpha8 = v >>> 24;
                            px[o] = ((alpha8 + (((255 - alpha8) * k + 32768) >> 16)) << 24 | SNOW_RGB) >>> 0;
                        }
                    }
                } else x1 = -1;
            }
            if (was && x1 >= 0) {
                change(Math.min(x0, x0w), Math.min(y0, y0w), Math.max(x1, x1w), Math.max(y1, y1w));
            } else if (was) change(x0w, y0w, x1w, y1w);
            else change(x0, y0, x1, y1);
        }

        // Moves the flakes by dt s (want of them falling) and draws them above a surface at surf px; returns whether
        // anything changed on the canvas.
        unit.draw = function (surf, dt, want) {
            moveFlakes(g, dt, G.H, surf, want);
            const flakes = g.flakes;
            if (boxes.length !== 4 * flakes.length) boxes = new Int32Array(4 * flakes.length).fill(-1);
            clear();
            dirty.length = 0;
            for (let i = 0; i < flakes.length; i++) if (flakes[i].on || boxes[4 * i] >= 0) blend(flakes[i], i, surf);
            const n = dirty.length / 4;
            if (!n) return false;
            if (n <= MAX_BOXES) {
                for (let i = 0; i < dirty.length; i += 4) {
                    canvas.getContext('2d').putImageData(image, 0, 0, dirty[i], dirty[i + 1], dirty[i + 2] - dirty[i] + 1,
                        dirty[i + 3] - dirty[i + 1] + 1);
                }
            } else {
                let x0 = Infinity, y0 = Infinity, x1 = -1, y1 = -1;
                for (let i = 0; i < dirty.length; i += 4) {
                    x0 = Math.min(x0, dirty[i]);
                    y0 = Math.min(y0, dirty[i + 1]);
                    x1 = Math.max(x1, dirty[i + 2]);
                    y1 = Math.max(y1, dirty[i + 3]);
                }
                canvas.getContext('2d').putImageData(image, 0, 0, x0, y0, x1 - x0 + 1, y1 - y0 + 1);
            }
            return true;
        };
        return unit;
    }

    // ---- The ice's bands: the band painter --------------------------------------------------------------------------
    //
    // A layer of the archive is a band between two edges across the scene, each sampled at the scene's xs. The edges
    // are handed from layer to layer: the bottom edge of one is the top edge of the next. Whoever walks down the
    // layers owns a pair of edges and passes it in; nothing here keeps any.

    // A pair of edges for n samples: top, the layer's top edge, and bot, its bottom edge; down() makes the bottom edge
    // the top of the layer below (the old top's array then takes the next bottom edge).
    function edgePair(n) {
        return {
            top: new Float64Array(n),
            bot: new Float64Array(n),
            down() {
                const t = this.top;
                this.top = this.bot;
                this.bot = t;
            },
        };
    }

    // The unit wave of a layer's edge at the sample positions of the scene G, kept with the layer.
    function layerEdge(G, layer) {
        if (layer.edgeGen !== G.gen) {
            const n = G.xs.length;
            const e = layer.edge && layer.edge.length === n ? layer.edge : new Float64Array(n);
            for (let k = 0; k < n; k++) e[k] = wave(G.xs[k], layer.seed, 1);
            layer.edge = e;
            layer.edgeGen = G.gen;
        }
        return layer.edge;
    }

    // How far a layer's bottom edge waves (px).
    const edgeAmp = (layer) => 0.35 * (1.1 + 1.4 * layer.press);

    // The bottom edge (into E.bot) of a layer thick px thick whose top edge is E.top, waving by amp px; returns the
    // edge's highest point (its smallest y).
    function bottomEdge(G, E, layer, thick, amp) {
        const e = layerEdge(G, layer);
        const { top, bot } = E;
        const n = e.length;
        let highest = Infinity;
        for (let k = 0; k < n; k++) {
            const y = top[k] + thick + amp * e[k];
            bot[k] = y;
            if (y < highest) highest = y;
        }
        return highest;
    }

    // Fills the area from edge (raised by lift px) down to row end (px) across the scene G.
    function fillDown(c, G, edge, lift, end, style) {
        const { xs } = G;
        const n = xs.length;
        c.beginPath();
        c.moveTo(xs[0], edge[0] - lift);
        for (let k = 1; k < n; k++) c.lineTo(xs[k], edge[k] - lift);
        c.lineTo(xs[n - 1], end);
        c.lineTo(xs[0], end);
        c.closePath();
        c.fillStyle = style;
        c.fill();
    }

    // Layer i of count: the band between the edges E.top and E.bot, filled in the colour rgb, and the dust line along
    // its bottom edge, 0.7 px wide. When more layers follow (each covering everything from its top edge, this one's
    // bottom, downward), the band and the upper half of the dust line, all of it that stays in view, are drawn as areas
    // from their upper edge down to a whole row of device pixels below the bottom edge: an area with one long edge
    // costs a third of a band and a stroke in a software-rasterised canvas, and the next band's top edge is then
    // smoothed against this band rather than against nothing.
    function drawBand(c, G, E, layer, i, count, rgb, more) {
        const { xs, ratio } = G;
        const { top, bot } = E;
        const n = xs.length;
        const fill = 'rgb(' + rgb[0] + ',' + rgb[1] + ',' + rgb[2] + ')';
        const dust = 'rgba(6,26,48,' + a3(0.1 + 0.25 * layer.press + 0.15 * i / count) + ')';
        if (more) {
            let low = -Infinity;
            for (let k = 0; k < n; k++) if (bot[k] > low) low = bot[k];
            const end = Math.ceil((low + 1) * ratio);
            fillDown(c, G, top, 0, end / ratio, fill);
            fillDown(c, G, bot, 0.35, end / ratio, dust);
            return;
        }
        c.beginPath();
        c.moveTo(xs[0], top[0]);
        for (let k = 1; k < n; k++) c.lineTo(xs[k], top[k]);
        for (let k = n - 1; k >= 0; k--) c.lineTo(xs[k], bot[k]);
        c.closePath();
        c.fillStyle = fill;
        c.fill();
        c.beginPath();
        c.moveTo(xs[0], bot[0]);
        for (let k = 1; k < n; k++) c.lineTo(xs[k], bot[k]);
        c.lineWidth = 0.7;
        c.strokeStyle = dust;
        c.stroke();
    }

    // ---- The settled layers -----------------------------------------------------------------------------------------
    //
    // The settled layers (all but the newest) change their shape only when a layer completes; while the newest grows
    // they sink with it as one piece. They are drawn, in groups of SETTLED_GROUP from the top, into canvases of their
    // own and copied with the sinking rounded to whole device pixels; the newest layer is drawn down to their top edge
    // as it lies in those canvases. They take a new shape when a layer completes, when the newest layer's edge would
    // differ by more than 0.4 device pixels from the one they lie on, and when the sinking leaves their margin. A group
    // alone is drawn again when the colour one of its layers takes from its depth has moved by more than SETTLED_TINT,
    // as it shows under the light, from the one it was drawn in (the deep ones darken as they sink); at most one group
    // a frame, the one that moved most, so the groups drifting together are spread over frames.
    //
    // Drawing every group of a new shape takes several frames' worth of time, so while the scene is animated the new
    // shape's groups are drawn one a frame, in canvases of their own, and take over when all are done (about a tenth
    // of a second). Meanwhile the old shape stays in view: the newest layer is drawn as it is, the layer that has just
    // completed below it (the bridge), down to the old shape's top edge, and the old groups below that. Until the new
    // shape takes over, the settled layers lie up to a device pixel or two from where they belong (the new layer's wave
    // and the thinning of every layer one place deeper); everything above them is exact. Anything else that changes
    // meanwhile (another layer completing, a new layout) and a still scene make the new shape be drawn at once.
    const SETTLED_TINT = 3, SETTLED_GROUP = 8;
    // While the ice changes, a new shape takes the spare groups' canvases every third of a second or so; once it has
    // been still for this many draws (a second inside the plugin) their bitmaps are given back (at pixel ratio 2 some
    // megabytes of the web process), and the next shape makes new ones.
    const SPARE_KEEP_DRAWS = 30;

    // The newest layer's edge amplitude under which the settled layers lie, for a newest layer thick0 px thick.
    const newestAmp = (g, thick0) => (thick0 > 0.05 ? edgeAmp(g.layers[0]) : 0);

    // The settled layers of the glacier g. update() brings them up to date for a surface and a newest layer; shape is
    // the one in view (its groups, each a canvas with its top row y0, lying for a newest layer's bottom edge at base
    // px), bridge the layer that lies between the newest and the shape while a new shape is drawn.
    function createSettled(g) {
        const stats = { redraws: 0, repaints: 0, get spares() { return spare.length; } };
        let G = null, E = null;
        const shapeOf = () => ({ gen: -1, first: null, newest: null, count: 0, base: 0, amp: 0, surfAt: 0, edge: null,
            margin: 0, deep: false, groups: [], next: 0, bridge: null });
        let settled = shapeOf(), pending = null;
        const spare = [];   // groups (each with its canvas) not in use
        let still = 0;      // draws in a row that found the ice unchanged
        const touch = document.createElement('canvas');
        touch.width = touch.height = 1;

        function releaseSpares() {
            for (const grp of spare) grp.canvas.width = grp.canvas.height = 0;
            spare.length = 0;
        }

        // Whether shape S, under thick px of layers, still reaches down past the bottom of the scene.
        const reaches = (S, surf, thick) => (surf + thick - S.base) * G.ratio >= -S.margin + 1;

        // Whether the shape S of the settled layers still holds under a newest layer thick0 px thick.
        function holds(S, surf, thick0) {
            const layers = g.layers;
            if (S.gen !== G.gen || S.first !== layers[1] || S.count !== layers.length) return false;
            if (Math.abs(newestAmp(g, thick0) - S.amp) * G.ratio > 0.4) return false;
            return reaches(S, surf, thick0);
        }

        // How far (in steps of 255) a group's colours have moved: its layers lie sink px deeper under the surface
        // than when it was drawn, in ice span px deep.
        // The light in the ice lies over the layers with an opacity of 0.55 yd at depth yd, so a layer shows only
        // (1 - 0.55 yd) of a change in its own colour: the drift is measured as it shows.
        function groupDrift(grp, sink, span) {
            let most = 0;
            for (let j = 0; j < grp.layers.length; j++) {
                const yd = clamp01((grp.depth[j] + sink) / span);
                const rgb = layerColour(grp.layers[j].press, yd), was = grp.rgb[j];
                const d = Math.max(Math.abs(rgb[0] - was[0]), Math.abs(rgb[1] - was[1]), Math.abs(rgb[2] - was[2]));
                most = Math.max(most, d * (1 - 0.55 * yd));
            }
            return most;
        }

        // How deep (px) a group that has sunk sink px should take its colours from, at most room px deeper: as deep as
        // keeps them within SETTLED_TINT (as they show) of those it should have now. Drawn so, it has to sink about
        // twice as far before its colours must be drawn again.
        function colourDepth(grp, sink, span, room) {
            if (!(room > 0)) return sink;
            const drift = (ahead) => {
                let most = 0;
                for (let j = 0; j < grp.layers.length; j++) {
                    const press = grp.layers[j].press, yd = clamp01((grp.depth[j] + sink) / span);
                    const a = layerColour(press, yd), b = layerColour(press, clamp01((grp.depth[j] + ahead) / span));
                    const d = Math.max(Math.abs(a[0] - b[0]), Math.abs(a[1] - b[1]), Math.abs(a[2] - b[2]));
                    most = Math.max(most, d * (1 - 0.55 * yd));
                }
                return most;
            };
            if (drift(sink + room) <= SETTLED_TINT) return sink + room;
            let lo = 0, hi = room;
            for (let k = 0; k < 6; k++) {
                const mid = 0.5 * (lo + hi);
                if (drift(sink + mid) <= SETTLED_TINT) lo = mid;
                else hi = mid;
            }
            return sink + lo;
        }

        // Draws a group of shape S into its canvas where it lay when S was taken, in the colours its layers take
        // sink px deeper.
        function paintGroup(S, grp, sink, span) {
            const { xs, ratio } = G;
            const n = xs.length, count = g.layers.length;
            let high = Infinity, low = -Infinity, c = null;
            for (let pass = 0; pass < 2; pass++) {
                E.top.set(grp.edge);
                if (pass === 1) {
                    grp.y0 = Math.max(0, Math.floor(high * ratio) - 1);
                    // A canvas is cleared and drawn again in place; it is given a new size (and bitmap) only when it
                    // must grow, with room to spare: a new bitmap costs more than clearing the old one.
                    const cv = grp.canvas;
                    const height = Math.max(1, Math.ceil((low + 1) * ratio) + 2 - grp.y0);
                    if (cv.width !== G.width || cv.height < height) {
                        cv.width = G.width;
                        cv.height = height + Math.ceil(8 * ratio);
                        c = cv.getContext('2d');
                    } else {
                        c = cv.getContext('2d');
                        c.setTransform(1, 0, 0, 1, 0, 0);
                        c.clearRect(0, 0, cv.width, cv.height);
                    }
                    c.setTransform(ratio, 0, 0, ratio, 0, -grp.y0);
                }
                for (let j = 0; j < grp.layers.length; j++) {
                    const layer = grp.layers[j], i = grp.index[j];
                    bottomEdge(G, E, layer, layerThickness(layer, i), edgeAmp(layer));
                    if (pass === 0) {
                        for (let k = 0; k < n; k++) {
                            if (E.top[k] < high) high = E.top[k];
                            if (E.bot[k] > low) low = E.bot[k];
                        }
                    } else {
                        const rgb = layerColour(layer.press, clamp01((grp.depth[j] + sink) / span));
                        const last = grp === S.groups[S.groups.length - 1] && j === grp.layers.length - 1;
                        drawBand(c, G, E, layer, i, count, rgb, !last || S.deep);
                        grp.rgb[j] = rgb;
                    }
                    E.down();
                }
            }
        }

        // Gives shape S the settled layers as they lie now under a newest layer thick0 px thick, down to 8 px below
        // the scene (room for the surface to rise), in groups from the spare ones; draws none of them.
        function planShape(S, surf, thick0) {
            const { H, bow, ratio } = G;
            const n = G.xs.length, mid = n >> 1;
            const layers = g.layers, count = layers.length;
            for (const grp of S.groups) spare.push(grp);
            S.groups.length = 0;
            S.margin = Math.ceil(8 * ratio);
            S.gen = G.gen;
            S.first = layers[1];
            S.newest = layers[0];
            S.count = count;
            S.base = surf + thick0;
            S.surfAt = surf;
            S.amp = newestAmp(g, thick0);
            S.next = 0;
            S.bridge = null;
            const e0 = layerEdge(G, layers[0]);
            if (!S.edge || S.edge.length !== n) S.edge = new Float64Array(n);
            for (let k = 0; k < n; k++) E.top[k] = S.edge[k] = surf + 0.5 * bow[k] + thick0 + S.amp * e0[k];
            const limit = H + S.margin / ratio;
            let grp = null;
            S.deep = false;
            for (let i = 1; i < count; i++) {
                const layer = layers[i];
                const thick = layerThickness(layer, i);
                if (!(thick > 0.05)) continue;
                if (!grp || grp.layers.length === SETTLED_GROUP) {
                    grp = spare.pop() || { canvas: document.createElement('canvas'), y0: 0, edge: null };
                    S.groups.push(grp);
                    if (!grp.edge || grp.edge.length !== n) grp.edge = new Float64Array(n);
                    grp.edge.set(E.top);
                    let lowest = -Infinity;
                    for (let k = 0; k < n; k++) if (E.top[k] > lowest) lowest = E.top[k];
                    grp.below = Math.ceil(lowest * ratio) + 1;   // opaque from this device row down
                    grp.layers = [];
                    grp.index = [];
                    grp.depth = [];
                    grp.rgb = [];
                }
                grp.layers.push(layer);
                grp.index.push(i);
                grp.depth.push(E.top[mid] - surf);
                const highest = bottomEdge(G, E, layer, thick, edgeAmp(layer));
                E.down();
                if (highest >= limit) {   // the whole edge lies below the scene and its margin
                    S.deep = true;
                    break;
                }
            }
            return S;
        }

        function dropPending() {
            if (!pending) return;
            for (const grp of pending.groups) spare.push(grp);
            pending = null;
        }

        // Gives the settled layers a new shape and draws every group at once.
        function redraw(surf, thick0) {
            dropPending();
            planShape(settled, surf, thick0);
            for (const grp of settled.groups) paintGroup(settled, grp, 0, G.H - surf);
            stats.redraws += 1;
        }

        // Brings the settled layers up to date for a newest layer thick0 px thick: draws a new shape at once, or
        // its next group (all that are left when atOnce), or the group whose colours have moved most.
        function settle(surf, thick0, atOnce) {
            const { H } = G;
            const layers = g.layers, S = settled, span = H - surf;
            // How much more the newest layer will grow (so the settled layers sink) before it completes.
            const newest = layers[0], room = newest.grown > 0 && newest.grown < 1 ? thick0 * (1 / newest.grown - 1) : 0;
            if (pending) {
                const P = pending;
                const bridge = P.bridge ? layerThickness(P.bridge, 1) : 0;
                const valid = P.gen === G.gen && P.first === layers[1] && P.count === layers.length;
                if (!valid || !reaches(S, surf, thick0 + bridge)) {
                    dropPending();
                    redraw(surf, thick0);
                    return;
                }
                const sink = thick0 - (P.base - P.surfAt);
                do {
                    const grp = P.groups[P.next++];
                    paintGroup(P, grp, colourDepth(grp, sink, span, room), span);
                    // A canvas keeps what is drawn on it as a list of drawing operations until its pixels are first
                    // needed; copying a pixel of it makes it rasterise them now, in this frame, rather than all the
                    // new shape's groups at once in the frame it takes over. (Reading a pixel back would do the same
                    // but makes the browser keep the canvas in a form that is slower to copy from.)
                    touch.getContext('2d').drawImage(grp.canvas, 0, 0, 1, 1, 0, 0, 1, 1);
                    touch.width = 1;   // forgets the copy
                } while (atOnce && P.next < P.groups.length);
                stats.repaints += 1;
                if (P.next < P.groups.length) return;
                pending = null;
                if (!holds(P, surf, thick0)) {
                    for (const grp of P.groups) spare.push(grp);
                    redraw(surf, thick0);
                    return;
                }
                for (const grp of S.groups) spare.push(grp);
                settled = P;
                return;
            }
            if (holds(S, surf, thick0)) {
                // The settled layers lie as much deeper under the surface as the newest layer has grown since.
                const sink = thick0 - (S.base - S.surfAt);
                let worst = null, most = SETTLED_TINT;
                for (const grp of S.groups) {
                    const d = groupDrift(grp, sink, span);
                    if (d > most) {
                        most = d;
                        worst = grp;
                    }
                }
                if (worst) {
                    paintGroup(S, worst, colourDepth(worst, sink, span, room), span);
                    stats.repaints += 1;
                }
                return;
            }
            // One layer has completed since the shape was taken (or only the newest layer's edge has moved): the
            // old shape stays in view, under the completed layer, while the new one is drawn.
            const completed = layers[1] === S.newest && layers[2] === S.first;
            const bridge = completed ? layerThickness(layers[1], 1) : 0;
            const moved = layers[1] === S.first && S.count === layers.length;
            if (!atOnce && S.gen === G.gen && S.groups.length && (completed || moved) && reaches(S, surf, thick0 + bridge)) {
                pending = planShape(shapeOf(), surf, thick0);
                pending.bridge = completed ? layers[1] : null;
                stats.redraws += 1;
                settle(surf, thick0, false);
                return;
            }
            redraw(surf, thick0);
        }

        return {
            stats,
            get shape() { return settled; },
            get bridge() { return pending ? pending.bridge : null; },
            get settling() { return !!pending; },
            // Whether the shape in view reaches down past the bottom of the scene (nothing shows below it).
            deep: () => settled.groups.length > 0 && settled.deep,
            layout(geometry) {
                G = geometry;
                E = edgePair(G.xs.length);
            },
            // Brings the layers up to date under a surface at surf px and a newest layer thick0 px thick; atOnce: a
            // new shape is drawn at once (for a still scene).
            update(surf, thick0, atOnce) {
                still = 0;
                if (g.layers.length < 2) {
                    dropPending();
                    for (const grp of settled.groups) spare.push(grp);
                    settled.groups.length = 0;
                } else settle(surf, thick0, atOnce);
            },
            // The ice was found unchanged at a draw.
            rest() {
                if (++still === SPARE_KEEP_DRAWS) releaseSpares();
            },
        };
    }

    // ---- The light inside the ice -----------------------------------------------------------------------------------
    //
    // The light inside the ice and the glow under a pressed surface change only from row to row: they are drawn into a
    // canvas one pixel wide and as tall as the scene, which is stretched across the scene as a whole (rows map one to
    // one, so a smoothing stretch samples each row's own colour; a clip on whole rows keeps it below the surface).
    // Stretched as a whole image with smoothing, a one-pixel-wide canvas costs a fifth of a stretch of part of one, or
    // of any stretch sampled without smoothing, in a software-rasterised canvas.
    function createLight() {
        const column = document.createElement('canvas');
        let G = null;
        return {
            layout(geometry) {
                G = geometry;
            },
            // Lays the light under a surface at surf px, pressed by press (0..1), over c, a canvas whose first row is
            // the scene's device row T.
            draw(c, T, surf, press) {
                const { H, ratio } = G;
                if (column.height !== G.height || column.width !== 1) {
                    column.width = 1;
                    column.height = G.height;
                }
                const lc = column.getContext('2d');
                lc.setTransform(1, 0, 0, ratio, 0, 0);
                lc.clearRect(0, 0, 1, H);
                const light = lc.createLinearGradient(0, surf, 0, H);
                light.addColorStop(0, 'rgba(120,200,240,0)');
                light.addColorStop(1, 'rgba(4,20,40,.55)');
                lc.fillStyle = light;
                lc.fillRect(0, surf - 2, 1, H - surf + 2);
                if (press > 0.01) {
                    const glow = lc.createLinearGradient(0, surf, 0, surf + 70);
                    glow.addColorStop(0, 'rgba(150,220,255,' + a3(0.42 * press) + ')');
                    glow.addColorStop(1, 'rgba(150,220,255,0)');
                    lc.fillStyle = glow;
                    lc.fillRect(0, surf, 1, 70);
                }
                const y = Math.max(0, Math.floor((surf - 2) * ratio));
                c.save();
                c.setTransform(1, 0, 0, 1, 0, -T);
                c.beginPath();
                c.rect(0, y, G.width, G.height - y);
                c.clip();
                c.imageSmoothingEnabled = true;
                c.drawImage(column, 0, 0, G.width, G.height);
                c.restore();
            },
        };
    }

    // ---- The ice ----------------------------------------------------------------------------------------------------

    // Air in the old ice of the scene G under a surface at surf px: the same 70 draws every frame. The alpha is applied
    // as the global alpha over the opaque colour, which paints exactly what the colour with that alpha would.
    function drawBubbles(c, G, surf) {
        const { W, H } = G;
        const r = rng(99);
        c.fillStyle = 'rgb(210,238,252)';
        for (let b = 0; b < 70; b++) {
            const x = W * r(), y = surf + 60 + (H - surf - 60) * r(), rad = 0.6 + 1.3 * r();
            if (y > H - 4) continue;
            c.globalAlpha = +a3(0.08 + 0.18 * r());
            c.beginPath();
            c.arc(x, y, rad, 0, 2 * Math.PI);
            c.fill();
        }
        c.globalAlpha = 1;
    }

    // Fresh snow on a surface at surf px.
    function drawFreshSnow(c, G, surf) {
        const { xs, bow, snowWave } = G;
        const n = xs.length;
        c.beginPath();
        c.moveTo(0, surf + 0.5 * bow[0] - 3);
        for (let k = 0; k < n; k++) c.lineTo(xs[k], surf + 0.5 * bow[k] - 2.5 + snowWave[k]);
        for (let k = n - 1; k >= 0; k--) c.lineTo(xs[k], surf + 0.5 * bow[k] + 2);
        c.closePath();
        c.fillStyle = 'rgba(246,251,253,.92)';
        c.fill();
    }

    // The ice: the archive's layers (the newest drawn each time, the settled ones copied), the light inside them, the
    // air in the old ice and the fresh snow on the surface, on a canvas from a few pixels above the resting surface
    // down to the bottom of the scene. Drawn when the glacier has changed: the archive (a layer grows or completes) or
    // the surface (moved by the press by 1/512 of a device pixel or more, which changes no pixel by as much as a step
    // of 255 otherwise); at rest it is left as it is. light: the light unit drawn over the layers.
    function createIce(canvas, g, light = createLight()) {
        const unit = { canvas, top: 0, left: 0 };
        const settled = createSettled(g);
        const stats = { drawn: 0, settling: false, groups: 0 };
        for (const key of ['redraws', 'repaints', 'spares']) {
            Object.defineProperty(stats, key, { get: () => settled.stats[key], enumerable: true });
        }
        unit.stats = stats;
        let G = null, T = 0, E = null;   // T: the scene's device row where the canvas starts
        const shown = { gen: -1, version: -1, surf: NaN };

        unit.layout = function (geometry) {
            G = geometry;
            T = Math.max(0, Math.floor((G.SURF - 5) * G.ratio));
            unit.top = T;
            placeLayer(canvas, G, T, G.height - T);
            E = edgePair(G.xs.length);
            settled.layout(G);
            light.layout(G);
            shown.gen = -1;
        };

        // The layers onto c under a surface at surf px; atOnce: draw a new shape of the settled layers at once (for
        // a still scene).
        function drawLayers(c, surf, atOnce) {
            const { H, bow, ratio } = G;
            const n = G.xs.length, mid = n >> 1;
            const layers = g.layers, count = layers.length;
            const newest = layers[0];
            const thick0 = count ? layerThickness(newest, 0) : 0;
            settled.update(surf, thick0, atOnce);
            const S = settled.shape, bridge = settled.bridge;
            stats.settling = settled.settling;
            stats.groups = S.groups.length;
            const under = thick0 + (bridge ? layerThickness(bridge, 1) : 0);
            const shift = S.groups.length ? Math.round((surf + under - S.base) * ratio) : 0;
            stats.drawn = 0;
            // Below the newest layer's top edge, opaque bands cover every pixel down to the bottom of the scene, unless
            // the archive ends above it: the rows above that edge, or all rows, are cleared first.
            c.save();
            c.setTransform(1, 0, 0, 1, 0, -T);
            const clear = settled.deep() ? Math.min(G.height, Math.ceil((surf + 3) * ratio) + 1) : G.height;
            c.clearRect(0, T, G.width, clear - T);
            c.restore();
            for (let k = 0; k < n; k++) E.top[k] = surf + 0.5 * bow[k];
            if (thick0 > 0.05) {
                if (S.groups.length && !bridge) {
                    for (let k = 0; k < n; k++) E.bot[k] = S.edge[k] + shift / ratio;
                } else {
                    bottomEdge(G, E, newest, thick0, edgeAmp(newest));
                }
                const rgb = layerColour(newest.press, clamp01((E.top[mid] - surf) / (H - surf)));
                drawBand(c, G, E, newest, 0, count, rgb, S.groups.length > 0);
                stats.drawn += 1;
                E.down();
            }
            if (bridge) {
                for (let k = 0; k < n; k++) E.bot[k] = S.edge[k] + shift / ratio;
                drawBand(c, G, E, bridge, 1, count, layerColour(bridge.press, clamp01((E.top[mid] - surf) / (H - surf))),
                    true);
                stats.drawn += 1;
            }
            c.setTransform(1, 0, 0, 1, 0, -T);
            // Each group is copied only down to where the next one covers everything (below the lowest point of
            // its top edge), through a clip on whole rows: about half the rows of the groups' canvases.
            for (let j = 0; j < S.groups.length; j++) {
                const grp = S.groups[j], y = grp.y0 + shift;
                const next = S.groups[j + 1];
                const end = next ? Math.min(G.height, next.below + shift) : G.height;
                stats.drawn += grp.layers.length;
                if (y >= end) continue;
                c.save();
                c.beginPath();
                c.rect(0, y, G.width, end - y);
                c.clip();
                c.drawImage(grp.canvas, 0, y);
                c.restore();
            }
            c.setTransform(ratio, 0, 0, ratio, 0, -T);
        }

        // Draws the ice under a surface at surf px if it has changed since it was last drawn, or if the settled layers'
        // new shape is still being drawn (a still scene draws the rest of it at once); returns whether it drew.
        unit.draw = function (surf) {
            const same = shown.gen === G.gen && shown.version === g.version
                && Math.abs(shown.surf - surf) * G.ratio < 1 / 512;
            if (same && !settled.settling) {
                settled.rest();
                return false;
            }
            if (!same) {
                shown.gen = G.gen;
                shown.version = g.version;
                shown.surf = surf;
            }
            const c = canvas.getContext('2d');
            c.setTransform(G.ratio, 0, 0, G.ratio, 0, -T);   // a new size resets the context's state
            drawLayers(c, shown.surf, same);
            light.draw(c, T, shown.surf, g.show.press);
            drawBubbles(c, G, shown.surf);
            drawFreshSnow(c, G, shown.surf);
            return true;
        };
        return unit;
    }

    // The engraving: "THE PRESS" over the gauge at the top left and, while bypassed, "BYPASSED" at the top right, each
    // on a small canvas of its own that is drawn again only when its words change. The words are drawn into canvases
    // apart from the page (sprites), at the same fraction of a device pixel as on the scene, and copied from there: the
    // fixed words once per layout, the gauge's figures whenever they change (the last eight kept). Text drawn onto a
    // canvas on the page makes the browser resolve its font against the page's style, which the meters change every
    // frame: a style pass of some 0.2 ms at each frame. All are drawn again once the fonts have loaded; whether they
    // have is learnt from the font set's events, as reading its status would make the browser bring the page's style up
    // to date first.
    function createEngraving(left, right) {
        const press = { canvas: left, top: 0, left: 0 }, bypass = { canvas: right, top: 0, left: 0 };
        const unit = { parts: [press, bypass] };
        const words = { press: null, bypassed: null, gen: -1, fonts: false, loaded: !document.fonts, gauge: [], clock: 0 };
        let G = null, shownLeft = null, shownRight = null;
        if (document.fonts) {
            const loaded = () => {
                words.loaded = document.fonts.status === 'loaded';
            };
            document.fonts.ready.then(loaded);
            document.fonts.addEventListener('loadingdone', loaded);
            document.fonts.addEventListener('loading', loaded);
        }

        unit.layout = function (geometry) {
            G = geometry;
            placeLayer(left, G, 0, Math.min(G.height, Math.ceil(62 * G.ratio)), 0, Math.min(G.width, Math.ceil(160 * G.ratio)));
            const x0 = Math.max(0, Math.floor((G.W - 110) * G.ratio));
            bypass.left = placeLayer(right, G, 0, Math.min(G.height, Math.ceil(34 * G.ratio)), x0, G.width - x0).left;
            shownLeft = shownRight = null;
        };

        function sprite(width, height) {
            const cv = document.createElement('canvas');
            cv.width = width;
            cv.height = height;
            return { cv, c: cv.getContext('2d'), text: null, used: 0, dx: 0, dy: 0 };
        }

        // Draws text into sprite s so that copied to (s.dx, s.dy) it lies where fillText at (x, y) would put it.
        function letter(s, text, x, y, align, font, colour) {
            const ratio = G.ratio, pad = 2, c = s.c;
            c.setTransform(1, 0, 0, 1, 0, 0);
            c.clearRect(0, 0, s.cv.width, s.cv.height);
            c.font = font;
            const width = c.measureText(text).width;
            const at = align === 'right' ? x - width : x;
            s.dx = Math.floor((at - 2) * ratio) - pad;
            s.dy = Math.floor(y * ratio) - pad;
            c.setTransform(ratio, 0, 0, ratio, x * ratio - s.dx, y * ratio - s.dy);
            c.textBaseline = 'top';
            c.textAlign = align;
            c.fillStyle = colour;
            c.fillText(text, 0, 0);
            s.text = text;
        }

        // The sprite of the gauge's text, from the last eight or drawn anew in place of the one least recently used.
        function gaugeSprite(text) {
            let s = null;
            for (const e of words.gauge) if (e.text === text) s = e;
            if (!s) {
                const ratio = G.ratio;
                if (words.gauge.length < 8) {
                    words.gauge.push((s = sprite(Math.ceil(120 * ratio) + 4, Math.ceil(28 * ratio) + 4)));
                }
                else s = words.gauge.reduce((a, e) => (e.used < a.used ? e : a));
                letter(s, text, 18, 30, 'left', '300 19px Montserrat, sans-serif', '#e6f2f8');
            }
            s.used = ++words.clock;
            return s;
        }

        // Shows the gauge's text and, when bypassed, "BYPASSED"; returns whether anything changed.
        unit.draw = function (gauge, bypassed) {
            const fonts = words.loaded;
            if (words.gen !== G.gen || words.fonts !== fonts) {
                const ratio = G.ratio, high = Math.ceil(14 * ratio) + 4;
                const small = '600 8.5px Montserrat, sans-serif', bronze = 'rgba(203,163,94,.85)';
                words.press = sprite(Math.ceil(70 * ratio) + 4, high);
                letter(words.press, 'THE PRESS', 18, 16, 'left', small, bronze);
                words.bypassed = sprite(Math.ceil(70 * ratio) + 4, high);
                letter(words.bypassed, 'BYPASSED', G.W - 18, 16, 'right', small, bronze);
                words.gauge.length = 0;
                words.gen = G.gen;
                words.fonts = fonts;
                shownLeft = shownRight = null;
            }
            let drew = false;
            if (shownLeft !== gauge) {
                // The gauge's rows, from 28 px down, lie below the ink of "THE PRESS" (8.5 px from 16 px): only they
                // are drawn again when the figures change.
                const c = left.getContext('2d'), s = gaugeSprite(gauge);
                const from = shownLeft === null ? 0 : Math.floor(28 * G.ratio);
                c.clearRect(0, from, left.width, left.height - from);
                if (!from) c.drawImage(words.press.cv, words.press.dx, words.press.dy);
                c.drawImage(s.cv, s.dx, s.dy);
                shownLeft = gauge;
                drew = true;
            }
            if (shownRight !== bypassed) {
                const c = right.getContext('2d'), s = words.bypassed;
                c.clearRect(0, 0, right.width, right.height);
                if (bypassed) c.drawImage(s.cv, s.dx - bypass.left, s.dy);
                shownRight = bypassed;
                drew = true;
            }
            return drew;
        };
        return unit;
    }

    // The scene: its layers (the sky on the page's canvas, the others on canvases put over it) and the glacier's model
    // g; frame(now, woke) advances the model, shows the meters and draws the layers that changed (woke: the first frame
    // after the page was hidden, which first brings the model to now). opts: zoom() (the face's scale), bypassed(),
    // active(now) (whether sound runs) and meters(view, atOnce).
    function createScene(canvas, g, opts) {
        const box = canvas.parentElement;
        const layer = (name) => {
            const c = document.createElement('canvas');
            c.dataset.layer = name;
            c.setAttribute('aria-hidden', 'true');
            box.appendChild(c);
            return c;
        };
        const sky = createSky(canvas);
        const snow = createSnow(layer('snow'), g);
        const light = createLight();
        const ice = createIce(layer('ice'), g, light);
        const words = createEngraving(layer('press'), layer('bypassed'));
        const units = [sky, snow, ice, words];
        const parts = [sky, snow, ice, ...words.parts];   // bottom to top
        let G = null, gen = 0;
        // For tests and measurements: the scene's size, the ice's figures, and counts of frames.
        const L = { W: 0, H: 0, ratio: 0, SURF: 0, width: 0, height: 0, gen: 0, frames: 0, changed: 0, ms: 0 };
        for (const key of ['drawn', 'redraws', 'repaints', 'settling', 'groups', 'spares']) {
            Object.defineProperty(L, key, { get: () => ice.stats[key], enumerable: true });
        }

        function layout() {
            const W = box.clientWidth, H = box.clientHeight;
            if (!W || !H) {
                G = null;
                L.W = L.H = L.width = L.height = 0;
                return;
            }
            const ratio = Math.min(2.5, (window.devicePixelRatio || 1) * opts.zoom());
            G = sceneGeometry(W, H, ratio, ++gen);
            Object.assign(L, { W, H, ratio, SURF: G.SURF, width: G.width, height: G.height, gen });
            for (const u of units) u.layout(G);
        }

        // One frame at time now (ms).
        function frame(now, woke = false) {
            const t0 = performance.now();
            if (woke) resume(g, now);
            step(g, now, opts.active(now));
            opts.meters(meterView(g.show), woke);
            if (!G) return;
            const surf = G.SURF + 16 * g.show.press;
            let changed = snow.draw(surf, g.dt, flakesWanted(g.active, g.loud));
            changed = ice.draw(surf) || changed;
            changed = words.draw(grText(g.show.gr) + ' dB', opts.bypassed()) || changed;
            L.frames += 1;
            L.changed += changed ? 1 : 0;
            L.ms += performance.now() - t0;
        }

        // The scene as it shows, its layers composed: the device pixels x, y, w x h as ImageData.
        function pixels(x = 0, y = 0, w = G.width, h = G.height) {
            const cv = document.createElement('canvas');
            cv.width = w;
            cv.height = h;
            const c = cv.getContext('2d');
            for (const p of parts) c.drawImage(p.canvas, p.left - x, p.top - y);
            return c.getImageData(0, 0, w, h);
        }

        return {
            layout, frame, L, pixels, units: { sky, snow, ice, light, words },
            canvases: () => parts.map((p) => p.canvas),
            size: () => [box.clientWidth, box.clientHeight],
        };
    }

    // The meters on the plate: their bars' heights and their numbers, written only when they change.
    function createMeters() {
        const bars = {}, numbers = {};
        for (const id of ['mIn', 'mGr', 'mOut']) {
            const m = document.getElementById(id);
            if (!m) continue;
            let i = m.querySelector('i');
            if (!i) i = m.appendChild(document.createElement('i'));
            bars[id] = { i, last: '' };
        }
        for (const id of ['nIn', 'nGr', 'nOut']) {
            const n = document.getElementById(id);
            if (n) numbers[id] = { n, last: n.textContent };
        }
        return function show(view) {
            for (const id in bars) {
                const m = bars[id];
                if (m.last !== view[id]) m.i.style.height = m.last = view[id];
            }
            for (const id in numbers) {
                const n = numbers[id];
                if (n.last !== view[id]) n.n.textContent = n.last = view[id];
            }
        };
    }

    // Inside the plugin the meters are written a moment after the frame that works them out, in a task of their own.
    // WebKitGTK rendering in software repaints a frame's changed boxes one by one only while there are 2 to 10 of them
    // and they cover less than a quarter of the box that bounds them, else that bounding box: the scene's changes and
    // the meters' together would repaint the whole plate (the knobs, their captions) with the scene in every frame with
    // sound. Written later, the meters change in a repaint of their own, after the scene's has been taken (a third of a
    // frame is time enough for the web process to start it, and leaves the next state's frame clear of it).
    const METER_LAG_MS = 1000 / HOSTED_FPS / 3;

    // Shows each view of the meters lag ms after it is given, or at once when atOnce; a view given while one waits
    // replaces it.
    function meterLag(show, lag) {
        let view = null, timer = 0;
        return function (next, atOnce = false) {
            view = next;
            if (atOnce) {
                clearTimeout(timer);
                timer = 0;
                show(view);
                return;
            }
            if (timer) return;
            timer = setTimeout(() => {
                timer = 0;
                show(view);
            }, lag);
        };
    }

    // ---- The page ------------------------------------------------------------------------------------------------

    // The pace of the page's frames inside the plugin, where they follow the plugin's state: a state that arrives
    // draws a frame unless one was drawn less than half a period ago (two states that come together draw once); should
    // no state arrive for 2.5 periods, a timer draws every period until one does. Drawing in the state's own task wakes
    // nothing more: an animation frame asked for instead makes WebKitGTK run its display-refresh clock in the window's
    // process and send the page a message for every frame, which costs about as much again as the state itself.
    function hostedPace(period) {
        let last = -Infinity;
        return {
            // Whether a state arriving at time now (ms) draws a frame.
            due(now) {
                if (now - last < period / 2) return false;
                last = now;
                return true;
            },
            // ms after a frame drawn on a state (true) or by the timer (false) until the timer draws.
            wait: (onState) => (onState ? 2.5 * period : period),
        };
    }

    // How often (ms) the page looks whether the scene's size or scale has changed without a window event.
    const WATCH_MS = 500;

    // When the page draws. Inside the plugin (hosted) a frame is drawn as the plugin's state arrives (onState), paced by
    // hostedPace, with a timer while none comes; in a browser, every animation frame. Every WATCH_MS, watch() looks at
    // the layout. Nothing is drawn, and no timer or animation frame waits, while the page is hidden (the document's
    // visibility: a minimised or covered window, a closed plugin window) or held; when the page shows again, watch()
    // runs and a frame is drawn at once, told that it is the first since the page was hidden (woke), then the pace
    // goes on. draw(now, woke): one frame at time now (ms). env: the clock (now), the timers, the animation frames and
    // the document to follow (the page's own in the page).
    function createPacer(draw, { hosted, watch, env }) {
        const doc = env.document;
        const pace = hostedPace(1000 / HOSTED_FPS);
        let held = false, hidden = !!doc.hidden, woke = hidden, raf = 0, timer = 0, watcher = 0;
        const idle = () => held || hidden;

        function frame(now) {
            const first = woke;
            woke = false;
            draw(now, first);
        }

        // Inside the plugin: a frame on a state (onState) unless one was drawn just now, or one from the timer.
        function tick(onState) {
            if (idle()) return;
            const now = env.now();
            if (!pace.due(now) && onState) return;
            env.clearTimeout(timer);
            timer = env.setTimeout(() => tick(false), pace.wait(onState));
            frame(now);
        }

        function loop(now) {
            raf = 0;
            if (idle()) return;
            frame(now);
            raf = env.requestAnimationFrame(loop);
        }

        function stop(all) {
            env.clearTimeout(timer);
            if (raf) env.cancelAnimationFrame(raf);
            timer = raf = 0;
            if (all && watcher) {
                env.clearInterval(watcher);
                watcher = 0;
            }
        }

        function go() {
            if (hidden) return;
            if (!watcher) watcher = env.setInterval(watch, WATCH_MS);
            if (held) return;
            if (hosted) tick(false);
            else if (woke) frame(env.now());   // at once, not at the next animation frame
            if (!hosted && !raf) raf = env.requestAnimationFrame(loop);
        }

        doc.addEventListener('visibilitychange', () => {
            if (!!doc.hidden === hidden) return;
            hidden = !!doc.hidden;
            if (hidden) {
                stop(true);
                woke = true;
                return;
            }
            watch();
            go();
        });

        return {
            // A state from the plugin has arrived.
            onState: () => tick(true),
            start: go,
            get hidden() { return hidden; },
            // Stops (true) or restarts (false) the frames; for measurements.
            hold(on) {
                held = !!on;
                if (held) stop(false);
                else go();
            },
        };
    }

    function el(tag, attrs, text) {
        const e = document.createElement(tag);
        for (const k in attrs) e.setAttribute(k, attrs[k]);
        if (text !== undefined) e.textContent = text;
        return e;
    }

    function start() {
        const g = createGlacier();
        const app = document.getElementById('app');
        let preview = null;
        let playing = false;        // inside the plugin: the engine reports live audio
        let M = null;

        function sendState() {
            if (face.HOST || !preview || !M) return;
            preview.post(previewState(face.v, M));
        }

        let pacer = null;   // when the page draws (made below, once the scene is)

        // Meter messages: while the page is hidden only the latest state's that carried any count.
        function takeMeters(list) {
            if (pacer && pacer.hidden && list.length) forget(g);
            const now = performance.now();
            for (const m of list) feed(g, m, now);
        }

        function takeState(d) {
            const x = d && d.x;
            if (x && typeof x === 'object') {
                playing = !!x.live;
                if (Array.isArray(x.post)) takeMeters(x.post);
            }
            if (pacer && face.HOST) pacer.onState();
        }

        const face = QBLite.init({
            id: 'comp-lite', name: 'Comp', tagline: 'Compressor \u00b7 Lite', full: FULL, params: PARAMS,
            onChange: () => sendState(),
            onState: takeState,
        });

        // The browser preview: its own sound through the compressor's script copy.
        const status = document.getElementById('liteStatus');
        if (!face.HOST && status && typeof Quillbrae === 'object' && Quillbrae.preview
            && typeof quillbraeCompMath === 'function' && typeof quillbraeCompWorklet === 'function') {
            M = quillbraeCompMath();
            status.textContent = '';
            const play = el('button', { id: 'play', class: 'liteBtn' }, 'Play');
            const source = el('select', { id: 'source', class: 'liteBtn', 'aria-label': 'Preview sound' });
            for (const [value, text] of [['loop', 'Drum loop'], ['pink', 'Pink noise'], ['file', 'Audio file\u2026']]) {
                source.appendChild(el('option', { value }, text));
            }
            const text = el('span', { id: 'status' }, 'Press Play');
            const monitor = el('input', { id: 'monitor', class: 'mon', type: 'range', min: '-60', max: '0', value: '-10',
                hidden: '', 'aria-label': 'Monitor level' });
            const file = el('input', { id: 'audioFile', type: 'file', accept: 'audio/*', hidden: '' });
            status.append(play, source, text, monitor, file);
            const code = 'const M=(' + quillbraeCompMath.toString() + ')();(' + quillbraeCompWorklet.toString() + ')(M);';
            preview = Quillbrae.preview({
                code, name: 'quillbrae-comp',
                els: { source, play, monitor, status: text, file },
                onReady: () => sendState(),
                onMessage: (m) => {
                    if (m && m.type === 'fault') text.textContent = 'Audio engine recovered: ' + m.message;
                    else takeMeters([m]);
                },
            });
            if (new URLSearchParams(location.search).has('play')) {
                const go = () => setTimeout(() => preview.start(), 50);
                if (document.readyState === 'complete') go();
                else window.addEventListener('load', go, { once: true });
            }
        }

        function zoom() {
            const z = parseFloat(app ? getComputedStyle(app).zoom : '');
            return Number.isFinite(z) && z > 0 ? z : 1;
        }

        const canvas = document.getElementById('scene');
        const showMeters = createMeters();
        const scene = createScene(canvas, g, {
            zoom,
            bypassed: () => face.v.bypass > 0.5,
            active: (now) => (face.HOST ? playing && now - g.live.heard < 500 : !!(preview && preview.playing)),
            meters: face.HOST ? meterLag(showMeters, METER_LAG_MS) : showMeters,
        });

        // The plugin can change the face's scale without a window event; keep the canvas sharp all the same.
        function watch() {
            const L = scene.L, [W, H] = scene.size();
            const ratio = Math.min(2.5, (window.devicePixelRatio || 1) * zoom());
            if (W !== L.W || H !== L.H || Math.abs(ratio - L.ratio) > 1e-6) scene.layout();
        }
        // Inside the plugin the scene is drawn as the plugin's state arrives, 30 times a second (each frame advances it
        // by the time elapsed, as at any rate); in a browser every animation frame is drawn.
        pacer = createPacer(scene.frame, {
            hosted: face.HOST, watch,
            env: {
                document, now: () => performance.now(),
                setTimeout: (f, ms) => setTimeout(f, ms), clearTimeout: (t) => clearTimeout(t),
                setInterval: (f, ms) => setInterval(f, ms), clearInterval: (t) => clearInterval(t),
                requestAnimationFrame: (f) => requestAnimationFrame(f),
                cancelAnimationFrame: (t) => cancelAnimationFrame(t),
            },
        });
        // A hidden page lays the scene out when it shows again.
        const relayout = () => {
            if (!pacer.hidden) scene.layout();
        };
        window.addEventListener('resize', relayout);
        window.addEventListener('qbwindow', relayout);
        scene.layout();
        pacer.start();

        CompLite.scene = {
            glacier: g, layout: scene.layout, frame: scene.frame, geometry: scene.L, face, pixels: scene.pixels,
            canvases: scene.canvases, units: scene.units,
            get preview() { return preview; },
            // Stops (true) or restarts (false) the page's own frames; for measurements.
            hold: (on) => pacer.hold(on),
            // The page's own figures since it started: frames drawn, frames that changed the scene, script time.
            stats: () => ({ frames: scene.L.frames, changed: scene.L.changed, scriptMs: scene.L.ms }),
        };
    }

    const CompLite = {
        fmt, PARAMS, FIXED, FULL, MAXL, SLOT, previewState, rng, createGlacier, feed, step, meterView,
        layerThickness, layerColour, flakesWanted, moveFlakes, oldIce, snowfall, range, sceneGeometry, HOSTED_FPS,
        hostedPace, createPacer, WATCH_MS, forget, resume, createSky, createSnow, createIce, createLight, createEngraving,
        MAX_BOXES, edgePair, bottomEdge, createSettled,
        scene: null,
    };
    globalThis.CompLite = CompLite;

    if (typeof document !== 'undefined' && typeof QBLite === 'object' && QBLite) start();
})();
