// The step editor's header and playback panel: the macro's icon, name and summary with the
// actions back, export, delete and play, the review banner of a macro that came from a file, and
// the playback settings (speed, repetitions, loop, pause between runs, the macro's own hot key,
// the coordinate mode, colour and icon). Loaded after app/edit.js, whose state, edit queue and
// answer handler it uses through `window.mcEdit`; it draws nothing but the page's copy of the
// macro.
(function () {
  'use strict';

  const core = window.core;
  const mc = window.mc;
  const ed = window.mcEdit;
  const t = (k, v, d) => core.t(k, v, d);
  const { el, set, show, icon, num, dur, dec, readNum, readMs, MAX_MS, open, run, meta } = ed;

  const SPEEDS = [0.5, 0.75, 1, 1.5, 2, 3, 5, 10, 0];
  const COLORS = ['c-amber', 'c-blue', 'c-teal', 'c-violet', 'c-green', 'c-rose', 'c-slate'];
  const ICONS = ['mouse', 'keyboard', 'star', 'rocket', 'game', 'file', 'chat', 'clock', 'image', 'folder'];

  // The colour dots and the icon choices, fixed.
  for (const c of COLORS) {
    const b = document.createElement('button');
    b.type = 'button';
    b.className = 'mc-dot ' + c;
    b.dataset.v = c;
    el.eColor.append(b);
  }
  for (const name of ICONS) {
    const b = document.createElement('button');
    b.type = 'button';
    b.className = 'gv-btn-icon';
    b.dataset.v = name;
    b.replaceChildren(icon(name));
    el.eIcon.append(b);
  }

  function head() {
    const m = ed.m;
    if (!m) return;
    const focus = document.activeElement;
    if (focus !== el.name && el.name.value !== m.name) el.name.value = m.name;
    const tile = el.eIc;
    const tileCls = 'gv-ic ' + m.color;
    if (tile.className !== tileCls) tile.className = tileCls;
    if (tile.dataset.i !== m.icon) {
      tile.dataset.i = m.icon;
      tile.replaceChildren(icon(m.icon));
    }
    set(el.eSub, t('mc.sub', { n: num(m.n, 0), d: dur(m.dur) }) + ' · ' + t('mc.rec_at', { s: m.screen }));
    show(el.review, !m.reviewed);
    el.ePlay.disabled = !m.reviewed || !(m.n > 0);

    // speed: an odd speed of an imported macro gets an option of its own, which stays while
    // that macro is open, so that the user can go back to it after choosing another speed
    const sp = el.speed;
    const odd = (v) => !SPEEDS.some((s) => s === Number(v));
    if (oddSpeed.id !== m.id) {
      oddSpeed.id = m.id;
      oddSpeed.list = [];
    }
    if (odd(m.speed) && !oddSpeed.list.includes(Number(m.speed))) oddSpeed.list.push(Number(m.speed));
    for (const o of [...sp.options].slice(SPEEDS.length)) if (!oddSpeed.list.includes(Number(o.value))) o.remove();
    for (const v of oddSpeed.list) {
      if ([...sp.options].some((o) => Number(o.value) === v)) continue;
      const o = document.createElement('option');
      o.value = String(v);
      o.textContent = mc.speedText(v);
      sp.append(o);
    }
    const opt = [...sp.options].find((o) => Number(o.value) === Number(m.speed));
    if (opt && sp.value !== opt.value) sp.value = opt.value;

    const loop = m.reps === 0;
    el.inf.checked = loop;
    el.reps.disabled = loop;
    if (focus !== el.reps) {
      const v = loop ? '' : String(m.reps);
      if (el.reps.value !== v) el.reps.value = v;
    }
    if (focus !== el.gap) {
      const v = dec(m.gap / 1000);
      if (el.gap.value !== v) el.gap.value = v;
    }
    set(el.gapN, loop && m.gap < 300 ? t('mc.gap_min') : '');

    for (const b of el.eMode.querySelectorAll('[data-v]')) {
      b.classList.toggle('is-on', b.dataset.v === m.mode);
      if (b.dataset.v === 'window') b.disabled = !m.exe;
    }
    set(
      el.eModeN,
      m.exe ? t(m.mode === 'window' ? 'mc.mode_win_n' : 'mc.mode_scr_n', { exe: m.exe }) : t('mc.mode_none')
    );

    if (!el.eHk.classList.contains('is-on')) set(el.eHk, m.hotkey ? m.hotkey : t('mc.none'));
    const hk = (mc.data && mc.data.hotkeys) || [];
    show(el.eHkSt, !!m.hotkey && hk.some((e) => e.id === String(m.id) && e.status !== 'ok'));

    for (const b of el.eColor.children) b.classList.toggle('is-on', b.dataset.v === m.color);
    for (const b of el.eIcon.children) b.classList.toggle('is-on', b.dataset.v === m.icon);
  }
  // The odd speeds of the macro last drawn (by its id), kept until another macro is drawn.
  const oddSpeed = { id: null, list: [] };

  // The speed list, in the present language.
  function texts() {
    const sp = el.speed;
    sp.textContent = '';
    for (const v of SPEEDS) {
      const o = document.createElement('option');
      o.value = String(v);
      o.textContent = mc.speedText(v);
      sp.append(o);
    }
  }

  // A one-field change of the open macro.
  function update(patch) {
    return run(async (ctx) => {
      const x = await core.invoke('macro_update', { id: ctx.id, patch });
      meta(x, ctx);
    });
  }

  el.eColor.addEventListener('click', (e) => {
    const b = e.target.closest('[data-v]');
    if (b && ed.m && b.dataset.v !== ed.m.color) update({ color: b.dataset.v });
  });
  el.eIcon.addEventListener('click', (e) => {
    const b = e.target.closest('[data-v]');
    if (b && ed.m && b.dataset.v !== ed.m.icon) update({ icon: b.dataset.v });
  });
  el.eMode.addEventListener('click', (e) => {
    const b = e.target.closest('[data-v]');
    if (!b || b.disabled || !ed.m || b.dataset.v === ed.m.mode) return;
    const ctx = ed.cur;
    update({ mode: b.dataset.v });
    run(() => (ctx === ed.cur ? open(ctx.id) : undefined));
  });

  el.name.addEventListener('change', () => {
    if (!ed.m) return;
    const v = el.name.value;
    if (v.trim() !== '' && v !== ed.m.name) update({ name: v });
    else el.name.value = ed.m.name;
  });
  el.name.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      el.name.blur();
    } else if (e.key === 'Escape') {
      e.preventDefault();
      if (ed.m) el.name.value = ed.m.name;
      el.name.blur();
    }
  });

  el.speed.addEventListener('change', () => {
    if (ed.m) update({ speed: Number(el.speed.value) });
  });
  el.inf.addEventListener('change', () => {
    if (ed.m) update({ reps: el.inf.checked ? 0 : 1 });
  });
  el.reps.addEventListener('change', () => {
    if (!ed.m) return;
    const v = readNum(el.reps.value);
    const n = Math.round(v);
    const ok = Number.isFinite(v) && n >= 1 && n <= 100000;
    if (ok) update({ reps: n });
    el.reps.blur();
    if (!ok) head();
  });
  el.reps.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') el.reps.blur();
  });
  el.gap.addEventListener('change', () => {
    if (!ed.m) return;
    const ms = readMs(el.gap.value);
    if (ms >= 0 && ms <= MAX_MS) update({ gap: ms });
    el.gap.blur();
    head();
  });
  el.gap.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') el.gap.blur();
  });

  // The macro's own hot key: saved at once, outside the queue.
  mc.hotkeyInput(
    el.eHk,
    (key) => {
      const ctx = ed.cur;
      if (!ctx) return Promise.resolve();
      return core.invoke('macro_update', { id: ctx.id, patch: { hotkey: key } }).then((x) => {
        meta(x, ctx);
      });
    },
    true
  );

  el.eBack.addEventListener('click', () => core.go('home'));
  el.ePlay.addEventListener('click', () => {
    if (ed.m) mc.play(ed.m.id);
  });
  el.eExport.addEventListener('click', () => {
    if (ed.m) mc.act('export', ed.m.id);
  });
  el.eDel.addEventListener('click', () => {
    if (ed.m) mc.act('del', ed.m.id);
  });
  el.reviewOk.addEventListener('click', () => {
    if (!ed.m) return;
    run(async (ctx) => {
      const x = await core.invoke('macro_reviewed', { id: ctx.id });
      meta(x, ctx);
    });
  });

  core.listen('macro-hotkeys', () => {
    if (core.current === 'edit') head();
  });

  window.addEventListener('i18n-changed', () => {
    texts();
    if (ed.m) head();
  });

  ed.head = head;
  mc.hotkeyDraw = head;
})();
