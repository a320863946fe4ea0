// The bar window in the real program, driven by real recordings and playbacks on the test's
// own display (the bar is only shown outside the no-input mode): the countdown, the recording
// with its clock, the playback with its runs, the pause with its continue button, and the stop
// button.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { By } from 'selenium-webdriver';
import { startApp, waitFor, invoke, screenshot, seed, removeTree } from './harness.mjs';
import { switchTo, started, text, textIs, sleep, drawn } from './kit-support.mjs';

function dataDirWith(settings) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vorn-kit-'));
  fs.writeFileSync(path.join(dir, 'settings.json'), JSON.stringify(settings));
  return dir;
}

const bar = (driver) =>
  driver.executeScript(`
    const $ = (id) => document.getElementById(id);
    return {
      st: document.body.dataset.st, t: $('b-t').textContent, s: $('b-s').textContent,
      time: $('b-time').textContent, timeHidden: $('b-time').hidden, go: !$('b-go').hidden,
      stop: $('b-stop-t').textContent, dot: getComputedStyle($('b-dot')).backgroundColor,
    };`);

async function barState(driver, st, timeoutMs = 10000) {
  await waitFor(driver, `document.body.dataset.st === ${JSON.stringify(st)}`, timeoutMs);
  return bar(driver);
}

// Notes every text that the element `id` of the present page shows from now on
// (window.__shown).
const noteTexts = (driver, id) =>
  driver.executeScript(`const e = document.getElementById(arguments[0]);
    window.__shown = [e.textContent];
    new MutationObserver(() => window.__shown.push(e.textContent)).observe(e, { childList: true, characterData: true, subtree: true });`, id);
const notedTexts = (driver) => driver.executeScript('return window.__shown');

test('recording: countdown, then the recording with its clock; stop ends it', async () => {
  const dataDir = dataDirWith({ lang: 'en', app: { warned: true } });
  const app = await startApp({ dataDir });
  try {
    const { driver } = app;
    await switchTo(driver, 'bar.html');
    await started(driver);
    await noteTexts(driver, 'b-t');
    await switchTo(driver, 'index.html');
    await started(driver);
    // The main window's state line, shown until the recording puts the window away.
    await noteTexts(driver, 'mc-st');
    await invoke(driver, 'macro_record');

    await switchTo(driver, 'bar.html');
    // The first countdown state the bar draws already has its seconds.
    const count = await barState(driver, 'count', 5000);
    assert.match(count.t, /^Recording in [1-3]$/);
    assert.equal(count.s, 'Get your window ready');
    assert.match(count.time, /^[1-3]$/);
    assert.equal(count.stop, 'Cancel');
    assert.equal(count.go, false);

    const rec = await barState(driver, 'rec', 8000);
    assert.equal(rec.t, 'Recording mouse and keys');
    // Neither window ever read "Recording in 0": the countdown showed from its first second.
    const countdown = (texts) => texts.filter((t) => t.startsWith('Recording in'));
    const barTitles = countdown(await notedTexts(driver));
    await switchTo(driver, 'index.html');
    const mainLines = countdown(await notedTexts(driver));
    await switchTo(driver, 'bar.html');
    for (const shown of [barTitles, mainLines]) {
      assert.equal(shown[0], 'Recording in 3', JSON.stringify(shown));
      assert.ok(shown.every((t) => /^Recording in [1-3]$/.test(t)), JSON.stringify(shown));
    }
    const hotRec = await driver.executeScript('return core.settings.app.hotRec');
    assert.ok(hotRec);
    assert.equal(rec.s, `${hotRec} to stop`);
    assert.equal(rec.stop, 'Stop');
    assert.equal(rec.dot, 'rgb(239, 68, 68)');
    assert.match(rec.time, /^0:0\d$/);
    // The clock runs on.
    await textIs(driver, 'b-time', /^0:0[1-9]$/, 4000);
    await drawn(driver);
    await screenshot(driver, 'bar-rec');

    await driver.findElement(By.id('b-stop')).click();
    await barState(driver, 'idle', 8000);
    assert.equal(await text(driver, 'b-t'), 'Ready');
    const state = await invoke(driver, 'macro_state');
    assert.equal(state.state, 'idle');
  } finally {
    await app.stop();
    removeTree(dataDir);
  }
});

test('playback: countdown, runs, pause with continue, stop', async () => {
  const dataDir = dataDirWith({ lang: 'en', app: { warned: true } });
  const file = path.join(dataDir, 'bar-run.vornmacro');
  fs.writeFileSync(
    file,
    JSON.stringify({
      format: 'vornmacro',
      v: 1,
      name: 'Bar run',
      color: 'c-blue',
      icon: 'star',
      mode: 'screen',
      speed: 1,
      reps: 5,
      gap: 0,
      screen: [{ x: 0, y: 0, w: 1920, h: 1080, dpi: 96, main: true }],
      win: null,
      steps: [
        { w: 0, a: { k: 'wait', ms: 1500 } },
        { w: 0, a: { k: 'pause' } },
        { w: 0, a: { k: 'wait', ms: 30000 } },
      ],
    })
  );
  const imported = seed(dataDir, [{ id: 1, cmd: 'macro_import', args: { path: file } }]).find((l) => l.id === 1);
  assert.ok(imported && Number.isInteger(imported.ok), JSON.stringify(imported));
  const id = imported.ok;
  seed(dataDir, [{ id: 2, cmd: 'macro_reviewed', args: { id } }]);
  const app = await startApp({ dataDir });
  try {
    const { driver } = app;
    await switchTo(driver, 'bar.html');
    await started(driver);
    await switchTo(driver, 'index.html');
    await started(driver);
    const answer = await invoke(driver, 'macro_play', { id, opts: { screen: 'keep' } });
    assert.deepEqual(answer, { ok: true });

    await switchTo(driver, 'bar.html');
    // The playback leaves idle before its countdown sets the seconds: the clock is empty until then.
    await waitFor(driver, "document.body.dataset.st === 'ready' && document.getElementById('b-time').textContent !== ''", 5000);
    const ready = await bar(driver);
    assert.equal(ready.t, 'About to play: Bar run');
    assert.equal(ready.s, 'Press Cancel if you are not ready');
    assert.match(ready.time, /^[12]$/);
    assert.equal(ready.stop, 'Cancel');

    const play = await barState(driver, 'play', 6000);
    assert.equal(play.t, 'Playing: Bar run');
    assert.equal(play.s, 'Run 1/5 · Hold Esc to stop');
    assert.equal(play.dot, 'rgb(34, 197, 94)');
    assert.match(play.time, /^0:0\d$/);
    assert.equal(play.stop, 'Stop');
    await drawn(driver);
    await screenshot(driver, 'bar-play');

    const pause = await barState(driver, 'pause', 6000);
    assert.equal(pause.t, 'Enter the password');
    assert.equal(pause.s, 'Then press Continue, not Enter');
    assert.equal(pause.timeHidden, true);
    assert.equal(pause.go, true);
    assert.equal(pause.dot, 'rgb(245, 158, 11)');
    await drawn(driver);
    await screenshot(driver, 'bar-pause');

    await driver.findElement(By.id('b-go')).click();
    const again = await barState(driver, 'play', 5000);
    assert.equal(again.go, false);
    assert.equal(again.timeHidden, false);
    assert.match(again.time, /^0:0\d$/);

    await driver.findElement(By.id('b-stop')).click();
    await barState(driver, 'idle', 5000);
    const state = await invoke(driver, 'macro_state');
    assert.equal(state.why, 'user');
  } finally {
    await app.stop();
    removeTree(dataDir);
  }
});
