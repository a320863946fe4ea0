// Recording from the home page in the real program, done for real through the Xvfb devices: the
// first-use warning (saved before the recording starts), the countdown, the running clock, the
// stop by the record hotkey, and the editor opened on the recorded macro.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { startApp, By } from './harness.mjs';
import { fakeUser, screenShot, homeReady, spy, spied, callsOf, text, answer, js, sleep, waitFor } from './home-support.mjs';

let app, user;
const d = () => app.driver;

before(async () => {
  app = await startApp();
  user = fakeUser(app.display);
  await homeReady(d());
  await spy(d());
  await js(d(), `window.__st = []; const el = document.querySelector('#mc-st');
    new MutationObserver(() => window.__st.push(el.textContent)).observe(el, { childList: true, characterData: true, subtree: true });`);
});
after(async () => {
  if (user) await user.stop();
  if (app) await app.stop();
});

// The record hotkey on the Xvfb keyboard.
async function pressRecordHotkey() {
  const hot = await js(d(), 'return core.settings.app.hotRec');
  const names = { Ctrl: 'Control_L', Alt: 'Alt_L', Shift: 'Shift_L', Win: 'Super_L' };
  const parts = hot.split('+');
  await user.combo(parts.slice(0, -1).map((m) => names[m]), parts[parts.length - 1]);
}

test('the record hotkey before the warning was accepted: the page goes home and asks the warning', async () => {
  await d().findElement(By.css('[data-nav="settings"]')).click();
  await waitFor(d(), "core.current === 'settings'", 3000);
  await pressRecordHotkey();
  await waitFor(d(), "core.current === 'home' && document.querySelector('#mc-ask').open", 5000);
  assert.equal(await js(d(), "return document.querySelector('#mc-ask-t').textContent"), await text(d(), 'mc.warn_t'));
  await answer(d(), '');
  await sleep(300);
  assert.deepEqual(await callsOf(d(), 'macro_record'), []);
  assert.equal(await js(d(), 'return document.body.dataset.mc'), 'idle');
});

test('the first-use warning: cancel records nothing; accepting saves "warned" before the recording is asked for', async () => {
  assert.notEqual(await js(d(), 'return core.settings.app.warned'), true);
  await d().findElement(By.css('#mc-rec')).click();
  await waitFor(d(), "document.querySelector('#mc-ask').open", 5000);
  assert.equal(await js(d(), "return document.querySelector('#mc-ask-t').textContent"), await text(d(), 'mc.warn_t'));
  assert.equal(await js(d(), "return document.querySelector('#mc-ask-s').textContent"), await text(d(), 'mc.warn_s'));
  assert.deepEqual(await js(d(), "return [...document.querySelectorAll('#mc-ask-b button')].map(b => b.dataset.v)"), ['', 'go']);
  screenShot(app, 'home-first-use-warning');
  await answer(d(), '');
  await sleep(300);
  assert.deepEqual(await callsOf(d(), 'macro_record'), []);
  assert.deepEqual(await callsOf(d(), 'save'), []);

  await d().findElement(By.css('#mc-rec')).click();
  await answer(d(), 'go');
  await waitFor(d(), "document.body.dataset.mc === 'count'", 5000);
  const log = (await spied(d())).log;
  const saved = log.indexOf('done:save');
  const asked = log.indexOf('call:macro_record');
  assert.ok(saved >= 0 && asked > saved, 'saved, then asked: ' + JSON.stringify(log));
  assert.deepEqual((await callsOf(d(), 'save')).map((c) => c.args), [{ app: { warned: true } }]);
  const file = JSON.parse(fs.readFileSync(path.join(app.dataDir, 'settings.json'), 'utf8'));
  assert.equal(file.app.warned, true);
  assert.deepEqual((await spied(d())).toasts, [], 'no "warn" refusal');
});

test('countdown, then the recording with its clock; the user acts; the record hotkey stops it and the editor opens on the new macro', async () => {
  // The countdown of the previous test runs on.
  await waitFor(d(), "document.body.dataset.mc === 'rec'", 8000);
  const seen = await js(d(), 'return window.__st');
  for (const left of [3, 2, 1]) {
    assert.ok(seen.includes(await text(d(), 'mc.st_count', { left })), `count ${left}: ${JSON.stringify(seen)}`);
  }
  assert.equal(await js(d(), "return document.querySelector('#mc-rec-t').textContent"), await text(d(), 'mc.stop'));
  assert.equal(await js(d(), "return document.querySelector('#mc-st-dot').className"), 'gv-dot mc-busy');

  // The user at the desk, outside the program's window.
  await user.move(150, 150);
  await sleep(100);
  await user.move(300, 260);
  await user.click(1);
  await sleep(100);
  await user.tap('a');
  await user.tap('b');
  await sleep(1200);

  const recText = await text(d(), 'mc.st_rec');
  const clocked = (await js(d(), 'return window.__st')).filter((s) => s.startsWith(recText + ' '));
  assert.ok(clocked.length >= 2, 'the clock runs: ' + JSON.stringify(clocked));
  for (const s of clocked) assert.match(s.slice(recText.length), /^ 0:0\d$/);
  screenShot(app, 'home-recording');

  // Stop by the record hotkey on the Xvfb keyboard.
  await pressRecordHotkey();
  await waitFor(d(), "document.body.dataset.mc === 'idle'", 8000);
  assert.equal(await js(d(), 'return mc.st.why'), 'ok');

  // "macro-recorded": the list is reloaded first, then the editor opens on the new macro.
  await waitFor(d(), 'window.__spy.edits.length === 1', 8000);
  const [id] = (await spied(d())).edits;
  assert.ok(await js(d(), `return !!document.querySelector('.mc-tile[data-id="${id}"]')`), 'the new card is in the grid');
  const log = (await spied(d())).log;
  assert.ok(log.lastIndexOf('done:macro_overview') >= 0);
  const meta = await js(d(), `return mc.data.list.find(m => m.id === ${id})`);
  assert.ok(meta.n >= 3, 'the move, the click and the typing were recorded: ' + JSON.stringify(meta));
  assert.equal(await js(d(), 'return core.settings.app.current'), id, 'the new macro is the current one');
  if ((await spied(d())).hadEditor) {
    await waitFor(d(), "core.current === 'edit'", 5000);
    assert.ok((await callsOf(d(), 'macro_get')).some((c) => c.args.id === id));
    assert.equal(await js(d(), "return document.querySelector('section[data-page=\"edit\"]').hidden"), false);
  }
  assert.deepEqual((await spied(d())).toasts, [], 'a normal end shows no toast');
});
