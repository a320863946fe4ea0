// The settings page in the real program: each appearance button saves one key, the page
// follows "settings-changed" (also from another window or a command), "system" follows the
// desktop's colour scheme, and a language change relabels both windows.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { By } from 'selenium-webdriver';
import { startApp, waitFor, invoke, screenshot, removeTree } from './harness.mjs';
import { switchTo, started, text, textIs, readSettings, sleep, drawn } from './kit-support.mjs';

// Records the patches the page saves, and each notice as the toast shows it the moment it is
// given (it stays up for 1.6 s only: a poll on a loaded machine can miss it).
const TRACK_SAVES = `
  window.__saves = [];
  const save = core.save;
  core.save = (patch) => { window.__saves.push(JSON.parse(JSON.stringify(patch))); return save(patch); };
  window.__toasts = [];
  const toast = core.toast;
  core.toast = (m) => {
    const r = toast(m);
    const el = document.getElementById('core-toast');
    window.__toasts.push({ on: el.classList.contains('is-on'), text: el.textContent });
    return r;
  };`;

async function takeSaves(driver) {
  return driver.executeScript('const s = window.__saves; window.__saves = []; return s;');
}

// Waits until the toast has shown `want` (any text when none is given) since the last call, and
// forgets the notices seen so far.
async function toastShows(driver, want) {
  const text = want === undefined ? 'true' : `t.text === ${JSON.stringify(want)}`;
  await waitFor(driver, `window.__toasts.some((t) => t.on && ${text})`, 10000);
  await driver.executeScript('window.__toasts = [];');
}

// Computed sizes carry float noise (the font scale is stored as a 32-bit float).
const px = (text) => Math.round(parseFloat(text) * 100) / 100;

const look = (driver) =>
  driver.executeScript(`
    const r = document.documentElement;
    const on = (id) => [...document.querySelectorAll('#' + id + ' .is-on')].map((e) => e.dataset.v);
    return {
      theme: r.dataset.theme, accent: r.dataset.accent, lang: r.lang, fs: r.style.getPropertyValue('--fs'),
      accentColour: getComputedStyle(r).getPropertyValue('--accent').trim(),
      body: getComputedStyle(document.body).fontSize,
      onTheme: on('set-theme'), onAccent: on('set-accent'), onLang: on('set-lang'),
      accentName: document.getElementById('set-accent-name').textContent,
      font: document.getElementById('set-font').textContent,
    };`);

test('appearance buttons save one key each and the page follows', async () => {
  const app = await startApp();
  try {
    const { driver, dataDir } = app;
    await switchTo(driver, 'index.html');
    await started(driver);
    await driver.findElement(By.css('[data-nav="settings"]')).click();
    await driver.executeScript(TRACK_SAVES);

    let l = await look(driver);
    assert.deepEqual([l.theme, l.accent, l.lang, l.font], ['dark', 'auto', 'vi', '100%']);
    assert.deepEqual([l.onTheme, l.onAccent, l.onLang], [['dark'], ['auto'], ['vi']]);
    assert.equal(l.accentName, 'Màu của app');
    assert.equal(l.accentColour, '#f97316');
    const swatches = await driver.executeScript('return [...document.querySelectorAll("#set-accent [data-v]")].map((b) => b.dataset.v)');
    assert.deepEqual(swatches, ['auto', 'amber', 'indigo', 'teal', 'sapphire', 'radiant', 'arcane', 'dire', 'rose']);

    // Theme.
    await driver.findElement(By.css('#set-theme [data-v="light"]')).click();
    await waitFor(driver, 'document.documentElement.dataset.theme === "light"', 3000);
    await toastShows(driver, 'Đã lưu');
    assert.deepEqual(await takeSaves(driver), [{ theme: 'light' }]);
    assert.equal(readSettings(dataDir).theme, 'light');
    assert.deepEqual((await look(driver)).onTheme, ['light']);

    // Accent.
    await driver.findElement(By.css('#set-accent [data-v="teal"]')).click();
    await waitFor(driver, 'document.documentElement.dataset.accent === "teal"', 3000);
    assert.deepEqual(await takeSaves(driver), [{ accent: 'teal' }]);
    l = await look(driver);
    assert.deepEqual([l.onAccent, l.accentName, l.accentColour], [['teal'], 'Ngọc', '#14b8a6']);

    // Text size: 100% -> 105%, then down twice to 95%.
    await driver.findElement(By.css('[data-font="1"]')).click();
    await textIs(driver, 'set-font', '105%');
    assert.deepEqual(await takeSaves(driver), [{ font_scale: 1.05 }]);
    l = await look(driver);
    assert.equal(l.fs, '1.05');
    assert.equal(px(l.body), 14.7);
    for (const want of ['100%', '95%']) {
      await driver.findElement(By.css('[data-font="-1"]')).click();
      await textIs(driver, 'set-font', want);
    }
    assert.deepEqual(await takeSaves(driver), [{ font_scale: 1 }, { font_scale: 0.95 }]);
    // At the top the store keeps 1.3 and the notice still comes.
    await invoke(driver, 'settings_set', { patch: { font_scale: 1.3 } });
    await textIs(driver, 'set-font', '130%');
    await driver.executeScript('document.getElementById("core-toast").classList.remove("is-on"); window.__toasts = [];');
    await driver.findElement(By.css('[data-font="1"]')).click();
    await toastShows(driver, 'Đã lưu');
    assert.deepEqual(await takeSaves(driver), [{ font_scale: 1.35 }]);
    await sleep(200);
    assert.equal(await text(driver, 'set-font'), '130%');
    assert.equal(px((await look(driver)).body), 18.2);

    // Language: every hydrated text follows, with the accent name.
    await driver.findElement(By.css('#set-lang [data-v="en"]')).click();
    await waitFor(driver, 'document.documentElement.lang === "en"', 3000);
    assert.deepEqual(await takeSaves(driver), [{ lang: 'en' }]);
    // The notice takes the dictionary in force when the save is answered, which may still be
    // the previous language's.
    await toastShows(driver);
    l = await look(driver);
    assert.deepEqual([l.onLang, l.accentName], [['en'], 'Teal']);
    const labels = await driver.executeScript(
      'return ["core.nav.settings", "core.set.look", "core.set.theme.system", "mc.nav"].map((k) => document.querySelector(`[data-i18n="${k}"]`).textContent)'
    );
    assert.deepEqual(labels, ['Settings', 'Appearance', 'Follow system theme', 'Macros']);
    assert.equal(await driver.executeScript('return document.querySelector("[data-win=close]").title'), 'Close');

    // Choosing what is already on saves it again.
    await driver.findElement(By.css('#set-theme [data-v="light"]')).click();
    await toastShows(driver, 'Saved');
    assert.deepEqual(await takeSaves(driver), [{ theme: 'light' }]);

    // A change made by a command (here the page's own bridge, as the tray or another window
    // would) is drawn the same way.
    await invoke(driver, 'settings_set', { patch: { accent: 'rose', theme: 'dark' } });
    await waitFor(driver, 'document.documentElement.dataset.accent === "rose"', 3000);
    l = await look(driver);
    assert.deepEqual([l.theme, l.onTheme, l.onAccent, l.accentName], ['dark', ['dark'], ['rose'], 'Rose']);
    await drawn(driver);
    await screenshot(driver, 'main-settings-rose-130');
  } finally {
    await app.stop();
  }
});

