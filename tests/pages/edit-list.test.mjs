// The step editor's list in the real program: a 20,000-step macro keeps only the rows near the
// view in the page, scrolling shows the steps of the place scrolled to, the labels of each kind
// of step, and data with markup in it shown as text.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { launch, bigDoc, doc, wait, text, openEditor, rows, frame, screenshot, tr, invoke, waitFor } from './edit-support.mjs';

const ROW = 44;

test('a 20,000-step macro opens with a bounded number of rows and shows the middle steps in the middle', async () => {
  const app = await launch([bigDoc('Big', 20000), doc('Other', [wait(100)])]);
  const { driver } = app;
  try {
    await openEditor(driver, app.ids.Big);
    const box = await driver.executeScript(
      "const b = document.getElementById('mc-steps'); return { h: b.clientHeight, range: document.getElementById('mc-steps-in').offsetHeight };"
    );
    assert.ok(box.h > 100, `the list has a height (${box.h})`);
    assert.equal(box.range, 20000 * ROW, 'the scroll range covers every step');
    const limit = Math.ceil(box.h / ROW) + 1 + 12;

    let list = await rows(driver);
    assert.ok(list.length > 0 && list.length <= limit, `${list.length} rows at the top, at most ${limit}`);
    assert.deepEqual([list[0].i, list[0].no], [0, '1']);
    assert.match(list[0].lab, /\b0, 0\b/);

    for (const top of [10000 * ROW, 19999 * ROW]) {
      await driver.executeScript("document.getElementById('mc-steps').scrollTop = arguments[0];", top);
      await frame(driver);
      const at = await driver.executeScript("return document.getElementById('mc-steps').scrollTop;");
      list = await rows(driver);
      assert.ok(list.length <= limit, `${list.length} rows at ${at}, at most ${limit}`);
      const first = Math.floor(at / ROW);
      const shown = list.filter((r) => r.i >= first && r.i < first + Math.floor(box.h / ROW));
      assert.ok(shown.length >= Math.floor(box.h / ROW) - 1, 'every visible place has its row');
      for (const r of shown) {
        assert.equal(r.no, String(r.i + 1));
        assert.equal(r.y, `translateY(${r.i * ROW}px)`);
        assert.ok(r.lab.includes(`${r.i % 1000}, ${Math.floor(r.i / 1000)}`), `row ${r.i} shows step ${r.i + 1}: ${r.lab}`);
      }
    }
    const count = await driver.executeScript("return document.querySelectorAll('#mc-steps-in > *').length;");
    assert.ok(count <= limit, 'no rows left behind');
    await screenshot(driver, 'edit-big-end');

    // the same macro opened again keeps its place; another one starts at the top
    const scrollTop = () => driver.executeScript("return document.getElementById('mc-steps').scrollTop;");
    const kept = await scrollTop();
    await openEditor(driver, app.ids.Big);
    assert.equal(await scrollTop(), kept);
    await openEditor(driver, app.ids.Other);
    assert.equal(await scrollTop(), 0);
    assert.equal((await rows(driver)).length, 1);
    await openEditor(driver, app.ids.Big);
    assert.equal(await scrollTop(), 0);
    assert.equal((await rows(driver))[0].no, '1');
  } finally {
    await app.stop();
  }
});

