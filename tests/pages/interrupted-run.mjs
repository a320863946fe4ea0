// A page test that runs until it is stopped, for harness-interrupt.test.mjs: the program under
// WebDriver, and the program started directly on a desktop with a window manager; once both
// show their windows, the file named by VORN_INTERRUPT_READY is written.
import { test } from 'node:test';
import fs from 'node:fs';
import path from 'node:path';
import { startApp, startDesktop, launch, readLog, pollUntil, STARTUP_MS } from './harness.mjs';

test('runs until it is stopped', async () => {
  await startApp();
  const desk = await startDesktop({ wm: true });
  const data = path.join(desk.folder, 'data');
  launch(desk, { dataDir: data });
  await pollUntil(() => readLog(data).includes('tao cua so phu: bar'), STARTUP_MS, 'the program started directly');
  fs.writeFileSync(process.env.VORN_INTERRUPT_READY, 'ready\n');
  await new Promise(() => setInterval(() => {}, 1000));
});