test('a language change relabels both windows; a change in the bar reaches the main window', async () => {
  const app = await startApp();
  try {
    const { driver } = app;
    await switchTo(driver, 'bar.html');
    await started(driver);
    assert.equal(await driver.executeScript('return document.querySelector("[data-i18n=\'mc.continue\']").textContent'), 'Tiếp tục');
    assert.equal(await driver.executeScript('return document.documentElement.lang'), 'vi');

    await switchTo(driver, 'index.html');
    await started(driver);
    await driver.findElement(By.css('[data-nav="settings"]')).click();
    await driver.findElement(By.css('#set-lang [data-v="en"]')).click();
    await waitFor(driver, 'document.documentElement.lang === "en"', 3000);

    await switchTo(driver, 'bar.html');
    await waitFor(driver, 'document.documentElement.lang === "en"', 3000);
    assert.equal(await driver.executeScript('return document.querySelector("[data-i18n=\'mc.continue\']").textContent'), 'Continue');

    // The bar window changes the settings: the main window follows.
    await invoke(driver, 'settings_set', { patch: { theme: 'light', accent: 'arcane', font_scale: 0.85 } });
    await waitFor(driver, 'document.documentElement.dataset.theme === "light" && document.documentElement.dataset.accent === "arcane"', 3000);
    await switchTo(driver, 'index.html');
    await waitFor(driver, 'document.documentElement.dataset.accent === "arcane"', 3000);
    const l = await look(driver);
    assert.deepEqual([l.theme, l.onAccent, l.accentName, l.font, px(l.body)], ['light', ['arcane'], 'Violet', '85%', 11.9]);
  } finally {
    await app.stop();
  }
});

for (const [gtkTheme, want] of [
  ['Adwaita:dark', 'dark'],
  ['Adwaita', 'light'],
]) {
  test(`"system" follows the desktop's colour scheme (${gtkTheme})`, async () => {
    const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'vorn-kit-'));
    fs.writeFileSync(path.join(dataDir, 'settings.json'), JSON.stringify({ theme: 'system' }));
    const app = await startApp({ dataDir, env: { GTK_THEME: gtkTheme } });
    try {
      const { driver } = app;
      await switchTo(driver, 'index.html');
      await started(driver);
      const r = await driver.executeScript(
        'return [document.documentElement.dataset.theme, matchMedia("(prefers-color-scheme: dark)").matches, [...document.querySelectorAll("#set-theme .is-on")].map((e) => e.dataset.v)]'
      );
      assert.deepEqual(r, [want, want === 'dark', ['system']]);
      await switchTo(driver, 'bar.html');
      await started(driver);
      assert.equal(await driver.executeScript('return document.documentElement.dataset.theme'), want);
    } finally {
      await app.stop();
      removeTree(dataDir);
    }
  });
}
