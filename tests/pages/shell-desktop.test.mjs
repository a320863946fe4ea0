// The parts of the desktop program that GTK draws, looked at on an X display with a window
// manager (openbox), as a user sees them: the main window's first frames, the real open and save
// dialogs answered with keys through Xvfb's keyboard, the title bar's drag region under Xvfb's
// pointer, the end of the program while a dialog is open, and a web process that dies under the
// main window.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { startApp, startDesktop, launch, pollUntil, binaryDir, seed, invoke, focusedWindow, closeWindow, removeTree, readLog } from './harness.mjs';
import { fakeUser, macroDoc, seedMacros, writeDoc, tempDir, js, sleep, screenShot, homeReady } from './home-support.mjs';
import { windowId, windowState } from './kit-support.mjs';
import { openEditor } from './edit-support.mjs';
import { xshot, look, lookId, lookPopup, flat, settled, typeKeys, typableDir, openLocationField, webProcesses } from './desktop-support.mjs';

const artifacts = () => {
  const dir = path.join(binaryDir(), 'artifacts');
  fs.mkdirSync(dir, { recursive: true });
  return dir;
};

// The window's picture under artifacts/, to look at after a run.
function picture(display, role, name) {
  const id = xshot(display, 'id', role).stdout.trim();
  const file = path.join(artifacts(), `${name}.png`);
  if (id && id !== 'none') spawnSync('import', ['-display', display, '-window', id, file], { timeout: 15000 });
  return file;
}

describe('the first showing of the main window', () => {
  for (const theme of ['dark', 'light']) {
    test(`no frame from the map to the painted page is one flat colour (${theme} theme)`, async () => {
      const desk = await startDesktop({ wm: true });
      const data = tempDir('vorn-first-');
      try {
        if (theme !== 'dark') seed(data, [{ id: 1, cmd: 'settings_set', args: { patch: { theme } } }, { sleep: 100 }]);
        const app = launch(desk, { dataDir: data });
        try {
          // Every look at the window from the moment it can be seen, for 1.5 s.
          const r = xshot(desk.display, 'watch', 'main', '1500', path.join(artifacts(), `first-frames-${theme}`));
          const looks = r.stdout.trim().split('\n').filter((l) => l && l !== 'none').map((l) => {
            const [t, width, height, colours, share, rgb] = l.split(' ');
            return { t: +t, width: +width, height: +height, colours: +colours, share: +share, rgb };
          });
          assert.ok(looks.length >= 5, `the main window was seen: ${r.stdout} ${app.output()}`);
          const bad = looks.filter(flat);
          assert.deepEqual(bad, [], `flat frames after the map:\n${r.stdout}`);
          assert.ok(looks[looks.length - 1].colours > 200, r.stdout);
          picture(desk.display, 'main', `first-shown-${theme}`);
          assert.ok(!readLog(data).includes('noi dung chua khop'), readLog(data));
        } finally {
          app.proc.kill('SIGKILL');
        }
      } finally {
        await desk.stop();
        removeTree(data);
      }
    });
  }
});

