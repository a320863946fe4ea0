// The home page: the macro cards, recording and playback from the header panel, the engine's
// state line, and the hotkey pickers (the two fixed ones stand in the settings page's own block).
//
// It also creates the page object `window.mc`, which the step editor's script shares: the
// question box, the card actions, the play flow, the picker and a few small text helpers.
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

  // Reasons of a return to idle that are a normal end and show nothing.
  const QUIET = ['ok', 'cancel', 'user', 'hotkey'];

  // State name -> dictionary key of its text, and whether a running clock follows it.
  const STATE = {
    idle: ['mc.st_idle', false],
    count: ['mc.st_count', false],
    ready: ['mc.st_ready', false],
    rec: ['mc.st_rec', true],
    play: ['mc.st_play', true],
    pause: ['mc.st_pause', false],
  };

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

  const clock = core.clock;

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

  const pathArg = () => (mc.testPath == null ? null : mc.testPath);
  // The editor shows its own failures; nothing is left unhandled here.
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
  // Markup of the home section and of the settings page's own block. Fixed markup only; the
  // texts come from the dictionary through data-i18n, the drawings from data-icon.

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

  const CARD = `
<div class="gv-tile mc-tile">
  <div class="flex items-start gap-2">
    <span data-k="ic" class="gv-ic xl"></span>
    <span class="flex-1"></span>
    <button type="button" class="gv-btn-icon" data-a="cur"><i data-icon="star"></i></button>
    <button type="button" class="gv-btn-icon" data-a="more"><i data-icon="more"></i></button>
  </div>
  <div class="mt-1 min-w-0">
    <div data-k="name" class="font-medium truncate"></div>
    <div data-k="sub" class="text-xs text-muted truncate"></div>
  </div>
  <div class="flex flex-wrap gap-1 mc-pills">
    <span data-k="new" class="gv-pill is-bad" hidden></span>
    <span data-k="key" class="gv-pill is-on" hidden></span>
    <span data-k="win" class="gv-pill" hidden></span>
    <span data-k="run" class="gv-pill" hidden></span>
  </div>
  <div class="flex gap-1.5 mt-auto pt-1">
    <button type="button" data-a="play" class="gv-btn gv-btn-primary gv-btn-sm flex-1"><i data-icon="play"></i><span data-k="go"></span></button>
    <button type="button" data-a="edit" class="gv-btn gv-btn-sm"><i data-icon="edit"></i><span data-k="ed"></span></button>
  </div>
</div>`;

  function fill(root, markup) {
    root.innerHTML = markup;
    hydrateIcons(root);
    // Texts are filled by the start sequence's first language load; a block built after it
    // gets them now.
    if (core.i18n && core.i18n.dict && Object.keys(core.i18n.dict).length) core.hydrate(root);
  }

  // The home section and the settings page's block are built here, unless the document already
  // holds them.
  const home = document.querySelector('section[data-page="home"]');
  if (home && !home.querySelector('#mc-grid')) fill(home, HOME);

  const setBlock = document.getElementById('core-settings-app');
  if (setBlock && !setBlock.querySelector('#mc-hk-rec')) fill(setBlock, SETTINGS_BLOCK);

  // The card menu and the question box are the document's own (index.html).
  const menu = document.getElementById('mc-menu');
  const askDlg = document.getElementById('mc-ask');

  const cardTpl = document.createElement('template');
  cardTpl.innerHTML = CARD.trim();
  hydrateIcons(cardTpl.content);

  // ---------------------------------------------------------------------------------------------
  // The question box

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
  // Cards and the list

  const cards = new Map();  // macro id -> { el, k, ic }
  const grid = document.getElementById('mc-grid');

  function buildCard(m) {
    const el = cardTpl.content.firstElementChild.cloneNode(true);
    el.dataset.id = String(m.id);
    const k = {};
    for (const part of el.querySelectorAll('[data-k]')) k[part.dataset.k] = part;
    const c = { el, k, ic: '' };
    cards.set(m.id, c);
    return c;
  }

  function setPill(el, text) {
    set(el, text);
    setHidden(el, text === '');
  }

  function patchCard(c, m) {
    const { k } = c;
    const ic = String(m.icon) + ' ' + String(m.color);
    if (ic !== c.ic) {
      k.ic.className = 'gv-ic xl ' + (typeof m.color === 'string' ? m.color : '');
      k.ic.replaceChildren(icon(m.icon));
      c.ic = ic;
    }
    set(k.name, m.name);
    setAttr(k.name, 'title', m.name);
    set(k.sub, t('mc.sub', { n: num(m.n, 0), d: dur(m.dur) }));

    setPill(k.new, m.reviewed === false ? t('mc.unseen') : '');
    setPill(k.key, m.hotkey == null ? '' : String(m.hotkey));
    setPill(k.win, m.mode === 'window' && m.exe != null ? String(m.exe) : '');
    const run = [];
    if (Number(m.speed) !== 1) run.push(speedText(m.speed));
    if (Number(m.reps) === 0) run.push(t('mc.loop'));
    else if (Number(m.reps) > 1) run.push(t('mc.times', { n: num(m.reps, 0) }));
    setPill(k.run, run.join(' · '));

    set(k.go, t(m.reviewed === true ? 'mc.play' : 'mc.see'));
    set(k.ed, t('mc.edit'));

    const star = c.el.querySelector('[data-a="cur"]');
    star.classList.toggle('mc-cur', mc.data.current === m.id);
    setAttr(star, 'title', t('mc.cur_t', { key: keyText(appSettings().hotPlay) }));
    setAttr(c.el.querySelector('[data-a="more"]'), 'title', t('mc.more'));
  }

  const currentMeta = () => mc.data.list.find((m) => m.id === mc.data.current) || null;

  function drawAgain() {
    const cur = currentMeta();
    set($('#mc-again-t'), cur ? t('mc.again', { name: cur.name }) : t('mc.again0'));
    const b = $('#mc-again');
    if (b) b.disabled = !(cur && mc.st.state === 'idle');
  }

  function renderList() {
    if (!grid) return;
    const list = mc.data.list;
    const ids = new Set(list.map((m) => m.id));
    for (const [id, c] of cards) {
      if (!ids.has(id)) {
        c.el.remove();
        cards.delete(id);
      }
    }
    list.forEach((m, i) => {
      const c = cards.get(m.id) || buildCard(m);
      patchCard(c, m);
      const at = grid.children[i];
      if (at !== c.el) {
        if (at) grid.insertBefore(c.el, at);
        else grid.appendChild(c.el);
      }
    });
    set($('#mc-count'), list.length ? num(list.length, 0) : '');
    setHidden($('#mc-empty'), list.length !== 0);
    drawAgain();
  }

  let loaded = false;  // the first overview has been drawn

  async function refresh() {
    const r = await core.invoke('macro_overview', {});
    loaded = true;
    mc.data = {
      list: Array.isArray(r && r.list) ? r.list : [],
      hotkeys: Array.isArray(r && r.hotkeys) ? r.hotkeys : [],
      current: r ? r.current : null,
    };
    renderList();
    if (r && r.state) renderState(r.state);
    renderKeys();
  }

  function patchMeta(m) {
    if (!m) return;
    const i = mc.data.list.findIndex((x) => x.id === m.id);
    if (i < 0) return;
    mc.data.list[i] = m;
    const c = cards.get(m.id);
    if (c) patchCard(c, m);
    if (m.id === mc.data.current) set($('#mc-again-t'), t('mc.again', { name: m.name }));
  }

  // ---------------------------------------------------------------------------------------------
  // The card menu and the card actions

  let menuId = 0;

  function closeMenu() {
    if (!menu.hidden) menu.hidden = true;
  }

  function openMenu(id, button) {
    menuId = id;
    menu.hidden = false;
    const b = button.getBoundingClientRect();
    const w = menu.offsetWidth, h = menu.offsetHeight;
    menu.style.left = Math.min(b.left, window.innerWidth - w - 8) + 'px';
    menu.style.top = Math.min(b.bottom + 4, window.innerHeight - h - 8) + 'px';
  }

  menu.addEventListener('click', (e) => {
    const b = e.target.closest('[data-a]');
    if (!b || !menu.contains(b)) return;
    closeMenu();
    act(b.dataset.a, menuId);
  });
  document.addEventListener('pointerdown', (e) => {
    if (!menu.hidden && !menu.contains(e.target)) closeMenu();
  }, true);
  document.addEventListener('keydown', (e) => {
    if (e.key === 'Escape') closeMenu();
  });
  const mainEl = document.querySelector('main');
  if (mainEl) mainEl.addEventListener('scroll', closeMenu, { passive: true });

  async function act(what, id) {
    const m = mc.data.list.find((x) => x.id === id);
    if (!m) return;
    try {
      if (what === 'dup') {
        await core.invoke('macro_dup', { id, name: t('mc.copy_of', { name: m.name }) });
        await refresh();
      } else if (what === 'export') {
        const ok = await core.invoke('macro_export', { id, path: pathArg() });
        if (ok === true) core.toast(t('mc.exported'));
      } else if (what === 'del') {
        const v = await ask({
          icon: 'trash', color: 'c-rose',
          title: t('mc.del_t', { name: m.name }), text: t('mc.del_s'),
          buttons: [cancelButton(), { v: 'del', label: t('mc.del'), cls: 'gv-btn-danger' }],
        });
        if (v !== 'del') return;
        await core.invoke('macro_delete', { id });
        await refresh();
        if (core.current === 'edit') core.go('home');
      }
    } catch (e) {
      fail(e);
    }
  }

  if (grid) {
    grid.addEventListener('click', (e) => {
      const card = e.target.closest('[data-id]');
      if (!card || !grid.contains(card)) return;
      const id = Number(card.dataset.id);
      const a = e.target.closest('[data-a]');
      const what = a && card.contains(a) ? a.dataset.a : '';
      if (what === 'play') {
        const m = mc.data.list.find((x) => x.id === id);
        if (m && m.reviewed === true) play(id);
        else openEditor(id);
      } else if (what === 'more') {
        openMenu(id, a);
      } else if (what === 'cur') {
        mc.data.current = id;
        core.save({ app: { current: id } }).catch(() => {});
        renderList();
        core.toast(t('mc.cur_ok', { key: keyText(appSettings().hotPlay) }));
      } else {
        openEditor(id);
      }
    });
  }

  const importBtn = document.getElementById('mc-import');
  if (importBtn) {
    importBtn.addEventListener('click', async () => {
      try {
        const id = await core.invoke('macro_import', { path: pathArg() });
        if (!id) return;
        await refresh();
        openEditor(id);
      } catch (e) {
        fail(e);
      }
    });
  }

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

  // ---------------------------------------------------------------------------------------------
  // Recording, playback and the state line

  let clockTimer = 0;
  let recIconBusy = null;

  function stateText(s) {
    const k = STATE[s.state] ? STATE[s.state][0] : 'mc.st_idle';
    return t(k, { left: s.left, name: s.name });
  }

  function whyMessage(why) {
    if (!why || QUIET.includes(why)) return '';
    if (why === 'done') return t('mc.done');
    return t('mc.w_' + why);
  }

  function renderState(s) {
    if (!s || typeof s !== 'object') return;
    const prev = mc.st && mc.st.state;
    mc.st = s;
    document.body.dataset.mc = String(s.state);

    const t0 = Number(s.t0) || 0;
    const timed = t0 !== 0 && STATE[s.state] && STATE[s.state][1];
    const clk = timed ? ' ' + clock(Date.now() - t0) : '';
    set($('#mc-st'), stateText(s) + clk);

    const idle = s.state === 'idle';
    const dot = $('#mc-st-dot');
    if (dot) {
      const cls = idle ? 'gv-dot is-on' : 'gv-dot mc-busy';
      if (dot.className !== cls) dot.className = cls;
    }

    set($('#mc-rec-t'), t(idle ? 'mc.rec' : 'mc.stop'));
    const ic = $('#mc-rec-ic');
    if (ic && recIconBusy !== !idle) {
      ic.replaceChildren(icon(idle ? 'rec' : 'stop', 'w-5 h-5'));
      recIconBusy = !idle;
    }

    drawAgain();

    if (clockTimer) {
      clearInterval(clockTimer);
      clockTimer = 0;
    }
    if (clk) {
      const key = STATE[s.state][0];
      clockTimer = setInterval(() => {
        set($('#mc-st'), t(key, { left: s.left, name: s.name }) + ' ' + clock(Date.now() - t0));
      }, 1000);
    }

    if (idle && prev !== 'idle' && s.why) {
      const msg = whyMessage(String(s.why));
      if (msg) core.toast(msg);
    }
  }

  async function record() {
    if (mc.st.state !== 'idle') return;
    if (appSettings().warned !== true) {
      const v = await ask({
        icon: 'key', color: 'c-rose', title: t('mc.warn_t'), text: t('mc.warn_s'),
        buttons: [cancelButton(), { v: 'go', label: t('mc.warn_ok'), cls: 'gv-btn-primary' }],
      });
      if (!v) return;
      try {
        await core.save({ app: { warned: true } });
      } catch (_) {
        return;  // not stored: the next attempt asks again
      }
    }
    core.invoke('macro_record', {}).catch(fail);
  }

  const QUESTIONS = {
    window: (r) => ({
      icon: 'window', title: t('mc.q_window_t', { exe: r.exe }), text: t('mc.q_window_s', { exe: r.exe }),
      buttons: [{ v: 'screen', label: t('mc.q_by_screen') }, { v: 'retry', label: t('mc.q_retry'), cls: 'gv-btn-primary' }],
      add: (v) => (v === 'screen' ? { window: 'screen' } : {}),
    }),
    size: (r) => ({
      icon: 'window', title: t('mc.q_size_t'), text: t('mc.q_size_s', { rec: r.rec, now: r.now }),
      buttons: [{ v: 'size', label: t('mc.q_anyway'), cls: 'gv-btn-primary' }],
      add: () => ({ size: true }),
    }),
    screen: (r) => ({
      icon: 'monitor', title: t('mc.q_screen_t'), text: t('mc.q_screen_s', { rec: r.rec, now: r.now }),
      buttons: [{ v: 'keep', label: t('mc.q_keep') }, { v: 'fit', label: t('mc.q_fit'), cls: 'gv-btn-primary' }],
      add: (v) => ({ screen: v }),
    }),
  };

  async function need(id, r, opts = {}) {
    if (r.need === 'error') {
      fail(r.err);
      return;
    }
    if (r.need === 'review') {
      core.toast(t('mc.need_review'));
      openEditor(id);
      return;
    }
    const q = QUESTIONS[r.need];
    if (!q) {
      fail(r.need);
      return;
    }
    const o = q(r);
    const v = await ask({ icon: o.icon, color: 'c-amber', title: o.title, text: o.text,
      buttons: [cancelButton(), ...o.buttons] });
    if (!v) return;
    await play(id, Object.assign({}, opts, o.add(v)));
  }

  async function play(id, opts) {
    const o = opts && typeof opts === 'object' ? opts : {};
    try {
      const r = await core.invoke('macro_play', { id, opts: o });
      if (r && r.need) await need(id, r, o);
    } catch (e) {
      fail(e);
    }
  }

  const recBtn = document.getElementById('mc-rec');
  if (recBtn) recBtn.addEventListener('click', () => {
    if (mc.st.state === 'idle') record();
    else core.invoke('macro_stop', {}).catch(() => {});
  });
  const againBtn = document.getElementById('mc-again');
  if (againBtn) againBtn.addEventListener('click', () => {
    if (mc.data.current) play(mc.data.current, {});
  });

  core.listen('macro-state', (s) => renderState(s));
  core.listen('macro-warn', () => {
    core.go('home');
    record();
  });
  core.listen('macro-need', (p) => {
    if (!p || !p.ask) return;
    Promise.resolve(need(p.id, p.ask, {})).catch(fail);
  });
  core.listen('macro-recorded', (p) => {
    // A failed reload shows nothing and opens no editor.
    refresh().then(() => openEditor(p && p.id), () => {});
  });
  core.listen('macro-hotkeys', (list) => {
    mc.data.hotkeys = Array.isArray(list) ? list : [];
    renderKeys();
  });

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
        core.invoke('macro_hotkey_hold', { on: false }).catch(() => {});
        if (typeof mc.hotkeyDraw === 'function') {
          try { mc.hotkeyDraw(); } catch (err) { console.error(err); }
        }
        renderKeys();
      };
      btn.mcStop = stop;
      core.invoke('macro_hotkey_hold', { on: true }).catch(() => {});
      window.addEventListener('keydown', onKey, true);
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
  // Settings, language, showing the page

  core.onSettings(() => {
    const app = appSettings();
    // The native readers take anything but false as true, and only "window" as window mode.
    if (pathSw) pathSw.checked = app.recPath !== false;
    if (shakeSw) shakeSw.checked = app.pauseOnMove !== false;
    if (modeSeg) {
      const mode = app.recMode === 'window' ? 'window' : 'screen';
      for (const b of modeSeg.querySelectorAll('[data-v]')) b.classList.toggle('is-on', b.dataset.v === mode);
    }
    renderKeys();
    // The stars' tooltips name the play hotkey. Before the first overview there is no list to
    // draw (drawing the empty one would flash the empty notice).
    if (loaded) renderList();
  });

  window.addEventListener('i18n-changed', () => {
    if (!core.settings) return;
    if (loaded) renderList();
    else drawAgain();
    renderState(mc.st);
    renderKeys();
  });

  core.page('home', {
    onShow() {
      if (core.settings) refresh().catch(fail);
    },
  });

  Object.assign(mc, { ask, play, refresh, patchMeta, act, hotkeyInput });
})();
