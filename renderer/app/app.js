// The home page script. It creates the page object `window.mc`, which the home page's other
// scripts and the step editor share, builds the home section, owns the question box and the
// recording options, and registers the page.
//
// The home page is drawn by four scripts, loaded in this order:
//   app/app.js           the page object, the helpers, the question box, the home section
//   app/home-play.js     recording and playback, the questions before a playback, the state line
//   app/home-list.js     the macro cards, their menu and actions, import, reloading the list
//   app/home-hotkeys.js  the hotkey pickers and the settings page's own block
// Helpers that only these scripts use, and that the page object does not offer, are shared
// through `window.mcHome`.
//
// Every text that comes from the native side (macro names, program names, error texts) goes into
// the page with textContent or as an attribute value, never as markup.
(() => {
  'use strict';

  const core = window.core;
  const t = (key, vars, def) => core.t(key, vars, def);

  // The error codes that have texts of their own ("mc.e_" + code).
  const ERR = ['busy', 'empty', 'gone', 'stale', 'name', 'nowin', 'hotkey_bad', 'hotkey_dup', 'bad_file',
    'bad_step', 'bad_time', 'bad_point', 'bad_text', 'too_big', 'too_many'];

  // ---------------------------------------------------------------------------------------------
  // Small helpers

  const $ = (sel) => document.querySelector(sel);

  const set = core.setText;

  function setAttr(el, name, v) {
    if (!el) return;
    const s = v == null ? '' : String(v);
    if (el.getAttribute(name) !== s) el.setAttribute(name, s);
  }

  function setHidden(el, hidden) {
    if (el && el.hidden !== hidden) el.hidden = hidden;
  }

  const appSettings = () => (core.settings && core.settings.app) || {};
  const keyText = (v) => (typeof v === 'string' ? v : '');

  const formatters = new Map();
  function num(x, d = 1) {
    const loc = core.settings && core.settings.lang === 'en' ? 'en' : 'vi';
    const k = loc + d;
    let f = formatters.get(k);
    if (!f) {
      f = new Intl.NumberFormat(loc, { maximumFractionDigits: d, minimumFractionDigits: 0 });
      formatters.set(k, f);
    }
    return f.format(Number(x) || 0);
  }

  function dur(ms) {
    ms = Number(ms) || 0;
    if (ms < 60000) return t('mc.sec', { n: num(ms / 1000, ms < 1000 ? 2 : 1) });
    const s = Math.round(ms / 1000);
    return t('mc.min', { m: Math.floor(s / 60), s: s % 60 });
  }

  function speedText(v) {
    return Number(v) === 0 ? t('mc.fastest') : num(v, 2) + '×';
  }

  function errString(e) {
    if (e == null) return String(e);
    if (typeof e === 'object' && !(e instanceof Error)) {
      if (typeof e.message === 'string') return e.message;
      try { return JSON.stringify(e); } catch (_) { return String(e); }
    }
    return String(e);
  }

  function errText(e) {
    const s = errString(e);
    return ERR.includes(s) ? t('mc.e_' + s) : t('mc.e_other', { e: s });
  }

  function fail(e) {
    core.toast(errText(e));
  }

  // The drawing of an icon as an element. Names come from the icon table only: a name the table
  // does not hold (an imported macro may bring anything) gives the empty drawing.
  function icon(name, cls) {
    const icons = window.coreIcons;
    return icons ? icons.element(name, cls) : document.createTextNode('');
  }

  function hydrateIcons(root) {
    if (typeof window.coreIconHydrate === 'function') window.coreIconHydrate(root);
  }

  // ---------------------------------------------------------------------------------------------
  // The page object

  const mc = {
    $, set, num, dur, fail, speedText,
    data: { list: [], hotkeys: [], current: 0 },
    st: { state: 'idle' },
    ask: null, play: null, refresh: null, patchMeta: null, act: null, hotkeyInput: null,
    edit: null,
    hotkeyDraw: null,
    testPath: undefined,
  };
  window.mc = mc;

  // Opens the step editor on a macro. The editor shows its own failures; nothing is left
  // unhandled here.
  const openEditor = (id) => {
    if (typeof mc.edit !== 'function') return Promise.resolve();
    try {
      return Promise.resolve(mc.edit(id)).catch((e) => console.error(e));
    } catch (e) {
      console.error(e);
      return Promise.resolve();
    }
  };


  // ---------------------------------------------------------------------------------------------
  // Markup of the home section. Fixed markup only; the texts come from the dictionary through
  // data-i18n, the drawings from data-icon.

  const HOME = `
<div class="mc-top">
  <div class="gv-hero flex flex-col">
    <svg class="gv-hero-art" viewBox="0 0 290 210" fill="none" aria-hidden="true">
      <rect x="150" y="34" width="84" height="132" rx="42" fill="#fff" fill-opacity=".14" stroke="#fff" stroke-opacity=".5" stroke-width="3"/>
      <path d="M192 34v48M150 84h84" stroke="#fff" stroke-opacity=".5" stroke-width="3"/>
      <rect x="186" y="50" width="12" height="24" rx="6" fill="#fff" fill-opacity=".7"/>
    </svg>
    <div class="flex items-center gap-2.5">
      <span class="text-md font-medium" data-i18n="mc.hero"></span>
      <span class="gv-hero-tag"><span id="mc-st-dot" class="gv-dot is-on"></span><span id="mc-st"></span></span>
    </div>
    <p id="mc-hero-s" class="gv-hero-lab mt-2"></p>
    <div class="flex flex-wrap items-center gap-2.5 mt-auto pt-6">
      <button type="button" id="mc-rec" class="mc-rec"><span id="mc-rec-ic"></span><span id="mc-rec-t"></span><kbd data-hk="rec"></kbd></button>
      <button type="button" id="mc-again" class="gv-hero-btn mc-again" disabled><i data-icon="play"></i><span id="mc-again-t" class="truncate"></span><kbd data-hk="play"></kbd></button>
    </div>
  </div>
  <div class="gv-panel px-5 py-2">
    <div class="flex items-center gap-2.5 pt-3">
      <span class="gv-ic sm c-blue"><i data-icon="settings"></i></span>
      <h2 class="text-md font-medium" data-i18n="mc.how"></h2>
    </div>
    <label class="core-row cursor-pointer">
      <div class="core-row-text">
        <div class="core-row-title" data-i18n="mc.path"></div>
        <div class="core-row-sub" data-i18n="mc.path_s"></div>
      </div>
      <span class="core-switch"><input type="checkbox" id="mc-path"><span></span></span>
    </label>
    <div class="py-3.5">
      <div class="core-row-title" data-i18n="mc.coord"></div>
      <div class="core-row-sub" data-i18n="mc.coord_s"></div>
      <div id="mc-mode" class="gv-seg mt-2.5 flex">
        <button type="button" class="gv-seg-item flex-1" data-v="screen" data-i18n="mc.by_screen"></button>
        <button type="button" class="gv-seg-item flex-1" data-v="window" data-i18n="mc.by_window"></button>
      </div>
    </div>
  </div>
</div>
<div class="gv-box flex items-center gap-3 px-4 py-3 mt-4">
  <span class="gv-ic c-rose"><i data-icon="shield"></i></span>
  <div class="min-w-0">
    <div class="text-sm font-medium" data-i18n="mc.safe"></div>
    <div class="text-xs text-muted" data-i18n="mc.safe_s"></div>
  </div>
</div>
<div class="gv-head">
  <span class="gv-ic sm c-amber"><i data-icon="grid"></i></span>
  <h2><span data-i18n="mc.list"></span> <span id="mc-count" class="text-dim"></span></h2>
  <button type="button" id="mc-import" class="gv-btn"><i data-icon="download"></i><span data-i18n="mc.import"></span></button>
</div>
<div id="mc-grid" class="mc-grid"></div>
<div id="mc-empty" class="gv-panel flex items-center gap-4 p-5" hidden>
  <span class="gv-ic xl c-amber"><i data-icon="mouse"></i></span>
  <div>
    <div class="font-medium" data-i18n="mc.empty"></div>
    <p class="text-sm text-muted mt-1" data-i18n="mc.empty_s"></p>
  </div>
</div>`;

  function fill(root, markup) {
    root.innerHTML = markup;
    hydrateIcons(root);
    // Texts are filled by the start sequence's first language load; a block built after it
    // gets them now.
    if (core.i18n && core.i18n.dict && Object.keys(core.i18n.dict).length) core.hydrate(root);
  }

  // The home section is built here, unless the document already holds it.
  const section = document.querySelector('section[data-page="home"]');
  if (section && !section.querySelector('#mc-grid')) fill(section, HOME);

  // ---------------------------------------------------------------------------------------------
  // The question box, the document's own (index.html)

  const askDlg = document.getElementById('mc-ask');

  let askAnswer = null;  // answers the open question, or null

  function answerAsk(v, close) {
    const fn = askAnswer;
    if (!fn) return;
    askAnswer = null;
    if (close && askDlg.open) askDlg.close();
    fn(v);
  }

  function ask(o = {}) {
    // An open question is answered with the empty text; the new one takes its place in the same
    // dialog, which stays open.
    answerAsk('', false);
    const tile = askDlg.querySelector('#mc-ask-ic');
    if (tile) {
      tile.className = 'gv-ic ' + (o.color || 'c-amber');
      tile.replaceChildren(icon(o.icon || 'alert'));
    }
    set(askDlg.querySelector('#mc-ask-t'), o.title);
    set(askDlg.querySelector('#mc-ask-s'), o.text);
    const row = askDlg.querySelector('#mc-ask-b');
    row.replaceChildren();
    for (const b of o.buttons || []) {
      const el = document.createElement('button');
      el.type = 'button';
      el.className = 'gv-btn ' + (b.cls || '');
      el.dataset.v = b.v == null ? '' : String(b.v);
      el.textContent = b.label == null ? '' : String(b.label);
      row.appendChild(el);
    }
    const p = new Promise((resolve) => { askAnswer = resolve; });
    if (!askDlg.open) askDlg.showModal();
    return p;
  }

  askDlg.addEventListener('click', (e) => {
    const b = e.target.closest('#mc-ask-b button[data-v]');
    if (b && askDlg.contains(b)) answerAsk(b.dataset.v, true);
  });
  // Escape (or any other way of closing): the empty text. A close that a new question has
  // already reopened the dialog over is not an answer to that new question.
  askDlg.addEventListener('close', () => {
    if (!askDlg.open) answerAsk('', false);
  });

  const cancelButton = () => ({ v: '', label: t('mc.cancel') });

  // ---------------------------------------------------------------------------------------------
  // What the home page's scripts share besides the page object

  // Functions called with each answer of macro_overview, after the list is drawn: the state line
  // and the hotkey texts follow the same answer.
  const overviewHooks = [];

  window.mcHome = {
    t, setAttr, setHidden, appSettings, keyText, icon, hydrateIcons, fill, openEditor, cancelButton,
    onOverview: (fn) => { overviewHooks.push(fn); },
    overview: (r) => {
      for (const fn of overviewHooks) fn(r);
    },
  };

  // ---------------------------------------------------------------------------------------------
  // Recording options. The controls show the saved values when the settings come back.

  const pathSw = document.getElementById('mc-path');
  if (pathSw) pathSw.addEventListener('change', () => {
    core.save({ app: { recPath: pathSw.checked } }).catch(() => {});
  });
  const modeSeg = document.getElementById('mc-mode');
  if (modeSeg) modeSeg.addEventListener('click', (e) => {
    const b = e.target.closest('[data-v]');
    if (b && modeSeg.contains(b)) core.save({ app: { recMode: b.dataset.v } }).catch(() => {});
  });

  core.onSettings(() => {
    const app = appSettings();
    // The native reader takes anything but false as true, and only "window" as window mode.
    if (pathSw) pathSw.checked = app.recPath !== false;
    if (modeSeg) {
      const mode = app.recMode === 'window' ? 'window' : 'screen';
      for (const b of modeSeg.querySelectorAll('[data-v]')) b.classList.toggle('is-on', b.dataset.v === mode);
    }
  });

  core.page('home', {
    onShow() {
      if (core.settings) mc.refresh().catch(fail);
    },
  });

  mc.ask = ask;
})();
