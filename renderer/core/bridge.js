// The page bridge, injected at document start into the top frame of every page (it is not one
// of the pages' own scripts): the frozen `window.__VORN__` with `core.invoke` and
// `event.listen`, and the drag region.
//
// Calls go out as JSON text {id, page, cmd, args} through the script message handler "vorn"; the
// native side (src/platform/bridge) answers each with `__vorn_reply(id, ok, value, page)` and
// delivers events with `__vorn_emit(event, payload)`. Call ids start at 1 in every page load;
// `page` is this load's own random mark, so that an answer to a call of an earlier load (whose
// task outlived it: an open dialog, a large read) never settles a call of this one.
(() => {
  'use strict';
  if (window.__VORN__) return;
  const post = (text) => window.webkit.messageHandlers.vorn.postMessage(text);
  const pending = new Map();
  const listeners = new Map();
  let nextCall = 1;
  let nextListener = 1;
  const page = Array.from(crypto.getRandomValues(new Uint32Array(4)), (n) => n.toString(36)).join('');

  const invoke = (cmd, args = {}) => new Promise((resolve, reject) => {
    const id = nextCall++;
    pending.set(id, { resolve, reject });
    try {
      post(JSON.stringify({ id, page, cmd: String(cmd), args: args === undefined ? {} : args }));
    } catch (e) {
      pending.delete(id);
      reject(String(e && e.message || e));
    }
  });

  // An answer marked for another load of the page is not ours (one without a mark answers a
  // message that carried none).
  const reply = (id, ok, value, to) => {
    if (to !== undefined && to !== page) return;
    const p = pending.get(id);
    if (!p) return;
    pending.delete(id);
    if (ok) p.resolve(value); else p.reject(value);
  };

  const emit = (event, payload) => {
    for (const [id, l] of Array.from(listeners)) {
      if (l.event !== event) continue;
      try { l.handler({ event, id, payload }); } catch (e) { setTimeout(() => { throw e; }); }
    }
  };

  const listen = async (event, handler) => {
    const id = nextListener++;
    listeners.set(id, { event: String(event), handler });
    try {
      await invoke('shell:listen', { event: String(event), handler: id });
    } catch (e) {
      listeners.delete(id);
      throw e;
    }
    return () => {
      if (!listeners.delete(id)) return;
      invoke('shell:unlisten', { event: String(event), handler: id }).catch(() => {});
    };
  };

  const fixed = (value) => ({ value, writable: false, enumerable: false, configurable: false });
  Object.defineProperty(window, '__vorn_reply', fixed(reply));
  Object.defineProperty(window, '__vorn_emit', fixed(emit));
  Object.defineProperty(window, '__VORN__', fixed(Object.freeze({
    core: Object.freeze({ invoke }),
    event: Object.freeze({ listen }),
  })));

  // Drag region: pressing the primary button right on an element with data-drag-region (its
  // children with pointer events off count as the region itself) and moving moves the window; a
  // double click toggles maximise.
  let press = null;
  document.addEventListener('mousedown', (e) => {
    press = null;
    if (e.button !== 0) return;
    const t = e.target;
    if (!t || !t.hasAttribute || !t.hasAttribute('data-drag-region')) return;
    e.preventDefault();
    if (e.detail === 2) {
      invoke('shell:toggle_maximize', {}).catch(() => {});
      return;
    }
    press = { x: e.screenX, y: e.screenY };
  }, true);
  document.addEventListener('mousemove', (e) => {
    if (!press) return;
    if (!(e.buttons & 1)) { press = null; return; }
    if (Math.abs(e.screenX - press.x) + Math.abs(e.screenY - press.y) < 3) return;
    press = null;
    invoke('shell:start_drag', {}).catch(() => {});
  }, true);
  document.addEventListener('mouseup', () => { press = null; }, true);
})();
