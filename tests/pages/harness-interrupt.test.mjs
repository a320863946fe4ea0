// A page-test run stopped by a signal leaves nothing running: the test runner started on a page
// test (interrupted-run.mjs) in a process group of its own, as a terminal starts it, is sent
// SIGINT once the test's programs show their windows, alone (as a tool that stops it does) or
// with its whole group (as Ctrl+C in the terminal does). Every process of the run carries a mark
// of this test in its environment; none may be left.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { pollUntil, processesWith, removeTree, STARTUP_MS } from './harness.mjs';

const fixture = path.join(path.dirname(fileURLToPath(import.meta.url)), 'interrupted-run.mjs');

const describe = (pids) => pids.map((pid) => {
  try {
    return `${pid} ${fs.readFileSync(`/proc/${pid}/cmdline`, 'latin1').replaceAll('\0', ' ')}`;
  } catch {
    return String(pid);
  }
}).join('\n');

const cases = [
  ['the test runner alone', (runner) => process.kill(runner.pid, 'SIGINT')],
  ['the whole process group', (runner) => process.kill(-runner.pid, 'SIGINT')],
];

for (const [who, interrupt] of cases) {
  test(`SIGINT to ${who} ends every process of the run`, async () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vorn-interrupt-'));
    const ready = path.join(dir, 'ready');
    const mark = `VORN_INTERRUPT_MARK=${process.pid}-${Date.now()}-${Math.random().toString(36).slice(2)}`;
    // The runner of a test file started from a test file would only run that file's tests in
    // its own process: this one is to be a run of its own, as a terminal starts it.
    const env = { ...process.env, VORN_INTERRUPT_MARK: mark.split('=')[1], VORN_INTERRUPT_READY: ready };
    delete env.NODE_TEST_CONTEXT;
    const runner = spawn(process.execPath, ['--test', fixture], { env, detached: true, stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    runner.stdout.on('data', (d) => { out += d; });
    runner.stderr.on('data', (d) => { out += d; });
    let exit = null;
    const ended = new Promise((resolve) => runner.on('exit', (code, signal) => { exit = { code, signal }; resolve(exit); }));
    try {
      await pollUntil(() => {
        if (exit) throw new Error(`the run ended by itself: ${JSON.stringify(exit)}\n${out}`);
        return fs.existsSync(ready);
      }, 2 * STARTUP_MS, 'the programs started');
      const programs = processesWith(mark).filter((pid) => {
        try { return path.basename(fs.readlinkSync(`/proc/${pid}/exe`)) === 'vorn-macro'; } catch { return false; }
      });
      assert.equal(programs.length, 2, describe(processesWith(mark)));
      interrupt(runner);
      const end = await Promise.race([ended, new Promise((r) => setTimeout(() => r(null), 30000))]);
      assert.ok(end && end.code !== 0, `the runner ${end ? `ended with ${JSON.stringify(end)}` : 'still runs'}\n${out}`);
      // The test's own process may still be ending what it started.
      await pollUntil(() => processesWith(mark).length === 0, 30000, 'the run\'s processes ended').catch((e) => {
        throw new Error(`${e.message}; left:\n${describe(processesWith(mark))}`);
      });
    } finally {
      for (const pid of processesWith(mark)) {
        try { process.kill(pid, 'SIGKILL'); } catch {}
      }
      removeTree(dir);
    }
  });
}
