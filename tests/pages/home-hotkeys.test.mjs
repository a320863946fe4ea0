// The hotkey pickers of the settings page in the real program, with keys pressed on the Xvfb
// keyboard: the global hotkeys are held while a picker listens (the present record hotkey
// then starts nothing), the pressed combination is saved and shown everywhere, refusals show
// their texts, the "taken" and "dup" statuses show the row's status line, and leaving a picker
// releases the hold without saving.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startApp, By } from './harness.mjs';
import { fakeUser, homeReady, spy, spied, callsOf, text, js, sleep, waitFor, invoke, screenShot } from './home-support.mjs';

let app, user;
const d = () => app.driver;

before(async () => {
  app = await startApp();
  user = fakeUser(app.display);
  await homeReady(d());
  await d().findElement(By.css('[data-nav="settings"]')).click();
  await waitFor(d(), "!document.querySelector('section[data-page=\"settings\"]').hidden", 5000);
  await spy(d());
  // Keys go to the window under the pointer (no window manager here).
  const r = await js(d(), 'return [window.screenX, window.screenY, window.innerWidth, window.innerHeight]');
  await user.move(r[0] + r[2] / 2, r[1] + r[3] / 2);
});
after(async () => {
  if (user) await user.stop();
  if (app) await app.stop();
});

const picker = (which) => js(d(), `const b = document.getElementById('mc-hk-${which}');
  return { on: b.classList.contains('is-on'), text: b.textContent }`);
const holds = async () => (await callsOf(d(), 'macro_hotkey_hold')).map((c) => c.args.on);
const saves = async () => (await callsOf(d(), 'macro_hotkey')).map((c) => c.args);
const settingsApp = () => js(d(), 'return core.settings.app');
const statusShown = (which) => js(d(), `return !document.getElementById('mc-hk-${which}-st').hidden`);

async function listen(which) {
  await d().findElement(By.css(`#mc-hk-${which}`)).click();
  await waitFor(d(), `document.getElementById('mc-hk-${which}').classList.contains('is-on')`, 3000);
}
async function idle(which) {
  await waitFor(d(), `!document.getElementById('mc-hk-${which}').classList.contains('is-on')`, 5000);
}

test('a listening picker holds the hotkeys: the record hotkey starts nothing and is taken as the new key', async () => {
  const start = await settingsApp();
  assert.equal((await picker('rec')).text, start.hotRec);
  await listen('rec');
  assert.deepEqual(await picker('rec'), { on: true, text: await text(d(), 'mc.press') });
  assert.deepEqual(await holds(), [true]);

  const [mods, key] = [start.hotRec.split('+').slice(0, -1), start.hotRec.split('+').pop()];
  const names = { Ctrl: 'Control_L', Alt: 'Alt_L', Shift: 'Shift_L', Win: 'Super_L' };
  await user.combo(mods.map((m) => names[m]), key);
  await idle('rec');
  assert.deepEqual(await saves(), [{ which: 'rec', key: start.hotRec }]);
  assert.deepEqual(await holds(), [true, false]);
  await sleep(500);
  assert.equal(await js(d(), 'return document.body.dataset.mc'), 'idle', 'no recording started');
  assert.equal(await js(d(), 'return core.current'), 'settings', 'no first-use warning took the page home');
  assert.equal(await js(d(), "return document.querySelector('#mc-ask').open"), false);
});

test('held modifiers show with "+…"; the combination pressed is saved and shown on the picker, the home buttons and the subtitle', async () => {
  await listen('rec');
  await user.key('Control_L', true);
  await user.key('Alt_L', true);
  await waitFor(d(), "document.getElementById('mc-hk-rec').textContent === 'Ctrl+Alt+…'", 3000);
  screenShot(app, 'home-picker-listening');
  await user.tap('k');
  await user.key('Alt_L', false);
  await user.key('Control_L', false);
  await idle('rec');
  await waitFor(d(), "core.settings.app.hotRec === 'Ctrl+Alt+K'", 5000);
  assert.deepEqual((await saves()).pop(), { which: 'rec', key: 'Ctrl+Alt+K' });
  const shown = await js(d(), `return [document.getElementById('mc-hk-rec').textContent,
    document.querySelector('#mc-rec kbd').textContent, document.getElementById('mc-hero-s').textContent]`);
  assert.deepEqual(shown, ['Ctrl+Alt+K', 'Ctrl+Alt+K', await text(d(), 'mc.hero_s', { key: 'Ctrl+Alt+K' })]);

  // Ctrl and Shift with a digit.
  await listen('play');
  await user.combo(['Control_L', 'Shift_L'], '7');
  await idle('play');
  await waitFor(d(), "core.settings.app.hotPlay === 'Ctrl+Shift+7'", 5000);
  assert.equal(await js(d(), "return document.querySelector('#mc-again kbd').textContent"), 'Ctrl+Shift+7');
});

