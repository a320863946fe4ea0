// Step editor with a 20,000-step macro, in the real program under Xvfb through WebDriver:
//   open   time from mc.edit (the home page's way to open the editor: macro_get, then
//          core.go("edit")) to the first frame painted with rows, from core.go("edit") alone,
//          and the time of macro_get by itself (the command's answer through the bridge);
//   scroll time to scroll from the top to the bottom of the list, `views` view heights per
//          animation frame (a fast fling), the mean and the longest frame, and the most row
//          elements the list held meanwhile;
//   jump   one jump from the top to the bottom (a drag of the scroll bar) until the frame with
//          the last rows is painted;
// and the ratios against their references, measured side by side in alternating rounds:
//   opening the 20,000-step macro against opening a 2-step one (medians);
//   the mean scrolling frame against the mean frame of an idle animation-frame loop on the
//   same page, as many frames (each round scrolls once);
//   macro_get of the 20,000 steps through the page's bridge against the same command through
//   vorn-drive on a copy of the data (round trip of one JSON line; medians).
// Run: VORN_BINARY_DIR=<build folder> node bench/edit_bench.mjs [rounds, default 5] [views, default 5]
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { spawn } from 'node:child_process';
import { launch, seedDocs, bigDoc, doc, wait } from '../tests/pages/edit-support.mjs';
import { binaryDir, isolatedEnv, removeTree } from '../tests/pages/harness.mjs';

const rounds = Number(process.argv[2] || 5);
const VIEWS = Number(process.argv[3] || 5); // view heights scrolled per frame
const STEPS = 20000;

const median = (a) => [...a].sort((x, y) => x - y)[Math.floor(a.length / 2)];
const fmt = (a) => `median ${median(a).toFixed(1)} ms, min ${Math.min(...a).toFixed(1)}, max ${Math.max(...a).toFixed(1)}`;

const docs = [bigDoc('Big', STEPS), doc('Small', [wait(100), wait(200)])];

