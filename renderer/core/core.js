// The core script of every window: window.core (and the text function window.t). Page scripts
// reach the native side only through core.invoke and core.listen, which wrap the shell's
// bridge (window.__VORN__). core.start applies the look, loads the language, shows the first
// page and tells the native side that the page is drawn.
(function () {
  'use strict';

  const EMPTY_I18N = { lang: 'vi', dict: {}, fallback: {}, languages: [] };
  const DARK_QUERY = '(prefers-color-scheme: dark)';
  const TOAST_MS = 1600;
  const READY_TIMEOUT_MS = 150;

  let i18n = EMPTY_I18N;
  const pages = new Map();
  const hooks = [];
  let toastTimer = null;
  let readySent = false;
  // Settings changes are handled one after another, so that the hooks' last call always
  // carries the newest settings even when a language load is still on its way.
  let changes = Promise.resolve();

  function bridge() {
    const b = window.__VORN__;
    if (!b) throw new Error('the page bridge is missing');
    return b;
  }

  function invoke(cmd, args) {
    try {
      return Promise.resolve(bridge().core.invoke(cmd, args === undefined ? {} : args));
    } catch (e) {
      return Promise.reject(e);
    }
  }

  function listen(event, fn) {
    try {
      return Promise.resolve(bridge().event.listen(event, (record) => fn(record ? record.payload : undefined)));
    } catch (e) {
      return Promise.reject(e);
    }
  }

  // Text lookup ----------------------------------------------------------------------------

  function fill(text, vars) {
    if (vars === undefined || vars === null) return text;
    return text.replace(/\{(\w+)\}/g, (whole, name) => {
      const v = Object.prototype.hasOwnProperty.call(vars, name) ? vars[name] : undefined;
      return v === undefined || v === null ? whole : String(v);
    });
  }

  function lookup(table, key) {
    if (!table || !Object.prototype.hasOwnProperty.call(table, key)) return undefined;
    const v = table[key];
    return v === null || v === undefined ? undefined : v;
  }

  function t(key, vars, def) {
    let text = lookup(i18n.dict, key);
    if (text === undefined) text = lookup(i18n.fallback, key);
    if (text !== undefined) return fill(String(text), vars);
    if (def !== undefined && def !== null && def !== '') return fill(String(def), vars);
    return key;
  }

  // Writes a value as an element's text, only when it differs from what the element shows; null
  // and undefined are the empty text. A missing element is left alone.
  function setText(el, v) {
    if (!el) return;
    const s = v == null ? '' : String(v);
    if (el.textContent !== s) el.textContent = s;
  }

  // A running time as minutes, a colon and two-digit seconds (minutes neither padded nor limited).
  function clock(ms) {
    const s = Math.max(0, Math.floor((Number(ms) || 0) / 1000));
    return Math.floor(s / 60) + ':' + String(s % 60).padStart(2, '0');
  }

  // Fills texts, tooltips and placeholders from the data-i18n attributes. An element's own
  // text is the default; an icon drawing that is a direct child stays in front of the text.
  function hydrate(root) {
    const scope = root || document;
    const sel = '[data-i18n],[data-i18n-title],[data-i18n-placeholder]';
    const els = Array.from(scope.querySelectorAll(sel));
    if (scope !== document && scope.matches && scope.matches(sel)) els.unshift(scope);
    for (const el of els) {
      const key = el.getAttribute('data-i18n');
      if (key) {
        const icon = Array.from(el.children).find((c) => c.tagName.toLowerCase() === 'svg' && c.classList.contains('ico'));
        const text = t(key, undefined, el.textContent.trim());
        if (el.textContent !== text || el.childElementCount > (icon ? 1 : 0)) {
          el.textContent = text;
          if (icon) el.insertBefore(icon, el.firstChild);
        }
      }
      const title = el.getAttribute('data-i18n-title');
      if (title) el.title = t(title);
      const ph = el.getAttribute('data-i18n-placeholder');
      if (ph) el.placeholder = t(ph);
    }
  }

  // Look -------------------------------------------------------------------------------------

  function resolveTheme(theme, prefersDark) {
    if (theme === 'system') return prefersDark ? 'dark' : 'light';
    return theme;
  }

  function prefersDark() {
    return !!(window.matchMedia && window.matchMedia(DARK_QUERY).matches);
  }

  function applyLook(s) {
    const root = document.documentElement;
    root.setAttribute('data-theme', resolveTheme(s.theme, prefersDark()));
    root.setAttribute('data-accent', s.accent);
    root.style.setProperty('--fs', s.font_scale ? String(s.font_scale) : '1');
    root.setAttribute('lang', s.lang);
  }

  function watchColourScheme() {
    if (!window.matchMedia) return;
    const mq = window.matchMedia(DARK_QUERY);
    const onChange = () => {
      if (core.settings) applyLook(core.settings);
    };
    if (mq.addEventListener) mq.addEventListener('change', onChange);
    else if (mq.addListener) mq.addListener(onChange);
  }

  // Language and settings ---------------------------------------------------------------------

  async function loadI18n(lang) {
    const answer = await invoke('i18n_get', { lang });
    i18n = answer;
    hydrate(document);
    window.dispatchEvent(new CustomEvent('i18n-changed', { detail: answer ? answer.lang : lang }));
  }

  async function handleChange(s) {
    const old = core.settings;
    core.settings = s;
    applyLook(s);
    if (!old || old.lang !== s.lang) await loadI18n(s.lang);
    for (const fn of hooks.slice()) {
      try {
        fn(s, old);
      } catch (e) {
        console.error('settings hook failed:', e);
      }
    }
  }

  function onChanged(s) {
    const run = changes.then(() => handleChange(s));
    changes = run.catch((e) => console.error('settings change not fully applied:', e));
    return run;
  }

  // Pages, toast, settings -------------------------------------------------------------------

  function go(id) {
    if (typeof id !== 'string') return;
    const sections = Array.from(document.querySelectorAll('[data-page]'));
    if (!sections.some((el) => el.getAttribute('data-page') === id)) return;
    for (const el of sections) {
      if (el.getAttribute('data-page') === id) el.removeAttribute('hidden');
      else el.setAttribute('hidden', '');
    }
    for (const el of document.querySelectorAll('[data-nav]')) el.classList.toggle('is-on', el.getAttribute('data-nav') === id);
    core.current = id;
    const page = pages.get(id);
    if (page && typeof page.onShow === 'function') page.onShow();
  }

  function toast(msg) {
    const el = document.getElementById('core-toast');
    if (!el) return;
    el.textContent = msg === undefined || msg === null ? '' : String(msg);
    el.classList.add('is-on');
    if (toastTimer) clearTimeout(toastTimer);
    toastTimer = setTimeout(() => {
      toastTimer = null;
      el.classList.remove('is-on');
    }, TOAST_MS);
  }

  function save(patch) {
    return invoke('settings_set', { patch });
  }

  function page(id, o) {
    pages.set(id, o || {});
  }

  function onSettings(fn) {
    hooks.push(fn);
  }

  function sendReady() {
    if (readySent) return;
    readySent = true;
    invoke('ui_ready').catch((e) => console.error('ui_ready failed:', e));
  }

  // Start ------------------------------------------------------------------------------------

  function isTextField(target) {
    return !!(target && target.closest && target.closest('input,textarea'));
  }

  async function start(opts) {
    const main = !(opts && opts.main === false);
    if (window.coreIconHydrate) window.coreIconHydrate(document);
    const [info, settings] = await Promise.all([invoke('core_info'), invoke('settings_get')]);
    core.info = info;
    if (info && info.name) {
      document.title = info.name;
      const nameEl = document.getElementById('core-app-name');
      if (nameEl) nameEl.textContent = info.name;
    }
    await onChanged(settings);
    await listen('settings-changed', (s) => {
      onChanged(s).catch(() => {});
    });
    if (!main) return;

    await listen('nav', go);
    for (const el of document.querySelectorAll('[data-nav]')) {
      el.addEventListener('click', (ev) => {
        ev.preventDefault();
        go(el.getAttribute('data-nav'));
      });
    }
    for (const el of document.querySelectorAll('[data-win]')) {
      el.addEventListener('click', () => {
        invoke('win_action', { action: el.getAttribute('data-win') }).catch((e) => console.error('win_action failed:', e));
      });
    }
    document.addEventListener('contextmenu', (ev) => {
      if (!isTextField(ev.target)) ev.preventDefault();
    });
    document.addEventListener(
      'keydown',
      (ev) => {
        const reload = ev.key === 'F5' || (ev.ctrlKey && (ev.key === 'r' || ev.key === 'R'));
        if (reload) {
          ev.preventDefault();
          ev.stopPropagation();
        }
      },
      true
    );

    const first = document.querySelector('[data-nav]');
    if (info && typeof info.startPage === 'string' && info.startPage !== '') go(info.startPage);
    else go(first ? first.getAttribute('data-nav') : 'settings');

    // A window that is not shown yet gets no animation frame: its page is ready once laid out.
    if (document.visibilityState === 'hidden') {
      void document.documentElement.offsetHeight;
      sendReady();
    } else if (window.requestAnimationFrame) window.requestAnimationFrame(sendReady);
    setTimeout(sendReady, READY_TIMEOUT_MS);
  }

  const core = {
    invoke,
    listen,
    t,
    setText,
    clock,
    hydrate,
    go,
    toast,
    save,
    start,
    page,
    onSettings,
    resolveTheme,
    get i18n() {
      return i18n;
    },
    settings: null,
    info: null,
    current: null,
  };

  watchColourScheme();
  window.core = core;
  window.t = t;
})();
