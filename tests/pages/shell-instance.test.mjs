// The desktop program against hostile or stuck peers, each test on a display of its own with a
// window manager: a stopped first copy, the data folder written several ways, the single-instance
// socket (its place, messages of the wrong shape, a slow client while page calls are timed), a
// page message nested a million levels deep, a page that navigates to about:blank, and the main
// window's smallest page size.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { startDesktop, launch, startApp, invoke, pollUntil, removeTree, readLog } from './harness.mjs';

const within = (promise, ms) => Promise.race([promise, new Promise((r) => setTimeout(() => r(null), ms))]);

async function withDesktop(fn) {
  const desk = await startDesktop({ wm: true });
  const base = fs.mkdtempSync(path.join(os.tmpdir(), 'vorn-inst-'));
  try {
    await fn(desk, base);
  } finally {
    await desk.stop();
    removeTree(base);
  }
}

test('a second start against a stopped first copy ends within 10 s naming its pid; once it runs again, it is brought forward', async () => {
  await withDesktop(async (desk, base) => {
    const data = path.join(base, 'data');
    const first = launch(desk, { dataDir: data });
    try {
      await pollUntil(() => readLog(data).includes('setup: xong'), 15000, 'set-up');
      // As Ctrl+Z in the terminal that started it does.
      process.kill(first.proc.pid, 'SIGSTOP');
      const t0 = Date.now();
      const second = launch(desk, { dataDir: data });
      const end = await within(second.exited, 10000);
      assert.ok(end, `still waiting after ${Date.now() - t0} ms`);
      assert.notEqual(end.code, 0, `${Date.now() - t0} ms ${JSON.stringify(end)}: ${second.output()} ${fs.readFileSync(`/proc/${first.proc.pid}/stat`, 'utf8')}`);
      assert.match(second.output(), new RegExp(`dang chay \\(pid ${first.proc.pid}\\) nhung khong tra loi`));

      process.kill(first.proc.pid, 'SIGCONT');
      const third = launch(desk, { dataDir: data });
      assert.deepEqual(await within(third.exited, 10000), { code: 0, signal: null }, third.output());
      assert.equal(readLog(data).split('\n').filter((l) => l.includes('khoi dong Vorn Macro')).length, 1);
    } finally {
      first.proc.kill('SIGCONT');
      first.proc.kill('SIGKILL');
    }
  });
});

test('the data folder written another way (trailing slash, . and .., a symbolic link, relative) is the same program', async () => {
  await withDesktop(async (desk, base) => {
    const data = path.join(base, 'data');
    fs.mkdirSync(path.join(base, 'other'));
    fs.symlinkSync(data, path.join(base, 'link'));
    // The first start makes the folder (it does not exist yet).
    const first = launch(desk, { dataDir: data });
    try {
      await pollUntil(() => readLog(data).includes('setup: xong'), 15000, 'set-up');
      const spellings = [`${data}/`, `${data}//`, path.join(base, 'other') + '/../data/.', path.join(base, 'link'),
        `${path.join(base, 'link')}/`];
      for (const spelling of spellings) {
        const again = launch(desk, { dataDir: spelling });
        assert.deepEqual(await within(again.exited, 10000), { code: 0, signal: null }, `${spelling}: ${again.output()}`);
      }
      // A relative folder is taken from the working folder.
      const cwdStart = spawnSync(path.join(process.env.VORN_BINARY_DIR, 'vorn-macro'), [], {
        cwd: base, env: { ...desk.env, APP_DATA_DIR: 'link/' }, encoding: 'utf8', timeout: 20000,
      });
      assert.equal(cwdStart.status, 0, cwdStart.stderr);
      assert.equal(readLog(data).split('\n').filter((l) => l.includes('khoi dong Vorn Macro')).length, 1, readLog(data));
      assert.ok(!readLog(data).includes('dang duoc tien trinh khac dung'), readLog(data));
    } finally {
      first.proc.kill('SIGKILL');
    }
  });
});

