// The desktop program as a process on an X display of its own, each test with a fresh data
// folder: start-up and its log, the main window's showing paths, the bar window, a second start,
// the hidden start, closing the main window and the end on a signal.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startDesktop, launch, topWindows, closeWindow, pollUntil, STARTUP_MS, removeTree, readLog } from './harness.mjs';

const freshData = () => fs.mkdtempSync(path.join(os.tmpdir(), 'vorn-data-'));
const messages = (dir) => readLog(dir).split('\n').filter(Boolean).map((l) => l.replace(/^\S+ \S+ \[(\w+)\] (\[\+\d+ms\] )?/, '$1 '));

async function withDesktop(fn) {
  const desk = await startDesktop();
  const data = freshData();
  try {
    await fn(desk, data);
  } finally {
    await desk.stop();
    removeTree(data);
  }
}

test('start-up logs set-up in order, shows the main window when its page is drawn, then builds the bar hidden', async () => {
  await withDesktop(async (desk, data) => {
    const t0 = Date.now();
    const app = launch(desk, { dataDir: data });
    try {
      await pollUntil(() => topWindows(desk.display).main?.viewable, STARTUP_MS, 'the main window');
      const shownAfter = Date.now() - t0;
      await pollUntil(() => readLog(data).includes('tao cua so phu: bar'), STARTUP_MS, 'the bar window');
      const log = messages(data);
      const order = ['INFO khoi dong Vorn Macro 0.1.1', 'INFO CSDL: da chay buoc 1', 'DO nen xong (CSDL da mo)', 'DO setup: xong',
        'DO giao dien: ui_ready (hien cua so)', 'DO tao cua so phu: bar'];
      let at = -1;
      for (const line of order) {
        const i = log.indexOf(line);
        assert.ok(i > at, `"${line}" after the lines before it in:\n${log.join('\n')}`);
        at = i;
      }
      // The page's ui_ready showed it (the content fitted): no late showing, no "LOI" line.
      assert.ok(!log.some((l) => l.startsWith('LOI')), log.join('\n'));
      // Shown by the watchdog, within its 1.5 s of the page's ui_ready (the time since the launch
      // also holds the process's own start, hence the slack).
      const uiReady = +readLog(data).match(/\[\+(\d+)ms\] giao dien: ui_ready/)[1];
      assert.ok(shownAfter - uiReady < 1500 + 1000, `shown ${shownAfter} ms after the launch, ui_ready at ${uiReady} ms`);
      const w = topWindows(desk.display);
      assert.equal(w.bar.viewable, false);
      // Fitted to the 1920x1080 screen (1382 x 864 inside its edge) and centred.
      const near = (a, b) => Math.abs(a - b) <= 2;
      assert.ok(near(w.main.width, 1382) && near(w.main.height, 864), JSON.stringify(w.main));
      assert.ok(near(2 * w.main.x + w.main.width, 1920) && near(2 * w.main.y + w.main.height, 1080), JSON.stringify(w.main));
      // Closing the main window (close_to_tray is off after every start) ends the program with 0.
      closeWindow(desk.display, 'main');
      const end = await Promise.race([app.exited, new Promise((r) => setTimeout(() => r(null), 10000))]);
      assert.deepEqual(end, { code: 0, signal: null }, app.output());
    } finally {
      app.proc.kill('SIGKILL');
    }
  });
});

test('"--hidden" shows nothing; a second start brings the first forward and ends with 0', async () => {
  await withDesktop(async (desk, data) => {
    const first = launch(desk, { dataDir: data, args: ['--hidden'] });
    try {
      // The page's ui_ready and then the delayed showing (4 s after set-up) pass without showing
      // it; the bar is built once.
      await pollUntil(() => readLog(data).includes('tao cua so phu: bar'), STARTUP_MS, 'the bar window');
      await new Promise((r) => setTimeout(r, 4500));
      assert.equal(topWindows(desk.display).main.viewable, false);
      assert.equal(messages(data).filter((l) => l.endsWith('tao cua so phu: bar')).length, 1);
      assert.equal(topWindows(desk.display).bar.viewable, false);

      const second = launch(desk, { dataDir: data, args: ['--page=settings'] });
      const end = await Promise.race([second.exited, new Promise((r) => setTimeout(() => r(null), STARTUP_MS).unref())]);
      assert.deepEqual(end, { code: 0, signal: null }, second.output());
      await pollUntil(() => topWindows(desk.display).main?.viewable, 5000, 'the first main window shown');
      // The second start wrote nothing of its own.
      assert.equal(messages(data).filter((l) => l.startsWith('INFO khoi dong')).length, 1);
    } finally {
      first.proc.kill('SIGKILL');
    }
  });
});

test('SIGTERM, SIGINT and SIGHUP end the program in order with 0 and are logged', async () => {
  for (const signal of ['SIGTERM', 'SIGINT', 'SIGHUP']) {
    await withDesktop(async (desk, data) => {
      const app = launch(desk, { dataDir: data });
      try {
        await pollUntil(() => readLog(data).includes('setup: xong'), STARTUP_MS, 'set-up');
        app.proc.kill(signal);
        const end = await Promise.race([app.exited, new Promise((r) => setTimeout(() => r(null), 10000))]);
        assert.deepEqual(end, { code: 0, signal: null }, `${signal}: ${app.output()}`);
        assert.ok(readLog(data).includes(`[INFO] nhan ${signal}: thoat`), `${signal}: the log names the signal`);
      } finally {
        app.proc.kill('SIGKILL');
      }
    });
  }
});

test('without a display the program ends at once with a message and a failure status', async () => {
  const data = freshData();
  try {
    const env = { ...process.env, DISPLAY: '', APP_DATA_DIR: data };
    delete env.VORN_MACRO_NO_INPUT;
    const app = launch({ env }, {});
    const end = await app.exited;
    assert.notEqual(end.code, 0);
    assert.match(app.output(), /X11/);
    assert.equal(readLog(data), '');
  } finally {
    removeTree(data);
  }
});
