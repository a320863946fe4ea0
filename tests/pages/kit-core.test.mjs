// The core script's own logic, run in Node against a small stand-in for the page and the
// bridge: text lookup, theme resolution, the start sequence's single ui_ready, the order of
// settings changes, and the boot script's fallback.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import vm from 'node:vm';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const src = (p) => fs.readFileSync(path.join(root, 'renderer', p), 'utf8');

// A page with no elements, a bridge that answers from `answers` (a function or a value per
// command), and hooks to fire animation frames, timers and colour-scheme changes by hand.
function page({ answers = {}, dark = true, elements = {} } = {}) {
  const calls = [];
  const listeners = {};
  const timers = [];
  const timed = {};
  const clock = { now: 0 };
  const frames = [];
  const mq = { matches: dark, handlers: [], addEventListener: (_e, fn) => mq.handlers.push(fn) };
  const attrs = {};
  const style = {};
  const winEvents = [];
  const documentElement = {
    setAttribute: (k, v) => (attrs[k] = String(v)),
    style: { setProperty: (k, v) => (style[k] = v) },
  };
  const document = {
    title: '',
    documentElement,
    querySelectorAll: () => [],
    querySelector: () => null,
    getElementById: (id) => elements[id] || null,
    addEventListener: () => {},
  };
  const window = {
    document,
    matchMedia: () => mq,
    requestAnimationFrame: (fn) => frames.push(fn),
    dispatchEvent: (ev) => winEvents.push(ev),
    addEventListener: () => {},
    __VORN__: {
      core: {
        invoke: (cmd, args) => {
          calls.push({ cmd, args });
          const a = answers[cmd];
          try {
            return Promise.resolve(typeof a === 'function' ? a(args) : a === undefined ? null : a);
          } catch (e) {
            return Promise.reject(e);
          }
        },
      },
      event: {
        listen: (event, handler) => {
          (listeners[event] = listeners[event] || []).push(handler);
          return Promise.resolve(() => {});
        },
      },
    },
  };
  const ctx = {
    window,
    document,
    console: { error: () => {}, log: () => {} },
    setTimeout: (fn, ms) => (timers.push(fn), (timed[timers.length] = { fn, ms, at: clock.now }), timers.length),
    clearTimeout: (h) => delete timed[h],
    CustomEvent: class {
      constructor(type, init) {
        this.type = type;
        this.detail = init && init.detail;
      }
    },
    Promise,
  };
  vm.createContext(ctx);
  vm.runInContext(src('core/core.js'), ctx);
  ctx.core = window.core;
  ctx.t = window.t;
  const emit = (event, payload) => (listeners[event] || []).forEach((h) => h({ event, id: 1, payload }));
  const settle = () => new Promise((r) => setImmediate(r));
  // Runs the pending timers that are due at `ms` on the fake clock.
  const advance = (ms) => {
    clock.now += ms;
    for (const [h, t] of Object.entries(timed)) {
      if (t.at + t.ms <= clock.now) {
        delete timed[h];
        t.fn();
      }
    }
  };
  return { core: window.core, ctx, calls, attrs, style, timers, frames, mq, emit, settle, winEvents, listeners, advance };
}

const SETTINGS = { theme: 'dark', accent: 'auto', lang: 'en', font_scale: 1, app: {} };
const INFO = { name: 'Vorn Macro', version: '0.1.1', dataDir: '.', startPage: null };
const i18nAnswer = (lang) => ({
  lang,
  dict: lang === 'en' ? { hello: 'Hello {name}', only_en: 'EN', nullish: null } : { hello: 'Xin chào {name}' },
  fallback: { hello: 'Xin chào {name}', only_vi: 'Chỉ VI', nullish: 'VI null' },
  languages: [
    { code: 'vi', name: 'Tiếng Việt' },
    { code: 'en', name: 'English' },
  ],
});
const answers = () => ({
  core_info: INFO,
  settings_get: SETTINGS,
  i18n_get: ({ lang }) => i18nAnswer(lang),
});

