// Pages loaded again under a running program, each test on a display of its own with a window
// manager: a web process killed again and again (kill -9) comes back with a growing delay, and at
// once when a second start brings the window forward; an answer of an earlier page load never
// settles a call of the present one; a macro imported through a dialog that stayed open while the
// web process died shows in the page loaded after it.
//
// WebDriver ends its session when the page's web process dies (and, when it started the program,
// the program with it): here the program is started by the test with its inspector server on, and
// WebKitWebDriver attaches to it (--target), so that a new session can be had after a death.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createRequire } from 'node:module';
import { startDesktop, launch, pollUntil, readLog, removeTree, topWindows, focusedWindow, freePort, accepts, STARTUP_MS } from './harness.mjs';
import { fakeUser, macroDoc, seedMacros, writeDoc, tempDir, sleep } from './home-support.mjs';
import { look, typeKeys, typableDir, openLocationField, webProcesses } from './desktop-support.mjs';

const require = createRequire(import.meta.url);
const { WebDriver } = require('selenium-webdriver');
const http = require('selenium-webdriver/http');
const { Capabilities } = require('selenium-webdriver/lib/capabilities');

const count = (text, re) => (text.match(re) || []).length;
const readyCount = (data) => count(readLog(data), /giao dien: ui_ready/g);
const mainDeaths = (data) => count(readLog(data), /cua so main: tien trinh web bi loi hoac bi giet/g);

// Kills every web process of the program (as a crash would end them) and waits until the main
// window's page has been loaded again and has answered.
async function killWebProcesses(app, data) {
  const old = await pollUntil(() => { const p = webProcesses(app.proc.pid); return p.length ? p : null; }, 10000, 'a web process');
  const deaths = mainDeaths(data);
  for (const pid of old) process.kill(pid, 'SIGKILL');
  await pollUntil(() => mainDeaths(data) > deaths, 10000, 'the death in the log');
  return old;
}

