// Shared pieces of the tests that look at the desktop as a user sees it and act on it through
// Xvfb's own devices: looks at a window's pixels (vorn-test-xshot), a path typed key by key, the
// open dialog's location field.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { binaryDir, pollUntil, sleep } from './harness.mjs';

// vorn-test-xshot on the display, with its arguments.
export const xshot = (display, ...args) =>
  spawnSync(path.join(binaryDir(), 'vorn-test-xshot'), args, { env: { ...process.env, DISPLAY: display }, encoding: 'utf8', timeout: 40000 });

// One look as vorn-test-xshot prints it: { width, height, colours, share, rgb }, or null.
function lookWith(display, ...args) {
  const out = xshot(display, ...args).stdout.trim();
  if (!out || out === 'none') return null;
  const [width, height, colours, share, rgb] = out.split(' ');
  return { width: +width, height: +height, colours: +colours, share: +share, rgb };
}

// What the window of a role shows, or null.
export const look = (display, role) => lookWith(display, 'look', role);
// What the window with that X id shows, or null.
export const lookId = (display, id) => lookWith(display, 'look-id', id);
// What the open pop-up (a drop-down list) shows, or null.
export const lookPopup = (display) => lookWith(display, 'popup');

// A window that shows one flat colour: nearly all its pixels the same.
export const flat = (l) => l.share > 0.97;

// The window has caught up with what it was given: two looks in a row (`lookNow()`) are the same.
export async function settled(lookNow, what) {
  let last = null;
  await pollUntil(async () => {
    await sleep(150);
    const l = lookNow();
    const same = l && last && l.colours === last.colours && l.share === last.share;
    last = l;
    return same;
  }, 10000, `${what} settled`);
}

// Types a text through the keyboard, one key per character (lower-case letters, digits, / . -).
export async function typeKeys(user, text) {
  const names = { '/': 'slash', '.': 'period', '-': 'minus' };
  for (const ch of text) await user.tap(names[ch] ?? ch);
}

// A folder whose path can be typed with the keys above.
export function typableDir(prefix) {
  const dir = path.join(os.tmpdir(), `${prefix}${process.pid}-${Math.floor(Math.random() * 1e9)}`);
  fs.mkdirSync(dir);
  return dir;
}

// Ctrl+L opens the location field of the open dialog, with the focus in it; it is waited for,
// since keys typed before it is drawn are lost. `lookNow()` gives how the dialog looks.
export async function openLocationField(user, lookNow) {
  const shown = lookNow();
  await user.combo(['Control_L'], 'l');
  await pollUntil(() => {
    const l = lookNow();
    return l && (l.colours !== shown.colours || Math.abs(l.share - shown.share) > 0.001);
  }, 5000, 'the location field');
}

// The web processes of the program `parent`: its children that run WebKitWebProcess.
export const webProcesses = (parent) => fs.readdirSync('/proc').filter((n) => /^\d+$/.test(n)).map(Number).filter((pid) => {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    return +fields[1] === parent && path.basename(fs.readlinkSync(`/proc/${pid}/exe`)) === 'WebKitWebProcess';
  } catch {
    return false;
  }
});