test('text lookup: dictionary, fallback, default, key, placeholders', async () => {
  const p = page({ answers: answers() });
  await p.core.start({ main: false });
  const { t } = p.core;
  const cases = [
    [['hello', { name: 'Ana' }], 'Hello Ana'],
    [['hello'], 'Hello {name}'],
    [['hello', {}], 'Hello {name}'],
    [['hello', { name: null }], 'Hello {name}'],
    [['hello', { name: 0 }], 'Hello 0'],
    [['only_vi'], 'Chỉ VI'],
    [['nullish'], 'VI null'],
    [['missing'], 'missing'],
    [['missing', undefined, ''], 'missing'],
    [['missing', undefined, 'Def {x}'], 'Def {x}'],
    [['missing', { x: 'y' }, 'Def {x}'], 'Def y'],
    [['hello', { name: '<b>' }], 'Hello <b>'],
  ];
  for (const [args, want] of cases) assert.equal(t(...args), want, JSON.stringify(args));
  assert.equal(p.ctx.t, p.core.t);
});

test('theme resolution and the look on the root', async () => {
  const p = page({ answers: { ...answers(), settings_get: { ...SETTINGS, theme: 'system', font_scale: 0 } }, dark: false });
  assert.equal(p.core.resolveTheme('dark', false), 'dark');
  assert.equal(p.core.resolveTheme('light', true), 'light');
  assert.equal(p.core.resolveTheme('system', true), 'dark');
  assert.equal(p.core.resolveTheme('system', false), 'light');
  await p.core.start({ main: false });
  assert.equal(p.attrs['data-theme'], 'light');
  assert.equal(p.attrs['data-accent'], 'auto');
  assert.equal(p.attrs.lang, 'en');
  assert.equal(p.style['--fs'], '1');
  // The desktop turns dark: "system" follows at once, without a settings change.
  p.mq.matches = true;
  p.mq.handlers.forEach((h) => h());
  assert.equal(p.attrs['data-theme'], 'dark');
  // With a fixed theme a desktop change changes nothing.
  p.emit('settings-changed', { ...SETTINGS, theme: 'light', font_scale: 1.15 });
  await p.settle();
  assert.equal(p.attrs['data-theme'], 'light');
  assert.equal(p.style['--fs'], '1.15');
  p.mq.matches = false;
  p.mq.handlers.forEach((h) => h());
  assert.equal(p.attrs['data-theme'], 'light');
});

test('start sends ui_ready once although both the frame and the timer fire', async () => {
  const p = page({ answers: answers() });
  await p.core.start();
  assert.equal(p.calls.filter((c) => c.cmd === 'ui_ready').length, 0);
  p.frames.forEach((f) => f());
  p.timers.forEach((f) => f());
  assert.equal(p.calls.filter((c) => c.cmd === 'ui_ready').length, 1);
  assert.deepEqual(p.calls.slice(0, 2).map((c) => c.cmd).sort(), ['core_info', 'settings_get']);
});

test('ui_ready goes out on the timer when no frame comes', async () => {
  const p = page({ answers: answers() });
  await p.core.start();
  p.timers.forEach((f) => f());
  assert.equal(p.calls.filter((c) => c.cmd === 'ui_ready').length, 1);
});

test('a page in a window not shown yet sends ui_ready once laid out, without waiting for a frame', async () => {
  const p = page({ answers: answers() });
  p.ctx.document.visibilityState = 'hidden';
  await p.core.start();
  assert.equal(p.calls.filter((c) => c.cmd === 'ui_ready').length, 1);
  p.frames.forEach((f) => f());
  p.timers.forEach((f) => f());
  assert.equal(p.calls.filter((c) => c.cmd === 'ui_ready').length, 1);
});

