// The home page's macro list in the real program: the empty state, the cards (kept, not
// rebuilt, across refreshes and reorders), the card menu (duplicate, export, delete after its
// question), import and a refused import, and a macro whose name looks like markup.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { startApp, pointerOffWindows, By } from './harness.mjs';
import {
  seedMacros, macroDoc, tempDir, writeDoc, homeReady, invoke, spy, spied, callsOf, text, answer, js, sleep, waitFor,
  screenShot,
} from './home-support.mjs';

const EVIL = '<img src=x onerror=window.pwned=1>';

const ids = (driver) => js(driver, "return [...document.querySelectorAll('#mc-grid > .mc-tile')].map(e => Number(e.dataset.id))");
const toastSeen = (driver, msg) => waitFor(driver, `window.__spy.toasts.includes(${JSON.stringify(msg)})`, 5000);

describe('an empty list, and an import the program refuses', () => {
  let app;
  before(async () => {
    const docs = tempDir();
    // Not a macro document: the file dialog (answered by the shell's test seam) picks it.
    const bad = writeDoc(docs, 'bad.vornmacro', '{"format":"something else"}');
    app = await startApp({ env: { VORN_TEST_DIALOG: bad } });
    await homeReady(app.driver);
    await spy(app.driver);
  });
  after(async () => { if (app) await app.stop(); });

  test('shows the empty notice, no count, and the play-current button disabled', async () => {
    const d = app.driver;
    const s = await js(d, `return {
      empty: document.querySelector('#mc-empty').hidden,
      count: document.querySelector('#mc-count').textContent,
      cards: document.querySelectorAll('#mc-grid > *').length,
      again: document.querySelector('#mc-again').disabled,
      againText: document.querySelector('#mc-again-t').textContent,
      state: document.querySelector('#mc-st').textContent,
      rec: document.querySelector('#mc-rec-t').textContent,
      hero: document.querySelector('#mc-hero-s').textContent,
      recKey: document.querySelector('#mc-rec kbd').textContent }`);
    assert.deepEqual(s, {
      empty: false, count: '', cards: 0, again: true,
      againText: await text(d, 'mc.again0'),
      state: await text(d, 'mc.st_idle'),
      rec: await text(d, 'mc.rec'),
      hero: await text(d, 'mc.hero_s', { key: s.recKey }),
      recKey: s.recKey,
    });
    assert.ok(s.recKey.length > 0, 'the record hotkey is shown on the button');
    screenShot(app, 'home-empty');
  });

  test('a refused import shows its reason and changes nothing', async () => {
    const d = app.driver;
    await d.findElement(By.css('#mc-import')).click();
    await toastSeen(d, await text(d, 'mc.e_bad_file'));
    assert.deepEqual(await callsOf(d, 'macro_import'), [{ cmd: 'macro_import', args: { path: null } }]);
    assert.deepEqual(await ids(d), []);
    assert.equal(await js(d, "return document.querySelector('#mc-empty').hidden"), false);
    assert.deepEqual((await spied(d)).edits, []);
  });
});