test('each kind of step has its label, icon and time column', async () => {
  const steps = [
    wait(1500),
    { w: 120, a: { k: 'move', path: [[0, 10, 10], [40, 200, 150]] } },
    { w: 100, a: { k: 'click', b: 0, x: 300, y: 200, hold: 50, n: 2, gap: 100 } },
    { w: 99, a: { k: 'click', b: 1, x: 5, y: 6, hold: 50, n: 3, gap: 100 } },
    { w: 0, a: { k: 'drag', b: 2, path: [[0, 1, 2], [300, 30, 40]] } },
    { w: 0, a: { k: 'wheel', x: 5, y: 6, h: false, d: 180, n: 2, ms: 50 } },
    { w: 0, a: { k: 'wheel', x: 5, y: 6, h: false, d: -60, n: 1, ms: 0 } },
    { w: 0, a: { k: 'wheel', x: 5, y: 6, h: true, d: 360, n: 3, ms: 0 } },
    { w: 0, a: { k: 'keys', ev: [[0, 17, 29, false, false], [10, 17, 29, false, true]], txt: null } },
    { w: 0, a: { k: 'keys', ev: [[0, 65, 30, false, false], [10, 65, 30, false, true], [10, 65, 30, false, false], [10, 65, 30, false, true], [10, 65, 30, false, false], [10, 65, 30, false, true]], txt: null } },
    { w: 0, a: { k: 'keys', ev: [[0, 72, 35, false, false], [10, 72, 35, false, true], [10, 73, 23, false, false], [10, 73, 23, false, true]], txt: 'hi' } },
    text('one\ntwo'),
    { w: 0, a: { k: 'pause' } },
  ];
  const app = await launch([doc('Kinds', steps)]);
  const { driver } = app;
  try {
    await openEditor(driver, app.ids.Kinds);
    const { steps: views } = await app.driver.executeAsyncScript(
      "const done = arguments[arguments.length - 1]; core.invoke('macro_get', { id: arguments[0] }).then(done);",
      app.ids.Kinds
    );
    const list = await rows(driver);
    assert.equal(list.length, steps.length);
    const b = async (n) => tr(driver, 'mc.b_' + n);
    const d = (ms) => driver.executeScript('return mc.dur(arguments[0]);', ms);
    const expect = [
      [await tr(driver, 'mc.s_wait', { d: await d(1500) }), '', true],
      [await tr(driver, 'mc.s_move', views[1]), await d(40), false],
      [await tr(driver, 'mc.s_click2', { ...views[2], b: await b('left') }), '+' + (await d(100)), false],
      [await tr(driver, 'mc.s_click3', { ...views[3], b: await b('right') }), '', false],
      [await tr(driver, 'mc.s_drag', { ...views[4], b: await b('middle') }), await d(300), false],
      [await tr(driver, 'mc.s_wup', { ...views[5], b: '', n: '1,5' }), '', false],
      [await tr(driver, 'mc.s_wdown', { ...views[6], b: '', n: '1' }), '', false],
      [await tr(driver, 'mc.s_right', { ...views[7], b: '', n: '3' }), '', false],
      [await tr(driver, views[8].p === 'down' ? 'mc.s_kdown' : views[8].p === 'up' ? 'mc.s_kup' : 'mc.s_key', views[8]), '', false],
      [(await tr(driver, 'mc.s_key', views[9])) + ' × 3', '', false],
      [await tr(driver, 'mc.s_type', { s: 'hi' }), '', true],
      [await tr(driver, 'mc.s_type', { s: 'one ↵ two' }), '', true],
      [await tr(driver, 'mc.s_pause'), '', false],
    ];
    assert.equal(views[9].n, 3, 'the native side counts three presses');
    expect.forEach(([lab, gap, edit], i) => {
      assert.deepEqual([list[i].lab, list[i].gap, list[i].edit], [lab, gap, edit], `step ${i + 1} (${views[i].k})`);
    });
    const tiles = await driver.executeScript(
      "return [...document.querySelectorAll('#mc-steps-in .mc-row')].sort((a, b) => a.dataset.i - b.dataset.i).map((r) => r.children[1].className);"
    );
    assert.deepEqual(tiles.slice(0, 5), ['gv-ic sm c-slate', 'gv-ic sm c-blue', 'gv-ic sm c-amber', 'gv-ic sm c-amber', 'gv-ic sm c-violet']);
    assert.equal(tiles[12], 'gv-ic sm c-rose');
    assert.equal(await driver.executeScript("return document.getElementById('mc-add-at').textContent;"), await tr(driver, 'mc.add_end'));
    await screenshot(driver, 'edit-kinds');

    // a change of language writes every row, the speed list and the header again
    await invoke(driver, 'settings_set', { patch: { lang: 'en' } });
    await waitFor(driver, "document.documentElement.lang === 'en' && core.i18n.lang === 'en'", 5000);
    const en = await rows(driver);
    assert.equal(en[0].lab, await tr(driver, 'mc.s_wait', { d: await d(1500) }));
    assert.match(en[0].lab, /^Wait /);
    assert.equal(en[5].lab, await tr(driver, 'mc.s_wup', { ...views[5], b: '', n: '1.5' }));
    assert.equal(await driver.executeScript("return document.getElementById('mc-add-at').textContent;"), await tr(driver, 'mc.add_end'));
    assert.equal(await driver.executeScript("return document.querySelector('#mc-speed option[value=\"0\"]').textContent;"), await tr(driver, 'mc.fastest'));
    assert.equal(await driver.executeScript("return document.getElementById('mc-speed').value;"), '1');
  } finally {
    await app.stop();
  }
});

test('a name, window title or step text with markup shows as text', async () => {
  const evil = '<img src=x onerror="window.__hit=1">';
  const app = await launch([
    doc('<b>Bold</b> & co ' + evil, [text('<script>window.__hit=2</script>' + evil), wait(1000)], {
      mode: 'window',
      win: { exe: evil + '.exe', cls: 'W', x: 0, y: 0, w: 800, h: 600, dpi: 96 },
    }),
  ]);
  const { driver } = app;
  try {
    const id = Object.values(app.ids)[0];
    await openEditor(driver, id);
    await new Promise((r) => setTimeout(r, 300));
    const page = await driver.executeScript(`
      const s = document.querySelector('[data-page=edit]');
      return {
        name: document.getElementById('mc-name').value,
        note: document.getElementById('mc-e-mode-n').textContent,
        lab: s.querySelector('.mc-row[data-i="0"] .mc-lab').textContent,
        tags: s.querySelectorAll('img, script, b').length,
        hit: window.__hit || 0,
        windowOn: !document.querySelector('#mc-e-mode [data-v=window]').disabled,
      };`);
    assert.equal(page.name, '<b>Bold</b> & co ' + evil);
    assert.ok(page.note.includes(evil + '.exe'), page.note);
    assert.ok(page.lab.includes('<script>window.__hit=2</script>' + evil), page.lab);
    assert.equal(page.tags, 0, 'no element was made from the data');
    assert.equal(page.hit, 0, 'no script of the data ran');
    assert.equal(page.windowOn, true, 'a macro with a recorded program may play by window');
    await screenshot(driver, 'edit-markup');
  } finally {
    await app.stop();
  }
});