test('a secondary window never sends ui_ready', async () => {
  const p = page({ answers: answers() });
  await p.core.start({ main: false });
  p.frames.forEach((f) => f());
  p.timers.forEach((f) => f());
  assert.equal(p.calls.filter((c) => c.cmd === 'ui_ready').length, 0);
  assert.ok(p.listeners['settings-changed']);
  assert.equal(p.listeners.nav, undefined);
});

test('the boot script shows the window when the start fails', async () => {
  const p = page({
    answers: {
      ...answers(),
      core_info: () => {
        throw 'refused';
      },
    },
  });
  vm.runInContext(src('core/boot.js'), p.ctx);
  await p.settle();
  await p.settle();
  assert.equal(p.calls.filter((c) => c.cmd === 'ui_ready').length, 1);
});

test('settings hooks run in order, the last call carries the newest settings', async () => {
  // The first language answer is slow; a second change comes while it is on its way.
  const pending = [];
  const p = page({
    answers: {
      ...answers(),
      i18n_get: ({ lang }) => new Promise((resolve) => pending.push(() => resolve(i18nAnswer(lang)))),
    },
  });
  const seen = [];
  p.core.onSettings((s, old) => seen.push(['a', s.lang, s.accent, old ? old.accent : null]));
  p.core.onSettings(() => {
    throw new Error('a broken hook');
  });
  p.core.onSettings((s) => seen.push(['b', s.lang, s.accent]));
  const started = p.core.start({ main: false });
  await p.settle();
  pending.shift()();
  await started;
  p.emit('settings-changed', { ...SETTINGS, lang: 'vi', accent: 'teal' });
  p.emit('settings-changed', { ...SETTINGS, lang: 'vi', accent: 'rose' });
  await p.settle();
  assert.equal(pending.length, 1);
  pending.shift()();
  for (let i = 0; i < 5; i++) await p.settle();
  assert.deepEqual(seen, [
    ['a', 'en', 'auto', null],
    ['b', 'en', 'auto'],
    ['a', 'vi', 'teal', 'auto'],
    ['b', 'vi', 'teal'],
    ['a', 'vi', 'rose', 'teal'],
    ['b', 'vi', 'rose'],
  ]);
  assert.equal(p.core.i18n.lang, 'vi');
  assert.equal(p.calls.filter((c) => c.cmd === 'i18n_get').length, 2);
  assert.deepEqual(
    p.winEvents.map((e) => [e.type, e.detail]),
    [
      ['i18n-changed', 'en'],
      ['i18n-changed', 'vi'],
    ]
  );
});

test('invoke passes {} when no arguments are given and rejects with the error unchanged', async () => {
  const p = page({
    answers: {
      macro_play: () => {
        throw 'busy';
      },
    },
  });
  await p.core.invoke('macro_state');
  assert.equal(JSON.stringify(p.calls[0]), JSON.stringify({ cmd: 'macro_state', args: {} }));
  await assert.rejects(p.core.invoke('macro_play', { id: 1 }), (e) => e === 'busy');
  let got;
  await p.core.listen('macro-state', (payload) => (got = payload));
  p.emit('macro-state', { state: 'rec' });
  assert.deepEqual(got, { state: 'rec' });
});

test('a second toast within 1600 ms replaces the text and is shown for its own 1600 ms', () => {
  const classes = new Set();
  const toastEl = { textContent: '', classList: { add: (c) => classes.add(c), remove: (c) => classes.delete(c) } };
  const p = page({ elements: { 'core-toast': toastEl } });
  p.core.toast('one');
  assert.deepEqual([toastEl.textContent, classes.has('is-on')], ['one', true]);
  p.advance(1000);
  p.core.toast('two');
  p.advance(1000);
  assert.deepEqual([toastEl.textContent, classes.has('is-on')], ['two', true], 'the first hide was cancelled');
  p.advance(599);
  assert.equal(classes.has('is-on'), true);
  p.advance(1);
  assert.equal(classes.has('is-on'), false);
  // Without a toast element nothing happens.
  assert.doesNotThrow(() => page().core.toast('x'));
});
