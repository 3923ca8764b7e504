"""velmora-ocr on the desktop shell, end to end: start, four hidden windows with the configured
settings, the tray's Activate, the main window's close, the menu's quit.

    python3 tests/e2e/app_shell_e2e.py VELMORA_OCR WATCHER
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "lib"))
from velmora_e2e import (Processes, Program, Tests, Watcher, base_env, check, check_visual, gdbus_call,  # noqa: E402
                         map_state, press_alt_f4, start_keyring, start_openbox, stays, wait_until)

PROGRAM, WATCHER = sys.argv[1:3]

EXPECTED = {
    # label: (title, width, height, keep_above, skip_taskbar, transparent)
    "main": ("Velmora OCR", 760, 480, False, False, True),
    "snipper": ("Velmora OCR Snipper", 1920, 1080, True, True, True),
    "popup": ("Velmora OCR Result", 350, 220, True, True, False),
    "translation_overlay": ("Velmora OCR Translation", 420, 150, True, True, True),
}


class AppShell(Tests):
    def __init__(self):
        self.procs = Processes()
        self.home = self.procs.temp_dir("velmora-app-e2e-")
        self.env = base_env(self.home)
        self.env["VELMORA_TEST_HOOK_SOCKET"] = os.path.join(self.home, "hook.sock")
        start_openbox(self.procs)
        start_keyring(self.procs, self.env)
        self.watcher = Watcher(self.procs, WATCHER)
        self.app = Program(self.procs, PROGRAM, self.env, self.home).start()
        self.hook = self.app.hook
        service, self.sender, _ = self.watcher.wait_registered()
        check(service == f"org.kde.StatusNotifierItem-{self.app.pid}-1", f"registered {service}")

    def test_four_hidden_windows_with_the_configured_settings(self):
        windows = self.hook.windows()
        check(sorted(windows) == sorted(EXPECTED), f"windows: {sorted(windows)}")
        for label, (title, width, height, above, skip, transparent) in EXPECTED.items():
            w = windows[label]
            check(w["realized"] and not w["mapped"] and map_state(w["xid"]) == "IsUnMapped", f"{label}: {w}")
            check(w["title"] == title and (w["width"], w["height"]) == (width, height), f"{label}: {w}")
            check(w["skip_taskbar"] == skip, f"{label}: {w}")
            check(not w["decorated"] and not w["resizable"], f"{label}: {w}")
            check_visual(label, w, transparent)
        check((windows["main"]["x"], windows["main"]["y"]) == (580, 300), f"main not centred: {windows['main']}")
        for label, page in (("main", "index.html"), ("snipper", "snipper.html"), ("popup", "popup.html"),
                            ("translation_overlay", "overlay.html")):
            check(windows[label]["uri"] == f"velmora://app/{page}", f"{label} page: {windows[label]['uri']}")
        check("Setup completed successfully." in self.app.stderr(), "no setup line on standard error")

    def test_the_pages_reach_the_back_end(self):
        url = self.hook.eval("main", "return await __VELMORA__.invoke('get_api_url')")
        check(isinstance(url, str) and url.startswith("http"), f"get_api_url: {url}")
        text = self.hook.eval("main", "try { await __VELMORA__.invoke('hide_window', {}); return null; } "
                                      "catch (e) { return e.message; }")
        check(text is not None and "label" in text and "hide_window" in text, f"invalid arguments: {text}")

    def test_activate_shows_centres_and_focuses_main_and_sends_window_show(self):
        self.hook.eval("main", "window.__shown = []; await __VELMORA__.event.listen('window_show', "
                               "(p) => window.__shown.push(p)); return null")
        gdbus_call(self.sender, "/StatusNotifierItem", "org.kde.StatusNotifierItem.Activate", "0", "0")
        xid = self.hook.windows()["main"]["xid"]
        wait_until(lambda: map_state(xid) == "IsViewable", what="main shown")
        wait_until(lambda: self.hook.windows()["main"]["focused"], what="main focused")
        shown = wait_until(lambda: self.hook.eval("main", "return window.__shown.length ? window.__shown : null"),
                           what="window_show")
        check(shown == [None], f"window_show payloads: {shown}")
        w = self.hook.windows()["main"]
        check((w["x"], w["y"]) == (580, 300), f"main not centred: {w}")
        check(not w["keep_above"] and not w["fullscreen"], f"main stays above others or fills the screen: {w}")
        for label in ("snipper", "popup", "translation_overlay"):
            check(not self.hook.windows()[label]["mapped"], f"{label} was shown")

    def test_the_translation_panel_stays_above_other_windows_once_shown(self):
        xid = self.hook.windows()["translation_overlay"]["xid"]
        self.hook.eval("main", "await __VELMORA__.invoke('show_translation_panel', "
                               "{x: 100, y: 100, width: 300, height: 40}); return null")
        wait_until(lambda: map_state(xid) == "IsViewable", what="the panel shown")
        wait_until(lambda: self.hook.windows()["translation_overlay"]["keep_above"], timeout=10,
                   what="the panel above other windows on the X server")
        check(not self.hook.windows()["translation_overlay"]["fullscreen"], "the panel fills the screen")
        self.hook.eval("main", "await __VELMORA__.invoke('hide_window', {label: 'translation_overlay'}); return null")
        wait_until(lambda: map_state(xid) == "IsUnMapped", timeout=10, what="the panel hidden")

    def test_a_close_request_hides_main_and_the_program_runs_on(self):
        xid = self.hook.windows()["main"]["xid"]
        if map_state(xid) != "IsViewable":
            gdbus_call(self.sender, "/StatusNotifierItem", "org.kde.StatusNotifierItem.Activate", "0", "0")
            wait_until(lambda: self.hook.windows()["main"]["focused"], what="main focused")
        press_alt_f4(self.hook, "main")
        wait_until(lambda: map_state(xid) == "IsUnMapped", what="main hidden")
        stays(lambda: self.app.poll() is None, 1.0, "the program running on")
        check(len(self.hook.windows()) == 4, "a window went")

    def test_the_panel_wraps_between_words_and_shows_whole_lines(self):
        self.hook.eval("main", "await __VELMORA__.invoke('show_translation_panel', "
                               "{x: 300, y: 300, width: 400, height: 60}); return null")
        xid = self.hook.windows()["translation_overlay"]["xid"]
        wait_until(lambda: map_state(xid) == "IsViewable", what="the panel shown")
        lines = ["The first line of text and quebec and more words that wrap onto another line",
                 "Second line with several words and quebec to wrap it around the panel",
                 "Third line, also long enough that it needs a second line in the panel",
                 "Fourth and newest line of the panel, wrapping as well onto its second line"]
        emit = ("await __VELMORA__.event.emit('translation-overlay-update', "
                f"{{lines: {lines!r}}}); return null")
        # Per line element shown: its top inside the lines box, and every word on one text line.
        # (The update is sent again until the panel page, which may still be starting, shows it.)
        layout = wait_until(lambda: self.hook.eval("main", emit) or self.hook.eval("translation_overlay", """
            const box = document.getElementById('translation-panel-lines');
            const lines = [...box.querySelectorAll('.translation-panel-line')];
            if (lines.length === 0) return null;
            const top = box.getBoundingClientRect().top + parseFloat(getComputedStyle(box).paddingTop);
            return lines.map((line) => {
              const node = line.firstChild;
              const split = [];
              let rows = new Set();
              for (const m of node.textContent.matchAll(/\S+/g)) {
                const range = document.createRange();
                range.setStart(node, m.index);
                range.setEnd(node, m.index + m[0].length);
                const rects = [...range.getClientRects()].filter((r) => r.width > 0);
                if (rects.length > 1) split.push(m[0]);
                if (rects.length > 0) rows.add(Math.round(rects[0].top));
              }
              return {text: node.textContent, above: line.getBoundingClientRect().top < top - 0.5,
                      split, rows: rows.size};
            });"""), what="the panel's lines")
        check(layout[-1]["text"] == lines[-1], f"the newest line is not shown: {layout}")
        check(not any(l["above"] for l in layout), f"a line is cut at the top: {layout}")
        check(not any(l["split"] for l in layout), f"words broken inside: {layout}")
        check(any(l["rows"] > 1 for l in layout), f"no line wrapped, the case shows nothing: {layout}")
        self.hook.eval("main", "await __VELMORA__.invoke('hide_window', {label: 'translation_overlay'}); return null")

    def test_quit_from_the_tray_menu_ends_with_code_0(self):
        layout = gdbus_call(self.sender, "/MenuBar", "com.canonical.dbusmenu.GetLayout", "0", "-1", "[]")
        check("退出 Velmora OCR" in layout, f"menu: {layout}")
        gdbus_call(self.sender, "/MenuBar", "com.canonical.dbusmenu.Event", "1", "clicked", "<''>", "0")
        code = self.app.wait(10)
        check(code == 0, f"exit code {code}")


if __name__ == "__main__":
    sys.exit(AppShell().run())
