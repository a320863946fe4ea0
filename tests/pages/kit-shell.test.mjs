// The main window's shell in the real program: start sequence, pages, window buttons, fonts
// from the program's own origin, and screenshots in both themes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { By } from 'selenium-webdriver';
import { startApp, waitFor, invoke, screenshot, removeTree, startWindowManager } from './harness.mjs';
import { switchTo, started, text, logLines, sleep, windowId, windowState, mapState, until, drawn } from './kit-support.mjs';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

const READY_LINE = 'ui_ready (hien cua so)';

// Clicks a button that minimises, hides or ends the window: its answer may never come back.
const clickAway = (driver, css) =>
  Promise.race([driver.findElement(By.css(css)).then((b) => b.click()).catch(() => {}), sleep(3000)]);

test('start: one ui_ready, the home page first, the window looks right in both themes', async () => {
  const app = await startApp();
  try {
    const { driver } = app;
    await switchTo(driver, 'index.html');
    await started(driver);
    await waitFor(driver, 'core.current === "home"', 5000);
    // Give the frame and the 150 ms timer time to both have fired.
    await sleep(600);
    assert.equal(logLines(app.dataDir).filter((l) => l.includes(READY_LINE)).length, 1);
    await drawn(driver);
    await screenshot(driver, 'main-home-dark');

    const shell = await driver.executeScript(`
      const shown = [...document.querySelectorAll('[data-page]')].filter((s) => !s.hidden).map((s) => s.dataset.page);
      const on = [...document.querySelectorAll('[data-nav].is-on')].map((a) => a.dataset.nav);
      return {
        shown, on, title: document.title, name: document.getElementById('core-app-name').textContent,
        icons: document.querySelectorAll('i[data-icon]').length,
        winIcon: getComputedStyle(document.querySelector('.core-winbtn svg')).width,
        navIcon: getComputedStyle(document.querySelector('.core-nav-link .gv-ic svg')).width,
        body: getComputedStyle(document.body).fontSize,
        theme: document.documentElement.dataset.theme,
        accent: document.documentElement.dataset.accent,
        font: getComputedStyle(document.body).fontFamily,
      };`);
    assert.deepEqual(shell.shown, ['home']);
    assert.deepEqual(shell.on, ['home']);
    assert.equal(shell.title, 'Vorn Macro');
    assert.equal(shell.name, 'Vorn Macro');
    assert.equal(shell.icons, 0, 'every icon placeholder is drawn');
    assert.equal(shell.winIcon, '14px');
    assert.equal(shell.navIcon, '15px');
    assert.equal(shell.body, '14px');
    assert.equal(shell.theme, 'dark');
    assert.equal(shell.accent, 'auto');
    assert.match(shell.font, /^"?Be Vietnam Pro"?/);

    // Links move between pages; "nav" from the native side does too (the tray's settings item).
    await driver.findElement(By.css('[data-nav="about"]')).click();
    await waitFor(driver, 'core.current === "about" && !document.querySelector("[data-page=about]").hidden', 3000);
    assert.equal(await text(driver, 'about-version'), '0.1.1');
    assert.equal(await text(driver, 'about-name'), 'Vorn Macro');
    await driver.findElement(By.css('[data-nav="settings"]')).click();
    await waitFor(driver, 'core.current === "settings"', 3000);
    // The settings page spans the whole page area despite its max-width class.
    const widths = await driver.executeScript(
      'const s = document.querySelector("[data-page=settings]"); return [s.getBoundingClientRect().width, s.parentElement.clientWidth]'
    );
    assert.equal(Math.round(widths[0]), widths[1]);
    await drawn(driver);
    await screenshot(driver, 'main-settings-dark');

    await invoke(driver, 'settings_set', { patch: { theme: 'light' } });
    await waitFor(driver, 'document.documentElement.dataset.theme === "light"', 3000);
    await drawn(driver);
    await screenshot(driver, 'main-settings-light');
    await driver.findElement(By.css('[data-nav="home"]')).click();
    await drawn(driver);
    await screenshot(driver, 'main-home-light');
    await driver.findElement(By.css('[data-nav="about"]')).click();
    await drawn(driver);
    await screenshot(driver, 'main-about-light');
    await invoke(driver, 'settings_set', { patch: { theme: 'dark' } });
    await waitFor(driver, 'document.documentElement.dataset.theme === "dark"', 3000);
    await drawn(driver);
    await screenshot(driver, 'main-about-dark');
  } finally {
    await app.stop();
  }
});