test('an answer reaches the page as the command wrote it: quotes, backslashes, line separators, markup, a large list', async () => {
  const odd = `it's "q" \\ \\n \u2028 \u2029 </script> '); x('`;
  const app = await launch([doc('Odd', [text(odd), wait(5)]), bigDoc('Big', 20000)]);
  try {
    const got = await invoke(app.driver, 'macro_get', { id: app.ids.Odd });
    assert.equal(got.steps[0].s, odd);
    assert.deepEqual(got.steps[1], { k: 'wait', ms: 5, w: 0 });
    const big = await invoke(app.driver, 'macro_get', { id: app.ids.Big });
    assert.equal(big.steps.length, 20000);
    assert.deepEqual(big.steps[19999], { b: 0, k: 'click', n: 1, w: 0, x: 999, y: 19 });
    await assert.rejects(invoke(app.driver, 'macro_get', { id: 999999 }), (e) => e.value === 'gone');
  } finally {
    await app.stop();
  }
});

// A long text step shows in its row only what a row can hold, cut where a character (with its
// marks) ends and followed by "…"; its edit dialog has the whole text. The text that mixes
// right-to-left overrides, combining and zero-width marks and emoji is the one that froze the page
// while its row held all of it.
test('a long text step shows a row\'s worth, then "…", and the whole text where it is edited', async () => {
  const cut = (s, n) => [...s].slice(0, n).join('');
  const texts = {
    mixed: cut('\u202eA\u0301\u200b\u{1F600}'.repeat(1250), 5000),
    plain: 'abcdefghij'.repeat(500),
    vietnamese: cut('Tiếng Việt có dấu '.repeat(300), 5000),
    emoji: '\u{1F600}'.repeat(5000),
    marks: 'a' + '\u0301'.repeat(4999),
    short: 'Short text',
  };
  const names = Object.keys(texts);
  const app = await launch([doc('Long', names.map((k) => text(texts[k])))]);
  const { driver } = app;
  try {
    const began = Date.now();
    await openEditor(driver, app.ids.Long);
    const list = await rows(driver);
    console.log(`the editor opened with its rows drawn in ${Date.now() - began} ms`);
    assert.equal(list.length, names.length);
    const titles = await driver.executeScript(
      "return [...document.querySelectorAll('#mc-steps-in .mc-row')].sort((a, b) => a.dataset.i - b.dataset.i).map((r) => r.querySelector('.mc-lab').title);"
    );
    const whole = (s) => tr(driver, 'mc.s_type', { s });
    for (const [i, name] of names.entries()) {
      const lab = list[i].lab;
      assert.equal(titles[i], lab, `${name}: the tooltip is the row's text`);
      if (name === 'short') {
        assert.equal(lab, await whole(texts.short));
        continue;
      }
      assert.ok([...lab].length <= 400, `${name}: ${[...lab].length} characters in the row`);
      const shown = /…/.exec(lab);
      assert.ok(shown, `${name}: the row ends its text with "…"`);
      // What is shown is the start of the text, cut between characters.
      const start = lab.slice(lab.indexOf(texts[name].slice(0, 2)), shown.index);
      assert.ok(start.length > 50 && texts[name].startsWith(start), `${name}: the row shows the text's start (${start.length})`);
      const codePoints = [...start];
      assert.ok(!/[\uD800-\uDBFF]$/.test(start), `${name}: no half of an emoji at the cut`);
      if (name === 'vietnamese' || name === 'mixed') {
        const next = [...texts[name]][codePoints.length];
        assert.ok(!/\p{M}/u.test(next), `${name}: the cut leaves no mark behind`);
      }
    }
    // The dialog of a step edits the whole text.
    for (const i of [0, 3]) {
      const asked = Date.now();
      await driver.executeScript(
        "document.querySelector(`#mc-steps-in .mc-row[data-i=\"${arguments[0]}\"] [data-a=set]`).click();", i
      );
      await waitFor(driver, "document.getElementById('mc-dlg').open", 5000);
      assert.equal(await driver.executeScript("return document.getElementById('mc-dlg-txt').value;"), texts[names[i]]);
      await frame(driver);
      console.log(`the dialog of step ${i + 1} (${names[i]}) was drawn in ${Date.now() - asked} ms`);
      await driver.executeScript("document.getElementById('mc-dlg-cancel').click();");
      await waitFor(driver, "!document.getElementById('mc-dlg').open", 5000);
    }
  } finally {
    await app.stop();
  }
});
