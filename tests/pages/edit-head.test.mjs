// The macro header and playback panel in the real program: each field saved with one command,
// the coordinate mode, the per-macro hotkey picker and the review banner.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { Key } from 'selenium-webdriver';
import { launch, doc, wait, openEditor, stored, calls, tr, toastIs, waitFor, rows, screenshot, tap } from './edit-support.mjs';

const WIN = { exe: 'notes.exe', cls: 'Notes', x: 100, y: 50, w: 800, h: 600, dpi: 96 };
const click = (x, y) => ({ w: 0, a: { k: 'click', b: 0, x, y, hold: 40, n: 1, gap: 0 } });

// The value of the patch of the one macro_update sent since the last look, or undefined when
// none was sent; fails on more than one or on a patch of more than one key.
async function oneUpdate(driver) {
  await new Promise((r) => setTimeout(r, 150));
  const sent = await calls(driver, 'macro_update');
  if (sent.length === 0) return undefined;
  assert.equal(sent.length, 1, JSON.stringify(sent));
  assert.equal(Object.keys(sent[0].args.patch).length, 1, JSON.stringify(sent[0]));
  return sent[0].args.patch;
}

const value = (driver, id) => driver.findElement({ id }).getAttribute('value');

async function type(driver, id, text) {
  // empties the field without an event of its own (clear() would send a change), then types
  const f = driver.findElement({ id });
  await driver.executeScript("arguments[0].value = ''; arguments[0].focus();", f);
  await f.sendKeys(text, Key.ENTER);
}

