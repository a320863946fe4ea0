// The bar window: what the engine is doing, a running clock, and the stop and continue
// buttons. It follows "macro-state" for the life of the process; the engine shows and hides
// the window.
(function () {
  'use strict';

  const byId = (id) => document.getElementById(id);
  let cur = { state: 'idle' };
  let timer = null;

  const put = core.setText;
  const elapsed = (t0) => core.clock(Date.now() - t0);

  function time() {
    const st = cur.state;
    if (st === 'count' || st === 'ready') put(byId('b-time'), cur.left ? cur.left : '');
    else if (cur.t0) put(byId('b-time'), elapsed(Number(cur.t0)));
    else put(byId('b-time'), '');
  }

  function draw(rec) {
    cur = rec && typeof rec === 'object' ? rec : { state: 'idle' };
    const st = String(cur.state);
    const pause = st === 'pause';
    const password = cur.why === 'password';
    document.body.setAttribute('data-st', st);

    let title;
    if (st === 'rec') title = t('mc.bar_rec');
    else if (pause) title = password ? t('mc.bar_pw_t') : t('mc.bar_paused');
    else title = t('mc.st_' + st, { left: cur.left, name: cur.name });
    put(byId('b-t'), title);

    byId('b-time').hidden = pause;

    let runs = '';
    if (cur.reps === 0) runs = t('mc.bar_run_inf', { n: cur.run });
    else if (cur.reps > 1) runs = t('mc.bar_run', { n: cur.run, m: cur.reps });

    let sub = '';
    if (st === 'count') sub = t('mc.bar_count');
    else if (st === 'ready') sub = t('mc.bar_ready');
    else if (st === 'rec') {
      const app = core.settings && core.settings.app;
      sub = t('mc.bar_rec_s', { key: app ? app.hotRec : undefined });
    } else if (st === 'play') sub = [runs, t('mc.bar_play_s')].filter((x) => x).join(' \u00b7 ');
    else if (pause) sub = password ? t('mc.bar_pw') : t('mc.bar_mouse');
    put(byId('b-s'), sub);

    byId('b-go').hidden = !pause;
    put(byId('b-stop-t'), st === 'count' || st === 'ready' ? t('mc.cancel') : t('mc.stop'));

    if (timer) clearInterval(timer);
    timer = null;
    if (st === 'rec' || st === 'play') timer = setInterval(time, 500);
    time();
  }

  byId('b-stop').addEventListener('click', () => core.invoke('macro_stop'));
  byId('b-go').addEventListener('click', () => core.invoke('macro_continue'));
  document.addEventListener('contextmenu', (ev) => ev.preventDefault());

  core
    .start({ main: false })
    .then(() => core.listen('macro-state', draw))
    .then(() => core.invoke('macro_state'))
    .then(draw)
    .catch((e) => console.error('bar start failed:', e));
})();
