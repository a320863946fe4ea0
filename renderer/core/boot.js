// Starts the main window; when the start fails the window is still shown.
core.start().catch((e) => {
  console.error('page start failed:', e);
  core.invoke('ui_ready').catch(() => {});
});
