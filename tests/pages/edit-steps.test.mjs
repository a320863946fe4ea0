// Step edits in the real program: insert, change and delete under the revision check, a change
// made meanwhile by another command, the wait and text dialogs, and refused edits.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { Key } from 'selenium-webdriver';
import {
  launch, doc, wait, text, bigDoc, openEditor, rows, stored, calls, tr, toastIs, clickRow,
  dialogOpen, dialogClosed, waitFor, invoke, screenshot,
} from './edit-support.mjs';

const five = () => doc('Five', [wait(1000), text('hello'), wait(2000), text('a'), wait(3000)]);

const kinds = (views) => views.map((s) => (s.k === 'wait' ? s.ms : s.s));

test('insert, change and delete steps, each under the revision the last answer brought', async () => {
  const app = await launch([five()]);
  const { driver } = app;
  const id = app.ids.Five;
  try {
    await openEditor(driver, id);
    const rev0 = (await stored(driver, id)).meta.rev;

    // step 3 selected: a new wait becomes step 4, selected, and the old step 4 on move down
    await clickRow(driver, 2);
    assert.equal(await driver.executeScript("return document.getElementById('mc-add-at').textContent;"), await tr(driver, 'mc.add_after', { n: 3 }));
    await driver.executeScript("window.__old4 = document.querySelector('#mc-steps-in .mc-row[data-i=\"3\"]'); window.__old4.querySelector('.mc-lab').dataset.mark = 'kept';");
    await calls(driver);
    await driver.findElement({ id: 'mc-add-wait' }).click();
    await dialogOpen(driver);
    assert.equal(await driver.findElement({ id: 'mc-dlg-sec' }).getAttribute('value'), '1');
    const sec = driver.findElement({ id: 'mc-dlg-sec' });
    await sec.clear();
    await sec.sendKeys('2,5', Key.ENTER);
    await dialogClosed(driver);
    await waitFor(driver, "document.querySelectorAll('#mc-steps-in .mc-row').length === 6", 4000);
    let s = await stored(driver, id);
    assert.deepEqual(kinds(s.steps), [1000, 'hello', 2000, 2500, 'a', 3000]);
    assert.equal(s.meta.rev, rev0 + 1);
    let sent = await calls(driver, 'macro_step_add');
    assert.deepEqual(sent.map((c) => c.args), [{ id, rev: rev0, i: 3, kind: 'wait', val: 2500 }]);
    let list = await rows(driver);
    assert.deepEqual(list.map((r) => r.sel), [false, false, false, true, false, false]);
    const moved = await driver.executeScript(
      "return { i: window.__old4.dataset.i, no: window.__old4.querySelector('.mc-no').textContent, mark: window.__old4.querySelector('.mc-lab').dataset.mark || '' };"
    );
    assert.deepEqual(moved, { i: '4', no: '5', mark: 'kept' }, 'the row of the old step 4 moved down without being rebuilt');

    // change the text step through its dialog (Ctrl+Enter saves)
    await clickRow(driver, 1, 'set');
    await dialogOpen(driver);
    const area = driver.findElement({ id: 'mc-dlg-txt' });
    assert.equal(await area.getAttribute('value'), 'hello');
    await area.clear();
    await area.sendKeys('bye <i>now</i>');
    await driver.actions().keyDown(Key.CONTROL).sendKeys(Key.ENTER).keyUp(Key.CONTROL).perform();
    await dialogClosed(driver);
    await waitFor(driver, "document.querySelector('#mc-steps-in .mc-row[data-i=\"1\"] .mc-lab').textContent.includes('bye <i>now</i>')", 4000);
    sent = await calls(driver, 'macro_step_set');
    assert.deepEqual(sent.map((c) => c.args), [{ id, rev: rev0 + 1, i: 1, val: 'bye <i>now</i>' }]);

    // delete step 1, then two quick deletions of the first row take two neighbouring steps
    await clickRow(driver, 0, 'del');
    await waitFor(driver, "document.querySelectorAll('#mc-steps-in .mc-row').length === 5", 4000);
    await driver.executeScript("const b = document.querySelector('#mc-steps-in .mc-row[data-i=\"0\"] [data-a=del]'); b.click(); b.click();");
    await waitFor(driver, "document.querySelectorAll('#mc-steps-in .mc-row').length === 3", 4000);
    s = await stored(driver, id);
    assert.deepEqual(kinds(s.steps), [2500, 'a', 3000]);
    assert.equal(s.meta.rev, rev0 + 5);
    sent = await calls(driver, 'macro_step_del');
    assert.deepEqual(sent.map((c) => c.args.rev), [rev0 + 2, rev0 + 3, rev0 + 4], 'each deletion carries the revision of the answer before it');
    list = await rows(driver);
    assert.deepEqual(list.map((r) => r.no), ['1', '2', '3']);
    assert.equal(await driver.executeScript("return document.getElementById('mc-e-sub').textContent.startsWith(mc.num(3, 0) + ' ');"), true);

    // deleting every step leaves the empty list with its note
    for (let k = 0; k < 3; k++) await clickRow(driver, 0, 'del');
    await waitFor(driver, "!document.getElementById('mc-steps-empty').hidden", 4000);
    assert.equal((await stored(driver, id)).meta.n, 0);
    await screenshot(driver, 'edit-steps-empty');
  } finally {
    await app.stop();
  }
});

