// Page tests in the real program: each app gets its own Xvfb, D-Bus session, runtime and config
// folders, data folder and WebKitWebDriver, and a WebDriver session whose browser is the built
// vorn-macro started with "--automation".
//
//   const app = await startApp({ args, env, dataDir, seed });
//   await waitFor(app.driver, "document.querySelector('#core-app-name')", 5000);
//   const info = await invoke(app.driver, 'core_info', {});
//   await app.stop();
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const { WebDriver, By, until, Key } = require('selenium-webdriver');
const http = require('selenium-webdriver/http');
const { Capabilities } = require('selenium-webdriver/lib/capabilities');

export { By, until, Key };

export const binaryDir = () => {
  const dir = process.env.VORN_BINARY_DIR;
  if (!dir) throw new Error('VORN_BINARY_DIR is not set (the build folder that holds vorn-macro)');
  return path.resolve(dir);
};

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The program's log in the data folder `dataDir` ("" while there is none).
export function readLog(dataDir) {
  try { return fs.readFileSync(path.join(dataDir, 'logs', 'app.log'), 'utf8'); } catch { return ''; }
}

// Removes a test's folder; a program that was just killed may still be writing into it, so the
// removal is tried again for a while.
export function removeTree(dir) {
  fs.rmSync(dir, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
}

// The longest that a program on a test's desktop (Xvfb, the driver, the program and its first
// page) may take to start. A sanitizer build on a machine whose every core is busy takes many
// times the few seconds it takes otherwise; the waits end as soon as the program is there.
export const STARTUP_MS = 60000;

// The size of the screen of every test's Xvfb.
export const SCREEN_SIZE = { width: 1920, height: 1080 };

async function until_(fn, timeoutMs, what) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out after ${timeoutMs} ms waiting for ${what}`);
    await sleep(25);
  }
}

function lockPid(n) {
  try {
    return parseInt(fs.readFileSync(`/tmp/.X${n}-lock`, 'utf8').trim(), 10);
  } catch {
    return null;
  }
}

function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

// An Xvfb of our own on a free display; the display counts as ours when its lock file names our
// Xvfb's pid.
async function startXvfb() {
  const base = 200 + ((process.pid * 7) % 600);
  for (let i = 0; i < 100; i++) {
    const n = base + i;
    const held = lockPid(n);
    if (held && alive(held)) continue;
    const screen = `${SCREEN_SIZE.width}x${SCREEN_SIZE.height}x24`;
    const proc = spawn('Xvfb', [`:${n}`, '-noreset', '-nolisten', 'tcp', '-screen', '0', screen], {
      stdio: 'ignore',
    });
    let exited = false;
    proc.on('exit', () => { exited = true; });
    try {
      await until_(() => exited || (lockPid(n) === proc.pid && fs.existsSync(`/tmp/.X11-unix/X${n}`)), STARTUP_MS, `Xvfb :${n}`);
    } catch {
      proc.kill('SIGKILL');
      continue;
    }
    if (exited) continue;
    return { display: `:${n}`, proc };
  }
  throw new Error('no free X display');
}

async function startDbus(env) {
  const proc = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], { env, stdio: ['ignore', 'pipe', 'ignore'] });
  let out = '';
  proc.stdout.on('data', (d) => { out += d; });
  const address = await until_(() => (out.includes('\n') ? out.split('\n')[0].trim() : null), STARTUP_MS, 'dbus-daemon');
  return { address, proc };
}

// A TCP port of 127.0.0.1 that nobody listens on now.
export function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
    srv.on('error', reject);
  });
}

// Whether something takes connections on the port of 127.0.0.1.
export function accepts(port) {
  return new Promise((resolve) => {
    const s = net.connect(port, '127.0.0.1');
    s.on('connect', () => { s.destroy(); resolve(true); });
    s.on('error', () => resolve(false));
  });
}

// Processes other than this one whose environment holds the entry `entry` ("NAME=value").
export function processesWith(entry) {
  const found = [];
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name) || Number(name) === process.pid) continue;
    try {
      const env = fs.readFileSync(`/proc/${name}/environ`, 'latin1');
      if (env.startsWith(`${entry}\0`) || env.includes(`\0${entry}\0`)) found.push(parseInt(name, 10));
    } catch {}
  }
  return found;
}

// Processes whose environment carries our token (the program that WebKitWebDriver started, and
// its web processes).
const processesWithToken = (token) => processesWith(`VORN_HARNESS_TOKEN=${token}`);

// A test stopped by a signal (Ctrl+C in a terminal reaches every process of the run; the test
// runner, stopped alone, passes SIGTERM on to the test's process) would leave behind what it
// started: the program, WebKitWebDriver, Xvfb, the bus daemons. Every process that this test
// process starts, directly or through the programs it starts, inherits the run's mark; on
// SIGINT, SIGTERM or SIGHUP they are ended (asked first, then killed), the harness's folders
// removed, and the process ends by the same signal.
const RUN_MARK = `VORN_HARNESS_RUN=${process.pid}-${Date.now()}`;
process.env.VORN_HARNESS_RUN = RUN_MARK.slice('VORN_HARNESS_RUN='.length);
const ownFolders = new Set();
let interrupted = false;

async function endInterruptedRun(signal) {
  if (interrupted) return;
  interrupted = true;
  const signalAll = (sig) => {
    const left = processesWith(RUN_MARK);
    for (const pid of left) {
      try { process.kill(pid, sig); } catch {}
    }
    return left.length;
  };
  signalAll('SIGTERM');
  for (const end = Date.now() + 5000; Date.now() < end && processesWith(RUN_MARK).length;) await sleep(50);
  for (const end = Date.now() + 5000; Date.now() < end && signalAll('SIGKILL');) await sleep(50);
  for (const dir of ownFolders) removeTree(dir);
  for (const name of ['SIGINT', 'SIGTERM', 'SIGHUP']) process.removeAllListeners(name);
  process.kill(process.pid, signal);
}
for (const name of ['SIGINT', 'SIGTERM', 'SIGHUP']) process.on(name, endInterruptedRun);

function programPid(token) {
  for (const pid of processesWithToken(token)) {
    try {
      const exe = fs.readlinkSync(`/proc/${pid}/exe`);
      if (path.basename(exe) === 'vorn-macro') return pid;
    } catch {}
  }
  return null;
}

// The desktop session's variables of the person running the tests: none of them reaches a program
// that a test starts.
const HOST_SESSION = [
  'DISPLAY', 'WAYLAND_DISPLAY', 'XAUTHORITY', 'DBUS_SESSION_BUS_ADDRESS', 'AT_SPI_BUS_ADDRESS', 'SESSION_MANAGER',
  'XDG_SESSION_TYPE', 'XDG_SESSION_ID', 'XDG_CURRENT_DESKTOP', 'DESKTOP_SESSION', 'GTK_MODULES', 'GTK_IM_MODULE',
  'XMODIFIERS', 'LANGUAGE', 'LC_ALL', 'XDG_DATA_DIRS', 'XDG_CONFIG_DIRS', 'VORN_MACRO_NO_INPUT', 'APP_DATA_DIR',
];

// The environment for programs of a test whose own folder is `folder`: a home, XDG folders and a
// runtime folder inside it, no session bus (an address that leads nowhere, so that none is
// started on demand either) and no display until the test gives its own, the C locale in UTF-8.
export function isolatedEnv(folder) {
  const env = { ...process.env };
  for (const name of HOST_SESSION) delete env[name];
  for (const name of Object.keys(env)) if (name.startsWith('LC_')) delete env[name];
  const sub = (name, mode) => {
    const dir = path.join(folder, name);
    fs.mkdirSync(dir, { recursive: true, mode });
    return dir;
  };
  return {
    ...env,
    HOME: sub('home'),
    XDG_CONFIG_HOME: sub('config'),
    XDG_DATA_HOME: sub('xdg-data'),
    XDG_CACHE_HOME: sub('cache'),
    XDG_STATE_HOME: sub('state'),
    XDG_RUNTIME_DIR: sub('runtime', 0o700),
    DBUS_SESSION_BUS_ADDRESS: `unix:path=${path.join(folder, 'no-session-bus')}`,
    LANG: 'C.UTF-8',
    NO_AT_BRIDGE: '1',
    // Under WebDriver the program keeps compositing, which here runs on Mesa's software GL; Skia's
    // GPU painting threads crashed in it on a busy machine (a SkiaGPUWorker segfault in
    // swrast_dri.so ended the web process, and with it the WebDriver session). Skia paints on
    // the CPU, as the pages are painted on a machine without a GPU.
    WEBKIT_SKIA_ENABLE_CPU_RENDERING: '1',
  };
}

// Runs the built vorn-drive in the no-input mode on the data folder with the given JSON lines
// (objects or texts). Gives the output lines, parsed.
export function seed(dataDir, lines) {
  const input = lines.map((l) => (typeof l === 'string' ? l : JSON.stringify(l))).join('\n') + '\n';
  const own = fs.mkdtempSync(path.join(os.tmpdir(), 'vorn-seed-'));
  const r = spawnSync(path.join(binaryDir(), 'vorn-drive'), [], {
    input,
    env: { ...isolatedEnv(own), VORN_MACRO_NO_INPUT: '1', APP_DATA_DIR: dataDir },
    encoding: 'utf8',
    timeout: 60000,
  });
  removeTree(own);
  if (r.status !== 0) throw new Error(`vorn-drive failed (${r.status}): ${r.stderr}`);
  return r.stdout.split('\n').filter(Boolean).map((l) => JSON.parse(l));
}

// openbox on the display of `env` (the environment of the programs on a test's desktop), once it
// has taken the screen: it names its check window on the root window. `stop()` ends it.
export async function startWindowManager(env) {
  const proc = spawn('openbox', ['--sm-disable'], { env, stdio: 'ignore' });
  proc.unref();
  let exited = false;
  proc.on('exit', () => { exited = true; });
  await until_(() => {
    if (exited) throw new Error('openbox ended before it took the screen');
    return /window id/.test(spawnSync('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'], { env, encoding: 'utf8' }).stdout || '');
  }, STARTUP_MS, 'openbox');
  return {
    stop() {
      try { proc.kill('SIGKILL'); } catch {}
    },
  };
}

// A desktop of a test's own without WebDriver: Xvfb, D-Bus session, runtime and config folders,
// with `wm` a window manager (openbox). `env` is the environment for programs on it
// (APP_DATA_DIR not yet set).
export async function startDesktop({ wm = false } = {}) {
  const own = fs.mkdtempSync(path.join(os.tmpdir(), 'vorn-desk-'));
  ownFolders.add(own);
  const base = isolatedEnv(own);
  const config = base.XDG_CONFIG_HOME;
  // Every program started on this desktop carries the token, so that none of them (a killed
  // program's web processes among them) is still writing into the folder when it is removed.
  const token = `${process.pid}-${Date.now()}-${Math.random().toString(36).slice(2)}`;
  const stops = [];
  const stop = async () => {
    while (stops.length) {
      try { await stops.pop()(); } catch {}
    }
    const end = Date.now() + 10000;
    for (let left = processesWithToken(token); left.length && Date.now() < end; left = processesWithToken(token)) {
      for (const pid of left) {
        try { process.kill(pid, 'SIGKILL'); } catch {}
      }
      await sleep(50);
    }
    removeTree(own);
    ownFolders.delete(own);
  };
  try {
    const xvfb = await startXvfb();
    stops.push(async () => { xvfb.proc.kill('SIGTERM'); await sleep(50); });
    const env = { ...base, DISPLAY: xvfb.display, VORN_HARNESS_TOKEN: token };
    const dbus = await startDbus(env);
    stops.push(async () => dbus.proc.kill('SIGTERM'));
    env.DBUS_SESSION_BUS_ADDRESS = dbus.address;
    if (wm) {
      const openbox = await startWindowManager(env);
      stops.push(async () => openbox.stop());
    }
    return { display: xvfb.display, env, folder: own, config, stop };
  } catch (e) {
    await stop();
    throw e;
  }
}

// Starts the built vorn-macro directly (no WebDriver) on a desktop. Gives { proc, output(),
// exited: Promise<{code, signal}> }.
export function launch(desktop, { args = [], env = {}, dataDir } = {}) {
  const proc = spawn(path.join(binaryDir(), 'vorn-macro'), args, {
    env: { ...desktop.env, ...(dataDir ? { APP_DATA_DIR: dataDir } : {}), ...env },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let out = '';
  proc.stdout.on('data', (d) => { out += d; });
  proc.stderr.on('data', (d) => { out += d; });
  const exited = new Promise((resolve) => proc.on('exit', (code, signal) => resolve({ code, signal })));
  return { proc, exited, output: () => out };
}

// The program's top-level windows by role ("main", "bar"), as a window manager sees them:
// { viewable, x, y, width, height, skipTaskbar, above }.
export function topWindows(display) {
  const r = spawnSync(path.join(binaryDir(), 'vorn-test-xwin'), ['list'], { env: { ...process.env, DISPLAY: display }, encoding: 'utf8' });
  const windows = {};
  for (const line of (r.stdout || '').split('\n').filter(Boolean)) {
    const [role, viewable, x, y, width, height, skip, above] = line.split(' ');
    windows[role] = { viewable: viewable === '1', x: +x, y: +y, width: +width, height: +height, skipTaskbar: skip === '1', above: above === '1' };
  }
  return windows;
}

// The role of the window that holds the input focus, or "none".
export function focusedWindow(display) {
  const r = spawnSync(path.join(binaryDir(), 'vorn-test-xwin'), ['focus'], { env: { ...process.env, DISPLAY: display }, encoding: 'utf8' });
  return (r.stdout || '').trim();
}

// Sends the window of that role the window manager's close request (WM_DELETE_WINDOW).
export function closeWindow(display, role) {
  const r = spawnSync(path.join(binaryDir(), 'vorn-test-xwin'), ['close', role], { env: { ...process.env, DISPLAY: display }, encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`close ${role}: ${r.stderr}`);
}

// Puts the X pointer on a corner of the screen that none of the program's windows covers. A
// WebDriver click does not move the X pointer; when its handler hides the window under the X
// pointer (a playback or a recording started from the main window), the pointer's leaving is a
// mouse event of the page that the page answers only once it is drawn again, and WebKit's click
// waits for every mouse event of the page to be answered: it would return only when the window
// is shown again. A user's own click has no such wait.
export function pointerOffWindows(display) {
  const windows = Object.values(topWindows(display)).filter((w) => w.viewable);
  const { width, height } = SCREEN_SIZE;
  for (const [x, y] of [[width - 1, height - 1], [0, height - 1], [width - 1, 0], [0, 0]]) {
    if (windows.some((w) => x >= w.x && x < w.x + w.width && y >= w.y && y < w.y + w.height)) continue;
    const r = spawnSync(path.join(binaryDir(), 'vorn-test-xwin'), ['pointer', String(x), String(y)], {
      env: { ...process.env, DISPLAY: display }, encoding: 'utf8',
    });
    if (r.status !== 0) throw new Error(`pointer ${x} ${y}: ${r.stderr}`);
    return { x, y };
  }
  throw new Error('every corner of the screen is covered by a window of the program');
}

export { until_ as pollUntil };

// `wm`: a window manager (openbox) runs on the app's display.
export async function startApp({ args = [], env = {}, dataDir, seed: seedLines, wm = false } = {}) {
  const bin = binaryDir();
  const own = fs.mkdtempSync(path.join(os.tmpdir(), 'vorn-page-'));
  ownFolders.add(own);
  const data = dataDir || path.join(own, 'data');
  fs.mkdirSync(data, { recursive: true });
  if (seedLines) seed(data, seedLines);
  const base = isolatedEnv(own);
  const config = base.XDG_CONFIG_HOME;
  const token = `${process.pid}-${Date.now()}-${Math.random().toString(36).slice(2)}`;

  const stops = [];
  const stopAll = async () => {
    while (stops.length) {
      try { await stops.pop()(); } catch {}
    }
  };
  try {
    const xvfb = await startXvfb();
    stops.push(async () => { xvfb.proc.kill('SIGTERM'); await sleep(50); });
    const baseEnv = { ...base, DISPLAY: xvfb.display, APP_DATA_DIR: data, VORN_HARNESS_TOKEN: token };
    const dbus = await startDbus(baseEnv);
    stops.push(async () => dbus.proc.kill('SIGTERM'));
    const appEnv = { ...baseEnv, DBUS_SESSION_BUS_ADDRESS: dbus.address, ...env };
    if (wm) {
      const openbox = await startWindowManager(appEnv);
      stops.push(async () => openbox.stop());
    }

    const port = await freePort();
    // The driver's and the program's output go to a file under artifacts/, named in failures.
    const artifacts = path.join(bin, 'artifacts');
    fs.mkdirSync(artifacts, { recursive: true });
    const outPath = path.join(artifacts, `program-${token}.log`);
    const outFd = fs.openSync(outPath, 'w');
    const wd = spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], { env: appEnv, stdio: ['ignore', outFd, outFd] });
    fs.closeSync(outFd);
    const wdErr = `(program output: ${outPath})`;
    stops.push(async () => {
      wd.kill('SIGTERM');
      // The program ends with its session; whatever is left of it ends here.
      await sleep(100);
      for (const pid of processesWithToken(token)) {
        try { process.kill(pid, 'SIGKILL'); } catch {}
      }
    });
    await until_(() => accepts(port), STARTUP_MS, 'WebKitWebDriver');

    const caps = new Capabilities();
    caps.set('webkitgtk:browserOptions', { binary: path.join(bin, 'vorn-macro'), args: ['--automation', ...args] });
    const executor = new http.Executor(new http.HttpClient(`http://127.0.0.1:${port}`));
    let driver;
    try {
      driver = await WebDriver.createSession(executor, caps);
    } catch (e) {
      throw new Error(`no WebDriver session: ${e.message}\n${wdErr}`);
    }
    stops.push(async () => {
      await Promise.race([driver.quit().catch(() => {}), sleep(5000)]);
    });

    const app = {
      driver,
      dataDir: data,
      display: xvfb.display,
      env: appEnv,
      configDir: config,
      logPath: path.join(data, 'logs', 'app.log'),
      readLog: () => readLog(data),
      pid: () => programPid(token),
      stop: async () => {
        await stopAll();
        removeTree(own);
        ownFolders.delete(own);
      },
    };
    // A test acts on the window as the user sees it: wait until the main window has been shown
    // (its first showing can come well after ui_ready, while its page is first drawn outside the
    // screen). The bar is made once the main window's showing has gone through the main loop;
    // without a window manager the main window must also be viewable on the screen (a window
    // manager takes it into a frame of its own). A hidden start shows nothing.
    if (!args.includes('--hidden')) {
      await until_(() => {
        if (!app.readLog().includes('tao cua so phu: bar')) return false;
        const main = topWindows(xvfb.display).main;
        return !main || (main.viewable && main.x + main.width > 0 && main.y + main.height > 0);
      }, STARTUP_MS, `the main window shown ${wdErr}`);
    }
    return app;
  } catch (e) {
    await stopAll();
    removeTree(own);
    ownFolders.delete(own);
    throw e;
  }
}