test('each header field is saved with one command and drawn from its answer', async () => {
  const app = await launch([
    doc('Fields', [click(150, 80), wait(500)], { mode: 'screen', win: WIN, speed: 1.25 }),
    doc('Plain', [click(1, 2)]),
  ]);
  const { driver } = app;
  const id = app.ids.Fields;
  try {
    await openEditor(driver, id);
    // an imported odd speed has an option of its own, after the last one, selected
    const speeds = await driver.executeScript("return [...document.getElementById('mc-speed').options].map((o) => o.value);");
    assert.deepEqual(speeds, ['0.5', '0.75', '1', '1.5', '2', '3', '5', '10', '0', '1.25']);
    assert.equal(await value(driver, 'mc-speed'), '1.25');
    await calls(driver);

    // [what the user does, the patch expected (undefined: nothing sent), what the page shows after]
    const steps = [
      ['name', () => type(driver, 'mc-name', '  New name '), { name: '  New name ' }],
      ['name of spaces', () => type(driver, 'mc-name', '   '), undefined, async () => assert.equal(await value(driver, 'mc-name'), 'New name')],
      ['colour', () => tap(driver, '#mc-e-color [data-v=c-rose]'), { color: 'c-rose' }],
      ['same colour', () => tap(driver, '#mc-e-color [data-v=c-rose]'), undefined],
      ['icon', () => tap(driver, '#mc-e-icon [data-v=rocket]'), { icon: 'rocket' }],
      ['speed', () => tap(driver, '#mc-speed option[value="2"]'), { speed: 2 }, async () => {
        // the odd speed stays on offer while the macro is open
        const vals = await driver.executeScript("return [...document.getElementById('mc-speed').options].map((o) => o.value);");
        assert.deepEqual(vals, ['0.5', '0.75', '1', '1.5', '2', '3', '5', '10', '0', '1.25']);
      }],
      ['back to the odd speed', () => tap(driver, '#mc-speed option[value="1.25"]'), { speed: 1.25 }],
      ['speed again', () => tap(driver, '#mc-speed option[value="2"]'), { speed: 2 }],
      ['repetitions', () => type(driver, 'mc-reps', '7'), { reps: 7 }],
      ['repetitions 0', () => type(driver, 'mc-reps', '0'), undefined, async () => assert.equal(await value(driver, 'mc-reps'), '7')],
      ['repetitions 100001', () => type(driver, 'mc-reps', '100001'), undefined, async () => assert.equal(await value(driver, 'mc-reps'), '7')],
      ['pause 2,5', () => type(driver, 'mc-gap', '2,5'), { gap: 2500 }],
      ['pause of no number', () => type(driver, 'mc-gap', 'abc'), undefined, async () => assert.equal(await value(driver, 'mc-gap'), '2,5')],
      ['pause 0.1', () => type(driver, 'mc-gap', '0.1'), { gap: 100 }],
      ['loop on', () => tap(driver, 'label:has(#mc-inf)'), { reps: 0 }, async () => {
        const s = await driver.executeScript(
          "return { dis: document.getElementById('mc-reps').disabled, v: document.getElementById('mc-reps').value, n: document.getElementById('mc-gap-n').textContent };"
        );
        assert.deepEqual(s, { dis: true, v: '', n: await tr(driver, 'mc.gap_min') });
      }],
      ['pause 0,3 while looping', () => type(driver, 'mc-gap', '0,3'), { gap: 300 }, async () => {
        await waitFor(driver, "document.getElementById('mc-gap-n').textContent === ''", 2000);
      }],
      ['loop off', () => tap(driver, 'label:has(#mc-inf)'), { reps: 1 }, async () => assert.equal(await value(driver, 'mc-reps'), '1')],
    ];
    for (const [what, act, patch, after] of steps) {
      try {
        await act();
      } catch (e) {
        e.message = `${what}: ${e.message}`;
        throw e;
      }
      if (patch) {
        const [key, v] = Object.entries(patch)[0];
        const want = key === 'name' ? v.trim() : v;
        for (let k = 0; (await stored(driver, id)).meta[key] !== want; k++) {
          assert.ok(k < 40, `${what}: ${key} is stored`);
          await new Promise((r) => setTimeout(r, 100));
        }
      }
      assert.deepEqual(await oneUpdate(driver), patch, what);
      if (after) await after();
    }
    const meta = (await stored(driver, id)).meta;
    const shown = await driver.executeScript(`return {
      name: document.getElementById('mc-name').value,
      tile: document.getElementById('mc-e-ic').className,
      dot: document.querySelector('#mc-e-color .is-on').dataset.v,
      icon: document.querySelector('#mc-e-icon .is-on').dataset.v,
      speed: document.getElementById('mc-speed').value,
      extra: document.getElementById('mc-speed').options.length,
    };`);
    assert.deepEqual(shown, { name: meta.name, tile: 'gv-ic c-rose', dot: 'c-rose', icon: 'rocket', speed: '2', extra: 10 });

    // the coordinate mode: one change, then the list is reloaded with positions from the window
    assert.match((await rows(driver))[0].lab, /150, 80/);
    await tap(driver, '#mc-e-mode [data-v=window]');
    await waitFor(driver, "document.querySelector('#mc-steps-in .mc-row[data-i=\"0\"] .mc-lab').textContent.includes('50, 30')", 4000);
    const sent = await calls(driver);
    assert.deepEqual(sent.filter((c) => c.cmd === 'macro_update').map((c) => c.args.patch), [{ mode: 'window' }]);
    assert.equal(sent.filter((c) => c.cmd === 'macro_get').length, 1);
    assert.equal(await driver.findElement({ id: 'mc-e-mode-n' }).getText(), await tr(driver, 'mc.mode_win_n', { exe: 'notes.exe' }));
    await screenshot(driver, 'edit-head');

    // another macro opened: its list has only the usual speeds
    await openEditor(driver, app.ids.Plain);
    await waitFor(driver, "document.getElementById('mc-speed').options.length === 9 && document.getElementById('mc-speed').value === '1'", 4000);
  } finally {
    await app.stop();
  }
});

test('window mode is disabled for a macro without a recorded program', async () => {
  const app = await launch([doc('Nowin', [click(1, 2)])]);
  const { driver } = app;
  try {
    await openEditor(driver, app.ids.Nowin);
    const s = await driver.executeScript(`return {
      win: document.querySelector('#mc-e-mode [data-v=window]').disabled,
      scr: document.querySelector('#mc-e-mode [data-v=screen]').classList.contains('is-on'),
      note: document.getElementById('mc-e-mode-n').textContent,
    };`);
    assert.deepEqual(s, { win: true, scr: true, note: await tr(driver, 'mc.mode_none') });
    await calls(driver);
    await driver.executeScript("document.querySelector('#mc-e-mode [data-v=window]').click();");
    assert.equal(await oneUpdate(driver), undefined);
  } finally {
    await app.stop();
  }
});