describe('export and import through the real file dialogs', () => {
  let app, user, docs;
  before(async () => {
    const dataDir = seedMacros([macroDoc({ name: 'Alpha', color: 'c-teal', icon: 'rocket', waitMs: 700 })]);
    docs = typableDir('vorn-dialog-');
    app = await startApp({ dataDir, wm: true });
    user = fakeUser(app.display);
  });
  after(async () => {
    if (user) await user.stop();
    if (app) await app.stop();
    if (docs) removeTree(docs);
  });

  // Starts a command without waiting for it; `answer()` gives its answer once it has one.
  async function start(cmd, args) {
    await js(app.driver, `const [cmd, args] = arguments;
      window.__dlg = undefined;
      window.__VORN__.core.invoke(cmd, args).then((v) => { window.__dlg = { ok: true, v }; },
        (e) => { window.__dlg = { ok: false, e: String(e) }; });`, cmd, args);
  }
  const answer = () => pollUntil(async () => js(app.driver, 'return window.__dlg'), 10000, 'the answer');

  // The dialog is on the screen and drawn: many colours, none of them nearly everything.
  async function dialogDrawn(name) {
    const seen = await pollUntil(() => {
      const l = look(app.display, 'GtkFileChooserDialog');
      return l && l.colours > 30 && !flat(l) ? l : null;
    }, 10000, 'a drawn file dialog');
    // The window manager gives the new dialog the focus: keys go to it from here on.
    await pollUntil(() => focusedWindow(app.display) === 'GtkFileChooserDialog', 5000, 'the dialog focused');
    picture(app.display, 'GtkFileChooserDialog', name);
    return seen;
  }
  const dialogGone = () => pollUntil(() => look(app.display, 'GtkFileChooserDialog') === null, 5000, 'the dialog closed');

  test('export: the save dialog is drawn, a typed path and Enter write the macro, the answer is true', async () => {
    const target = path.join(docs, 'exported.vornmacro');
    await start('macro_export', { id: 1, path: null });
    await dialogDrawn('dialog-save');
    // The proposed name is in the name field, partly selected: all of it is replaced.
    await user.combo(['Control_L'], 'a');
    await typeKeys(user, target);
    await user.tap('Return');
    assert.deepEqual(await answer(), { ok: true, v: true });
    await dialogGone();
    const doc = JSON.parse(fs.readFileSync(target, 'utf8'));
    assert.equal(doc.name, 'Alpha');
    assert.equal(doc.icon, 'rocket');
  });

  test('import: the open dialog is drawn, a typed path and Enter import the file, the answer is the new id', async () => {
    const source = writeDoc(docs, 'toimport.vornmacro', macroDoc({ name: 'Beta', color: 'c-rose', icon: 'clock' }));
    await start('macro_import', { path: null });
    await dialogDrawn('dialog-open');
    await openLocationField(user, () => look(app.display, 'GtkFileChooserDialog'));
    await typeKeys(user, source);
    await settled(() => look(app.display, 'GtkFileChooserDialog'), 'GtkFileChooserDialog');
    picture(app.display, 'GtkFileChooserDialog', 'dialog-open-typed');
    await user.tap('Return');
    const r = await answer().catch((e) => {
      picture(app.display, 'GtkFileChooserDialog', 'dialog-open-after-enter');
      throw e;
    });
    assert.equal(r.ok, true, JSON.stringify(r));
    assert.equal(typeof r.v, 'number');
    await dialogGone();
    const stored = await invoke(app.driver, 'macro_get', { id: r.v });
    assert.equal(JSON.stringify(stored).includes('"Beta"'), true, JSON.stringify(stored));
  });

  test('Escape closes either dialog: export answers false, import null', async () => {
    await start('macro_export', { id: 1, path: null });
    await dialogDrawn('dialog-save-escape');
    await user.tap('Escape');
    assert.deepEqual(await answer(), { ok: true, v: false });
    await dialogGone();

    await start('macro_import', { path: null });
    await dialogDrawn('dialog-open-escape');
    await user.tap('Escape');
    assert.deepEqual(await answer(), { ok: true, v: null });
    await dialogGone();
  });
});