describe('a list of macros', () => {
  let app, out;
  before(async () => {
    const dataDir = seedMacros([
      macroDoc({ name: 'Alpha', color: 'c-blue', icon: 'star', speed: 2, reps: 3 }),            // 1
      macroDoc({ name: EVIL, color: 'c-rose', icon: 'game', waitMs: 300 }),                      // 2
      { doc: macroDoc({ name: 'Gamma', color: 'c-teal', icon: 'clock', speed: 0, reps: 0, waitMs: 125400,
        mode: 'window', win: { exe: 'gedit', cls: 'Gedit', x: 0, y: 0, w: 400, h: 300, dpi: 96 } }), reviewed: false }, // 3
    ]);
    out = path.join(tempDir(), 'exported.vornmacro');
    // Export and import both go through the file dialog, answered with this path.
    app = await startApp({ dataDir, env: { VORN_TEST_DIALOG: out } });
    await homeReady(app.driver);
    await waitFor(app.driver, "document.querySelectorAll('#mc-grid > .mc-tile').length === 3", 5000);
    await spy(app.driver);
  });
  after(async () => { if (app) await app.stop(); });

  test('cards appear newest first, with their texts and pills', async () => {
    const d = app.driver;
    assert.deepEqual(await ids(d), [3, 2, 1]);
    assert.equal(await js(d, "return document.querySelector('#mc-count').textContent"), '3');
    assert.equal(await js(d, "return document.querySelector('#mc-empty').hidden"), true);
    const card = (id) => js(d, `const c = document.querySelector('.mc-tile[data-id="${id}"]');
      const k = (n) => c.querySelector('[data-k="' + n + '"]');
      const pill = (n) => k(n).hidden ? null : k(n).textContent;
      return { name: k('name').textContent, sub: k('sub').textContent, tile: k('ic').className,
        new: pill('new'), key: pill('key'), win: pill('win'), run: pill('run'), go: k('go').textContent,
        pills: getComputedStyle(c.querySelector('.mc-pills')).display }`);
    const alpha = await card(1);
    assert.deepEqual(alpha, {
      name: 'Alpha',
      sub: await text(d, 'mc.sub', { n: '1', d: await text(d, 'mc.sec', { n: '0,5' }) }),
      tile: 'gv-ic xl c-blue', new: null, key: null, win: null,
      run: '2×' + ' · ' + await text(d, 'mc.times', { n: '3' }),
      go: await text(d, 'mc.play'), pills: alpha.pills,
    });
    const gamma = await card(3);
    assert.equal(gamma.sub, await text(d, 'mc.sub', { n: '1', d: await text(d, 'mc.min', { m: 2, s: 5 }) }));
    assert.equal(gamma.new, await text(d, 'mc.unseen'));
    assert.equal(gamma.win, 'gedit');
    assert.equal(gamma.run, (await text(d, 'mc.fastest')) + ' · ' + (await text(d, 'mc.loop')));
    assert.equal(gamma.go, await text(d, 'mc.see'));
    const evil = await card(2);
    assert.equal(evil.pills, 'none', 'a card without pills hides the row');
    screenShot(app, 'home-cards');
  });

  test('a markup-looking name stays text: card, play-current button, delete question, state line', async () => {
    const d = app.driver;
    assert.equal(await js(d, `return document.querySelector('.mc-tile[data-id="2"] [data-k="name"]').textContent`), EVIL);
    assert.equal(await js(d, `return document.querySelector('.mc-tile[data-id="2"] [data-k="name"]').title`), EVIL);
    // Make it the current macro: the play-current button names it.
    await d.findElement(By.css('.mc-tile[data-id="2"] [data-a="cur"]')).click();
    assert.equal(await js(d, "return document.querySelector('#mc-again-t').textContent"), await text(d, 'mc.again', { name: EVIL }));
    assert.equal(await js(d, `return document.querySelector('.mc-tile[data-id="2"] [data-a="cur"]').classList.contains('mc-cur')`), true);
    assert.equal(await js(d, `return document.querySelector('.mc-tile[data-id="1"] [data-a="cur"]').classList.contains('mc-cur')`), false);
    const key = await js(d, 'return core.settings.app.hotPlay');
    await toastSeen(d, await text(d, 'mc.cur_ok', { key }));
    // Its delete question (cancelled).
    await d.findElement(By.css('.mc-tile[data-id="2"] [data-a="more"]')).click();
    await d.findElement(By.css('#mc-menu [data-a="del"]')).click();
    await waitFor(d, "document.querySelector('#mc-ask').open", 5000);
    assert.equal(await js(d, "return document.querySelector('#mc-ask-t').textContent"), await text(d, 'mc.del_t', { name: EVIL }));
    screenShot(app, 'home-delete-question');
    await answer(d, '');
    // Played: the state line names it, and the end shows its toast. The playback hides the
    // main window: the X pointer is kept off it (see pointerOffWindows).
    pointerOffWindows(app.display);
    await d.findElement(By.css('.mc-tile[data-id="2"] [data-a="play"]')).click();
    await waitFor(d, `document.querySelector('#mc-st').textContent.startsWith(${JSON.stringify(await text(d, 'mc.st_ready', { name: EVIL }))})
      || document.querySelector('#mc-st').textContent.startsWith(${JSON.stringify(await text(d, 'mc.st_play', { name: EVIL }))})`, 8000);
    await waitFor(d, "document.body.dataset.mc === 'idle'", 10000);
    await toastSeen(d, await text(d, 'mc.done'));
    const found = await js(d, `return { pwned: typeof window.pwned, imgs: document.querySelectorAll('#mc-grid img, #mc-again img, #mc-st img, #mc-ask img, #core-toast img').length,
      toastKids: document.querySelector('#core-toast').children.length }`);
    assert.deepEqual(found, { pwned: 'undefined', imgs: 0, toastKids: 0 });
    assert.deepEqual(await callsOf(d, 'macro_delete'), []);
  });

  test('a refresh keeps every card element; a duplicate goes on top and the others move down unchanged', async () => {
    const d = app.driver;
    await js(d, "window.__cards = [...document.querySelectorAll('#mc-grid > .mc-tile')]");
    await js(d, 'return mc.refresh()');
    assert.equal(await js(d, "return [...document.querySelectorAll('#mc-grid > .mc-tile')].every((e, i) => e === window.__cards[i])"), true);

    await d.findElement(By.css('.mc-tile[data-id="1"] [data-a="more"]')).click();
    await waitFor(d, "!document.querySelector('#mc-menu').hidden", 3000);
    await d.findElement(By.css('#mc-menu [data-a="dup"]')).click();
    await waitFor(d, "document.querySelectorAll('#mc-grid > .mc-tile').length === 4", 5000);
    assert.equal(await js(d, "return document.querySelector('#mc-menu').hidden"), true);
    const copyName = await text(d, 'mc.copy_of', { name: 'Alpha' });
    assert.deepEqual((await callsOf(d, 'macro_dup')).map((c) => c.args), [{ id: 1, name: copyName }]);
    assert.deepEqual(await ids(d), [4, 3, 2, 1]);
    assert.equal(await js(d, `return document.querySelector('.mc-tile[data-id="4"] [data-k="name"]').textContent`), copyName);
    assert.equal(await js(d, "const now = [...document.querySelectorAll('#mc-grid > .mc-tile')].slice(1); return now.every((e, i) => e === window.__cards[i])"), true,
      'the old cards are the same elements, moved');
    assert.equal(await js(d, "return document.querySelector('#mc-count').textContent"), '4');
  });

  test('switching the language redraws every card in place, numbers in the new format', async () => {
    const d = app.driver;
    await js(d, "window.__cards = [...document.querySelectorAll('#mc-grid > .mc-tile')]");
    const sub = () => js(d, `return document.querySelector('.mc-tile[data-id="1"] [data-k="sub"]').textContent`);
    const vi = await sub();
    await invoke(d, 'settings_set', { patch: { lang: 'en' } });
    await waitFor(d, "core.i18n.lang === 'en'", 5000);
    await waitFor(d, `document.querySelector('.mc-tile[data-id="1"] [data-k="sub"]').textContent !== ${JSON.stringify(vi)}`, 5000);
    assert.equal(await sub(), await text(d, 'mc.sub', { n: '1', d: await text(d, 'mc.sec', { n: '0.5' }) }));
    assert.equal(await js(d, "return document.querySelector('#mc-again-t').textContent"), await text(d, 'mc.again', { name: EVIL }));
    assert.equal(await js(d, "return [...document.querySelectorAll('#mc-grid > .mc-tile')].every((e, i) => e === window.__cards[i])"), true);
    await invoke(d, 'settings_set', { patch: { lang: 'vi' } });
    await waitFor(d, `document.querySelector('.mc-tile[data-id="1"] [data-k="sub"]').textContent === ${JSON.stringify(vi)}`, 5000);
  });

  test('the menu closes on Escape and on a press outside it', async () => {
    const d = app.driver;
    await d.findElement(By.css('.mc-tile[data-id="3"] [data-a="more"]')).click();
    await waitFor(d, "!document.querySelector('#mc-menu').hidden", 3000);
    const inside = await js(d, `const r = document.querySelector('#mc-menu').getBoundingClientRect();
      return r.left >= 0 && r.top >= 0 && r.right <= innerWidth - 8 && r.bottom <= innerHeight - 8`);
    assert.equal(inside, true, 'the menu stays inside the window');
    await js(d, "document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))");
    assert.equal(await js(d, "return document.querySelector('#mc-menu').hidden"), true);
    await d.findElement(By.css('.mc-tile[data-id="3"] [data-a="more"]')).click();
    await waitFor(d, "!document.querySelector('#mc-menu').hidden", 3000);
    await d.findElement(By.css('#mc-count')).click();
    assert.equal(await js(d, "return document.querySelector('#mc-menu').hidden"), true);
  });

  test('export writes the document through the file dialog and confirms with a toast', async () => {
    const d = app.driver;
    await d.findElement(By.css('.mc-tile[data-id="1"] [data-a="more"]')).click();
    await d.findElement(By.css('#mc-menu [data-a="export"]')).click();
    await toastSeen(d, await text(d, 'mc.exported'));
    assert.deepEqual((await callsOf(d, 'macro_export')).map((c) => c.args), [{ id: 1, path: null }]);
    const doc = JSON.parse(fs.readFileSync(out, 'utf8'));
    assert.equal(doc.format, 'vornmacro');
    assert.equal(doc.name, 'Alpha');
    assert.equal(doc.steps.length, 1);
  });

  test('import stores the document as a new macro and opens the editor on it', async () => {
    const d = app.driver;
    await d.findElement(By.css('#mc-import')).click();
    await waitFor(d, "document.querySelectorAll('#mc-grid > .mc-tile').length === 5", 5000);
    assert.deepEqual(await ids(d), [5, 4, 3, 2, 1]);
    await waitFor(d, 'window.__spy.edits.includes(5)', 5000);
    // An imported macro is not reviewed yet.
    assert.equal(await js(d, `return document.querySelector('.mc-tile[data-id="5"] [data-k="new"]').hidden`), false);
  });

  test('delete asks first; cancel keeps the macro, delete removes only its card', async () => {
    const d = app.driver;
    await d.findElement(By.css('[data-nav="home"]')).click();
    await waitFor(d, "!document.querySelector('section[data-page=\"home\"]').hidden", 3000);
    await js(d, "window.__cards = [...document.querySelectorAll('#mc-grid > .mc-tile')]");
    const del = async (v) => {
      await d.findElement(By.css('.mc-tile[data-id="3"] [data-a="more"]')).click();
      await d.findElement(By.css('#mc-menu [data-a="del"]')).click();
      await waitFor(d, "document.querySelector('#mc-ask').open", 5000);
      assert.equal(await js(d, "return document.querySelector('#mc-ask-t').textContent"), await text(d, 'mc.del_t', { name: 'Gamma' }));
      assert.equal(await js(d, "return document.querySelector('#mc-ask-s').textContent"), await text(d, 'mc.del_s'));
      assert.deepEqual(await js(d, "return [...document.querySelectorAll('#mc-ask-b button')].map(b => [b.dataset.v, b.className])"),
        [['', 'gv-btn '], ['del', 'gv-btn gv-btn-danger']]);
      await answer(d, v);
    };
    await del('');
    await sleep(300);
    assert.deepEqual(await callsOf(d, 'macro_delete'), []);
    assert.deepEqual(await ids(d), [5, 4, 3, 2, 1]);

    await del('del');
    await waitFor(d, "document.querySelectorAll('#mc-grid > .mc-tile').length === 4", 5000);
    assert.deepEqual(await ids(d), [5, 4, 2, 1]);
    assert.equal(await js(d, `const left = [...document.querySelectorAll('#mc-grid > .mc-tile')];
      const kept = window.__cards.filter(e => e.dataset.id !== '3'); return left.every((e, i) => e === kept[i])`), true);
    assert.equal(await js(d, "return document.querySelector('#mc-count').textContent"), '4');
  });
});
