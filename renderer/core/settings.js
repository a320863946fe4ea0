// The shared groups of the settings page (appearance, data) and the About page's name and
// version. Every change is saved at once; the page redraws from "settings-changed".
(function () {
  'use strict';

  const ACCENTS = [
    ['auto', 'var(--brand)', null],
    ['amber', '#f59e0b', '#b45309'],
    ['indigo', '#6366f1', '#4f46e5'],
    ['teal', '#14b8a6', '#0f766e'],
    ['sapphire', '#3b82f6', '#1d4ed8'],
    ['radiant', '#22c55e', '#15803d'],
    ['arcane', '#a855f7', '#7e22ce'],
    ['dire', '#ef4444', '#b91c1c'],
    ['rose', '#ec4899', '#be185d'],
  ];

  let built = false;
  const byId = (id) => document.getElementById(id);

  const setText = core.setText;

  function saveAndTell(patch) {
    core.save(patch).then(() => core.toast(t('core.set.saved')));
  }

  function onChoice(id, key) {
    const box = byId(id);
    if (!box) return;
    box.addEventListener('click', (ev) => {
      const btn = ev.target.closest('[data-v]');
      if (!btn || !box.contains(btn)) return;
      saveAndTell({ [key]: btn.getAttribute('data-v') });
    });
  }

  function build() {
    const accents = byId('set-accent');
    if (accents) {
      accents.textContent = '';
      for (const [name, main, second] of ACCENTS) {
        const b = document.createElement('button');
        b.type = 'button';
        b.className = name === 'auto' ? 'core-swatch is-auto' : 'core-swatch';
        b.setAttribute('data-v', name);
        b.title = t('core.accent.' + name);
        b.style.setProperty('--sw', main);
        if (second) b.style.setProperty('--sw2', second);
        accents.appendChild(b);
      }
    }
    const langs = byId('set-lang');
    if (langs) {
      langs.textContent = '';
      for (const l of core.i18n.languages || []) {
        const b = document.createElement('button');
        b.type = 'button';
        b.className = 'gv-seg-item';
        b.setAttribute('data-v', String(l.code));
        b.textContent = String(l.name);
        langs.appendChild(b);
      }
    }
    const info = core.info || {};
    setText(byId('set-data-dir'), info.dataDir);
    setText(byId('about-name'), info.name);
    setText(byId('about-version'), info.version);

    onChoice('set-theme', 'theme');
    onChoice('set-accent', 'accent');
    onChoice('set-lang', 'lang');
    for (const b of document.querySelectorAll('[data-font]')) {
      b.addEventListener('click', () => {
        const step = Number(b.getAttribute('data-font'));
        const cur = core.settings ? Number(core.settings.font_scale) || 1 : 1;
        saveAndTell({ font_scale: Math.round((cur + 0.05 * step) * 100) / 100 });
      });
    }
    const open = byId('set-open-dir');
    if (open) open.addEventListener('click', () => core.invoke('open_data_dir'));
    const quit = byId('about-quit');
    if (quit) quit.addEventListener('click', () => core.invoke('quit_app'));
    built = true;
  }

  function mark(id, value) {
    const box = byId(id);
    if (!box) return;
    for (const el of box.querySelectorAll('[data-v]')) el.classList.toggle('is-on', el.getAttribute('data-v') === value);
  }

  function redraw(s) {
    mark('set-theme', s.theme);
    mark('set-accent', s.accent);
    mark('set-lang', s.lang);
    setText(byId('set-accent-name'), t('core.accent.' + s.accent));
    setText(byId('set-font'), Math.round((Number(s.font_scale) || 1) * 100) + '%');
  }

  core.onSettings((s) => {
    if (!built) build();
    redraw(s);
  });
  window.addEventListener('i18n-changed', () => {
    if (core.settings) redraw(core.settings);
  });
})();