test('without a runtime folder the instance lives in a private folder of the temporary folder, or the log says why there is none', async () => {
  await withDesktop(async (desk, base) => {
    const uid = process.getuid();
    const env = { ...desk.env, TMPDIR: path.join(base, 'tmp') };
    delete env.XDG_RUNTIME_DIR;
    fs.mkdirSync(env.TMPDIR);
    const data = path.join(base, 'data');
    const first = launch({ env }, { dataDir: data });
    try {
      await pollUntil(() => readLog(data).includes('setup: xong'), 15000, 'set-up');
      const own = path.join(env.TMPDIR, `io.vorn.macro-${uid}`);
      assert.equal(fs.lstatSync(own).mode & 0o777, 0o700);
      assert.ok(instanceSocket(own));
      const second = launch({ env }, { dataDir: data });
      assert.deepEqual(await within(second.exited, 10000), { code: 0, signal: null }, second.output());
    } finally {
      first.proc.kill('SIGKILL');
    }

    // Someone else made that folder first: no single instance, said in the log's language.
    const taken = { ...env, TMPDIR: path.join(base, 'taken') };
    fs.mkdirSync(path.join(taken.TMPDIR, `io.vorn.macro-${uid}`), { recursive: true, mode: 0o700 });
    fs.chownSync(path.join(taken.TMPDIR, `io.vorn.macro-${uid}`), 65534, 65534);
    const data2 = path.join(base, 'data2');
    const alone = launch({ env: taken }, { dataDir: data2 });
    try {
      await pollUntil(() => readLog(data2).includes('setup: xong'), 15000, 'set-up');
      await pollUntil(() => readLog(data2).includes('khong co che do mot phien'), 5000, 'the log line');
      assert.match(readLog(data2), /\[LOI\] khong co che do mot phien: thu muc \S+ thuoc nguoi dung khac \(uid 65534\)/);
    } finally {
      alone.proc.kill('SIGKILL');
    }
  });
});

// The program's single-instance socket in the runtime folder.
function instanceSocket(runtime) {
  const name = fs.readdirSync(runtime).find((n) => n.startsWith('io.vorn.macro.') && !n.endsWith('.lock'));
  return name ? path.join(runtime, name) : null;
}

function connect(socketPath) {
  return new Promise((resolve, reject) => {
    const s = net.connect(socketPath);
    s.on('connect', () => resolve(s));
    s.on('error', reject);
  });
}

// The reply to one line: the text the program wrote before it closed the connection.
async function exchange(socketPath, text) {
  const s = await connect(socketPath);
  let got = '';
  s.on('data', (d) => { got += d; });
  const closed = new Promise((r) => s.on('close', r));
  s.on('error', () => {});
  s.write(text);
  await within(closed, 5000);
  s.destroy();
  return got;
}

async function timedCall(driver) {
  const t0 = Date.now();
  const info = await invoke(driver, 'core_info', {});
  assert.equal(info.name, 'Vorn Macro');
  return Date.now() - t0;
}

test('the socket is private; messages of any shape and slow or idle clients neither end the program nor stall its pages', async () => {
  const app = await startApp({ wm: true });
  const peers = [];
  try {
    await pollUntil(() => readLog(app.dataDir).includes('setup: xong'), 15000, 'set-up');
    const runtime = app.env.XDG_RUNTIME_DIR;
    const socketPath = instanceSocket(runtime);
    assert.ok(socketPath, fs.readdirSync(runtime).join(' '));
    assert.ok(fs.lstatSync(socketPath).isSocket());
    assert.equal(fs.statSync(runtime).mode & 0o777, 0o700);
    // Another user cannot reach it.
    const other = spawnSync('setpriv', ['--reuid=nobody', '--regid=nogroup', '--clear-groups', process.execPath, '-e',
      `require('net').connect(${JSON.stringify(socketPath)}).on('error', (e) => { console.log(e.code); process.exit(0); }).on('connect', () => { console.log('connected'); process.exit(0); });`],
    { encoding: 'utf8', timeout: 20000 });
    assert.equal(other.stdout.trim(), 'EACCES', other.stderr);

    // Wrong shapes are closed unanswered; the program goes on.
    for (const bad of ['{"cwd":5}\n', 'null\n', '{"args":[1,2]}\n', '[]\n', '{"args":"x"}\n', '\n', '\u00ff\u00fe\n',
      '['.repeat(200000) + '\n']) {
      assert.equal(await exchange(socketPath, bad), '', JSON.stringify(bad.slice(0, 20)));
    }
    assert.ok(await timedCall(app.driver) < 5000);
    assert.ok(app.pid(), 'the program still runs');

    // A slow client (one byte every 0.5 s) and idle connections while page calls are timed.
    for (let i = 0; i < 12; i++) {
      const s = await connect(socketPath);
      s.on('error', () => {});
      peers.push(s);
    }
    const slow = await connect(socketPath);
    slow.on('error', () => {});
    peers.push(slow);
    const slowText = '{"args":["vorn-macro"],"cwd":"/"}';
    let sent = 0;
    const drip = setInterval(() => { if (sent < slowText.length) slow.write(slowText[sent++]); }, 500);
    try {
      const times = [];
      const until = Date.now() + 6000;
      while (Date.now() < until) times.push(await timedCall(app.driver));
      // Before, each call waited for the slow client; now every one answers promptly.
      assert.ok(Math.max(...times) < 2000, `page calls took ${times.join(', ')} ms`);
      assert.ok(times.length >= 5, `only ${times.length} calls in 6 s`);
    } finally {
      clearInterval(drip);
    }
    assert.ok(app.pid(), 'the program still runs');
    // A real hand-over is still heard.
    assert.equal(await exchange(socketPath, '{"args":["vorn-macro"],"cwd":"/"}\n'), 'ok\n');
  } finally {
    for (const s of peers) s.destroy();
    await app.stop();
  }
});