// Waits until a JavaScript condition (an expression text, or a function) holds in the page.
export async function waitFor(driver, jsCondition, timeoutMs = 5000) {
  const script = typeof jsCondition === 'function' ? jsCondition : `return !!(${jsCondition});`;
  return driver.wait(async () => {
    try {
      return await driver.executeScript(script);
    } catch {
      return false;
    }
  }, timeoutMs, `condition ${String(jsCondition)}`);
}

// Calls a command through the page bridge; gives its answer or throws an Error whose `value` is
// the rejection value unchanged.
export async function invoke(driver, cmd, args = {}) {
  const r = await driver.executeAsyncScript(
    `const [cmd, args, done] = arguments;
     window.__VORN__.core.invoke(cmd, args).then((v) => done({ ok: true, v }), (e) => done({ ok: false, e }));`,
    cmd, args);
  if (r.ok) return r.v;
  const error = new Error(typeof r.e === 'string' ? r.e : JSON.stringify(r.e));
  error.value = r.e;
  throw error;
}

// Writes a screenshot of the page under <build>/artifacts/<name>.png and gives its path.
// A picture of the whole X screen of `display` (dialogs, pop-ups and the window frames that
// WebDriver's screenshot of a page does not show), under artifacts/NAME.png.
export function desktopShot(display, name) {
  const dir = path.join(binaryDir(), 'artifacts');
  fs.mkdirSync(dir, { recursive: true });
  const file = path.join(dir, `${name}.png`);
  spawnSync('import', ['-display', display, '-window', 'root', file], { timeout: 15000 });
  return file;
}

// The page of a WebDriver session as WebDriver draws it, under artifacts/NAME.png.
export async function screenshot(driver, name) {
  const dir = path.join(binaryDir(), 'artifacts');
  fs.mkdirSync(dir, { recursive: true });
  const file = path.join(dir, `${name}.png`);
  fs.writeFileSync(file, Buffer.from(await driver.takeScreenshot(), 'base64'));
  return file;
}
