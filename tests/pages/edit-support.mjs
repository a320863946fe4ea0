// What the step editor's page tests share: macro documents to import, starting the program
// with them in a fresh data folder, opening the editor, and reading the page's state.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startApp, seed, waitFor, invoke, screenshot, STARTUP_MS, removeTree } from './harness.mjs';

export { waitFor, invoke, screenshot };

const SCREEN = [{ x: 0, y: 0, w: 1920, h: 1080, dpi: 96, main: true }];

// A .vornmacro document: `name` and `steps` ({w, a} records); `win` null records no window.
export function doc(name, steps, more = {}) {
  return {
    format: 'vornmacro',
    v: 1,
    name,
    color: 'c-blue',
    icon: 'star',
    mode: 'screen',
    speed: 1,
    reps: 1,
    gap: 0,
    screen: SCREEN,
    win: null,
    steps,
    ...more,
  };
}

// Step n (from 0) of a big macro: a left click whose point names n (x = n % 1000, y = n / 1000).
export const bigStep = (n) => ({ w: 0, a: { k: 'click', b: 0, x: n % 1000, y: Math.floor(n / 1000), hold: 40, n: 1, gap: 0 } });
export const bigDoc = (name, count) => doc(name, Array.from({ length: count }, (_, n) => bigStep(n)));

export const wait = (ms, w = 0) => ({ w, a: { k: 'wait', ms } });
export const text = (s, w = 0) => ({ w, a: { k: 'text', s } });

// Imports `docs` into the data folder `dataDir` through vorn-drive in the no-input mode, before
// any program runs on it; throws when an import is refused. Gives vorn-drive's answers: the one
// with id k + 1 is that of docs[k].
export function seedDocs(dataDir, docs) {
  const lines = docs.map((d, k) => {
    const file = path.join(dataDir, `import-${k}.vornmacro`);
    fs.writeFileSync(file, JSON.stringify(d));
    return { id: k + 1, cmd: 'macro_import', args: { path: file } };
  });
  if (!lines.length) return [];
  const out = seed(dataDir, lines);
  const refused = out.filter((o) => o.id !== undefined && o.err !== undefined);
  if (refused.length) throw new Error('seeding refused: ' + JSON.stringify(refused));
  return out;
}

// Starts the program on a fresh data folder into which `docs` were imported (in the no-input
// mode, before the program starts). Answers the harness's app and `ids`, macro name -> id.
export async function launch(docs = [], opts = {}) {
  const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'vorn-edit-'));
  seedDocs(dataDir, docs);
  const app = await startApp({ ...opts, dataDir });
  const stop = app.stop.bind(app);
  app.stop = async () => {
    try {
      await stop();
    } finally {
      removeTree(dataDir);
    }
  };
  try {
    await waitFor(app.driver, '!!(window.mc && window.core && core.current === "home" && core.settings)', STARTUP_MS);
    const overview = await invoke(app.driver, 'macro_overview', {});
    app.ids = Object.fromEntries(overview.list.map((x) => [x.name, x.id]));
    await spy(app.driver);
  } catch (e) {
    await app.stop();
    throw e;
  }
  return app;
}

// Records every command the page sends from now on in window.__calls ({cmd, args}).
export async function spy(driver) {
  await driver.executeScript(`
    if (window.__calls) return;
    window.__calls = [];
    const send = core.invoke;
    core.invoke = function (cmd, args) {
      window.__calls.push({ cmd, args: JSON.parse(JSON.stringify(args === undefined ? {} : args)) });
      return send.apply(this, arguments);
    };`);
}

// The commands recorded since the last call, `cmd` names only those (all when omitted).
export async function calls(driver, ...cmds) {
  const list = await driver.executeScript('const c = window.__calls.splice(0); return c;');
  return cmds.length ? list.filter((c) => cmds.includes(c.cmd)) : list;
}

// Opens the editor on macro `id` the way the home page does, and waits for its rows.
export async function openEditor(driver, id) {
  const err = await driver.executeAsyncScript(
    'const done = arguments[arguments.length - 1]; mc.edit(arguments[0]).then(() => done(null), (e) => done(String(e)));',
    id
  );
  if (err) throw new Error('mc.edit failed: ' + err);
  await waitFor(driver, 'core.current === "edit"', 5000);
  await frame(driver);
}

// Waits for the next two animation frames, so that scroll handling and layout have run.
export async function frame(driver) {
  await driver.executeAsyncScript(
    'const done = arguments[arguments.length - 1]; requestAnimationFrame(() => requestAnimationFrame(() => done()));'
  );
}

// The rows in the page, in index order: index, number, label, time column, selected.
export async function rows(driver) {
  return driver.executeScript(`
    return [...document.querySelectorAll('#mc-steps-in .mc-row')]
      .map((r) => ({
        i: Number(r.dataset.i),
        no: r.querySelector('.mc-no').textContent,
        lab: r.querySelector('.mc-lab').textContent,
        gap: r.querySelector('.mc-gap').textContent,
        y: r.style.transform,
        sel: r.classList.contains('is-sel'),
        edit: !r.querySelector('[data-a=set]').hidden,
      }))
      .sort((a, b) => a.i - b.i);`);
}

// The text of a dictionary key in the page's language.
export const tr = (driver, key, vars) => driver.executeScript('return t(arguments[0], arguments[1]);', key, vars || null);

// The macro as stored.
export const stored = (driver, id) => invoke(driver, 'macro_get', { id });

// Waits until the toast shows `text`.
export async function toastIs(driver, text, ms = 4000) {
  await waitFor(driver, `document.getElementById('core-toast').textContent === ${JSON.stringify(text)}`, ms);
}

// Clicks a button of the row with index i ("set" or "del"), or the row itself (a = null).
export async function clickRow(driver, i, a = null) {
  await driver.executeScript(
    `const r = document.querySelector('#mc-steps-in .mc-row[data-i="' + arguments[0] + '"]');
     if (!r) throw new Error('no row ' + arguments[0]);
     r.scrollIntoView({ block: 'nearest' });`,
    i
  );
  await frame(driver);
  const sel = `#mc-steps-in .mc-row[data-i="${i}"]` + (a ? ` [data-a="${a}"]` : ' .mc-lab');
  await driver.findElement({ css: sel }).click();
}

// Scrolls the element into view, as a user does, and clicks it.
export async function tap(driver, css) {
  const el = await driver.findElement({ css });
  await driver.executeScript("arguments[0].scrollIntoView({ block: 'center' });", el);
  await el.click();
}

export async function dialogOpen(driver) {
  await waitFor(driver, "document.getElementById('mc-dlg').open", 3000);
}
export async function dialogClosed(driver) {
  await waitFor(driver, "!document.getElementById('mc-dlg').open", 3000);
}

// Waits until no edit is queued or in flight.
export async function settled(driver) {
  await driver.executeAsyncScript(
    'const done = arguments[arguments.length - 1]; setTimeout(() => done(), 50);'
  );
  await frame(driver);
}
