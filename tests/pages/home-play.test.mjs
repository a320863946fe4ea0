// Playback from the home page in the real program: the questions of the preparation (review,
// window, size, screen) each answered, the options that every answer adds (a window question
// followed by a screen question collects both), the state line with
// its clock, and what the page shows when the engine returns to idle (Escape, the play hotkey, a
// stop after a mouse shake paused it, a playback that ran to its end).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startApp, pointerOffWindows, By } from './harness.mjs';
import {
  seedMacros, macroDoc, fakeUser, screenShot, homeReady, spy, spied, callsOf, text, answer, js, sleep, waitFor,
} from './home-support.mjs';

const OTHER_SCREEN = [{ x: 0, y: 0, w: 1280, h: 720, dpi: 96, main: true }];

let app, user;
before(async () => {
  const dataDir = seedMacros([
    macroDoc({ name: 'Waiter', waitMs: 60000 }),                                           // 1
    { doc: macroDoc({ name: 'Unchecked' }), reviewed: false },                              // 2
    macroDoc({ name: 'Lost window', mode: 'window', screen: OTHER_SCREEN,                   // 3
      win: { exe: 'nothere', cls: 'Nothere', x: 0, y: 0, w: 400, h: 300, dpi: 96 } }),
    macroDoc({ name: 'Resized window', mode: 'window', waitMs: 60000,                       // 4
      win: { exe: 'vorn-test-fake-user', cls: 'VornPageTarget', x: 100, y: 100, w: 500, h: 400, dpi: 96 } }),
    macroDoc({ name: 'Short', waitMs: 300 }),                                               // 5
  ]);
  app = await startApp({ dataDir });
  user = fakeUser(app.display);
  await homeReady(app.driver);
  await spy(app.driver);
  // The target of macro 4: its class and program as recorded, its size not.
  await user.window('VornPageTarget', 100, 100, 300, 200);
});
after(async () => {
  if (user) await user.stop();
  if (app) await app.stop();
});

const d = () => app.driver;
const state = () => js(d(), 'return document.body.dataset.mc');
const stText = () => js(d(), "return document.querySelector('#mc-st').textContent");
// The editor opens over the home page for unreviewed macros; the cards are on the home page.
async function home() {
  if (await js(d(), 'return core.current') !== 'home') {
    await d().findElement(By.css('[data-nav="home"]')).click();
    await waitFor(d(), "!document.querySelector('section[data-page=\"home\"]').hidden", 5000);
  }
}
// A playback started from the page hides the main window: the X pointer is kept off it (see
// pointerOffWindows).
const playCard = async (id) => {
  await home();
  pointerOffWindows(app.display);
  await d().findElement(By.css(`.mc-tile[data-id="${id}"] [data-a="play"]`)).click();
};
const toasts = async () => (await spied(d())).toasts;
const plays = async () => (await callsOf(d(), 'macro_play')).map((c) => c.args);

async function untilIdle() {
  await waitFor(d(), "document.body.dataset.mc === 'idle'", 10000);
}
async function untilPlaying() {
  await waitFor(d(), "document.body.dataset.mc === 'play'", 10000);
}
// Nothing new in the toast for a while.
async function noNewToast(before) {
  await sleep(600);
  assert.deepEqual((await toasts()).slice(before.length), []);
}

test('an unreviewed macro: its card opens the editor, the play-current button asks and gets "review"', async () => {
  assert.equal(await js(d(), `return document.querySelector('.mc-tile[data-id="2"] [data-k="go"]').textContent`), await text(d(), 'mc.see'));
  await playCard(2);
  await waitFor(d(), 'window.__spy.edits.includes(2)', 5000);
  assert.deepEqual(await plays(), [], 'the card does not ask the native side');

  // Make it the current macro (the star), then play it from the header.
  await home();
  await d().findElement(By.css('.mc-tile[data-id="2"] [data-a="cur"]')).click();
  await home();
  await d().findElement(By.css('#mc-again')).click();
  const review = await text(d(), 'mc.need_review');
  await waitFor(d(), `window.__spy.toasts.includes(${JSON.stringify(review)})`, 5000);
  assert.deepEqual(await plays(), [{ id: 2, opts: {} }]);
  assert.equal((await spied(d())).edits.filter((x) => x === 2).length, 2);
  assert.equal(await state(), 'idle');

  // The play hotkey on the Xvfb keyboard: the engine asks the page ("macro-need"), which shows
  // the same toast and opens the editor, whatever page is shown.
  await d().findElement(By.css('[data-nav="settings"]')).click();
  const seen = (await toasts()).length;
  await user.combo(['Control_L', 'Shift_L'], 'F10');
  await waitFor(d(), `window.__spy.toasts.length > ${seen}`, 5000);
  assert.equal((await toasts()).pop(), review);
  await waitFor(d(), 'window.__spy.edits.filter((x) => x === 2).length === 3', 5000);
  assert.deepEqual(await plays(), [{ id: 2, opts: {} }], 'the hotkey\'s request is the engine\'s own');
});

