// Shared pieces of the home page tests: macro documents to seed, the fake desk user, and small
// page helpers on top of the harness.
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { binaryDir, seed, waitFor, invoke, sleep, desktopShot, STARTUP_MS } from './harness.mjs';

export { sleep };

const SCREEN = [{ x: 0, y: 0, w: 1920, h: 1080, dpi: 96, main: true }];

// A macro document (.vornmacro body) with a single wait step, unless steps are given.
export function macroDoc(o = {}) {
  return {
    format: 'vornmacro',
    v: 1,
    name: o.name ?? 'Macro',
    color: o.color ?? 'c-blue',
    icon: o.icon ?? 'star',
    mode: o.mode ?? 'screen',
    speed: o.speed ?? 1,
    reps: o.reps ?? 1,
    gap: o.gap ?? 0,
    screen: o.screen ?? SCREEN,
    win: o.win ?? null,
    steps: o.steps ?? [{ w: 0, a: { k: 'wait', ms: o.waitMs ?? 500 } }],
  };
}

export function tempDir(prefix = 'vorn-home-') {
  return fs.mkdtempSync(path.join(os.tmpdir(), prefix));
}

export function writeDoc(dir, name, doc) {
  const p = path.join(dir, name);
  fs.writeFileSync(p, typeof doc === 'string' ? doc : JSON.stringify(doc));
  return p;
}

// Puts macros into a fresh data folder before the program starts: each document is imported
// (ids 1, 2, ... in order) and, unless `reviewed` is false for it, marked reviewed. `settings`
// is an app-part patch applied first. Gives the data folder.
export function seedMacros(docs, { settings } = {}) {
  const dataDir = tempDir('vorn-home-data-');
  const files = tempDir('vorn-home-docs-');
  const lines = [];
  let id = 0;
  if (settings) lines.push({ id: ++id, cmd: 'settings_set', args: { patch: { app: settings } } }, { sleep: 100 });
  docs.forEach((d, i) => {
    const p = writeDoc(files, `m${i + 1}.vornmacro`, d.doc ?? d);
    lines.push({ id: ++id, cmd: 'macro_import', args: { path: p } }, { sleep: 150 });
    if (d.reviewed !== false) lines.push({ id: ++id, cmd: 'macro_reviewed', args: { id: i + 1 } }, { sleep: 100 });
  });
  const out = seed(dataDir, lines);
  const errs = out.filter((l) => l.err !== undefined);
  if (errs.length) throw new Error('seeding failed: ' + JSON.stringify(errs));
  return dataDir;
}

// The user at the desk: vorn-test-fake-user on the app's display.
export function fakeUser(display) {
  const proc = spawn(path.join(binaryDir(), 'vorn-test-fake-user'), [], {
    env: { ...process.env, DISPLAY: display },
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  const rl = readline.createInterface({ input: proc.stdout });
  const waiting = [];
  rl.on('line', (l) => {
    const w = waiting.shift();
    if (w) w(l);
  });
  const send = (line) => new Promise((resolve, reject) => {
    waiting.push((answer) => (answer.startsWith('ok') ? resolve(answer) : reject(new Error(answer + ' (' + line + ')'))));
    proc.stdin.write(line + '\n');
  });
  return {
    send,
    move: (x, y) => send(`move ${Math.round(x)} ${Math.round(y)}`),
    click: (b = 1) => send(`click ${b}`),
    key: (name, down) => send(`key ${name} ${down ? 'down' : 'up'}`),
    tap: (name) => send(`tap ${name}`),
    // Holds the modifiers, taps the key, releases the modifiers.
    async combo(mods, key) {
      for (const m of mods) await send(`key ${m} down`);
      await send(`tap ${key}`);
      for (const m of mods.slice().reverse()) await send(`key ${m} up`);
    },
    window: (cls, x, y, w, h) => send(`window ${cls} ${x} ${y} ${w} ${h}`),
    grab: (name, ...mods) => send(`grab ${name} ${mods.join(' ')}`),
    held: async () => Number((await send('held')).split(' ')[1]),
    stop: () => {
      proc.stdin.end();
      return new Promise((r) => {
        if (proc.exitCode !== null) r();
        else proc.on('exit', () => r());
      });
    },
  };
}

// A picture of the whole X screen of the app (the main window and the bar), taken from the
// display itself: WebDriver's own screenshot is refused while the bar window is up.
export const screenShot = (app, name) => desktopShot(app.display, name);

// Runs a function body in the page and gives its value.
export const js = (driver, body, ...args) => driver.executeScript(body, ...args);

// The home page is drawn once its grid and the first overview are there.
export async function homeReady(driver, ms = STARTUP_MS) {
  await waitFor(driver, "window.mc && document.querySelector('#mc-grid') && !document.querySelector('section[data-page=\"home\"]').hidden && document.querySelector('#mc-st').textContent !== ''", ms);
}

// Records every toast text and every command the page sends (with its arguments), from now on.
export async function spy(driver) {
  await js(driver, `
    if (window.__spy) return;
    const s = window.__spy = { toasts: [], calls: [], edits: [], pages: [], log: [], hadEditor: typeof mc.edit === 'function' };
    const toast = core.toast;
    core.toast = (m) => { s.toasts.push(String(m)); return toast(m); };
    const inv = core.invoke;
    core.invoke = (cmd, args) => {
      s.calls.push({ cmd, args: JSON.parse(JSON.stringify(args === undefined ? {} : args)) });
      s.log.push('call:' + cmd);
      const p = inv(cmd, args);
      Promise.resolve(p).then(() => s.log.push('done:' + cmd), () => s.log.push('fail:' + cmd));
      return p;
    };
    const save = core.save;
    core.save = (patch) => {
      s.calls.push({ cmd: 'save', args: JSON.parse(JSON.stringify(patch)) });
      s.log.push('call:save');
      const p = save(patch);
      Promise.resolve(p).then(() => s.log.push('done:save'), () => s.log.push('fail:save'));
      return p;
    };
    const go = core.go;
    core.go = (id) => { s.pages.push(id); return go(id); };
    const edit = mc.edit;
    mc.edit = (id) => { s.edits.push(id); return typeof edit === 'function' ? edit(id) : undefined; };
  `);
}

export const spied = (driver) => js(driver, 'return JSON.parse(JSON.stringify(window.__spy))');
export const callsOf = async (driver, cmd) => (await spied(driver)).calls.filter((c) => c.cmd === cmd);

// The page's text for a key, in the present language.
export const text = (driver, key, vars) => js(driver, 'return t(arguments[0], arguments[1])', key, vars ?? null);

// Clicks an element through WebDriver by CSS selector.
export async function click(driver, By, css) {
  await driver.findElement(By.css(css)).click();
}

// Answers the open question box with the button of that value.
export async function answer(driver, value) {
  await waitFor(driver, `document.querySelector('#mc-ask').open && document.querySelector('#mc-ask-b [data-v="${value}"]')`, 5000);
  await js(driver, `document.querySelector('#mc-ask-b [data-v="${value}"]').click()`);
}

export { invoke, waitFor };