test('a change made meanwhile by another command makes the page reload instead of applying', async () => {
  const app = await launch([five()]);
  const { driver } = app;
  const id = app.ids.Five;
  try {
    await openEditor(driver, id);
    await clickRow(driver, 2);
    const rev = (await stored(driver, id)).meta.rev;
    // another path takes step 1 away; the page still shows five steps of the old revision
    await invoke(driver, 'macro_step_del', { id, rev, i: 0 });
    assert.equal((await rows(driver)).length, 5);

    await clickRow(driver, 3, 'del'); // meant for the step "a" at place 4
    await toastIs(driver, await tr(driver, 'mc.e_stale'));
    await waitFor(driver, "document.querySelectorAll('#mc-steps-in .mc-row').length === 4", 4000);
    const s = await stored(driver, id);
    assert.deepEqual(kinds(s.steps), ['hello', 2000, 'a', 3000], 'the deletion was not applied to steps the page had not seen');
    assert.equal(s.meta.rev, rev + 1);
    const list = await rows(driver);
    assert.deepEqual(list.map((r) => r.lab), [
      await tr(driver, 'mc.s_type', { s: 'hello' }),
      await tr(driver, 'mc.s_wait', { d: await driver.executeScript('return mc.dur(2000);') }),
      await tr(driver, 'mc.s_type', { s: 'a' }),
      await tr(driver, 'mc.s_wait', { d: await driver.executeScript('return mc.dur(3000);') }),
    ]);
    assert.ok(list.every((r) => !r.sel), 'the reload cleared the selection');

    // the next change goes with the reloaded revision
    await calls(driver);
    await clickRow(driver, 0, 'del');
    await waitFor(driver, "document.querySelectorAll('#mc-steps-in .mc-row').length === 3", 4000);
    assert.deepEqual((await calls(driver, 'macro_step_del')).map((c) => c.args.rev), [rev + 1]);

    // a macro deleted by another command: the edit is refused with its own text
    await invoke(driver, 'macro_delete', { id });
    await clickRow(driver, 0, 'del');
    await toastIs(driver, await tr(driver, 'mc.e_gone'));
    assert.equal((await rows(driver)).length, 3, 'nothing changed on the page');
    // opening it fails with the same text and shows the home page
    await driver.executeAsyncScript('const done = arguments[arguments.length - 1]; mc.edit(arguments[0]).then(done);', id);
    await toastIs(driver, await tr(driver, 'mc.e_gone'));
    assert.equal(await driver.executeScript('return core.current;'), 'home');
  } finally {
    await app.stop();
  }
});