test('a page message nested a million levels deep gets an error; about:blank is refused; the page is never smaller than 760 x 520', async () => {
  const app = await startApp({ wm: true });
  try {
    const { driver } = app;
    await pollUntil(() => readLog(app.dataDir).includes('setup: xong'), 15000, 'set-up');
    // JSON.stringify cannot write such a value, but a page script can write the text itself:
    // straight to the message handler, and through the bridge's own call (whose answer it awaits).
    const deepText = (id) => `{"id":${id},"cmd":"core_info","args":{"v":${'['.repeat(1000000)}${']'.repeat(1000000)}}}`;
    await driver.executeScript(`window.webkit.messageHandlers.vorn.postMessage(arguments[0]);`, deepText(999999));
    assert.ok(await timedCall(driver) < 5000);
    const deep = await driver.executeAsyncScript(`
      const [done, depth] = [arguments[0], 1000000];
      const stringify = JSON.stringify;
      JSON.stringify = (call) => {
        JSON.stringify = stringify;
        return '{"id":' + call.id + ',"cmd":"core_info","args":{"v":' + '['.repeat(depth) + ']'.repeat(depth) + '}}';
      };
      window.__VORN__.core.invoke('core_info', {}).then((r) => done({ ok: true, r }), (e) => done({ ok: false, e }));`);
    assert.deepEqual(deep, { ok: false, e: 'tham so long nhau qua sau' });
    assert.ok(await timedCall(driver) < 5000);
    assert.ok(app.pid(), 'the program still runs');
    // The same limit as vorn-drive: 64 levels pass the bridge (the command then judges them).
    const shallow = await driver.executeAsyncScript(`
      const done = arguments[0];
      let v = 1;
      for (let i = 0; i < 40; i++) v = [v];
      window.__VORN__.core.invoke('core_info', { v }).then((r) => done({ ok: true, r }), (e) => done({ ok: false, e }));`);
    assert.equal(shallow.ok, true, JSON.stringify(shallow));

    // about:blank, like every other foreign page, is not navigated to: the page and its bridge stay.
    const before = await driver.executeScript('window.__stay = 1; return location.href;');
    await driver.executeScript(`setTimeout(() => { location.href = 'about:blank'; }, 0);`);
    const after = await driver.executeAsyncScript(`
      const done = arguments[0];
      setTimeout(() => requestAnimationFrame(() => done({ href: location.href, stay: window.__stay })), 1000);`);
    assert.deepEqual(after, { href: before, stay: 1 });
    assert.ok(await timedCall(driver) < 5000);

    // Shrunk as far as the window manager lets it: the page keeps 760 x 520.
    await driver.manage().window().setRect({ width: 300, height: 200 });
    const size = await pollUntil(async () => {
      const s = await driver.executeScript('return [innerWidth, innerHeight];');
      return s[0] < 1000 ? s : null;
    }, 10000, 'the window shrunk');
    assert.deepEqual(size, [760, 520]);
  } finally {
    await app.stop();
  }
});
