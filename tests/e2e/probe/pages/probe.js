// Shared by the four fixture pages: records what reaches the page so that tests can read it.
window.probe = { events: [], focus: [], ticks: 0, loadedAt: Date.now() };
setInterval(() => { window.probe.ticks += 1; }, 50);
const bridge = window.__VELMORA__;
if (bridge) {
  for (const name of ["window_show", "probe_event", "page_event"]) {
    bridge.event.listen(name, (payload) => window.probe.events.push({ name, payload }));
  }
  bridge.window.onFocusChanged((focused) => window.probe.focus.push(focused));
}
