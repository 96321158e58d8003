// The browser preview's sound: Quillbrae.preview (an audio context running the face's worklet processor, a monitor
// level and things to play through it) and Quillbrae.sounds (the built-in drum loop and pink noise).
// Extends the global Quillbrae of "quillbrae.js", which loads first. Everything here runs on the page's main thread;
// the processor runs in the audio worklet and hears from us only through its port.
(function () {
    'use strict';
    const root = typeof window !== 'undefined' && window ? window : globalThis;
    const Q = root.Quillbrae || (root.Quillbrae = {});

    const LOOP_BPM = 104;
    const LOOP_BEATS = 8;
    const PINK_SECONDS = 8;
    const PINK_RMS_DB = -18;
    const LOOP_PEAK = 0.7;
    const START_AHEAD = 0.05;
    const MONITOR_TC = 0.02;
    const MONITOR_FLOOR = -60;

    function stereo(ctx, left, right) {
        const buf = ctx.createBuffer(2, left.length, ctx.sampleRate);
        buf.getChannelData(0).set(left);
        buf.getChannelData(1).set(right);
        return buf;
    }

    // Pink noise, 8 s, each channel on its own filter and scaled to -18 dB RMS (equal energy per octave).
    function pinkNoise(ctx) {
        const len = Math.round(PINK_SECONDS * ctx.sampleRate);
        const target = Math.pow(10, PINK_RMS_DB / 20);
        const ch = [new Float64Array(len), new Float64Array(len)];
        for (const x of ch) {
            let b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0, sum = 0;
            for (let i = 0; i < len; i++) {
                const w = Math.random() * 2 - 1;
                b0 = 0.99886 * b0 + w * 0.0555179;
                b1 = 0.99332 * b1 + w * 0.0750759;
                b2 = 0.969 * b2 + w * 0.153852;
                b3 = 0.8665 * b3 + w * 0.3104856;
                b4 = 0.55 * b4 + w * 0.5329522;
                b5 = -0.7616 * b5 - w * 0.016898;
                const v = b0 + b1 + b2 + b3 + b4 + b5 + b6 + w * 0.5362;
                b6 = w * 0.115926;
                x[i] = v;
                sum += v * v;
            }
            const s = sum > 0 ? target / Math.sqrt(sum / len) : 0;
            for (let i = 0; i < len; i++) x[i] *= s;
        }
        return stereo(ctx, ch[0], ch[1]);
    }

    // Two bars of 4/4 at 104 bpm: kick, snare, ghost, hats and bass from one seeded noise source, so the loop is the
    // same at every load; scaled to a peak of exactly 0.7.
    function drumLoop(ctx) {
        const rate = ctx.sampleRate;
        const beat = 60 / LOOP_BPM;
        const len = Math.round(LOOP_BEATS * beat * rate);
        const L = new Float64Array(len), R = new Float64Array(len);
        let seed = 7;
        const rnd = () => {
            seed = (seed * 1103515245 + 12345) & 2147483647;
            return seed / 1073741823 - 1;
        };
        const TAU = 2 * Math.PI;
        const add = (at, dur, pan, voice) => {
            const start = Math.round(at * beat * rate);
            const n = Math.round(dur * rate);
            const gl = Math.min(1, 1 - pan), gr = Math.min(1, 1 + pan);
            for (let i = 0; i < n && start + i < len; i++) {
                const v = voice(i / rate);
                L[start + i] += v * gl;
                R[start + i] += v * gr;
            }
        };
        for (const at of [0, 1.5, 2, 4, 5.5, 6, 6.75]) {
            add(at, 0.6, 0, (t) => Math.sin(TAU * (45 * t + 3.6 * (1 - Math.exp(-t / 0.03)))) * Math.exp(-t / 0.2) * 0.95 +
                                   (t < 0.004 ? 0.3 * rnd() : 0));
        }
        const snare = (level) => (t) =>
            level * (0.5 * rnd() * Math.exp(-t / 0.085) + 0.4 * Math.sin(TAU * 190 * t) * Math.exp(-t / 0.05));
        for (const at of [1, 3, 5, 7]) add(at, 0.4, 0.1, snare(1));
        add(7.5, 0.3, -0.1, snare(0.5));
        let prev = 0;
        for (let h = 0; h < 16; h++) {
            const off = h % 2 === 1;
            const level = off ? 0.2 : 0.11;
            add(h / 2, 0.15, off ? 0.35 : -0.35, (t) => {
                const v = rnd();
                const s = (v - prev) * level * Math.exp(-t / 0.028);
                prev = v;
                return s;
            });
        }
        const notes = [[0, 55], [2, 55], [4, 65.41], [6, 49]];
        const noteLen = 2 * beat - 0.02;
        for (const [at, f] of notes) {
            add(at, noteLen, 0, (t) => (Math.sin(TAU * f * t) + 0.3 * Math.sin(2 * TAU * f * t) + 0.12 * Math.sin(3 * TAU * f * t)) *
                0.3 * Math.min(1, t / 0.006) * (0.45 + 0.55 * Math.exp(-t / 0.25)) * Math.min(1, (noteLen - t) / 0.02));
        }
        let pk = 0;
        for (let i = 0; i < len; i++) pk = Math.max(pk, Math.abs(L[i]), Math.abs(R[i]));
        if (pk > 0) {
            for (let i = 0; i < len; i++) {
                L[i] = L[i] / pk * LOOP_PEAK;
                R[i] = R[i] / pk * LOOP_PEAK;
            }
        }
        return stereo(ctx, L, R);
    }

    function monitorGain(v) {
        v = Number(v);
        return !(v > MONITOR_FLOOR) ? 0 : Math.pow(10, v / 20);
    }

    function errorText(e) {
        return e && typeof e === 'object' && 'message' in e ? String(e.message) : String(e);
    }

    // Inside the plugin: no sound; state goes to the face, anything else to the engine through the bridge.
    function inertPreview(opts) {
        const nothing = () => {};
        const P = {
            host: true, ctx: { sampleRate: 48000, currentTime: 0, state: 'running' }, node: null, mon: null, src: null,
            sideSrc: null, sideIn: null, stream: null, file: null, fileName: '', playing: false, buffers: {},
            onState: null,
            ensure: () => Promise.resolve(P), start: () => Promise.resolve(), stop: nothing,
            loadFile: () => Promise.resolve(),
            post(msg) {
                if (!msg || typeof msg !== 'object') return;
                if (msg.type === 'state') {
                    if (typeof P.onState === 'function') P.onState(msg.state);
                } else if (root.QBHost && typeof root.QBHost.msg === 'function') {
                    root.QBHost.msg(msg);
                }
            },
            feed(d) {
                if (typeof opts.onMessage === 'function') opts.onMessage(d);
            },
        };
        setTimeout(() => {
            if (typeof opts.onReady === 'function') opts.onReady(P);
        }, 0);
        return P;
    }

    function bridgeActive() {
        if (root.QBHost && typeof root.QBHost.active === 'boolean') return root.QBHost.active;
        return !!(root.__JUCE__ && root.__JUCE__.backend);
    }

    // The preview in a browser. opts: code, name, els { source, play, monitor, status, file }, onMessage, onReady,
    // tap, inputs, custom.
    function preview(opts) {
        opts = opts || {};
        if (bridgeActive()) return inertPreview(opts);
        const els = opts.els || {};
        const custom = opts.custom || {};
        let ready = null;
        let shown = els.source ? els.source.value : 'loop'; // the source list's value that plays or will play

        const P = {
            host: false, ctx: null, node: null, mon: null, src: null, sideSrc: null, sideIn: null, stream: null,
            file: null, fileName: '', playing: false, buffers: {},
        };
        const status = (text) => {
            if (els.status) els.status.textContent = text;
        };
        const playButton = (on) => {
            if (!els.play) return;
            els.play.textContent = on ? 'Stop' : 'Play';
            els.play.classList.toggle('on', on);
        };

        // Makes the audio context and the worklet node, once.
        P.ensure = function () {
            if (ready) return ready;
            ready = (async () => {
                const ctxOpts = { latencyHint: 'interactive' };
                const rate = Number(new URLSearchParams(root.location ? root.location.search : '').get('rate'));
                if (rate >= 8000 && rate <= 192000) ctxOpts.sampleRate = rate;
                const Ctx = root.AudioContext || root.webkitAudioContext;
                const ctx = new Ctx(ctxOpts);
                P.ctx = ctx;
                await ctx.audioWorklet.addModule('data:application/javascript;charset=utf-8,' +
                                                 encodeURIComponent(opts.code || ''));
                const two = opts.inputs === 2;
                const node = new AudioWorkletNode(ctx, opts.name, {
                    numberOfInputs: two ? 2 : 1, numberOfOutputs: 1, outputChannelCount: [2], channelCount: 2,
                    channelCountMode: 'explicit',
                });
                if (two) {
                    P.sideIn = ctx.createGain();
                    P.sideIn.connect(node, 0, 1);
                }
                P.mon = ctx.createGain();
                P.mon.gain.value = els.monitor ? monitorGain(els.monitor.value) : 1;
                node.connect(P.mon);
                P.mon.connect(ctx.destination);
                node.port.onmessage = (e) => {
                    if (typeof opts.onMessage === 'function') opts.onMessage(e.data);
                };
                P.node = node;
                if (typeof opts.onReady === 'function') opts.onReady(P);
                return P;
            })();
            ready.catch(() => {
                ready = null; // a later start may try again
            });
            return ready;
        };

        P.post = function (msg, transfer) {
            if (P.node) P.node.port.postMessage(msg, transfer || []);
        };

        function stopSources() {
            for (const key of ['src', 'sideSrc']) {
                const s = P[key];
                if (!s) continue;
                try {
                    if (typeof s.stop === 'function') s.stop();
                } catch (e) { /* never started */ }
                try {
                    s.disconnect();
                } catch (e) { /* not connected */ }
                P[key] = null;
            }
            if (P.stream) {
                for (const t of P.stream.getTracks()) t.stop();
                P.stream = null;
            }
        }

        function looped(buf, when, to) {
            const s = P.ctx.createBufferSource();
            s.buffer = buf;
            s.loop = true;
            s.connect(to);
            s.start(when);
            return s;
        }

        function optionText(kind) {
            const list = els.source;
            if (list && list.options) {
                for (const o of list.options) if (o.value === kind) return o.textContent;
            }
            return kind;
        }

        P.start = async function () {
            try {
                const kind = els.source ? els.source.value : 'loop';
                if (kind === 'file' && !P.file) {
                    // Asks for a file first; what plays goes on until one has been read.
                    if (els.file) els.file.click();
                    return;
                }
                await P.ensure();
                const ctx = P.ctx;
                if (ctx.state !== 'running') await ctx.resume();
                stopSources();
                let label;
                if (kind === 'input') {
                    if (els.monitor) els.monitor.value = String(MONITOR_FLOOR);
                    P.mon.gain.cancelScheduledValues(ctx.currentTime);
                    P.mon.gain.setValueAtTime(0, ctx.currentTime);
                    P.mon.gain.value = 0;
                    P.stream = await root.navigator.mediaDevices.getUserMedia({
                        audio: { echoCancellation: false, noiseSuppression: false, autoGainControl: false },
                    });
                    P.src = ctx.createMediaStreamSource(P.stream);
                    P.src.connect(P.node);
                    label = 'Live input · monitor muted';
                } else {
                    let main, side = null;
                    const when = ctx.currentTime + START_AHEAD;
                    if (kind === 'file') {
                        main = P.file;
                        label = P.fileName;
                    } else if (Object.prototype.hasOwnProperty.call(custom, kind)) {
                        const made = P.buffers[kind] || (P.buffers[kind] = custom[kind](ctx));
                        main = made.main;
                        side = made.side || null;
                        label = optionText(kind);
                    } else if (kind === 'pink') {
                        main = P.buffers.pink || (P.buffers.pink = pinkNoise(ctx));
                        label = 'Pink noise';
                    } else {
                        main = P.buffers.loop || (P.buffers.loop = drumLoop(ctx));
                        label = 'Drum loop';
                    }
                    P.src = looped(main, when, P.node);
                    if (side && P.sideIn) P.sideSrc = looped(side, when, P.sideIn);
                }
                if (typeof opts.tap === 'function') opts.tap(P.src, P);
                P.playing = true;
                P.post({ type: 'host', playing: true, ppq: 0 });
                playButton(true);
                status(label + ' · ' + (ctx.sampleRate / 1000).toFixed(1) + ' kHz');
            } catch (e) {
                P.stop();
                status('Audio could not start: ' + errorText(e));
            }
        };

        P.stop = function () {
            stopSources();
            P.playing = false;
            P.post({ type: 'host', playing: false });
            playButton(false);
        };

        P.loadFile = async function (file) {
            if (!file) return;
            status('Reading ' + file.name + '…');
            let buf;
            try {
                await P.ensure();
            } catch (e) {
                status('Audio could not start: ' + errorText(e));
                return;
            }
            try {
                buf = await P.ctx.decodeAudioData(await file.arrayBuffer());
            } catch (e) {
                status('That file could not be read as audio');
                return;
            }
            P.file = buf;
            P.fileName = file.name;
            if (els.source) els.source.value = 'file';
            shown = 'file';
            await P.start();
        };

        // Wiring.
        if (els.play) {
            els.play.addEventListener('click', () => {
                if (P.playing) {
                    P.stop();
                    status('Audio idle');
                } else {
                    P.start();
                }
            });
        }
        if (els.source) {
            els.source.addEventListener('change', () => {
                const v = els.source.value;
                if (v === 'file') {
                    // The list keeps showing what plays until a file has been read.
                    els.source.value = shown;
                    if (els.file) els.file.click();
                    return;
                }
                shown = v;
                if (P.playing) P.start();
            });
        }
        if (els.file) {
            els.file.addEventListener('change', () => {
                const f = els.file.files && els.file.files[0];
                els.file.value = '';
                if (f) P.loadFile(f);
            });
        }
        if (els.monitor) {
            els.monitor.addEventListener('input', () => {
                if (!P.mon || !P.ctx) return;
                P.mon.gain.setTargetAtTime(monitorGain(els.monitor.value), P.ctx.currentTime, MONITOR_TC);
            });
        }
        return P;
    }

    Q.preview = preview;
    Q.sounds = { pinkNoise, drumLoop };
})();
