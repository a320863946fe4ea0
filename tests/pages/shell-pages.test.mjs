// The desktop shell as the pages meet it, in the real program through WebDriver: the embedded
// assets with their types and the pages' policy, what the policy and the navigation rules refuse,
// the grants of the bridge, start at login, the bar window, the file dialogs and the close
// handling.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startApp, waitFor, invoke, topWindows, closeWindow, pollUntil, binaryDir, launch, focusedWindow, STARTUP_MS, removeTree } from './harness.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');

// Every asset key: the files below renderer/ and the generated ones below <build>/renderer-gen/.
function assetKeys() {
  const keys = new Set();
  const walk = (dir, prefix) => {
    if (!fs.existsSync(dir)) return;
    for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
      if (e.name.startsWith('.') || e.name === 'node_modules') continue;
      if (e.isDirectory()) walk(path.join(dir, e.name), `${prefix}/${e.name}`);
      else keys.add(`${prefix}/${e.name}`);
    }
  };
  walk(path.join(root, 'renderer'), '');
  walk(path.join(binaryDir(), 'renderer-gen'), '');
  return [...keys].sort();
}

const kMime = { html: 'text/html', css: 'text/css', js: 'text/javascript', svg: 'image/svg+xml', png: 'image/png',
  woff2: 'font/woff2', txt: 'text/plain' };

const waitMain = (driver) => waitFor(driver, "window.__VORN__ && document.readyState === 'complete'", STARTUP_MS);