test('a missing window: retry repeats the request, "by screen" adds window, then the screen question adds fit', async () => {
  const start = (await plays()).length;
  await playCard(3);
  await waitFor(d(), "document.querySelector('#mc-ask').open", 5000);
  assert.equal(await js(d(), "return document.querySelector('#mc-ask-t').textContent"), await text(d(), 'mc.q_window_t', { exe: 'nothere' }));
  const labels = await js(d(), "return [...document.querySelectorAll('#mc-ask-b button')].map(b => b.dataset.v)");
  assert.deepEqual(labels, ['', 'screen', 'retry'], 'cancel comes first');
  screenShot(app, 'home-play-window-question');

  await answer(d(), 'retry');
  await waitFor(d(), `window.__spy.calls.filter(c => c.cmd === 'macro_play').length === ${start + 2}`, 5000);
  await answer(d(), 'screen');
  await waitFor(d(), "document.querySelector('#mc-ask-t').textContent === " + JSON.stringify(await text(d(), 'mc.q_screen_t')), 5000);
  assert.match(await js(d(), "return document.querySelector('#mc-ask-s').textContent"), /1280×720/);
  await answer(d(), 'fit');
  await waitFor(d(), "document.body.dataset.mc !== 'idle'", 5000);
  assert.deepEqual((await plays()).slice(start), [
    { id: 3, opts: {} },
    { id: 3, opts: {} },
    { id: 3, opts: { window: 'screen' } },
    { id: 3, opts: { window: 'screen', screen: 'fit' } },
  ]);
  assert.equal(await js(d(), "return document.querySelector('#mc-ask').open"), false);
  await untilIdle();  // a short macro: it runs to its end
});

test('a cancelled question leaves nothing behind: the next request starts with no options', async () => {
  const start = (await plays()).length;
  await playCard(3);
  await answer(d(), '');
  await sleep(300);
  await playCard(3);
  await waitFor(d(), "document.querySelector('#mc-ask').open", 5000);
  await js(d(), "document.querySelector('#mc-ask').close()");  // closed another way: no answer
  await sleep(300);
  assert.deepEqual((await plays()).slice(start), [{ id: 3, opts: {} }, { id: 3, opts: {} }]);
  assert.equal(await state(), 'idle');
});

test('a window of another size: "play anyway" adds size and the playback starts', async () => {
  const start = (await plays()).length;
  await playCard(4);
  await waitFor(d(), "document.querySelector('#mc-ask').open", 5000);
  assert.equal(await js(d(), "return document.querySelector('#mc-ask-t').textContent"), await text(d(), 'mc.q_size_t'));
  assert.equal(await js(d(), "return document.querySelector('#mc-ask-s').textContent"),
    await text(d(), 'mc.q_size_s', { rec: '500×400', now: '300×200' }));
  await answer(d(), 'size');
  // The window was found: its monitors are not compared.
  await untilPlaying();
  assert.deepEqual((await plays()).slice(start), [
    { id: 4, opts: {} },
    { id: 4, opts: { size: true } },
  ]);
  // The record button stops whatever runs; a stop by the user shows no toast.
  const seen = await toasts();
  await d().findElement(By.css('#mc-rec')).click();
  await untilIdle();
  assert.equal(await js(d(), 'return mc.st.why'), 'user');
  await noNewToast(seen);
});