test('refused combinations show their texts and the picker shows the stored key again', async () => {
  const cases = [
    // The record key's combination for the play key.
    { which: 'play', press: [['Control_L', 'Alt_L'], 'k'], key: 'Ctrl+Alt+K', err: 'mc.e_hotkey_dup' },
    // A letter alone.
    { which: 'play', press: [[], 'q'], key: 'Q', err: 'mc.e_hotkey_bad' },
    // F5 is taken as a combination, never as a reload.
    { which: 'rec', press: [[], 'F5'], key: 'F5', err: 'mc.e_hotkey_bad' },
  ];
  await js(d(), 'window.__notReloaded = true');
  for (const c of cases) {
    const stored = (await settingsApp())[c.which === 'rec' ? 'hotRec' : 'hotPlay'];
    const seen = (await spied(d())).toasts.length;
    await listen(c.which);
    // The hold is done on a worker thread: until then the record key's combination (the first
    // case) would still reach the global shortcut instead of the page.
    await sleep(500);
    await user.combo(...c.press);
    await idle(c.which);
    assert.deepEqual((await saves()).pop(), { which: c.which, key: c.key });
    await waitFor(d(), `window.__spy.toasts.length > ${seen}`, 3000);
    assert.equal((await spied(d())).toasts.pop(), await text(d(), c.err), c.key);
    assert.equal((await picker(c.which)).text, stored);
  }
  assert.equal(await js(d(), 'return window.__notReloaded'), true);
});

test('a key another program holds shows "taken"; a later free key hides the status line again', async () => {
  await user.grab('j', 'ctrl', 'alt');
  assert.equal(await statusShown('rec'), false);
  // The other program's grab also takes the key presses, so the key is set by its command.
  await invoke(d(), 'macro_hotkey', { which: 'rec', key: 'Ctrl+Alt+J' });
  await waitFor(d(), "(mc.data.hotkeys.find(h => h.id === 'rec') || {}).status === 'taken'", 10000);
  assert.equal(await statusShown('rec'), true);
  assert.equal(await js(d(), "return document.getElementById('mc-hk-rec-st').textContent"), await text(d(), 'mc.taken'));
  assert.equal((await picker('rec')).text, 'Ctrl+Alt+J', 'the key is saved all the same');
  screenShot(app, 'home-picker-taken');

  await listen('rec');
  await user.combo(['Control_L', 'Alt_L'], 'k');
  await idle('rec');
  await waitFor(d(), "(mc.data.hotkeys.find(h => h.id === 'rec') || {}).status === 'ok'", 10000);
  assert.equal(await statusShown('rec'), false);
});

test('a combination another program holds, pressed in the picker, is saved and shows "taken"', async () => {
  await user.grab('m', 'ctrl', 'shift');
  await listen('rec');
  await user.key('Control_L', true);
  await user.key('Shift_L', true);
  await waitFor(d(), "document.getElementById('mc-hk-rec').textContent === 'Ctrl+Shift+…'", 3000);
  // The other program's grab takes the M press and the focus; the page never sees the key.
  await user.key('m', true);
  await idle('rec');
  await user.key('m', false);
  await user.key('Shift_L', false);
  await user.key('Control_L', false);
  assert.deepEqual((await saves()).pop(), { which: 'rec', key: 'Ctrl+Shift+M' });
  await waitFor(d(), "(mc.data.hotkeys.find(h => h.id === 'rec') || {}).status === 'taken'", 10000);
  assert.equal(await statusShown('rec'), true);
  assert.equal((await picker('rec')).text, 'Ctrl+Shift+M');
  assert.deepEqual((await holds()).slice(-2), [true, false]);
  screenShot(app, 'home-picker-grabbed-taken');

  // A picker left for nothing (no key held) still saves nothing.
  const before = (await saves()).length;
  await listen('rec');
  await js(d(), "document.getElementById('mc-hk-rec').blur()");
  await idle('rec');
  assert.equal((await saves()).length, before);
  await invoke(d(), 'macro_hotkey', { which: 'rec', key: 'Ctrl+Alt+K' });
  await waitFor(d(), "(mc.data.hotkeys.find(h => h.id === 'rec') || {}).status === 'ok'", 10000);
});

test('a play key equal to the record key (a hand-edited settings file) shows "dup" as the play row\'s status', async () => {
  const rec = (await settingsApp()).hotRec;
  await invoke(d(), 'settings_set', { patch: { app: { hotPlay: rec } } });
  await invoke(d(), 'macro_hotkey_hold', { on: false });  // registers again
  await waitFor(d(), "(mc.data.hotkeys.find(h => h.id === 'play') || {}).status === 'dup'", 10000);
  assert.equal(await statusShown('play'), true);
  assert.equal(await statusShown('rec'), false);
  await listen('play');
  await user.combo(['Control_L', 'Alt_L'], 'p');
  await idle('play');
  await waitFor(d(), "(mc.data.hotkeys.find(h => h.id === 'play') || {}).status === 'ok'", 10000);
  assert.equal(await statusShown('play'), false);
});