describe('a second file dialog while the first is open', () => {
  let app, user, docs;
  before(async () => {
    const dataDir = seedMacros([macroDoc({ name: 'Gamma', color: 'c-green', icon: 'file' })]);
    docs = typableDir('vorn-dialog-');
    app = await startApp({ dataDir, wm: true });
    user = fakeUser(app.display);
  });
  after(async () => {
    if (user) await user.stop();
    if (app) await app.stop();
    if (docs) removeTree(docs);
  });

  const xwin = (...args) =>
    spawnSync(path.join(binaryDir(), 'vorn-test-xwin'), args, { env: { ...process.env, DISPLAY: app.display }, encoding: 'utf8' })
      .stdout.trim();
  const dialogIds = () => xwin('ids', 'GtkFileChooserDialog').split('\n').filter(Boolean);
  async function start(cmd, args, slot) {
    await js(app.driver, `const [cmd, args, slot] = arguments;
      window.__answers = window.__answers || {};
      delete window.__answers[slot];
      window.__VORN__.core.invoke(cmd, args).then((v) => { window.__answers[slot] = { ok: true, v }; },
        (e) => { window.__answers[slot] = { ok: false, e: String(e) }; });`, cmd, args, slot);
  }
  const answerOf = (slot) => js(app.driver, 'return (window.__answers || {})[arguments[0]] || null', slot);
  const answer = (slot) => pollUntil(() => answerOf(slot), 10000, `the answer of ${slot}`);
  const lookAt = (id) => lookId(app.display, id);
  // A new dialog drawn on the screen beside those already there; gives its X id.
  async function newDialog(known) {
    return pollUntil(() => {
      const fresh = dialogIds().filter((id) => !known.includes(id));
      if (fresh.length !== 1) return null;
      const l = lookAt(fresh[0]);
      return l && l.colours > 30 && !flat(l) ? fresh[0] : null;
    }, 10000, 'a new drawn file dialog');
  }
  const dialogSettled = (id) => settled(() => lookAt(id), `dialog ${id}`);
  // Brings the dialog forward and waits until the keyboard goes to it, and the dialog has drawn
  // itself as the focused one.
  async function focus(id) {
    await pollUntil(() => {
      if (xwin('focus-id') === id) return true;
      xwin('activate', id);
      return false;
    }, 10000, `the focus on dialog ${id}`);
    await sleep(300);
  }
  // Types a path into the focused dialog `id` and takes it with Enter: the save dialog's name
  // field has the focus (all of it is replaced); the open dialog's location field opens with
  // Ctrl+L, and keys typed before it is drawn are lost.
  async function choose(kind, id, file) {
    if (kind === 'open') {
      await dialogSettled(id);
      await openLocationField(user, () => lookAt(id));
    } else {
      await user.combo(['Control_L'], 'a');
    }
    await typeKeys(user, file);
    await dialogSettled(id);
    await user.tap('Return');
  }

  test('the newer dialog answered first: each command gets the answer of its own dialog', async () => {
    const target = path.join(docs, 'second-first.vornmacro');
    await start('macro_export', { id: 1, path: null }, 'export');
    const save = await newDialog([]);
    await start('macro_import', { path: null }, 'import');
    const open = await newDialog([save]);
    assert.deepEqual(dialogIds().sort(), [save, open].sort(), 'two dialogs on the screen');
    picture(app.display, 'GtkFileChooserDialog', 'dialogs-two-open');

    await focus(open);
    await user.tap('Escape');
    assert.deepEqual(await answer('import'), { ok: true, v: null });
    await pollUntil(() => dialogIds().length === 1, 5000, 'one dialog left');
    assert.deepEqual(dialogIds(), [save], 'the save dialog stays');
    assert.equal(await answerOf('export'), null, 'the export still waits for its dialog');

    await focus(save);
    await choose('save', save, target);
    assert.deepEqual(await answer('export'), { ok: true, v: true });
    await pollUntil(() => dialogIds().length === 0, 5000, 'no dialog left');
    assert.equal(JSON.parse(fs.readFileSync(target, 'utf8')).name, 'Gamma');
  });

  test('the older dialog answered first: the newer one stays open for its own command', async () => {
    const source = writeDoc(docs, 'older.vornmacro', macroDoc({ name: 'Delta', color: 'c-rose', icon: 'clock' }));
    await start('macro_import', { path: null }, 'import');
    const open = await newDialog([]);
    await start('macro_export', { id: 1, path: null }, 'export');
    const save = await newDialog([open]);

    await focus(open);
    await choose('open', open, source);
    const imported = await answer('import');
    assert.equal(imported.ok, true, JSON.stringify(imported));
    assert.equal(typeof imported.v, 'number');
    await pollUntil(() => dialogIds().length === 1, 5000, 'one dialog left');
    assert.deepEqual(dialogIds(), [save], 'the save dialog stays');
    assert.equal(await answerOf('export'), null, 'the export still waits for its dialog');
    const stored = await invoke(app.driver, 'macro_get', { id: imported.v });
    assert.equal(stored.meta.name, 'Delta');

    await focus(save);
    await user.tap('Escape');
    assert.deepEqual(await answer('export'), { ok: true, v: false });
    await pollUntil(() => dialogIds().length === 0, 5000, 'no dialog left');
  });
});

describe('a drop-down list', () => {
  test("the editor's speed list opens drawn under a click, and Escape closes it", async () => {
    const dataDir = seedMacros([macroDoc({ name: 'Alpha' })]);
    const app = await startApp({ dataDir, wm: true });
    const user = fakeUser(app.display);
    try {
      await openEditor(app.driver, 1);
      const [cx, cy] = await js(app.driver, `const r = document.querySelector('#mc-speed').getBoundingClientRect();
        return [r.x + r.width / 2, r.y + r.height / 2];`);
      // The page sits inside the window's one-pixel edge.
      const [ox, oy] = xshot(app.display, 'origin', 'main').stdout.trim().split(' ').map(Number);
      await user.move(ox + 1 + cx, oy + 1 + cy);
      await user.click(1);
      const popup = () => lookPopup(app.display);
      const seen = await pollUntil(() => { const l = popup(); return l && l.colours > 10 && !flat(l) ? l : null; }, 10000,
        'a drawn drop-down list');
      assert.ok(seen.height > 60, JSON.stringify(seen));
      screenShot(app, 'speed-list-open');
      await user.tap('Escape');
      await pollUntil(() => popup() === null, 5000, 'the list closed');
    } finally {
      await user.stop();
      await app.stop();
    }
  });
});

