// The home page's list: one card for each macro, kept and patched rather than redrawn, the
// card menu and its actions (duplicate, export, delete), choosing the current macro, import,
// and reloading the list (`mc.refresh`, `mc.patchMeta`, `mc.act`). Loaded after
// app/home-play.js.
(() => {
  'use strict';

  const core = window.core;
  const mc = window.mc;
  const home = window.mcHome;
  const { t, setAttr, setHidden, appSettings, keyText, icon, hydrateIcons, openEditor, cancelButton, drawAgain } = home;
  const { $, set, num, dur, fail, speedText, ask, play } = mc;
  const pathArg = () => (mc.testPath == null ? null : mc.testPath);

  // The markup of a card, copied for each macro. Fixed markup only: the texts are filled as text.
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

  // The card menu is the document's own (index.html).
  const menu = document.getElementById('mc-menu');

  const cardTpl = document.createElement('template');
  cardTpl.innerHTML = CARD.trim();
  hydrateIcons(cardTpl.content);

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
    home.overview(r);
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

  core.onSettings(() => {
    // The stars' tooltips name the play hotkey. Before the first overview there is no list to
    // draw (drawing the empty one would flash the empty notice).
    if (loaded) renderList();
  });

  window.addEventListener('i18n-changed', () => {
    if (!core.settings) return;
    if (loaded) renderList();
    else drawAgain();
  });

  Object.assign(mc, { refresh, patchMeta, act });
})();