test('the macro hotkey picker saves a combination, clears with Backspace and leaves it with Escape', async () => {
  const app = await launch([doc('Keys', [click(1, 2)])]);
  const { driver } = app;
  const id = app.ids.Keys;
  try {
    await openEditor(driver, id);
    const hk = () => driver.findElement({ id: 'mc-e-hk' });
    assert.equal(await hk().getText(), await tr(driver, 'mc.none'));
    await calls(driver);

    await hk().click();
    await waitFor(driver, "document.getElementById('mc-e-hk').classList.contains('is-on')", 2000);
    assert.equal(await hk().getText(), await tr(driver, 'mc.press_clear'));
    await driver.actions().keyDown(Key.CONTROL).keyDown(Key.ALT).sendKeys('k').keyUp(Key.ALT).keyUp(Key.CONTROL).perform();
    await waitFor(driver, "document.getElementById('mc-e-hk').textContent === 'Ctrl+Alt+K'", 4000);
    let sent = await calls(driver);
    assert.deepEqual(sent.filter((c) => c.cmd === 'macro_update').map((c) => c.args), [{ id, patch: { hotkey: 'Ctrl+Alt+K' } }]);
    assert.deepEqual(sent.filter((c) => c.cmd === 'macro_hotkey_hold').map((c) => c.args.on), [true, false]);
    assert.equal((await stored(driver, id)).meta.hotkey, 'Ctrl+Alt+K');

    // Escape leaves it unchanged
    await hk().click();
    await waitFor(driver, "document.getElementById('mc-e-hk').classList.contains('is-on')", 2000);
    await driver.actions().sendKeys(Key.ESCAPE).perform();
    await waitFor(driver, "document.getElementById('mc-e-hk').textContent === 'Ctrl+Alt+K'", 2000);
    assert.equal(await oneUpdate(driver), undefined);

    // a combination that another binding holds is refused with its text
    const rec = await driver.executeScript('return core.settings.app.hotRec;');
    const [mods, key] = [rec.split('+').slice(0, -1), rec.split('+').pop()];
    await hk().click();
    await waitFor(driver, "document.getElementById('mc-e-hk').classList.contains('is-on')", 2000);
    const named = { Ctrl: Key.CONTROL, Alt: Key.ALT, Shift: Key.SHIFT };
    let chain = driver.actions();
    for (const m of mods) chain = chain.keyDown(named[m]);
    chain = chain.sendKeys(/^F\d+$/.test(key) ? Key[key] : key.toLowerCase());
    for (const m of mods.reverse()) chain = chain.keyUp(named[m]);
    await chain.perform();
    await toastIs(driver, await tr(driver, 'mc.e_hotkey_dup'));
    await waitFor(driver, "document.getElementById('mc-e-hk').textContent === 'Ctrl+Alt+K'", 2000);
    await calls(driver);

    // Backspace clears it
    await hk().click();
    await waitFor(driver, "document.getElementById('mc-e-hk').classList.contains('is-on')", 2000);
    await driver.actions().sendKeys(Key.BACK_SPACE).perform();
    await waitFor(driver, `document.getElementById('mc-e-hk').textContent === t('mc.none')`, 4000);
    sent = await calls(driver, 'macro_update');
    assert.deepEqual(sent.map((c) => c.args.patch), [{ hotkey: '' }]);
    assert.equal((await stored(driver, id)).meta.hotkey, '');
  } finally {
    await app.stop();
  }
});

test('an imported macro shows the review banner until it is marked reviewed', async () => {
  const app = await launch([doc('Review', [click(1, 2)])]);
  const { driver } = app;
  const id = app.ids.Review;
  try {
    await openEditor(driver, id);
    const state = () =>
      driver.executeScript(
        "return { banner: !document.getElementById('mc-review').hidden, play: !document.getElementById('mc-e-play').disabled };"
      );
    assert.deepEqual(await state(), { banner: true, play: false });
    await screenshot(driver, 'edit-review');
    await calls(driver);
    await driver.findElement({ id: 'mc-review-ok' }).click();
    await waitFor(driver, "document.getElementById('mc-review').hidden", 4000);
    assert.deepEqual(await state(), { banner: false, play: true });
    assert.deepEqual((await calls(driver, 'macro_reviewed')).map((c) => c.args), [{ id }]);
    assert.equal((await stored(driver, id)).meta.reviewed, true);
    // the home page's card follows the answer
    assert.equal(await driver.executeScript('return mc.data.list.find((x) => x.id === arguments[0]).reviewed;', id), true);
  } finally {
    await app.stop();
  }
});