describe('one program, fresh data folder', () => {
  let app;
  before(async () => {
    app = await startApp();
    // startApp hands the program over once the bar window (a window handle of its own under
    // WebDriver) exists.
    await waitMain(app.driver);
  });
  after(async () => { if (app) await app.stop(); });

  test('every asset is served with its type, and every page with the policy and the script digests', async () => {
    const keys = assetKeys();
    assert.ok(keys.includes('/index.html') && keys.includes('/bar.html') && keys.includes('/core/core.js'));
    const answers = await app.driver.executeAsyncScript(`const [keys, done] = arguments;
      Promise.all(keys.map(async (k) => {
        const r = await fetch(k);
        const b = await r.arrayBuffer();
        return { k, status: r.status, type: r.headers.get('content-type'), csp: r.headers.get('content-security-policy'), size: b.byteLength };
      })).then(done, (e) => done(String(e)));`, keys);
    assert.ok(Array.isArray(answers), String(answers));
    for (const a of answers) {
      const ext = a.k.split('.').pop();
      assert.equal(a.status, 200, a.k);
      if (kMime[ext]) assert.equal((a.type || '').split(';')[0], kMime[ext], a.k);
      assert.equal(a.size, fs.statSync(fs.existsSync(path.join(binaryDir(), 'renderer-gen', a.k))
        ? path.join(binaryDir(), 'renderer-gen', a.k) : path.join(root, 'renderer', a.k)).size, a.k);
      if (ext === 'html') {
        assert.match(a.csp, /^default-src 'self'; connect-src 'self'; script-src 'self'( 'sha256-[A-Za-z0-9+/]{43}=')+; img-src 'self' data: blob:; style-src 'self' 'unsafe-inline'; font-src 'self'; object-src 'none'; frame-src 'none'$/, a.k);
        const digests = a.csp.match(/'sha256-/g).length;
        assert.equal(digests, keys.filter((k) => k.endsWith('.js')).length, a.k);
      } else {
        assert.equal(a.csp, null, a.k);
      }
    }
    // A path that names no file is answered with the main page.
    const missing = await app.driver.executeAsyncScript(`const done = arguments[0];
      fetch('no/such/page').then(async (r) => done({ type: r.headers.get('content-type'), text: await r.text() }));`);
    assert.equal(missing.type.split(';')[0], 'text/html');
    assert.equal(missing.text, fs.readFileSync(path.join(root, 'renderer', 'index.html'), 'utf8'));
  });

  test('an inline script and an event-handler attribute do not run; a connection to another origin is refused', async () => {
    // Among the other origins: an IPC scheme and host of a shell that has them (this one's
    // commands travel as script messages).
    const targets = ['https://example.com/', 'http://ipc.localhost/', 'ipc://localhost/'];
    const r = await app.driver.executeAsyncScript(`const [targets, done] = arguments;
      const violations = [];
      document.addEventListener('securitypolicyviolation', (e) => violations.push({ directive: e.violatedDirective, uri: e.blockedURI }));
      const s = document.createElement('script');
      s.textContent = 'window.__inlineRan = true;';
      document.body.appendChild(s);
      const d = document.createElement('div');
      d.innerHTML = '<img src="data:," onload="window.__attrRan = true" onerror="window.__attrRan = true">';
      document.body.appendChild(d);
      Promise.all(targets.map((u) => fetch(u).then(() => 'fetched', () => 'refused'))).then((fetches) =>
        setTimeout(() => done({ inline: !!window.__inlineRan, attr: !!window.__attrRan, fetches, violations }), 300));`, targets);
    assert.equal(r.inline, false);
    assert.equal(r.attr, false);
    assert.deepEqual(r.fetches, targets.map(() => 'refused'));
    assert.ok(r.violations.some((v) => v.directive.startsWith('script-src')), JSON.stringify(r.violations));
    // Each connection was refused by the policy, not by a missing server.
    const connects = r.violations.filter((v) => v.directive.startsWith('connect-src'));
    assert.equal(connects.length, targets.length, JSON.stringify(r.violations));
  });

  test('navigation to another origin or a file, and new windows, are refused', async () => {
    const { driver } = app;
    const handles = await driver.getAllWindowHandles();
    for (const target of ['https://example.com/', 'file:///etc/hostname', 'http://ipc.localhost/x']) {
      await driver.executeScript('window.location.href = arguments[0];', target);
      await new Promise((r) => setTimeout(r, 300));
      assert.equal(await driver.getCurrentUrl(), 'vorn://app/index.html', target);
    }
    const opened = await driver.executeScript("return window.open('https://example.com/') === null");
    assert.equal(opened, true);
    assert.deepEqual(await driver.getAllWindowHandles(), handles);
    assert.equal(await driver.executeScript('return typeof window.__VORN__.core.invoke'), 'function');
  });

  test('shell operations outside the grants are refused while the commands work', async () => {
    const refused = ['shell:minimize', 'shell:close', 'shell:hide', 'shell:set_size', 'shell:create_window',
      'shell:autostart_enable', 'shell:hotkey_register', 'shell:tray_new', 'shell:', 'shell:emit'];
    for (const op of refused) {
      await assert.rejects(invoke(app.driver, op, {}), (e) => typeof e.value === 'string' && e.value.startsWith('khong duoc phep goi'), op);
    }
    assert.equal(topWindows(app.display).main.viewable, true);
    assert.equal((await invoke(app.driver, 'core_info', {})).name, 'Vorn Macro');
    assert.equal((await invoke(app.driver, 'macro_state', {})).state, 'idle');
    // The granted ones answer.
    assert.equal(typeof (await invoke(app.driver, 'shell:listen', { event: 'x', handler: 7 })), 'number');
    assert.equal(await invoke(app.driver, 'shell:unlisten', { event: 'x', handler: 7 }), null);
  });

  test('start at login: autostart true writes the entry, false removes it', async () => {
    const entry = path.join(app.configDir, 'autostart', 'io.vorn.macro.desktop');
    assert.equal(fs.existsSync(entry), false);
    await invoke(app.driver, 'settings_set', { patch: { autostart: true } });
    await pollUntil(() => fs.existsSync(entry), 3000, 'the autostart entry');
    const text = fs.readFileSync(entry, 'utf8');
    assert.match(text, /^\[Desktop Entry\]\n/);
    assert.match(text, /\nType=Application\n/);
    const exec = text.match(/\nExec=(.*)\n/)[1];
    assert.equal(exec, `${fs.realpathSync(path.join(binaryDir(), 'vorn-macro'))} --hidden`);
    await invoke(app.driver, 'settings_set', { patch: { autostart: false } });
    await pollUntil(() => !fs.existsSync(entry), 3000, 'the entry removed');
  });

  test('a recording shows the bar on top, out of the taskbar, without taking the focus; its end hides it', async () => {
    const { driver } = app;
    await pollUntil(() => topWindows(app.display).bar, STARTUP_MS, 'the bar window built');
    assert.equal(topWindows(app.display).bar.viewable, false);
    // The main window took the focus when it was shown.
    await pollUntil(() => focusedWindow(app.display) === 'main', 5000, 'the main window focused');
    await invoke(driver, 'settings_set', { patch: { app: { warned: true } } });
    await invoke(driver, 'macro_record', {});
    await pollUntil(() => topWindows(app.display).bar?.viewable, 5000, 'the bar shown');
    const w = topWindows(app.display);
    assert.ok(w.bar.above && w.bar.skipTaskbar, JSON.stringify(w.bar));
    // Centred at the top of the screen.
    assert.ok(Math.abs(2 * w.bar.x + w.bar.width - 1920) <= 2 && w.bar.y >= 0 && w.bar.y < 40, JSON.stringify(w.bar));
    // The recording put the main window away; the bar did not take the focus.
    assert.notEqual(focusedWindow(app.display), 'bar');
    await invoke(driver, 'macro_stop', {});
    await pollUntil(() => topWindows(app.display).bar?.viewable === false, 5000, 'the bar hidden');
  });
});

const kDoc = {
  format: 'vornmacro', v: 1, name: 'Greeting', color: 'c-amber', icon: 'mouse', mode: 'screen', speed: 1, reps: 1, gap: 0,
  screen: [{ x: 0, y: 0, w: 1920, h: 1080, dpi: 96, main: true }], steps: [{ w: 0, a: { k: 'wait', ms: 100 } }],
};

function seededFolder() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vorn-seed-'));
  const doc = path.join(dir, 'in.vornmacro');
  fs.writeFileSync(doc, JSON.stringify(kDoc));
  return { dir, doc };
}