// The program on `desk` with WebDriver attached to it; `session()` gives a new WebDriver session
// on the main window.
async function startAttached(desk, data) {
  const inspector = await freePort();
  const app = launch(desk, { dataDir: data, args: ['--automation'], env: { WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${inspector}` } });
  let wd = null;
  const stop = () => {
    try { if (wd) wd.kill('SIGKILL'); } catch {}
    try { app.proc.kill('SIGKILL'); } catch {}
  };
  const port = await freePort();
  try {
    await pollUntil(() => {
      if (!readLog(data).includes('tao cua so phu: bar')) return false;
      const main = topWindows(desk.display).main;
      return !main || main.viewable;
    }, STARTUP_MS, 'the main window shown');
    // Only once the program runs: a driver that attaches while it starts holds up its start.
    // A session that a death ended is replaced by the next one.
    wd = spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1', `--target=127.0.0.1:${inspector}`, '--replace-on-new-session'],
      { env: desk.env, stdio: 'ignore' });
    await pollUntil(() => accepts(port), STARTUP_MS, 'WebKitWebDriver');
  } catch (e) {
    stop();
    throw e;
  }
  const session = async () => {
    const caps = new Capabilities();
    caps.set('webkitgtk:browserOptions', {});
    const driver = await WebDriver.createSession(new http.Executor(new http.HttpClient(`http://127.0.0.1:${port}`)), caps);
    // The page's own start has run.
    await pollUntil(async () => {
      try {
        return await driver.executeScript('return !!(window.mc && window.mc.data && window.__VORN__)');
      } catch {
        return false;
      }
    }, STARTUP_MS, 'the page started');
    return driver;
  };
  return { app, session, stop };
}

// Answers the open file dialog with the file at `file` through the keyboard: Ctrl+L opens its
// location field, the path is typed and Enter takes it.
async function answerOpenDialog(display, user, file) {
  await pollUntil(() => focusedWindow(display) === 'GtkFileChooserDialog', 10000, 'the dialog focused');
  await openLocationField(user, () => look(display, 'GtkFileChooserDialog'));
  await typeKeys(user, file);
  await sleep(500);
  await user.tap('Return');
  await pollUntil(() => look(display, 'GtkFileChooserDialog') === null, 10000, 'the dialog closed');
}

// The open dialog is on the screen and drawn.
const dialogShown = (display) =>
  pollUntil(() => { const l = look(display, 'GtkFileChooserDialog'); return l && l.colours > 30; }, 10000, 'the open dialog');

// Starts an import from the page; its dialog is then on the screen and drawn.
async function openImportDialog(driver, display) {
  await driver.executeScript("window.__VORN__.core.invoke('macro_import', { path: null }).then((v) => { window.__imported = v; });");
  await dialogShown(display);
}

// Runs `body({ desk, data, file, attached, user })` on a desktop of its own with a window manager:
// the program attached to WebDriver with the macro Alpha stored, a document of the macro `name`
// at `file` (a path that can be typed) and the fake user at the desk.
async function onAttachedDesk(fileName, name, body) {
  const desk = await startDesktop({ wm: true });
  const data = seedMacros([macroDoc({ name: 'Alpha' })]);
  const docs = typableDir('vorn-reload-');
  const file = writeDoc(docs, fileName, macroDoc({ name }));
  const attached = await startAttached(desk, data);
  const user = fakeUser(desk.display);
  try {
    await body({ desk, data, file, attached, user });
  } finally {
    await user.stop();
    attached.stop();
    await desk.stop();
    removeTree(data);
    removeTree(docs);
  }
}

test('a web process that keeps dying is brought back with a growing delay, and at once when the window is brought forward', async () => {
  const desk = await startDesktop({ wm: true });
  const data = tempDir('vorn-reload-');
  const app = launch(desk, { dataDir: data });
  try {
    await pollUntil(() => readLog(data).includes('tao cua so phu: bar'), STARTUP_MS, 'the main window shown');
    // Three deaths within a minute: loaded again at once each time.
    for (let i = 1; i <= 3; i++) {
      const ready = readyCount(data);
      const old = await killWebProcesses(app, data);
      await pollUntil(() => webProcesses(app.proc.pid).some((p) => !old.includes(p)), 15000, `a new web process (${i})`);
      await pollUntil(() => readyCount(data) > ready, 30000, `the page answering again (${i})`);
    }
    // The fourth and fifth: loaded again after 2 s and 4 s, with nobody doing anything.
    for (const [n, delay] of [[4, 2], [5, 4]]) {
      const ready = readyCount(data);
      const reloads = count(readLog(data), /cua so main: tai lai trang$/gm);
      await killWebProcesses(app, data);
      await pollUntil(() => readyCount(data) > ready, delay * 1000 + 30000, `the page loaded again and answering (${n})`);
      assert.match(readLog(data), new RegExp(`cua so main: tien trinh web bi loi hoac bi giet \\(lan thu ${n} lien tiep\\), tai lai trang sau ${delay} s`));
      assert.equal(count(readLog(data), /cua so main: tai lai trang$/gm), reloads + 1, readLog(data));
    }
    // The sixth waits 8 s; a second start brings the window forward and it is loaded at once.
    const ready = readyCount(data);
    const reloads = count(readLog(data), /cua so main: tai lai trang$/gm);
    await killWebProcesses(app, data);
    assert.match(readLog(data), /\(lan thu 6 lien tiep\), tai lai trang sau 8 s/);
    const second = launch(desk, { dataDir: data });
    const end = await second.exited;
    assert.deepEqual(end, { code: 0, signal: null }, second.output());
    await pollUntil(() => readLog(data).includes('cua so main: dua ra truoc, tai lai trang ngay'), 5000, 'the reload at the bringing forward');
    await pollUntil(() => readyCount(data) > ready, 30000, 'the page answering again');
    await pollUntil(() => { const l = look(desk.display, 'main'); return l && l.colours > 200; }, 10000, 'the page drawn');
    // The waiting reload was the one done: it does not come again.
    await sleep(9000);
    assert.equal(count(readLog(data), /cua so main: tai lai trang$/gm), reloads, readLog(data));
    assert.equal(app.proc.exitCode, null, app.output());
  } finally {
    app.proc.kill('SIGKILL');
    await desk.stop();
    removeTree(data);
  }
});

test('an answer to a call of an earlier page load never settles a call of the present one', () =>
  onAttachedDesk('gamma.vornmacro', 'Gamma', async ({ desk, data, file, attached, user }) => {
    let driver = await attached.session();
    // The old page: some calls, then an import whose dialog stays open; its call's id is noted.
    const K = await driver.executeAsyncScript(`const done = arguments[0];
      const h = window.webkit.messageHandlers.vorn;
      const post = h.postMessage.bind(h);
      let last = 0;
      h.postMessage = (t) => { try { last = JSON.parse(t).id; } catch {} return post(t); };
      (async () => {
        for (let i = 0; i < 40; i++) await window.__VORN__.core.invoke('core_info', {});
        window.__VORN__.core.invoke('macro_import', { path: null });
        done(last);
      })();`);
    assert.ok(K > 40, String(K));
    await dialogShown(desk.display);
    // The page is loaded again; the new page's call with the same id is kept from the native side,
    // so that only an answer meant for another load could settle it.
    await driver.executeScript('location.reload()');
    await driver.quit().catch(() => {});
    driver = await attached.session();
    const at = await driver.executeAsyncScript(`const [K, done] = arguments;
      const h = window.webkit.messageHandlers.vorn;
      const post = h.postMessage.bind(h);
      let last = 0;
      h.postMessage = (t) => { let id = 0; try { id = JSON.parse(t).id; } catch {} last = id; if (id !== K) return post(t); };
      (async () => {
        while (last < K - 1) await window.__VORN__.core.invoke('core_info', {});
        window.__late = undefined;
        window.__VORN__.core.invoke('core_info', {}).then((v) => { window.__late = { ok: true, v }; },
          (e) => { window.__late = { ok: false, e: String(e) }; });
        done(last);
      })();`, K);
    assert.equal(at, K);
    // The old page's import is answered now.
    await answerOpenDialog(desk.display, user, file);
    await pollUntil(async () => {
      const r = await driver.executeAsyncScript(`const done = arguments[0];
        window.__VORN__.core.invoke('macro_overview', {}).then((r) => done(r.list.map((m) => m.name)), () => done([]));`);
      return r.includes('Gamma');
    }, 10000, 'the import stored');
    await sleep(1000);
    assert.equal(await driver.executeScript('return window.__late === undefined ? null : window.__late'), null);
    // A page loaded on request is no page whose web process died: no further reload.
    assert.ok(!readLog(data).includes('tai lai trang'), readLog(data));
    await driver.quit().catch(() => {});
  }));

test('a macro imported through a dialog that stayed open while the web process died shows in the page loaded after it', () =>
  onAttachedDesk('delta.vornmacro', 'Delta', async ({ desk, data, file, attached, user }) => {
    const first = await attached.session();
    await openImportDialog(first, desk.display);
    const ready = readyCount(data);
    await killWebProcesses(attached.app, data);
    await pollUntil(() => readyCount(data) > ready, 30000, 'the page loaded again and answering');
    // The user picks the file in the dialog that stayed open.
    await answerOpenDialog(desk.display, user, file);
    const names = async () => {
      try {
        const driver = await attached.session();
        try {
          return await driver.executeScript('return window.mc.data.list.map((m) => m.name)');
        } finally {
          await driver.quit().catch(() => {});
        }
      } catch {
        return [];
      }
    };
    const seen = await pollUntil(async () => { const n = await names(); return n.includes('Delta') ? n : null; }, 30000,
      'the imported macro in the page').catch((e) => { throw new Error(`${e.message}\n${readLog(data)}`); });
    assert.deepEqual(seen.sort(), ['Alpha', 'Delta']);
    assert.ok(readLog(data).includes('cua so main: mot lenh cua trang truoc xong sau khi trang tai lai, tai lai trang'), readLog(data));
  }));