test('leaving a picker (Escape, a click elsewhere, a second click) releases the hold and saves nothing', async () => {
  const stored = (await settingsApp()).hotRec;
  const ways = {
    escape: () => user.tap('Escape'),
    elsewhere: () => d().findElement(By.css('section[data-page="settings"] h1')).click(),
    again: () => d().findElement(By.css('#mc-hk-rec')).click(),
  };
  for (const [name, leave] of Object.entries(ways)) {
    const before = { saves: (await saves()).length, holds: await holds() };
    await listen('rec');
    await leave();
    await idle('rec');
    assert.deepEqual(await holds(), [...before.holds, true, false], name);
    assert.equal((await saves()).length, before.saves, name);
    assert.equal((await picker('rec')).text, stored, name);
  }
});

test('the shake switch saves pauseOnMove and follows the saved setting', async () => {
  assert.equal(await js(d(), "return document.getElementById('mc-shake').checked"), true);
  await d().findElement(By.css('label:has(#mc-shake)')).click();
  await waitFor(d(), 'core.settings.app.pauseOnMove === false', 5000);
  assert.equal(await js(d(), "return document.getElementById('mc-shake').checked"), false);
  await invoke(d(), 'settings_set', { patch: { app: { pauseOnMove: true } } });
  await waitFor(d(), "document.getElementById('mc-shake').checked === true", 5000);
});

// A picker that loses the focus asks the native side what the keyboard holds before it ends; a
// click on the other picker may come before or after that answer. Either way the hotkeys are held
// exactly while a picker listens: the record hotkey pressed into the second picker is taken as
// its key and starts nothing.
test('a second picker clicked while the first waits for its answer: the hotkeys stay held while one listens', async () => {
  const recKey = (await settingsApp()).hotRec;
  const names = { Ctrl: 'Control_L', Alt: 'Alt_L', Shift: 'Shift_L', Win: 'Super_L' };
  const [mods, key] = [recKey.split('+').slice(0, -1).map((m) => names[m]), recKey.split('+').pop()];
  // macro_hotkey_down answers only when the test lets it.
  await js(d(), `
    if (!window.__gate) {
      const inv = core.invoke;
      window.__gate = { on: false, waiting: [] };
      core.invoke = (cmd, args) => {
        if (cmd !== 'macro_hotkey_down' || !window.__gate.on) return inv(cmd, args);
        return new Promise((resolve, reject) => window.__gate.waiting.push(() => inv(cmd, args).then(resolve, reject)));
      };
    }
    window.__gate.on = true;`);
  const letGo = () => js(d(), 'window.__gate.on = false; const w = window.__gate.waiting.splice(0); w.forEach((f) => f()); return w.length');

  for (const order of ['click before the answer', 'answer before the click']) {
    await js(d(), 'window.__gate.on = true');
    const before = await holds();
    await listen('rec');
    // The mouse goes to the play picker: the record picker loses the focus first.
    if (order === 'click before the answer') {
      await listen('play');
      assert.equal(await letGo(), 1, `${order}: the blur asked once`);
    } else {
      await js(d(), "document.getElementById('mc-hk-rec').blur()");
      await waitFor(d(), 'window.__gate.waiting.length === 1', 3000);
      assert.equal(await letGo(), 1, order);
      await idle('rec');
      await listen('play');
    }
    await sleep(500);  // any hold run is done on a worker thread
    assert.equal((await picker('rec')).on, false, order);
    assert.equal((await picker('play')).on, true, order);
    const during = (await holds()).slice(before.length);
    assert.equal(during.at(-1), true, `${order}: held while the play picker listens (${during})`);

    // The record hotkey reaches the page, not the global shortcut.
    const seen = (await spied(d())).toasts.length;
    await user.combo(mods, key.length === 1 ? key.toLowerCase() : key);
    await idle('play');
    assert.deepEqual((await saves()).pop(), { which: 'play', key: recKey }, order);
    await waitFor(d(), `window.__spy.toasts.length > ${seen}`, 3000);
    assert.equal((await spied(d())).toasts.pop(), await text(d(), 'mc.e_hotkey_dup'), order);
    await sleep(500);
    assert.equal(await js(d(), 'return document.body.dataset.mc'), 'idle', `${order}: no recording started`);
    assert.equal(await js(d(), 'return core.current'), 'settings', `${order}: no first-use warning took the page home`);
    const all = (await holds()).slice(before.length);
    assert.equal(all.at(-1), false, `${order}: let go once no picker listens (${all})`);
    assert.deepEqual(all, order === 'click before the answer' ? [true, false] : [true, false, true, false], order);
  }
  await js(d(), 'window.__gate.on = false');
});
