// The home page's header panel in use: the record and stop button, the play-current button, the
// play flow `mc.play` that the cards and the step editor share, the first-use warning, the
// questions asked before a playback, and the engine's state line with its running clock and its
// messages on the return to idle. Loaded after app/app.js.
(() => {
  'use strict';

  const core = window.core;
  const mc = window.mc;
  const home = window.mcHome;
  const { t, appSettings, icon, openEditor, cancelButton } = home;
  const { $, set, fail, ask } = mc;
  const clock = core.clock;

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

  const currentMeta = () => mc.data.list.find((m) => m.id === mc.data.current) || null;

  // The play-current button: the current macro's name, usable only while the engine is idle.
  function drawAgain() {
    const cur = currentMeta();
    set($('#mc-again-t'), cur ? t('mc.again', { name: cur.name }) : t('mc.again0'));
    const b = $('#mc-again');
    if (b) b.disabled = !(cur && mc.st.state === 'idle');
  }
  home.drawAgain = drawAgain;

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
    mc.refresh().then(() => openEditor(p && p.id), () => {});
  });

  home.onOverview((r) => {
    if (r && r.state) renderState(r.state);
  });

  window.addEventListener('i18n-changed', () => {
    if (core.settings) renderState(mc.st);
  });

  mc.play = play;
})();
