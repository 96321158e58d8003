// The page's bridge to its editor: window.__JUCE__.backend. The web view helper installs this file at document start
// in the top frame of every page, before any script of the page; stand-ins for the editor in tests and tools install
// the same file. What the page emits goes as JSON text of { id, payload } to the message handler "qbBridge" of
// window.webkit.messageHandlers (none: emitting does nothing); events from the editor arrive through emitByBackend
// with their payload as JSON text, and each listener's exception is logged and passed over.
(function () {
'use strict';
if (window.__JUCE__ && window.__JUCE__.backend) return;
const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.qbBridge;
const listeners = new Map();
let nextToken = 1;
const backend = {
  addEventListener(eventId, fn) {
    const id = String(eventId);
    if (!listeners.has(id)) listeners.set(id, new Map());
    const token = nextToken++;
    listeners.get(id).set(token, fn);
    return [id, token];
  },
  removeEventListener(handle) {
    if (!Array.isArray(handle)) return;
    const m = listeners.get(String(handle[0]));
    if (m) m.delete(handle[1]);
  },
  emitEvent(eventId, payload) {
    if (!handler) return;
    let text;
    try { text = JSON.stringify({ id: String(eventId), payload: payload === undefined ? null : payload }); }
    catch (e) { return; }
    handler.postMessage(text);
  },
  emitByBackend(eventId, json) {
    const m = listeners.get(String(eventId));
    if (!m) return 0;
    const payload = JSON.parse(json);
    let n = 0;
    for (const fn of Array.from(m.values())) {
      try { fn(payload); } catch (e) { console.error(e); }
      ++n;
    }
    return n;
  },
};
Object.freeze(backend);
Object.defineProperty(window, '__JUCE__', {
  value: Object.freeze({ backend: backend, initialisationData: Object.freeze({}) }),
  writable: false, configurable: false, enumerable: false });
})();