test('an answer that arrives after another macro was opened changes only the macro it was for', async () => {
  const app = await launch([five(), doc('Two', [wait(700), wait(800)])]);
  const { driver } = app;
  const [a, b] = [app.ids.Five, app.ids.Two];
  try {
    await openEditor(driver, a);
    // the deletion is queued for the first macro, and the second one is opened in the same turn
    await driver.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       document.querySelector('#mc-steps-in .mc-row[data-i="0"] [data-a=del]').click();
       mc.edit(arguments[0]).then(() => done());`,
      b
    );
    await waitFor(driver, `mc.data.list.find((x) => x.id === ${a}).n === 4`, 4000);
    assert.equal((await stored(driver, a)).meta.n, 4, 'the deletion reached the first macro');
    const list = await rows(driver);
    assert.deepEqual(list.map((r) => r.no), ['1', '2'], 'the second macro keeps its own steps');
    assert.equal(await driver.findElement({ id: 'mc-name' }).getAttribute('value'), 'Two');
    assert.equal((await stored(driver, b)).meta.n, 2);

    // the same macro opened again while a deletion is on its way shows it once, not twice
    for (const left of [1, 0]) {
      await driver.executeAsyncScript(
        `const done = arguments[arguments.length - 1];
         document.querySelector('#mc-steps-in .mc-row[data-i="0"] [data-a=del]').click();
         mc.edit(arguments[0]).then(() => done());`,
        b
      );
      await new Promise((r) => setTimeout(r, 300));
      assert.equal((await stored(driver, b)).meta.n, left);
      assert.equal((await rows(driver)).length, left, 'the list shows the stored steps');
    }
  } finally {
    await app.stop();
  }
});

test('the wait and text dialogs read commas and points, keep to the limits and send nothing for empty input', async () => {
  const app = await launch([five(), bigDoc('Full', 20000)]);
  const { driver } = app;
  const id = app.ids.Five;
  try {
    await openEditor(driver, id);
    const badTime = await tr(driver, 'mc.e_bad_time');
    // entry -> stored ms of step 1 (null: refused, step unchanged, toast)
    const cases = [
      ['1,5', 1500], ['1.5', 1500], ['0.0005', 1], ['0,0004', null], ['3600', 3600000], ['3600.001', null],
      ['', null], ['abc', null], ['  2 ', 2000], ['0', null], ['-1', null], ['1,2,3', null],
    ];
    let expected = 1000;
    for (const [entry, ms] of cases) {
      await calls(driver);
      await clickRow(driver, 0, 'set');
      await dialogOpen(driver);
      const sec = driver.findElement({ id: 'mc-dlg-sec' });
      assert.equal(await sec.getAttribute('value'), String(expected / 1000).replace('.', ','), 'the dialog shows the stored wait in seconds');
      await sec.clear();
      if (entry) await sec.sendKeys(entry);
      await sec.sendKeys(Key.ENTER);
      await dialogClosed(driver);
      if (ms === null) {
        await toastIs(driver, badTime);
        await driver.executeScript("document.getElementById('core-toast').textContent = '';");
      } else {
        await waitFor(driver, `document.querySelector('#mc-steps-in .mc-row[data-i="0"] .mc-lab').textContent === t('mc.s_wait', { d: mc.dur(${ms}) })`, 4000);
        expected = ms;
      }
      const sent = await calls(driver, 'macro_step_set');
      assert.deepEqual(sent.map((c) => c.args.val), ms === null ? [] : [ms], `entry "${entry}"`);
      assert.equal((await stored(driver, id)).steps[0].ms, expected, `entry "${entry}"`);
    }

    // cancel and Escape send nothing
    await clickRow(driver, 0, 'set');
    await dialogOpen(driver);
    await driver.findElement({ id: 'mc-dlg-sec' }).sendKeys('9');
    await driver.findElement({ id: 'mc-dlg-cancel' }).click();
    await dialogClosed(driver);
    await clickRow(driver, 1, 'set');
    await dialogOpen(driver);
    await driver.findElement({ id: 'mc-dlg-txt' }).sendKeys('more', Key.ESCAPE);
    await dialogClosed(driver);
    // an empty text sends nothing; the text area holds at most 5000 characters
    await driver.findElement({ id: 'mc-add-text' }).click();
    await dialogOpen(driver);
    assert.equal(await driver.findElement({ id: 'mc-dlg-n' }).getText(), await tr(driver, 'mc.d_text_n'));
    await driver.executeScript("document.querySelector('#mc-dlg button[type=submit]').click();");
    await dialogClosed(driver);
    await new Promise((r) => setTimeout(r, 300));
    assert.deepEqual(await calls(driver, 'macro_step_set', 'macro_step_add'), []);
    assert.equal(await driver.executeScript("return document.getElementById('mc-dlg-txt').maxLength;"), 5000);

    // a refused edit shows its error's text and changes nothing: a 20,001st step
    await openEditor(driver, app.ids.Full);
    await driver.findElement({ id: 'mc-add-wait' }).click();
    await dialogOpen(driver);
    await driver.findElement({ id: 'mc-dlg-sec' }).sendKeys(Key.ENTER);
    await toastIs(driver, await tr(driver, 'mc.e_too_many'));
    const full = await stored(driver, app.ids.Full);
    assert.equal(full.meta.n, 20000);
    assert.equal(await driver.executeScript("return document.getElementById('mc-steps-in').offsetHeight;"), 20000 * 44);
    await screenshot(driver, 'edit-too-many');
  } finally {
    await app.stop();
  }
});

test('editing a typed-text step shows its note and turns it into a text step', async () => {
  const typed = { w: 0, a: { k: 'keys', ev: [[0, 72, 35, false, false], [10, 72, 35, false, true]], txt: 'h' } };
  const app = await launch([doc('Typed', [typed, wait(500)])]);
  const { driver } = app;
  const id = app.ids.Typed;
  try {
    await openEditor(driver, id);
    // a double click on an editable row opens its dialog
    await driver.actions().doubleClick(driver.findElement({ css: '#mc-steps-in .mc-row[data-i="0"] .mc-lab' })).perform();
    await dialogOpen(driver);
    assert.equal(await driver.findElement({ id: 'mc-dlg-n' }).getText(), await tr(driver, 'mc.d_type_n'));
    const area = driver.findElement({ id: 'mc-dlg-txt' });
    assert.equal(await area.getAttribute('value'), 'h');
    await area.sendKeys(Key.END, 'ello');
    await driver.findElement({ css: '#mc-dlg button[type=submit]' }).click();
    await dialogClosed(driver);
    await waitFor(driver, "document.querySelector('#mc-steps-in .mc-row[data-i=\"0\"] .mc-lab').textContent === t('mc.s_type', { s: 'hello' })", 4000);
    const s = await stored(driver, id);
    assert.deepEqual([s.steps[0].k, s.steps[0].s], ['text', 'hello']);
    const list = await rows(driver);
    assert.deepEqual(list.map((r) => r.sel), [false, false], 'the double click left the selection as it was');
  } finally {
    await app.stop();
  }
});
