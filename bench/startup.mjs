// Start-up and idle memory of the desktop program next to the floor: a bare GTK window with one
// WebKitGTK view loading one small page (bench-webview-floor). Run on a build without sanitizers:
//
//   VORN_BINARY_DIR=build/release node bench/startup.mjs [RUNS]
//
// Time: from the program's own start to the main page's ui_ready (its log's timing line), and
// from the floor's start to its page's first frame; and, on one clock for both, from the spawn to
// the main window's first frame on the screen: for the floor the later of its window being
// viewable and its page's first frame, for the program its main window being viewable (it is
// shown once its page is ready). Memory: proportional set size (Pss) of the process and its web
// process (and, for reference, of every process it started) after 3 s idle; the floor has a
// second, hidden window with a small page of its own, as the program has its bar.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startDesktop, binaryDir, pollUntil, topWindows, removeTree } from '../tests/pages/harness.mjs';

const runs = Number(process.argv[2] || 5);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function children(pid) {
  const out = [];
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${name}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (ppid === pid) out.push(Number(name));
    } catch {}
  }
  return out;
}
const descendants = (pid) => children(pid).flatMap((c) => [c, ...descendants(c)]);
const pssKb = (pid) => {
  try {
    return Number(fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8').match(/^Pss:\s+(\d+)/m)[1]);
  } catch { return 0; }
};
const comm = (pid) => { try { return fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim(); } catch { return ''; } };

function memory(pid) {
  const all = descendants(pid);
  const web = all.filter((p) => comm(p).startsWith('WebKitWebProces'));
  return { ownWeb: pssKb(pid) + web.reduce((a, p) => a + pssKb(p), 0), all: pssKb(pid) + all.reduce((a, p) => a + pssKb(p), 0) };
}

// Milliseconds since `t0` at which the top-level window with role "main" became viewable.
async function viewableAt(desk, t0) {
  for (;;) {
    if (topWindows(desk.display).main?.viewable) return performance.now() - t0;
    if (performance.now() - t0 > 30000) throw new Error('the main window was never viewable');
    await sleep(2);
  }
}

async function measure(desk, which) {
  const data = fs.mkdtempSync(path.join(os.tmpdir(), 'vorn-bench-'));
  const bin = which === 'program' ? path.join(binaryDir(), 'vorn-macro') : path.join(binaryDir(), 'bench-webview-floor');
  const t0 = performance.now();
  const proc = spawn(bin, [], { env: { ...desk.env, APP_DATA_DIR: data }, stdio: ['ignore', 'pipe', 'ignore'] });
  let out = '';
  let readyAt = 0;
  proc.stdout.on('data', (d) => {
    out += d;
    if (!readyAt && /ready \d+/.test(out)) readyAt = performance.now() - t0;
  });
  const viewable = viewableAt(desk, t0);
  let ms;
  if (which === 'program') {
    const log = path.join(data, 'logs', 'app.log');
    await pollUntil(() => fs.existsSync(log) && /ui_ready/.test(fs.readFileSync(log, 'utf8')), 30000, 'ui_ready');
    ms = Number(fs.readFileSync(log, 'utf8').match(/\[\+(\d+)ms\] giao dien: ui_ready/)[1]);
  } else {
    await pollUntil(() => /ready \d+/.test(out), 30000, 'the floor page');
    ms = Number(out.match(/ready (\d+)/)[1]);
  }
  const shown = await viewable;
  const frame = which === 'program' ? shown : Math.max(shown, readyAt);
  await sleep(3000);
  const mem = memory(proc.pid);
  proc.kill('SIGTERM');
  await new Promise((r) => proc.on('exit', r));
  removeTree(data);
  return { ms, frame, ...mem };
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const desk = await startDesktop();
try {
  const res = { program: [], floor: [] };
  for (let i = 0; i < runs; i++) {
    for (const which of ['floor', 'program']) res[which].push(await measure(desk, which));
  }
  const sum = (which) => ({
    ms: median(res[which].map((r) => r.ms)),
    frame: median(res[which].map((r) => r.frame)),
    ownWebMiB: median(res[which].map((r) => r.ownWeb)) / 1024,
    allMiB: median(res[which].map((r) => r.all)) / 1024,
  });
  const p = sum('program');
  const f = sum('floor');
  console.log(`runs: ${runs} (medians)`);
  console.log(`floor:   ready ${f.ms} ms, first frame shown ${f.frame.toFixed(0)} ms, Pss own+web ${f.ownWebMiB.toFixed(1)} MiB, all processes ${f.allMiB.toFixed(1)} MiB`);
  console.log(`program: ui_ready ${p.ms} ms, first frame shown ${p.frame.toFixed(0)} ms, Pss own+web ${p.ownWebMiB.toFixed(1)} MiB, all processes ${p.allMiB.toFixed(1)} MiB`);
  console.log(`ratios:  time ${(p.ms / f.ms).toFixed(2)}x (ui_ready / ready), first frame shown ${(p.frame / f.frame).toFixed(2)}x (goal <= 1.3x), memory own+web ${(p.ownWebMiB / f.ownWebMiB).toFixed(2)}x (goal <= 1.2x), all ${(p.allMiB / f.allMiB).toFixed(2)}x`);
} finally {
  await desk.stop();
}