// vorn-drive on a data folder of its own with the same macros, in a folder of its own for its
// home and session (none of the host's): one JSON line in, one out.
async function startDriver() {
  const own = fs.mkdtempSync(path.join(os.tmpdir(), 'vorn-bench-drive-'));
  const dataDir = path.join(own, 'data');
  let imported;
  try {
    fs.mkdirSync(dataDir);
    imported = seedDocs(dataDir, docs).find((o) => o.id === 1).ok;
  } catch (e) {
    removeTree(own);
    throw e;
  }
  const child = spawn(path.join(binaryDir(), 'vorn-drive'), [], {
    env: { ...isolatedEnv(own), VORN_MACRO_NO_INPUT: '1', APP_DATA_DIR: dataDir },
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  const exited = new Promise((r) => child.on('exit', r));
  let buf = '';
  const waiting = new Map();
  child.stdout.setEncoding('utf8');
  child.stdout.on('data', (chunk) => {
    buf += chunk;
    let nl;
    while ((nl = buf.indexOf('\n')) >= 0) {
      const line = buf.slice(0, nl);
      buf = buf.slice(nl + 1);
      const m = /^\{"id":(\d+)/.exec(line);
      const done = m && waiting.get(Number(m[1]));
      if (done) {
        waiting.delete(Number(m[1]));
        done(line);
      }
    }
  });
  let next = 100;
  return {
    bigId: typeof imported === 'object' ? imported.id : imported,
    // The round trip of one call; checks that the answer holds every step.
    async get(id) {
      const n = next++;
      const t0 = performance.now();
      const line = await new Promise((resolve) => {
        waiting.set(n, resolve);
        child.stdin.write(JSON.stringify({ id: n, cmd: 'macro_get', args: { id } }) + '\n');
      });
      const t = performance.now() - t0;
      const answer = JSON.parse(line);
      if (!answer.ok || answer.ok.steps.length !== STEPS) throw new Error(`vorn-drive answered ${line.slice(0, 200)}`);
      return t;
    },
    async stop() {
      child.stdin.end();
      await exited;
      removeTree(own);
    },
  };
}

// Driven through WebDriver, the program runs under automation, where its web views keep
// compositing; without automation it draws without compositing on a machine without a GPU
// render node (such as this benchmark's Xvfb desk), and so does this run.
const noGpu = !fs.existsSync('/dev/dri') || !fs.readdirSync('/dev/dri').some((n) => n.startsWith('renderD'));
const app = await launch(docs, noGpu ? { env: { WEBKIT_DISABLE_COMPOSITING_MODE: '1' } } : {});
const { driver } = app;
let drive = null;
try {
  drive = await startDriver();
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
      // The mean frame of an animation-frame loop that does nothing, over \`count\` frames.
      async idle(count) {
        await new Promise((r) => requestAnimationFrame(r));
        const t0 = performance.now();
        for (let k = 0; k < count; k++) await new Promise((r) => requestAnimationFrame(r));
        return { mean: (performance.now() - t0) / count };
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

  const open = [], fromGo = [], openSmall = [], get = [], driveGet = [], scroll = [], longest = [], idle = [], jump = [];
  let rows = 0, most = 0, frames = 0, view = 0;
  for (let k = 0; k < rounds; k++) {
    const o2 = await call('open', small); // the reference; and every big opening builds its rows anew
    if (o2.error) throw new Error(o2.error);
    openSmall.push(o2.total);
    const g = await call('get', big);
    if (g.n !== STEPS) throw new Error(`the bridge answered ${g.n} steps`);
    get.push(g.total);
    driveGet.push(await drive.get(drive.bigId));
    const o = await call('open', big);
    if (o.error) throw new Error(o.error);
    open.push(o.total);
    fromGo.push(o.fromGo);
    rows = Math.max(rows, o.rows);
    const s = await call('scroll', VIEWS);
    if (!s.end) throw new Error('the list did not reach its last step');
    scroll.push(s.total / s.frames);
    longest.push(s.longest);
    most = Math.max(most, s.most);
    frames = s.frames;
    view = s.view;
    idle.push((await call('idle', s.frames)).mean);
    const j = await call('jump');
    if (!j.ok) throw new Error('the jump did not show the last step');
    jump.push(j.total);
    most = Math.max(most, j.rows);
  }
  const mean = (a) => a.reduce((x, y) => x + y, 0) / a.length;
  console.log(`step editor, ${STEPS} steps, ${rounds} rounds, list view ${view} px high`);
  console.log(`open (mc.edit to first painted rows):     ${fmt(open)}`);
  console.log(`open a 2-step macro (the reference):      ${fmt(openSmall)}`);
  console.log(`open (core.go("edit") to painted rows):   ${fmt(fromGo)}`);
  console.log(`macro_get through the bridge:             ${fmt(get)}`);
  console.log(`macro_get through vorn-drive (reference): ${fmt(driveGet)}`);
  console.log(`rows in the page after opening:           ${rows}`);
  console.log(`scroll top to bottom, ${VIEWS} views a frame:    ${frames} frames, mean frame ${mean(scroll).toFixed(1)} ms, longest ${Math.max(...longest).toFixed(1)} ms`);
  console.log(`idle animation-frame loop (reference):    mean frame ${mean(idle).toFixed(1)} ms`);
  console.log(`jump top to bottom, to painted rows:      ${fmt(jump)}`);
  console.log(`most row elements in the page:            ${most}`);
  console.log(`RATIO open 20,000 / 2 steps:        ${(median(open) / median(openSmall)).toFixed(2)}x (goal <= 1.5x)`);
  console.log(`RATIO scroll frame / idle frame:    ${(mean(scroll) / mean(idle)).toFixed(2)}x (goal <= 1.25x)`);
  console.log(`RATIO macro_get bridge / vorn-drive: ${(median(get) / median(driveGet)).toFixed(2)}x (goal <= 1.5x)`);
} finally {
  try {
    if (drive) await drive.stop();
  } finally {
    await app.stop();
  }
}
