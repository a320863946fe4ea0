// The hotkey pickers (`mc.hotkeyInput`, also used by the step editor for a macro's own hotkey),
// every text that shows the two fixed hotkeys, and the program's own block of the settings page:
// the two fixed pickers, the mouse-shake switch and the note on stopping with Escape. Loaded
// after app/home-list.js.
(() => {
  'use strict';

  const core = window.core;
  const mc = window.mc;
  const home = window.mcHome;
  const { t, setHidden, appSettings, keyText } = home;
  const { $, set, fail } = mc;

  // The settings page's own block, built here unless the document already holds it. Fixed markup
  // only, like the home section.
  const SETTINGS_BLOCK = `
<h2 class="gv-title-sm mt-6 mb-2" data-i18n="mc.set_keys"></h2>
<div class="gv-panel px-4">
  <div class="core-row">
    <span class="gv-ic sm c-rose"><i data-icon="rec"></i></span>
    <div class="core-row-text">
      <div class="core-row-title" data-i18n="mc.hk_rec"></div>
      <div id="mc-hk-rec-st" class="core-row-sub text-bad" data-i18n="mc.taken" hidden></div>
    </div>
    <button type="button" id="mc-hk-rec" class="gv-btn mc-key"></button>
  </div>
  <div class="core-row">
    <span class="gv-ic sm c-amber"><i data-icon="play"></i></span>
    <div class="core-row-text">
      <div class="core-row-title" data-i18n="mc.hk_play"></div>
      <div id="mc-hk-play-st" class="core-row-sub text-bad" data-i18n="mc.taken" hidden></div>
    </div>
    <button type="button" id="mc-hk-play" class="gv-btn mc-key"></button>
  </div>
</div>
<h2 class="gv-title-sm mt-6 mb-2" data-i18n="mc.set_safe"></h2>
<div class="gv-panel px-4">
  <label class="core-row cursor-pointer">
    <span class="gv-ic sm c-teal"><i data-icon="mouse"></i></span>
    <div class="core-row-text">
      <div class="core-row-title" data-i18n="mc.shake"></div>
      <div class="core-row-sub" data-i18n="mc.shake_s"></div>
    </div>
    <span class="core-switch"><input type="checkbox" id="mc-shake"><span></span></span>
  </label>
  <div class="core-row">
    <span class="gv-ic sm c-rose"><i data-icon="shield"></i></span>
    <div class="core-row-text">
      <div class="core-row-title" data-i18n="mc.esc"></div>
      <div class="core-row-sub" data-i18n="mc.esc_s"></div>
    </div>
  </div>
</div>`;

  const setBlock = document.getElementById('core-settings-app');
  if (setBlock && !setBlock.querySelector('#mc-hk-rec')) home.fill(setBlock, SETTINGS_BLOCK);

  // ---------------------------------------------------------------------------------------------
  // Hotkey pickers

  const KEY_ORDER = [['ctrlKey', 'Ctrl'], ['altKey', 'Alt'], ['shiftKey', 'Shift'], ['metaKey', 'Win']];

  // The key part from the physical key: letters, digits and F-keys; anything else gives none.
  function keyPart(code) {
    let m = /^Key([A-Z])$/.exec(code);
    if (m) return m[1];
    m = /^Digit([0-9])$/.exec(code);
    if (m) return m[1];
    if (/^F[0-9]+$/.test(code)) return code;
    return '';
  }

  // The pickers listening now. The global hotkeys are held exactly while one listens: on when
  // the first starts, off when the last stops, whatever order the starts, the stops and the
  // answers they wait for come in. A picker that starts ends any other one.
  const listening = new Set();
  function listenFrom(btn) {
    const first = listening.size === 0;
    listening.add(btn);
    if (first) core.invoke('macro_hotkey_hold', { on: true }).catch(() => {});
    for (const other of [...listening]) {
      if (other !== btn && typeof other.mcStop === 'function') other.mcStop();
    }
  }
  function listenEnd(btn) {
    if (!listening.delete(btn)) return;
    if (listening.size === 0) core.invoke('macro_hotkey_hold', { on: false }).catch(() => {});
  }

  function hotkeyInput(btn, save, clear) {
    if (!btn) return;
    const start = () => {
      btn.classList.add('is-on');
      set(btn, t(clear ? 'mc.press_clear' : 'mc.press'));
      const onKey = async (e) => {
        e.preventDefault();
        e.stopImmediatePropagation();
        if (e.key === 'Escape') {
          stop();
          return;
        }
        if (e.key === 'Backspace' && clear) {
          try { await save(''); } catch (err) { fail(err); }
          stop();
          return;
        }
        const mods = KEY_ORDER.filter(([p]) => e[p]).map(([, n]) => n);
        const k = keyPart(e.code);
        if (!k) {
          if (btn.mcStop === stop) set(btn, mods.length ? mods.join('+') + '+…' : t('mc.press'));
          return;
        }
        try { await save(mods.concat(k).join('+')); } catch (err) { fail(err); }
        stop();
      };
      const stop = () => {
        if (btn.mcStop !== stop) return;
        window.removeEventListener('keydown', onKey, true);
        btn.classList.remove('is-on');
        btn.mcStop = null;
        listenEnd(btn);
        if (typeof mc.hotkeyDraw === 'function') {
          try { mc.hotkeyDraw(); } catch (err) { console.error(err); }
        }
        renderKeys();
      };
      btn.mcStop = stop;
      window.addEventListener('keydown', onKey, true);
      listenFrom(btn);
    };
    btn.addEventListener('click', () => {
      if (btn.mcStop) btn.mcStop();
      else start();
    });
    btn.addEventListener('blur', async () => {
      const stop = btn.mcStop;
      if (!stop) return;
      // Another program's global shortcut takes its key press away from the page, and its grab
      // the focus with it: what the keyboard holds now is that combination, saved like a pressed
      // one (the native side then reports it as taken). A plain loss of focus holds no key.
      let held = null;
      try { held = await core.invoke('macro_hotkey_down', {}); } catch (err) { held = null; }
      if (btn.mcStop !== stop) return;
      if (typeof held === 'string' && held) {
        try { await save(held); } catch (err) { fail(err); }
      }
      stop();
    });
  }

  function renderKeys() {
    const app = appSettings();
    const hk = Array.isArray(mc.data.hotkeys) ? mc.data.hotkeys : [];
    for (const [which, key] of [['rec', keyText(app.hotRec)], ['play', keyText(app.hotPlay)]]) {
      const btn = document.getElementById('mc-hk-' + which);
      if (btn && !btn.mcStop) set(btn, key);
      const e = hk.find((x) => x && x.id === which);
      setHidden(document.getElementById('mc-hk-' + which + '-st'), !e || e.status === 'ok');
      for (const el of document.querySelectorAll('[data-hk="' + which + '"]')) {
        set(el, key);
        setHidden(el, key === '');
      }
    }
    set($('#mc-hero-s'), t('mc.hero_s', { key: keyText(app.hotRec) }));
  }

  hotkeyInput(document.getElementById('mc-hk-rec'), (key) => core.invoke('macro_hotkey', { which: 'rec', key }), false);
  hotkeyInput(document.getElementById('mc-hk-play'), (key) => core.invoke('macro_hotkey', { which: 'play', key }), false);

  const shakeSw = document.getElementById('mc-shake');
  if (shakeSw) shakeSw.addEventListener('change', () => {
    core.save({ app: { pauseOnMove: shakeSw.checked } }).catch(() => {});
  });

  // ---------------------------------------------------------------------------------------------
  // Redrawing

  core.listen('macro-hotkeys', (list) => {
    mc.data.hotkeys = Array.isArray(list) ? list : [];
    renderKeys();
  });

  home.onOverview(() => renderKeys());

  core.onSettings(() => {
    // The native reader takes anything but false as true.
    if (shakeSw) shakeSw.checked = appSettings().pauseOnMove !== false;
    renderKeys();
  });

  window.addEventListener('i18n-changed', () => {
    if (core.settings) renderKeys();
  });

  mc.hotkeyInput = hotkeyInput;
})();
