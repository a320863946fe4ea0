// The bar's draw step and clock, run in Node against stand-in elements: every state's texts,
// the runs, the clock's format and its timer, and states the bar does not know.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import vm from 'node:vm';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const src = (p) => fs.readFileSync(path.join(root, 'renderer', p), 'utf8');
const en = {
  'mc.st_idle': 'Ready', 'mc.st_count': 'Recording in {left}', 'mc.st_ready': 'About to play: {name}',
  'mc.st_play': 'Playing: {name}', 'mc.bar_rec': 'Recording mouse and keys', 'mc.bar_paused': 'Paused',
  'mc.bar_pw_t': 'Enter the password', 'mc.bar_count': 'Get your window ready',
  'mc.bar_ready': 'Press Cancel if you are not ready', 'mc.bar_rec_s': '{key} to stop', 'mc.bar_run_inf': 'Run {n}',
  'mc.bar_run': 'Run {n}/{m}', 'mc.bar_play_s': 'Hold Esc to stop', 'mc.bar_pw': 'Then press Continue, not Enter',
  'mc.bar_mouse': 'You moved the mouse', 'mc.continue': 'Continue', 'mc.cancel': 'Cancel', 'mc.stop': 'Stop',
};

function element(id) {
  const attrs = {};
  let text = '';
  const el = {
    id,
    hidden: id === 'b-go',
    writes: 0,
    listeners: {},
    get textContent() {
      return text;
    },
    set textContent(v) {
      el.writes++;
      text = String(v);
    },
    setAttribute: (k, v) => (attrs[k] = String(v)),
    getAttribute: (k) => (k in attrs ? attrs[k] : null),
    addEventListener: (ev, fn) => (el.listeners[ev] = fn),
    style: { setProperty: () => {} },
  };
  return el;
}

async function bar() {
  const els = Object.fromEntries(['b-dot', 'b-t', 'b-s', 'b-time', 'b-go', 'b-stop', 'b-stop-t'].map((id) => [id, element(id)]));
  const body = element('body');
  const listeners = {};
  const calls = [];
  const intervals = new Map();
  let nextTimer = 1;
  const clock = { now: 1_000_000 };
  const document = {
    title: '',
    body,
    documentElement: element('html'),
    getElementById: (id) => els[id] || null,
    querySelectorAll: () => [],
    querySelector: () => null,
    addEventListener: () => {},
  };
  const window = {
    document,
    dispatchEvent: () => {},
    addEventListener: () => {},
    __VORN__: {
      core: {
        invoke: (cmd, args) => {
          calls.push(cmd);
          if (cmd === 'core_info') return Promise.resolve({ name: 'Vorn Macro' });
          if (cmd === 'settings_get') return Promise.resolve({ theme: 'dark', accent: 'auto', lang: 'en', font_scale: 1, app: { hotRec: 'Ctrl+Alt+F9' } });
          if (cmd === 'i18n_get') return Promise.resolve({ lang: 'en', dict: en, fallback: {}, languages: [] });
          if (cmd === 'macro_state') return Promise.resolve({ state: 'idle' });
          return Promise.resolve(null);
        },
      },
      event: {
        listen: (event, handler) => {
          listeners[event] = handler;
          return Promise.resolve(() => {});
        },
      },
    },
  };
  const ctx = {
    window,
    document,
    console,
    Date: { now: () => clock.now },
    setTimeout: () => 0,
    clearTimeout: () => {},
    setInterval: (fn, ms) => (intervals.set(nextTimer, { fn, ms }), nextTimer++),
    clearInterval: (h) => intervals.delete(h),
    CustomEvent: class {},
    Promise,
  };
  vm.createContext(ctx);
  vm.runInContext(src('core/core.js'), ctx);
  ctx.core = window.core;
  ctx.t = window.t;
  vm.runInContext(src('app/bar.js'), ctx);
  for (let i = 0; i < 10 && !calls.includes('macro_state'); i++) await new Promise((r) => setImmediate(r));
  await new Promise((r) => setImmediate(r));
  const draw = (rec) => listeners['macro-state']({ event: 'macro-state', id: 1, payload: rec });
  const shown = () => ({
    st: body.getAttribute('data-st'),
    t: els['b-t'].textContent,
    s: els['b-s'].textContent,
    time: els['b-time'].hidden ? null : els['b-time'].textContent,
    go: !els['b-go'].hidden,
    stop: els['b-stop-t'].textContent,
    timers: intervals.size,
  });
  return { els, calls, clock, intervals, draw, shown };
}

