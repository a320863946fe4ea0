// Step editor with a 20,000-step macro, in the real program under Xvfb through WebDriver:
//   open   time from mc.edit (the home page's way to open the editor: macro_get, then
//          core.go("edit")) to the first frame painted with rows, from core.go("edit") alone,
//          and the time of macro_get by itself (the command's answer through the bridge);
//   scroll time to scroll from the top to the bottom of the list, `views` view heights per
//          animation frame (a fast fling; once, in the last round), the mean and the longest
//          frame, and the most row elements the list held meanwhile;
//   jump   one jump from the top to the bottom (a drag of the scroll bar) until the frame with
//          the last rows is painted.
// Run: VORN_BINARY_DIR=<build folder> node bench/edit_bench.mjs [rounds, default 3] [views, default 5]
import { launch, bigDoc, doc, wait } from '../tests/pages/edit_fixture.mjs';

const rounds = Number(process.argv[2] || 3);
const VIEWS = Number(process.argv[3] || 5); // view heights scrolled per frame
const STEPS = 20000;

const median = (a) => [...a].sort((x, y) => x - y)[Math.floor(a.length / 2)];
const fmt = (a) => `median ${median(a).toFixed(1)} ms, min ${Math.min(...a).toFixed(1)}, max ${Math.max(...a).toFixed(1)}`;

const app = await launch([bigDoc('Big', STEPS), doc('Small', [wait(100)])]);
const { driver } = app;
try {
  await driver.manage().setTimeouts({ script: 600000 });
  const big = app.ids.Big;
  const small = app.ids.Small;
  // A function in the page that answers the timings of one opening.
  await driver.executeScript(`
    window.__bench = {
      async open(id) {
        const go = core.go;
        let tGo = 0;
        core.go = function (page) { if (page === 'edit') tGo = performance.now(); return go.apply(this, arguments); };
        const t0 = performance.now();
        try { await mc.edit(id); } finally { core.go = go; }
        const rows = document.querySelectorAll('#mc-steps-in .mc-row').length;
        await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
        const t1 = performance.now();
        return { total: t1 - t0, fromGo: t1 - tGo, rows };
      },
      async get(id) {
        const t0 = performance.now();
        const r = await core.invoke('macro_get', { id });
        return { total: performance.now() - t0, n: r.steps.length };
      },
      async scroll(views) {
        const box = document.getElementById('mc-steps');
        const inner = document.getElementById('mc-steps-in');
        box.scrollTop = 0;
        await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
        let most = inner.children.length, frames = 0, longest = 0, last = performance.now();
        const t0 = last;
        while (box.scrollTop + box.clientHeight < box.scrollHeight - 1) {
          box.scrollTop += box.clientHeight * views;
          await new Promise((r) => requestAnimationFrame(r));
          const now = performance.now();
          longest = Math.max(longest, now - last);
          last = now;
          frames++;
          most = Math.max(most, inner.children.length);
        }
        await new Promise((r) => requestAnimationFrame(r));
        const lastRow = document.querySelector('#mc-steps-in .mc-row[data-i="' + (${STEPS} - 1) + '"]');
        return { total: performance.now() - t0, frames, longest, most, end: !!lastRow, view: box.clientHeight };
      },
      async jump() {
        const box = document.getElementById('mc-steps');
        box.scrollTop = 0;
        await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
        const t0 = performance.now();
        box.scrollTop = box.scrollHeight;
        await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
        const ok = !!document.querySelector('#mc-steps-in .mc-row[data-i="' + (${STEPS} - 1) + '"]');
        return { total: performance.now() - t0, ok, rows: document.getElementById('mc-steps-in').children.length };
      },
    };`);
  const call = (what, ...a) =>
    driver.executeAsyncScript(
      `const done = arguments[arguments.length - 1]; window.__bench[${JSON.stringify(what)}](...Array.from(arguments).slice(0, -1)).then((r) => done(JSON.stringify(r)), (e) => done(JSON.stringify({ error: String(e) })));`,
      ...a
    ).then((text) => JSON.parse(text));

  const open = [], fromGo = [], get = [], scroll = [], longest = [], jump = [];
  let rows = 0, most = 0, frames = 0, view = 0;
  for (let k = 0; k < rounds; k++) {
    await call('open', small); // another macro first, so that every opening builds its rows anew
    get.push((await call('get', big)).total);
    const o = await call('open', big);
    if (o.error) throw new Error(o.error);
    open.push(o.total);
    fromGo.push(o.fromGo);
    rows = Math.max(rows, o.rows);
    if (k === rounds - 1) {
      const s = await call('scroll', VIEWS);
      if (!s.end) throw new Error('the list did not reach its last step');
      scroll.push(s.total);
      longest.push(s.longest);
      most = Math.max(most, s.most);
      frames = s.frames;
      view = s.view;
    }
    const j = await call('jump');
    if (!j.ok) throw new Error('the jump did not show the last step');
    jump.push(j.total);
    most = Math.max(most, j.rows);
  }
  console.log(`step editor, ${STEPS} steps, ${rounds} rounds, list view ${view} px high`);
  console.log(`open (mc.edit to first painted rows):     ${fmt(open)}`);
  console.log(`open (core.go("edit") to painted rows):   ${fmt(fromGo)}`);
  console.log(`of it macro_get with its 20,000 records:   ${fmt(get)}`);
  console.log(`rows in the page after opening:           ${rows}`);
  console.log(`scroll top to bottom, ${VIEWS} views a frame:    ${scroll[0].toFixed(0)} ms for ${frames} frames, mean frame ${(scroll[0] / frames).toFixed(1)} ms, longest ${longest[0].toFixed(1)} ms`);
  console.log(`jump top to bottom, to painted rows:      ${fmt(jump)}`);
  console.log(`most row elements in the page:            ${most}`);
} finally {
  await app.stop();
}
