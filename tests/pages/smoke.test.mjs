// The real program driven through WebDriver: the title bar, a page switch, a command answered
// through the bridge, an event received.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startApp, waitFor, invoke, screenshot, By, STARTUP_MS } from './harness.mjs';

let app;
before(async () => { app = await startApp(); });
after(async () => { if (app) await app.stop(); });

test('the main window shows the product name in its title bar', async () => {
  const { driver } = app;
  await waitFor(driver, "document.querySelector('#core-app-name') && document.querySelector('#core-app-name').textContent.trim() === 'Vorn Macro'", STARTUP_MS);
  assert.equal(await driver.getTitle(), 'Vorn Macro');
  await screenshot(driver, 'smoke-main');
});

test('a navigation link switches the page', async () => {
  const { driver } = app;
  await driver.findElement(By.css('[data-nav="settings"]')).click();
  await waitFor(driver, "!document.querySelector('section[data-page=\"settings\"]').hidden", 5000);
  assert.equal(await driver.executeScript("return document.querySelector('section[data-page=\"home\"]').hidden"), true);
});

test('a command is answered through the bridge and a refused shell operation rejects', async () => {
  const info = await invoke(app.driver, 'core_info', {});
  assert.equal(info.name, 'Vorn Macro');
  assert.equal(info.version, '0.1.1');
  assert.equal(info.identifier, 'io.vorn.macro');
  await assert.rejects(invoke(app.driver, 'shell:close', {}), (e) => String(e.value).startsWith('khong duoc phep goi'));
  await assert.rejects(invoke(app.driver, 'no_such_command', {}), (e) => typeof e.value === 'string' && e.value.length > 0);
});

test('an event reaches a listener', async () => {
  const { driver } = app;
  await driver.executeAsyncScript(`const done = arguments[0];
    window.__got = [];
    window.__VORN__.event.listen('settings-changed', (r) => window.__got.push(r)).then(() => done());`);
  await invoke(driver, 'settings_set', { patch: { theme: 'light' } });
  await waitFor(driver, 'window.__got.length > 0', 5000);
  const rec = await driver.executeScript('return window.__got[0]');
  assert.equal(rec.event, 'settings-changed');
  assert.equal(rec.payload.theme, 'light');
  assert.equal(typeof rec.id, 'number');
});