test('the bar subscribes before it asks for the state, and draws the answer', async () => {
  const b = await bar();
  assert.deepEqual(b.calls.slice(-1), ['macro_state']);
  assert.deepEqual(b.shown(), { st: 'idle', t: 'Ready', s: '', time: '', go: false, stop: 'Stop', timers: 0 });
});

test('each state draws its texts', async () => {
  const b = await bar();
  const t0 = b.clock.now - 65_000;
  const cases = [
    [{ state: 'count', left: 3 }, { st: 'count', t: 'Recording in 3', s: 'Get your window ready', time: '3', go: false, stop: 'Cancel', timers: 0 }],
    [{ state: 'count' }, { st: 'count', t: 'Recording in {left}', s: 'Get your window ready', time: '', go: false, stop: 'Cancel', timers: 0 }],
    [{ state: 'ready', left: 2, name: 'Mail' }, { st: 'ready', t: 'About to play: Mail', s: 'Press Cancel if you are not ready', time: '2', go: false, stop: 'Cancel', timers: 0 }],
    [{ state: 'rec', t0 }, { st: 'rec', t: 'Recording mouse and keys', s: 'Ctrl+Alt+F9 to stop', time: '1:05', go: false, stop: 'Stop', timers: 1 }],
    [{ state: 'play', name: 'Mail', t0, run: 3, reps: 0 }, { st: 'play', t: 'Playing: Mail', s: 'Run 3 · Hold Esc to stop', time: '1:05', go: false, stop: 'Stop', timers: 1 }],
    [{ state: 'play', name: 'Mail', t0, run: 1, reps: 1 }, { st: 'play', t: 'Playing: Mail', s: 'Hold Esc to stop', time: '1:05', go: false, stop: 'Stop', timers: 1 }],
    [{ state: 'play', name: 'Mail', t0, run: 2, reps: 5 }, { st: 'play', t: 'Playing: Mail', s: 'Run 2/5 · Hold Esc to stop', time: '1:05', go: false, stop: 'Stop', timers: 1 }],
    [{ state: 'play', name: 'Mail', t0, run: 2 }, { st: 'play', t: 'Playing: Mail', s: 'Hold Esc to stop', time: '1:05', go: false, stop: 'Stop', timers: 1 }],
    [{ state: 'pause', why: 'password', t0 }, { st: 'pause', t: 'Enter the password', s: 'Then press Continue, not Enter', time: null, go: true, stop: 'Stop', timers: 0 }],
    [{ state: 'pause', why: 'mouse', t0 }, { st: 'pause', t: 'Paused', s: 'You moved the mouse', time: null, go: true, stop: 'Stop', timers: 0 }],
    [{ state: 'play', name: 'Mail', t0: 0 }, { st: 'play', t: 'Playing: Mail', s: 'Hold Esc to stop', time: '', go: false, stop: 'Stop', timers: 1 }],
    [{ state: 'odd' }, { st: 'odd', t: 'mc.st_odd', s: '', time: '', go: false, stop: 'Stop', timers: 0 }],
    [{ state: 'idle', t0 }, { st: 'idle', t: 'Ready', s: '', time: '1:05', go: false, stop: 'Stop', timers: 0 }],
  ];
  for (const [rec, want] of cases) {
    b.draw(rec);
    assert.deepEqual(b.shown(), want, JSON.stringify(rec));
  }
});

test('the clock: minutes without a leading zero that never wrap, a tick every 500 ms, one timer', async () => {
  const b = await bar();
  const t0 = b.clock.now;
  b.draw({ state: 'rec', t0 });
  b.draw({ state: 'rec', t0 });
  assert.equal(b.intervals.size, 1, 'a new draw stops the old timer');
  const [{ fn, ms }] = [...b.intervals.values()];
  assert.equal(ms, 500);
  for (const [elapsed, want] of [
    [7_000, '0:07'],
    [65_000, '1:05'],
    [75 * 60_000 + 3_000, '75:03'],
    [3_600_000, '60:00'],
  ]) {
    b.clock.now = t0 + elapsed;
    fn();
    assert.equal(b.els['b-time'].textContent, want);
  }
  // A tick within the same second writes nothing.
  const writes = b.els['b-time'].writes;
  b.clock.now += 400;
  fn();
  assert.equal(b.els['b-time'].writes, writes);
  b.draw({ state: 'pause', why: 'mouse', t0 });
  assert.equal(b.intervals.size, 0);
});

test('the buttons stop and continue', async () => {
  const b = await bar();
  b.els['b-stop'].listeners.click();
  b.els['b-go'].listeners.click();
  assert.deepEqual(b.calls.slice(-2), ['macro_stop', 'macro_continue']);
});