test('--page=about opens the about page; F5 and the context menu are blocked', async () => {
  const app = await startApp({ args: ['--page=about'] });
  try {
    const { driver } = app;
    await switchTo(driver, 'index.html');
    await started(driver);
    await waitFor(driver, 'core.current === "about"', 5000);
    const blocked = await driver.executeScript(`
      const fire = (el, ev) => { el.dispatchEvent(ev); return ev.defaultPrevented; };
      const key = (k, ctrl, shift) => new KeyboardEvent('keydown', { key: k, ctrlKey: !!ctrl, shiftKey: !!shift, bubbles: true, cancelable: true });
      const menu = () => new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
      const field = document.createElement('input');
      document.body.appendChild(field);
      const out = {
        f5: fire(document.body, key('F5')), ctrlR: fire(document.body, key('r', true)), ctrlShiftR: fire(document.body, key('R', true, true)),
        plainR: fire(document.body, key('r')), menu: fire(document.body, menu()), fieldMenu: fire(field, menu()),
      };
      field.remove();
      return out;`);
    assert.deepEqual(blocked, { f5: true, ctrlR: true, ctrlShiftR: true, plainR: false, menu: true, fieldMenu: false });

    // Texts and icons filled in later: an icon in front of a text survives, a key no dictionary
    // holds keeps the element's own text, an unknown icon is an empty 1rem drawing; a page id
    // that names no page changes nothing.
    const filled = await driver.executeScript(`
      const box = document.createElement('div');
      box.innerHTML = '<button data-i18n="core.nav.settings"><i data-icon="settings"></i> Old</button>' +
        '<span data-i18n="no.such.key">Keep me</span><i data-icon="no-such-icon"></i>' +
        '<input data-i18n-placeholder="core.set.lang">';
      document.body.appendChild(box);
      coreIconHydrate(box);
      core.hydrate(box);
      const b = box.querySelector('button'), svg = box.querySelector(':scope > svg');
      const out = {
        first: b.firstChild.nodeName.toLowerCase(), text: b.textContent, keep: box.querySelector('span').textContent,
        emptyIcon: svg.innerHTML, size: getComputedStyle(svg).width, placeholder: box.querySelector('input').placeholder,
      };
      box.remove();
      core.go('no-such-page');
      out.current = core.current;
      out.shown = [...document.querySelectorAll('[data-page]')].filter((s) => !s.hidden).map((s) => s.dataset.page);
      return out;`);
    assert.deepEqual(filled, {
      first: 'svg', text: 'Cài đặt', keep: 'Keep me', emptyIcon: '', size: '16px', placeholder: 'Ngôn ngữ', current: 'about', shown: ['about'],
    });
  } finally {
    await app.stop();
  }
});

test('the fonts and every file come from the program\'s own origin', async () => {
  const app = await startApp();
  try {
    const { driver } = app;
    await switchTo(driver, 'index.html');
    await started(driver);
    const r = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      (async () => {
        await document.fonts.ready;
        // Vietnamese text needs the latin and the vietnamese subsets.
        const used = await document.fonts.load('600 14px "Be Vietnam Pro"', 'Cài đặt ữ');
        const faces = [...document.fonts].filter((f) => f.family.replace(/"/g, '') === 'Be Vietnam Pro');
        const urls = [...document.querySelectorAll('link[href],script[src],img[src]')].map((e) => e.href || e.src);
        const resources = performance.getEntriesByType('resource').map((e) => e.name);
        done({
          href: location.href,
          faces: faces.length,
          used: used.map((f) => f.weight + ' ' + f.unicodeRange.slice(0, 9) + ' ' + f.status).sort(),
          urls, resources,
        });
      })().catch((e) => done({ error: String(e) }));`);
    assert.equal(r.error, undefined);
    assert.match(r.href, /^vorn:\/\/app\//);
    assert.equal(r.faces, 12);
    // latin, latin-ext (for "đ") and vietnamese, all loaded
    assert.equal(r.used.length, 3, r.used.join(', '));
    assert.ok(r.used.every((f) => f.endsWith(' loaded')), r.used.join(', '));
    for (const u of [...r.urls, ...r.resources]) assert.match(u, /^vorn:\/\/app\//, u);
  } finally {
    await app.stop();
  }
});

test('window buttons maximise, restore and minimise', async () => {
  const app = await startApp();
  let wm;
  try {
    const { driver, display } = app;
    await switchTo(driver, 'index.html');
    await started(driver);
    wm = await startWindowManager(app.env);
    const id = await until(() => windowId(display, 'Vorn Macro'), 5000, 'the main window');
    const state = () => windowState(display, id);
    // The window manager's state comes before the program and its page have taken the new size:
    // the next button is clicked once the page has it, where the user sees the button.
    const width = () => driver.executeScript('return window.innerWidth');
    const restoredWidth = await width();

    await driver.findElement(By.css('[data-win="max"]')).click();
    await until(() => state().net.includes('_NET_WM_STATE_MAXIMIZED_VERT'), 5000, 'maximised');
    await until(async () => (await width()) > restoredWidth, 5000, 'the page at the maximised size');
    await driver.findElement(By.css('[data-win="max"]')).click();
    await until(() => !state().net.includes('_NET_WM_STATE_MAXIMIZED_VERT'), 5000, 'restored');
    await until(async () => (await width()) === restoredWidth, 5000, 'the page at its size again');

    // The window may be gone from the screen before the click's answer comes back.
    await clickAway(driver, '[data-win="min"]');
    await until(() => state().wm === 'Iconic', 5000, 'minimised');
  } finally {
    if (wm) wm.stop();
    await app.stop();
  }
});


test('close with close_to_tray turned on during the run hides the window, the program goes on', async () => {
  const app = await startApp();
  try {
    const { driver, display } = app;
    await switchTo(driver, 'index.html');
    await started(driver);
    const id = await until(() => windowId(display, 'Vorn Macro'), 5000, 'the main window');
    await until(() => mapState(display, id) === 'IsViewable', 5000, 'the window to show');
    await invoke(driver, 'settings_set', { patch: { close_to_tray: true } });
    await clickAway(driver, '[data-win="close"]');
    await until(() => mapState(display, id) === 'IsUnMapped', 5000, 'the window to hide');
    await sleep(300);
    assert.ok(app.pid(), 'the program still runs');
  } finally {
    await app.stop();
  }
});

test('close ends the program (set-up turns close_to_tray off at every start)', async () => {
  const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'vorn-kit-'));
  fs.writeFileSync(path.join(dataDir, 'settings.json'), JSON.stringify({ close_to_tray: true }));
  const app = await startApp({ dataDir });
  try {
    const { driver } = app;
    await switchTo(driver, 'index.html');
    await started(driver);
    assert.ok(app.pid());
    await clickAway(driver, '[data-win="close"]');
    await until(() => !app.pid(), 8000, 'the program to end');
  } finally {
    await app.stop();
    removeTree(dataDir);
  }
});
