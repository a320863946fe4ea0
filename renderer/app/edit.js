// Step editor: the page "edit" of the main window. One macro at a time: its steps in a list
// that only builds the rows in and near the visible part, and the step edits (change, delete,
// insert) under the revision check. Every change goes through one queue, so that each carries
// the revision the answer to the previous one brought; the page's copy of the macro changes only
// from answers. The header with the macro's name, look, hot key and playback settings is drawn
// by app/edit-head.js, loaded after this script, which shares this page's state, queue and
// answer handler through `window.mcEdit`.
(function () {
  'use strict';

  const core = window.core;
  const mc = window.mc;
  const t = (k, v, d) => core.t(k, v, d);

  const ROW = 44; // row height in pixels
  const MORE = 6; // rows kept beyond each edge of the visible part

  const BTN = ['left', 'right', 'middle', 'x1', 'x2'];
  const LOOK = {
    wait: ['clock', 'c-slate'],
    move: ['path', 'c-blue'],
    click: ['mouse', 'c-amber'],
    down: ['mouse', 'c-amber'],
    up: ['mouse', 'c-amber'],
    drag: ['drag', 'c-violet'],
    wheel: ['wheel', 'c-teal'],
    keys: ['keyboard', 'c-green'],
    type: ['type', 'c-green'],
    text: ['type', 'c-green'],
    pause: ['key', 'c-rose'],
  };
  const LOOK_OTHER = ['more', 'c-slate'];
  const EDITABLE = new Set(['wait', 'type', 'text']);
  const MAX_MS = 3600000;

  // ---- page state ---------------------------------------------------------------------------
  let m = null; // the open macro's MacroMeta
  let steps = []; // its step view records
  let sel = -1; // selected step, -1 for none
  let queue = Promise.resolve(); // the edit queue
  const rows = new Map(); // step index -> row element
  let raf = 0; // pending relayout frame
  // The opening that queued work belongs to: { id, rev }. Work queued for one macro keeps its
  // own opening, so an answer that arrives after another macro was opened updates that macro's
  // card on the home page but never the list or header of the macro now open.
  let cur = null;
  let opening = 0; // counts calls of open; an answer of an older call is dropped

  // ---- markup -------------------------------------------------------------------------------
  // The fixed markup of the page, used when the document does not bring it. No data goes in
  // here: every text is filled later as text. The input dialog is the document's own
  // (index.html).
  const PAGE_HTML =
    '<div class="flex items-center gap-3">' +
    '<button id="mc-e-back" type="button" class="gv-btn-icon" data-i18n-title="mc.back"><i data-icon="back"></i></button>' +
    '<span id="mc-e-ic" class="gv-ic"></span>' +
    '<div class="flex-1 min-w-0">' +
    '<input id="mc-name" class="mc-name" maxlength="80" spellcheck="false" autocomplete="off" data-i18n-title="mc.rename">' +
    '<div id="mc-e-sub" class="text-xs text-muted truncate"></div>' +
    '</div>' +
    '<button id="mc-e-export" type="button" class="gv-btn"><i data-icon="upload"></i><span data-i18n="mc.export"></span></button>' +
    '<button id="mc-e-del" type="button" class="gv-btn gv-btn-danger" data-i18n-title="mc.del"><i data-icon="trash"></i></button>' +
    '<button id="mc-e-play" type="button" class="gv-btn gv-btn-primary"><i data-icon="play"></i><span data-i18n="mc.play"></span></button>' +
    '</div>' +
    '<div id="mc-review" class="gv-panel mc-review flex flex-wrap items-center gap-3 px-4 py-3 mt-4" hidden>' +
    '<span class="gv-ic c-rose"><i data-icon="alert"></i></span>' +
    '<div class="flex-1 min-w-[220px]"><div class="font-medium" data-i18n="mc.rv_t"></div>' +
    '<div class="text-sm text-muted" data-i18n="mc.rv_s"></div></div>' +
    '<button id="mc-review-ok" type="button" class="gv-btn"><i data-icon="check"></i><span data-i18n="mc.rv_ok"></span></button>' +
    '</div>' +
    '<div class="mc-cols mt-4">' +
    '<div class="gv-panel mc-left">' +
    '<div class="flex flex-wrap items-center gap-2 px-4 py-3 border-b border-line">' +
    '<span class="gv-ic sm c-blue"><i data-icon="path"></i></span>' +
    '<h2 class="flex-1 text-md font-medium" data-i18n="mc.steps"></h2>' +
    '<span id="mc-add-at" class="text-xs text-muted"></span>' +
    '<button id="mc-add-text" type="button" class="gv-btn gv-btn-sm"><i data-icon="type"></i><span data-i18n="mc.add_text"></span></button>' +
    '<button id="mc-add-wait" type="button" class="gv-btn gv-btn-sm"><i data-icon="clock"></i><span data-i18n="mc.add_wait"></span></button>' +
    '</div>' +
    '<div id="mc-steps" class="mc-steps">' +
    '<div id="mc-steps-in" class="mc-steps-in relative"></div>' +
    '<p id="mc-steps-empty" class="text-sm text-muted p-4" data-i18n="mc.no_steps" hidden></p>' +
    '</div>' +
    '</div>' +
    '<div class="gv-panel mc-right px-5 py-2">' +
    '<div class="flex items-center gap-2.5 py-3"><span class="gv-ic sm c-teal"><i data-icon="speed"></i></span>' +
    '<h2 class="text-md font-medium" data-i18n="mc.how_play"></h2></div>' +
    '<div class="core-row"><label for="mc-speed" class="core-row-text core-row-title" data-i18n="mc.speed"></label>' +
    '<select id="mc-speed" class="gv-input mc-w"></select></div>' +
    '<div class="core-row"><label for="mc-reps" class="core-row-text core-row-title" data-i18n="mc.reps"></label>' +
    '<input id="mc-reps" class="gv-input mc-w" type="number" min="1" max="100000" autocomplete="off"></div>' +
    '<label class="core-row cursor-pointer"><div class="core-row-text"><div class="core-row-title" data-i18n="mc.inf"></div>' +
    '<div class="core-row-sub" data-i18n="mc.inf_s"></div></div>' +
    '<span class="core-switch"><input id="mc-inf" type="checkbox"><span></span></span></label>' +
    '<div class="core-row"><div class="core-row-text"><label for="mc-gap" class="core-row-title" data-i18n="mc.gap"></label>' +
    '<div id="mc-gap-n" class="core-row-sub"></div></div>' +
    '<input id="mc-gap" class="gv-input mc-w" inputmode="decimal" autocomplete="off"></div>' +
    '<div class="core-row"><div class="core-row-text"><div class="core-row-title" data-i18n="mc.own_key"></div>' +
    '<div id="mc-e-hk-st" class="core-row-sub text-bad" data-i18n="mc.taken" hidden></div></div>' +
    '<button id="mc-e-hk" type="button" class="gv-btn mc-key"></button></div>' +
    '<div class="py-3.5 border-b border-line"><div class="core-row-title" data-i18n="mc.coord"></div>' +
    '<div id="mc-e-mode-n" class="core-row-sub"></div>' +
    '<div id="mc-e-mode" class="gv-seg mt-2.5 flex">' +
    '<button type="button" class="gv-seg-item flex-1" data-v="screen" data-i18n="mc.by_screen"></button>' +
    '<button type="button" class="gv-seg-item flex-1" data-v="window" data-i18n="mc.by_window"></button>' +
    '</div></div>' +
    '<div class="py-3.5"><div class="core-row-title" data-i18n="mc.look"></div>' +
    '<div id="mc-e-color" class="flex flex-wrap gap-2 mt-2.5"></div>' +
    '<div id="mc-e-icon" class="flex flex-wrap gap-1 mt-2"></div></div>' +
    '</div>' +
    '</div>';

  const page = document.querySelector('[data-page="edit"]');
  if (page && !document.getElementById('mc-steps')) page.innerHTML = PAGE_HTML;

  const byId = (id) => document.getElementById(id);
  const el = {};
  for (const id of [
    'mc-steps', 'mc-steps-in', 'mc-steps-empty', 'mc-add-at', 'mc-add-text', 'mc-add-wait',
    'mc-e-back', 'mc-e-ic', 'mc-name', 'mc-e-sub', 'mc-e-export', 'mc-e-del', 'mc-e-play',
    'mc-review', 'mc-review-ok', 'mc-speed', 'mc-reps', 'mc-inf', 'mc-gap', 'mc-gap-n',
    'mc-e-hk', 'mc-e-hk-st', 'mc-e-mode', 'mc-e-mode-n', 'mc-e-color', 'mc-e-icon',
    'mc-dlg', 'mc-dlg-t', 'mc-dlg-n', 'mc-dlg-wait', 'mc-dlg-sec', 'mc-dlg-txt', 'mc-dlg-cancel',
  ]) {
    el[id.replace(/^mc-/, '').replace(/-(\w)/g, (_, c) => c.toUpperCase())] = byId(id);
  }
  // el.steps, el.stepsIn, el.stepsEmpty, el.addAt, ... el.eBack, el.eIc, el.name, ...

  // ---- small helpers ------------------------------------------------------------------------
  const set = core.setText;
  function show(node, on) {
    if (node.hidden === on) node.hidden = !on;
  }
  const icon = (name, cls) => window.coreIcons.element(name, cls);
  const lang = () => (core.settings && core.settings.lang) || 'vi';
  const num = (v, d) => mc.num(v, d);
  const dur = (ms) => mc.dur(ms);
  const fail = (e) => mc.fail(e);

  // Input numbers: the number as text, with a decimal comma outside English.
  function dec(v) {
    const s = String(v);
    return lang() === 'en' ? s : s.replace('.', ',');
  }

  // A typed number: its first "," read as the decimal point; NaN for an empty or odd text.
  function readNum(text) {
    const s = String(text == null ? '' : text).trim().replace(',', '.');
    if (s === '' || !/^[+-]?(\d+\.?\d*|\.\d+)(e[+-]?\d+)?$/i.test(s)) return NaN;
    return Number(s);
  }

  // Seconds typed in a field, as whole milliseconds (halves up); NaN when no number.
  function readMs(text) {
    const v = readNum(text);
    return Number.isFinite(v) ? Math.round(v * 1000) : NaN;
  }

  // ---- step labels --------------------------------------------------------------------------
  // A row shows at most this many characters (code points) of a step's text, cut where a
  // character with its marks ends, then "…": laying out thousands of characters of mixed
  // directions and marks in one row freezes the page. The step's edit dialog has the whole text.
  const ROW_TEXT_MAX = 200;
  const graphemes = typeof Intl === 'object' && typeof Intl.Segmenter === 'function'
    ? new Intl.Segmenter(undefined, { granularity: 'grapheme' })
    : null;
  function rowText(text) {
    const s = String(text == null ? '' : text);
    if (s.length <= ROW_TEXT_MAX) return s;
    let out = '';
    if (graphemes) {
      let n = 0;
      for (const { segment } of graphemes.segment(s)) {
        const size = [...segment].length;
        if (n + size > ROW_TEXT_MAX) {
          // One character with more marks than a row holds: cut among its marks.
          if (n === 0) out = [...segment].slice(0, ROW_TEXT_MAX).join('');
          break;
        }
        out += segment;
        n += size;
      }
    } else {
      out = [...s.slice(0, 2 * ROW_TEXT_MAX)].slice(0, ROW_TEXT_MAX).join('');
    }
    return out.length === s.length ? s : out + '…';
  }

  function label(s) {
    const at = { x: s.x, y: s.y, b: typeof s.b === 'number' ? t('mc.b_' + (BTN[s.b] || s.b)) : '' };
    switch (s.k) {
      case 'wait':
        return t('mc.s_wait', { d: dur(s.ms) });
      case 'move':
        return t('mc.s_move', at);
      case 'click':
        return t(s.n === 2 ? 'mc.s_click2' : s.n === 3 ? 'mc.s_click3' : 'mc.s_click', at);
      case 'drag':
        return t('mc.s_drag', Object.assign({ x2: s.x2, y2: s.y2 }, at));
      case 'down':
        return t('mc.s_down', at);
      case 'up':
        return t('mc.s_up', at);
      case 'wheel': {
        const key = s.h ? (s.d > 0 ? 'mc.s_right' : 'mc.s_left') : s.d > 0 ? 'mc.s_wup' : 'mc.s_wdown';
        const n = Math.max(1, Math.abs(s.d) / 120);
        return t(key, Object.assign({ n: num(n, 1) }, at));
      }
      case 'keys': {
        const key = s.p === 'down' ? 'mc.s_kdown' : s.p === 'up' ? 'mc.s_kup' : 'mc.s_key';
        const text = t(key, { s: s.s });
        return s.n > 1 ? text + ' × ' + s.n : text;
      }
      case 'type':
        return t('mc.s_type', { s: rowText(s.s) });
      case 'text':
        return t('mc.s_type', { s: rowText(String(s.s == null ? '' : s.s).split('\n').join(' ↵ ')) });
      case 'pause':
        return t('mc.s_pause');
      default:
        return String(s.k);
    }
  }

  // ---- rows ---------------------------------------------------------------------------------
  function newRow() {
    const r = document.createElement('div');
    r.className = 'mc-row';
    const no = document.createElement('span');
    no.className = 'mc-no';
    const ic = document.createElement('span');
    ic.className = 'gv-ic sm';
    const lab = document.createElement('span');
    lab.className = 'mc-lab';
    const gap = document.createElement('span');
    gap.className = 'mc-gap';
    const bSet = document.createElement('button');
    bSet.type = 'button';
    bSet.className = 'gv-btn-icon';
    bSet.dataset.a = 'set';
    bSet.replaceChildren(icon('edit'));
    const bDel = document.createElement('button');
    bDel.type = 'button';
    bDel.className = 'gv-btn-icon';
    bDel.dataset.a = 'del';
    bDel.replaceChildren(icon('trash'));
    r.append(no, ic, lab, gap, bSet, bDel);
    r.vk = null; // the kind the row shows
    r.vi = -1; // the index it shows
    r.parts = { no, ic, lab, gap, bSet, bDel };
    return r;
  }

  function place(r, i) {
    r.vi = i;
    r.dataset.i = String(i);
    r.style.transform = 'translateY(' + i * ROW + 'px)';
    r.classList.toggle('is-sel', i === sel);
    set(r.parts.no, i + 1);
  }

  function fill(r, i) {
    const s = steps[i];
    const p = r.parts;
    place(r, i);
    if (r.vk !== s.k) {
      r.vk = s.k;
      const look = LOOK[s.k] || LOOK_OTHER;
      p.ic.className = 'gv-ic sm ' + look[1];
      p.ic.replaceChildren(icon(look[0]));
      p.bSet.hidden = !EDITABLE.has(s.k);
    }
    const text = label(s);
    set(p.lab, text);
    if (p.lab.title !== text) p.lab.title = text;
    let time = '';
    if (s.k === 'move' || s.k === 'drag') time = dur(s.ms);
    else if (s.w >= 100) time = '+' + dur(s.w);
    set(p.gap, time);
    const tEdit = t('mc.edit');
    const tDel = t('mc.del');
    if (p.bSet.title !== tEdit) p.bSet.title = tEdit;
    if (p.bDel.title !== tDel) p.bDel.title = tDel;
  }

  function layout() {
    const top = el.steps.scrollTop;
    const h = el.steps.clientHeight;
    const a = Math.max(0, Math.floor(top / ROW) - MORE);
    const b = Math.min(steps.length, Math.ceil((top + h) / ROW) + MORE);
    const spare = [];
    for (const [k, r] of rows) {
      if (k < a || k >= b) {
        rows.delete(k);
        spare.push(r);
      }
    }
    for (let i = a; i < b; i++) {
      if (rows.has(i)) continue;
      const r = spare.pop() || newRow();
      fill(r, i);
      rows.set(i, r);
      if (!r.isConnected) el.stepsIn.append(r);
    }
    for (const r of spare) r.remove();
  }

  function size() {
    el.stepsIn.style.height = steps.length * ROW + 'px';
    show(el.stepsEmpty, steps.length === 0);
  }

  function clearRows() {
    for (const r of rows.values()) r.remove();
    rows.clear();
  }

  // After an insertion (d = 1) or a deletion (d = -1) at i; `steps` is already changed.
  function shift(i, d) {
    const old = [...rows.entries()].sort((x, y) => x[0] - y[0]);
    rows.clear();
    for (const [k, r] of old) {
      if (d < 0 && k === i) {
        r.remove();
        continue;
      }
      const n = k >= i ? k + d : k;
      if (n !== k) place(r, n);
      rows.set(n, r);
    }
    size();
    layout();
  }

  function select(i) {
    const old = rows.get(sel);
    if (old) old.classList.remove('is-sel');
    sel = i;
    const r = rows.get(i);
    if (r) r.classList.add('is-sel');
    set(el.addAt, i >= 0 ? t('mc.add_after', { n: i + 1 }) : t('mc.add_end'));
  }

  function relayoutSoon() {
    if (raf) return;
    raf = requestAnimationFrame(() => {
      raf = 0;
      layout();
    });
  }

  // ---- opening ------------------------------------------------------------------------------
  // Loads macro `id`; resolves true when it is the open macro now, false when a later opening
  // took its place meanwhile. A failure is handed to the caller.
  async function open(id) {
    const mine = ++opening;
    const r = await core.invoke('macro_get', { id });
    if (mine !== opening) return false;
    const same = !!m && m.id === r.meta.id;
    m = r.meta;
    steps = Array.isArray(r.steps) ? r.steps : [];
    if (!cur || cur.id !== m.id) cur = { id: m.id, rev: m.rev };
    else cur.rev = m.rev;
    clearRows();
    if (!same) el.steps.scrollTop = 0;
    select(-1);
    size();
    ed.head();
    layout();
    return true;
  }

  mc.edit = async function (id) {
    try {
      // The same macro again: its changes still queued or in flight land first, so that the
      // reloaded list already holds them and no answer applies to it a second time.
      if (cur && cur.id === id) await queue;
      if (!(await open(id))) return;
    } catch (e) {
      fail(e);
      core.go('home');
      return;
    }
    core.go('edit');
    const nav = document.querySelector('[data-nav=home]');
    if (nav) nav.classList.add('is-on');
    layout();
  };

  // ---- the edit queue -----------------------------------------------------------------------
  // Queues fn(ctx), ctx being the opening that was current when the user acted.
  function run(fn) {
    const ctx = cur;
    queue = queue
      .then(() => fn(ctx))
      .catch((e) => {
        fail(e);
        if (String(e) === 'stale' && m && ctx === cur) {
          return open(m.id).catch(fail);
        }
      });
    return queue;
  }

  // An answer's MacroMeta for the opening ctx; true when that opening is still the one shown.
  function meta(x, ctx) {
    if (ctx) ctx.rev = x.rev;
    mc.patchMeta(x);
    if (ctx && ctx !== cur) return false;
    m = x;
    ed.head();
    return true;
  }

  function setStep(i, val) {
    return run(async (ctx) => {
      const r = await core.invoke('macro_step_set', { id: ctx.id, rev: ctx.rev, i, val });
      if (ctx === cur && i < steps.length) {
        steps[i] = r.step;
        const row = rows.get(i);
        if (row) fill(row, i);
      }
      meta(r.meta, ctx);
    });
  }

  function delStep(i) {
    return run(async (ctx) => {
      const r = await core.invoke('macro_step_del', { id: ctx.id, rev: ctx.rev, i });
      if (ctx === cur && i < steps.length) {
        steps.splice(i, 1);
        select(-1);
        shift(i, -1);
      }
      meta(r.meta, ctx);
    });
  }

  function addStep(kind, val) {
    return run(async (ctx) => {
      if (ctx !== cur) return; // the list it was meant for is no longer shown
      const i = sel >= 0 ? sel + 1 : steps.length;
      const r = await core.invoke('macro_step_add', { id: ctx.id, rev: ctx.rev, i, kind, val });
      if (ctx === cur) {
        steps.splice(i, 0, r.step);
        shift(i, 1);
        select(i);
        const top = el.steps.scrollTop;
        const h = el.steps.clientHeight;
        if (i * ROW < top || (i + 1) * ROW > top + h) el.steps.scrollTop = Math.max(0, (i - 2) * ROW);
        layout();
      }
      meta(r.meta, ctx);
    });
  }

  // ---- the input dialog ---------------------------------------------------------------------
  let dlgDrop = null; // answers the open dialog's promise with null, leaving the dialog open

  // kind "wait" (val in ms) or "text"; a promise of the value, or of null.
  function input(kind, val, note) {
    if (dlgDrop) dlgDrop();
    const d = el.dlg;
    const wait = kind === 'wait';
    set(el.dlgT, t(wait ? 'mc.d_wait' : 'mc.d_text'));
    set(el.dlgN, note || t(wait ? 'mc.d_wait_n' : 'mc.d_text_n'));
    el.dlgWait.hidden = !wait;
    el.dlgTxt.hidden = wait;
    if (wait) el.dlgSec.value = dec(val / 1000);
    else el.dlgTxt.value = val == null ? '' : String(val);
    d.returnValue = '';
    return new Promise((resolve) => {
      const result = () => {
        if (d.returnValue !== 'ok') return null;
        if (!wait) return el.dlgTxt.value === '' ? null : el.dlgTxt.value;
        const ms = readMs(el.dlgSec.value);
        if (ms >= 1 && ms <= MAX_MS) return ms;
        core.toast(t('mc.e_bad_time'));
        return null;
      };
      const onClose = () => {
        d.removeEventListener('close', onClose);
        dlgDrop = null;
        resolve(result());
      };
      dlgDrop = () => {
        d.removeEventListener('close', onClose);
        dlgDrop = null;
        resolve(null);
      };
      d.addEventListener('close', onClose);
      if (!d.open) d.showModal();
      const field = wait ? el.dlgSec : el.dlgTxt;
      field.focus();
      field.select();
    });
  }

  el.dlgCancel.addEventListener('click', () => el.dlg.close(''));
  el.dlgTxt.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' && e.ctrlKey) {
      e.preventDefault();
      el.dlg.close('ok');
    }
  });

  // ---- step actions -------------------------------------------------------------------------
  async function editStep(i) {
    const s = steps[i];
    if (!s) return;
    const ctx = cur;
    let v;
    if (s.k === 'wait') v = await input('wait', s.ms, '');
    else if (s.k === 'type') v = await input('text', s.s, t('mc.d_type_n'));
    else if (s.k === 'text') v = await input('text', s.s, '');
    else return;
    if (v != null && ctx === cur) setStep(i, v);
  }

  el.addText.addEventListener('click', async () => {
    const ctx = cur;
    if (!m) return;
    const v = await input('text', '', '');
    if (v != null && ctx === cur) addStep('text', v);
  });
  el.addWait.addEventListener('click', async () => {
    const ctx = cur;
    if (!m) return;
    const v = await input('wait', 1000, '');
    if (v != null && ctx === cur) addStep('wait', v);
  });

  el.stepsIn.addEventListener('click', (e) => {
    const r = e.target.closest('.mc-row');
    if (!r || !el.stepsIn.contains(r)) return;
    const i = Number(r.dataset.i);
    const a = e.target.closest('[data-a]');
    if (a && a.dataset.a === 'del') delStep(i);
    else if (a && a.dataset.a === 'set') editStep(i);
    else select(i === sel ? -1 : i);
  });
  el.stepsIn.addEventListener('dblclick', (e) => {
    const r = e.target.closest('.mc-row');
    if (!r || !el.stepsIn.contains(r) || e.target.closest('[data-a]')) return;
    const i = Number(r.dataset.i);
    if (steps[i] && EDITABLE.has(steps[i].k)) editStep(i);
  });

  el.steps.addEventListener('scroll', relayoutSoon, { passive: true });
  new ResizeObserver(() => layout()).observe(el.steps);

  // ---- what the header shares ---------------------------------------------------------------
  const ed = {
    get m() { return m; },  // the open macro's MacroMeta, or null
    get cur() { return cur; },  // the opening that queued work belongs to
    el, set, show, icon, num, dur, dec, readNum, readMs, MAX_MS,
    open, run, meta,
    head: () => {},  // draws the header and the playback panel (app/edit-head.js)
  };
  window.mcEdit = ed;

  window.addEventListener('i18n-changed', () => {
    if (!m) return;
    for (const [i, r] of rows) fill(r, i);
    select(sel);
  });
})();