test('the export dialog: cancelled, nothing is written; a chosen file gets the document', async () => {
  const { dir, doc } = seededFolder();
  const out = path.join(dir, 'out');
  fs.mkdirSync(out);
  const chosen = path.join(out, 'chosen.vornmacro');
  for (const answer of ['cancel', chosen]) {
    const app = await startApp({ env: { VORN_TEST_DIALOG: answer },
      seed: [{ id: 1, cmd: 'macro_import', args: { path: doc } }] });
    try {
      await waitMain(app.driver);
      const list = (await invoke(app.driver, 'macro_overview', {})).list;
      assert.equal(list.length, 1);
      const result = await invoke(app.driver, 'macro_export', { id: list[0].id, path: path.join(out, 'ignored.vornmacro') });
      if (answer === 'cancel') {
        assert.equal(result, false);
        assert.deepEqual(fs.readdirSync(out), []);
      } else {
        assert.equal(result, true);
        assert.deepEqual(fs.readdirSync(out), ['chosen.vornmacro']);
        assert.equal(JSON.parse(fs.readFileSync(chosen, 'utf8')).name, 'Greeting');
      }
    } finally {
      await app.stop();
    }
  }
  removeTree(dir);
});

test('with close_to_tray the close hides the main window and the program stays; a second start shows it; quit ends it', async () => {
  const app = await startApp();
  try {
    await waitMain(app.driver);
    await pollUntil(() => topWindows(app.display).main?.viewable, 5000, 'the main window');
    await invoke(app.driver, 'settings_set', { patch: { close_to_tray: true } });
    const pid = app.pid();
    assert.ok(pid);
    closeWindow(app.display, 'main');
    await pollUntil(() => topWindows(app.display).main?.viewable === false, 5000, 'the main window hidden');
    await new Promise((r) => setTimeout(r, 300));
    assert.ok(fs.existsSync(`/proc/${pid}`));
    const second = launch({ env: app.env }, { args: ['--hidden'] });
    assert.deepEqual(await second.exited, { code: 0, signal: null }, second.output());
    await pollUntil(() => topWindows(app.display).main?.viewable, 5000, 'the main window shown again');
    // The answer never comes back: the program ends.
    await app.driver.executeScript("setTimeout(() => window.__VORN__.core.invoke('quit_app', {}), 50)");
    await pollUntil(() => !fs.existsSync(`/proc/${pid}`) || fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(' ')[2] === 'Z', 10000, 'the program ended');
  } finally {
    await app.stop();
  }
});