test('the click on a play button ends as the playback starts, also when the page is slow to take it', async () => {
  // A busy listener after the page's own: the window is hidden before the page has answered
  // the click.
  await js(d(), `window.__slow = () => { const end = Date.now() + 400; while (Date.now() < end) {} };
    document.addEventListener('click', window.__slow);`);
  try {
    await playCard(1);
    await untilPlaying();
  } finally {
    await js(d(), "document.removeEventListener('click', window.__slow)");
  }
  await d().findElement(By.css('#mc-rec')).click();
  await untilIdle();
});

test('the state line while playing: ready, then the playing text with a running clock; Escape stops with its toast', async () => {
  const name = 'Waiter';
  const seen = [];
  await js(d(), `window.__st = []; const el = document.querySelector('#mc-st');
    new MutationObserver(() => window.__st.push(el.textContent)).observe(el, { childList: true, characterData: true, subtree: true });`);
  await playCard(1);
  await untilPlaying();
  await sleep(1300);
  seen.push(...(await js(d(), 'return window.__st')));
  assert.ok(seen.includes(await text(d(), 'mc.st_ready', { name })), 'the ready text was shown: ' + JSON.stringify(seen));
  const playing = await text(d(), 'mc.st_play', { name });
  const clocked = seen.filter((s) => s.startsWith(playing + ' '));
  assert.ok(clocked.length >= 2, 'the clock advanced: ' + JSON.stringify(seen));
  for (const s of clocked) assert.match(s.slice(playing.length), /^ 0:0\d$/);
  assert.equal(await js(d(), "return document.querySelector('#mc-st-dot').className"), 'gv-dot mc-busy');
  assert.equal(await js(d(), "return document.querySelector('#mc-rec-t').textContent"), await text(d(), 'mc.stop'));
  assert.equal(await js(d(), "return document.querySelector('#mc-again').disabled"), true);
  screenShot(app, 'home-playing');

  const before = await toasts();
  await user.move(1700, 1000);
  await user.key('Escape', true);
  await sleep(800);
  await user.key('Escape', false);
  await untilIdle();
  await waitFor(d(), `window.__spy.toasts.length > ${before.length}`, 3000);
  assert.deepEqual((await toasts()).slice(before.length), [await text(d(), 'mc.w_esc')]);
  assert.equal(await stText(), await text(d(), 'mc.st_idle'));
  await sleep(1200);
  assert.equal(await stText(), await text(d(), 'mc.st_idle'), 'the clock stopped');
  assert.equal(await js(d(), "return document.querySelector('#mc-st-dot').className"), 'gv-dot is-on');
  assert.equal(await js(d(), "return document.querySelector('#mc-rec-t').textContent"), await text(d(), 'mc.rec'));
});

test('a mouse shake pauses (paused text, no clock); the stop that follows shows no toast', async () => {
  await playCard(1);
  await untilPlaying();
  await sleep(300);
  for (let i = 0; i < 12; i++) {
    await user.move(900 + (i % 2) * 60, 500 + (i % 2) * 60);
    await sleep(10);
  }
  await waitFor(d(), "document.body.dataset.mc === 'pause'", 5000);
  assert.equal(await stText(), await text(d(), 'mc.st_pause', { name: 'Waiter' }));
  screenShot(app, 'home-paused');
  const before = await toasts();
  await d().findElement(By.css('#mc-rec')).click();
  await untilIdle();
  assert.equal(await js(d(), 'return mc.st.why'), 'user');
  await noNewToast(before);
});

test('the play hotkey stops a playback without a toast; a playback that runs to its end shows "done"', async () => {
  await playCard(1);
  await untilPlaying();
  await sleep(300);
  let before = await toasts();
  await user.combo(['Control_L', 'Shift_L'], 'F10');
  await untilIdle();
  // The hotkey's own stop and the shortcut's stop request can come together: "hotkey" or "user",
  // both silent.
  assert.ok(['hotkey', 'user'].includes(await js(d(), 'return mc.st.why')));
  await noNewToast(before);

  before = await toasts();
  await playCard(5);
  await waitFor(d(), "document.body.dataset.mc !== 'idle'", 5000);
  await untilIdle();
  await waitFor(d(), `window.__spy.toasts.length > ${before.length}`, 3000);
  assert.deepEqual((await toasts()).slice(before.length), [await text(d(), 'mc.done')]);
  assert.equal(await js(d(), "return document.querySelector('#mc-again').disabled"), false);
});
