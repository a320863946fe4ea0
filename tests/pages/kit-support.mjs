// Helpers of the page-kit tests: windows by page, the main window's X11 state under a window
// manager of the test's own, and small waits.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { waitFor, sleep, pollUntil, STARTUP_MS, readLog } from './harness.mjs';

export { sleep };

// Switches the driver to the window showing `page` ("index.html" or "bar.html") and returns
// its handle.
export async function switchTo(driver, page, timeoutMs = STARTUP_MS) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    for (const h of await driver.getAllWindowHandles()) {
      await driver.switchTo().window(h);
      const href = await driver.executeScript('return location.href');
      if (href.endsWith('/' + page)) return h;
    }
    if (Date.now() > end) throw new Error('no window shows ' + page);
    await sleep(100);
  }
}

// Waits until the window's core script has started (settings and language applied).
export async function started(driver, timeoutMs = STARTUP_MS) {
  await waitFor(driver, '!!(window.core && core.settings && core.i18n.languages.length)', timeoutMs);
}

export const text = (driver, id) => driver.executeScript('const e = document.getElementById(arguments[0]); return e ? e.textContent : null', id);

// Waits until `id`'s text is `want`; fails with what it showed last.
export async function textIs(driver, id, want, timeoutMs = 8000) {
  const end = Date.now() + timeoutMs;
  let last;
  for (;;) {
    last = await text(driver, id);
    if (want instanceof RegExp ? want.test(last || '') : last === want) return last;
    if (Date.now() > end) throw new Error(`#${id} shows ${JSON.stringify(last)}, not ${want}`);
    await sleep(50);
  }
}

export function readSettings(dataDir) {
  return JSON.parse(fs.readFileSync(path.join(dataDir, 'settings.json'), 'utf8'));
}

export function logLines(dataDir) {
  const text = readLog(dataDir);
  return text ? text.split('\n') : [];
}

function x11(display, cmd, args) {
  try {
    return execFileSync(cmd, ['-display', display, ...args], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
  } catch {
    return '';
  }
}

// The X window id of the largest window titled `title` (the main window, not the bar), or null.
export function windowId(display, title) {
  const tree = x11(display, 'xwininfo', ['-root', '-tree']);
  let best = null;
  for (const l of tree.split('\n')) {
    if (!l.includes(`"${title}"`)) continue;
    const id = l.match(/0x[0-9a-f]+/);
    const size = l.match(/(\d+)x(\d+)[+-]/);
    if (!id || !size) continue;
    const area = Number(size[1]) * Number(size[2]);
    if (!best || area > best.area) best = { id: id[0], area };
  }
  return best ? best.id : null;
}

// The window's _NET_WM_STATE atoms and its WM_STATE ("Normal", "Iconic" or "").
export function windowState(display, id) {
  const net = x11(display, 'xprop', ['-id', id, '_NET_WM_STATE']);
  const wm = x11(display, 'xprop', ['-id', id, 'WM_STATE']);
  const m = wm.match(/window state: (\w+)/);
  return { net: net.includes('=') ? net.split('=')[1].split(',').map((s) => s.trim()) : [], wm: m ? m[1] : '' };
}

export const until = (fn, timeoutMs = 5000, what = 'condition') => pollUntil(fn, timeoutMs, what);

// "IsViewable", "IsUnMapped" or "IsUnviewable"; "" when the window does not exist.
export function mapState(display, id) {
  const m = x11(display, 'xwininfo', ['-id', id]).match(/Map State: (\w+)/);
  return m ? m[1] : '';
}

// Lets transitions end and two frames be drawn, so that a screenshot shows the page as it is.
export async function drawn(driver, ms = 400) {
  await sleep(ms);
  await driver.executeAsyncScript('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));');
}
