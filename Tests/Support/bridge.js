'use strict';
// The page's bridge to its editor as the web view helper installs it (Shared/web/qb-bridge.js), for pages run without
// an editor, in Chromium or WebKitGTK: standInBridge() is a script, to run before any of the page's, that installs the
// bridge with a stand-in editor behind it.
//   window.__sent: what the page emitted, as { id, m, at } (m: the payload as the editor reads it, at: when);
//   window.__deliver(d): d to the page's "qbState" listeners as the editor sends it (JSON text through emitByBackend);
//     a listener's exception is thrown from here, after the other listeners have had it.
const fs = require('node:fs');
const path = require('node:path');

const BRIDGE = fs.readFileSync(path.resolve(__dirname, '..', '..', 'Shared', 'web', 'qb-bridge.js'), 'utf8');

function standInBridge() {
    return `(() => {
    const sent = [];
    window.__sent = sent;
    const editor = { postMessage(text) {
        const { id, payload } = JSON.parse(text);
        sent.push({ id, m: payload, at: performance.now() });
    } };
    // The helper's message handler, where the page's engine has none of its own (WebKit's cannot be added to).
    Object.defineProperty(window, 'webkit', { value: { messageHandlers: { qbBridge: editor } }, configurable: true });
})();
${BRIDGE}
(() => {
    const backend = window.__JUCE__.backend;
    window.__deliver = (d) => {
        const log = console.error;
        let thrown = null;
        console.error = (e, ...rest) => { if (thrown === null) thrown = e; log.call(console, e, ...rest); };
        try { backend.emitByBackend('qbState', JSON.stringify(d)); } finally { console.error = log; }
        if (thrown !== null) throw thrown;
    };
})();
`;
}

module.exports = { standInBridge, BRIDGE };