describe("the main window's title bar", () => {
  test('dragging it moves the window, a double click maximises and restores it', async () => {
    const app = await startApp({ wm: true });
    const user = fakeUser(app.display);
    // Where the page's top left corner is on the screen (inside the window's one-pixel edge), and
    // a point on the title there.
    const origin = () => xshot(app.display, 'origin', 'main').stdout.trim().split(' ').map(Number);
    const onTitle = async () => {
      const [cx, cy] = await js(app.driver, `const r = document.querySelector('.core-titlebar-title').getBoundingClientRect();
        return [r.x + 40, r.y + r.height / 2];`);
      const [ox, oy] = origin();
      return [ox + 1 + cx, oy + 1 + cy];
    };
    try {
      await homeReady(app.driver);
      const id = await pollUntil(() => windowId(app.display, 'Vorn Macro'), 5000, 'the main window');
      const [x0, y0] = await onTitle();
      const [bx, by] = origin();

      // Pressed and moved on by small steps (the page asks the shell to start the move) until the
      // window follows; from there it keeps to the pointer: let go, it is where the pointer took it.
      await user.move(x0, y0);
      await user.send('down 1');
      await pollUntil(async () => {
        const [x, y] = await user.move(x0 + 3, y0 + 2).then(() => origin());
        if (x !== bx || y !== by) return true;
        await user.move(x0 + 6, y0 + 4);
        await sleep(100);
        return false;
      }, 15000, 'the window to follow the pointer');
      await user.move(x0 + 120, y0 + 80);
      await sleep(300);
      await user.send('up 1');
      await pollUntil(() => {
        const [x, y] = origin();
        return x - bx === 120 && y - by === 80;
      }, 5000, 'the window where the drag took it').catch((e) => { throw new Error(`${e.message}: from ${bx},${by} to ${origin()}`); });

      // A double click on the title toggles maximise, there and back.
      const state = () => windowState(app.display, id).net;
      const doubleClick = async () => {
        await user.move(...(await onTitle()));
        await user.click(1);
        await sleep(80);
        await user.click(1);
      };
      await doubleClick();
      await pollUntil(() => state().includes('_NET_WM_STATE_MAXIMIZED_VERT'), 5000, 'maximised');
      await sleep(1000);  // the next click is no third click of the same double click
      await doubleClick();
      await pollUntil(() => !state().includes('_NET_WM_STATE_MAXIMIZED_VERT'), 5000, 'restored');
    } finally {
      await user.stop();
      await app.stop();
    }
  });
});

describe('the program ends while a file dialog is open', () => {
  const cases = [
    ['SIGTERM', (app) => process.kill(app.pid(), 'SIGTERM')],
    ['the main window closed', (app) => closeWindow(app.display, 'main')],
  ];
  for (const [how, end] of cases) {
    test(`by ${how}`, async () => {
      const app = await startApp({ wm: true });
      try {
        await js(app.driver, "window.__VORN__.core.invoke('macro_import', { path: null })");
        await pollUntil(() => look(app.display, 'GtkFileChooserDialog'), 10000, 'the open dialog');
        const pid = app.pid();
        assert.ok(pid, 'the program runs');
        end(app);
        await pollUntil(() => {
          try { process.kill(pid, 0); return false; } catch { return true; }
        }, 10000, 'the program to end');
      } finally {
        await app.stop();
      }
    });
  }
});

describe('a web process that dies', () => {
  test('is logged, a new one starts and the pages answer again', async () => {
    const desk = await startDesktop({ wm: true });
    const data = tempDir('vorn-webproc-');
    const app = launch(desk, { dataDir: data });
    try {
      await pollUntil(() => readLog(data).includes('tao cua so phu: bar'), 15000, 'the main window shown');
      const readyCount = () => (readLog(data).match(/giao dien: ui_ready/g) || []).length;
      const before = readyCount();
      const old = await pollUntil(() => { const p = webProcesses(app.proc.pid); return p.length ? p : null; }, 5000, 'a web process');
      for (const pid of old) process.kill(pid, 'SIGKILL');
      await pollUntil(() => readLog(data).includes('cua so main: tien trinh web bi loi hoac bi giet, tai lai trang'), 10000,
        'the log line');
      await pollUntil(() => webProcesses(app.proc.pid).some((p) => !old.includes(p)), 10000, 'a new web process');
      // The reloaded page's ui_ready was answered; the window shows the page again.
      await pollUntil(() => readyCount() > before, 15000, 'the page answering again');
      await pollUntil(() => { const l = look(desk.display, 'main'); return l && l.colours > 200; }, 10000, 'the page drawn');
      picture(desk.display, 'main', 'after-web-process-end');
      assert.equal(app.proc.exitCode, null, app.output());
    } finally {
      app.proc.kill('SIGKILL');
      await desk.stop();
      removeTree(data);
    }
  });
});
