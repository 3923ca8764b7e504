"""The program stays reachable, whole and single, end to end: each case runs velmora-ocr on an X
server of its own (1920 x 1080) with openbox, on the session bus of the run.

- Esc ends the selection at the first press, five captures in a row from the program's start.
- A second start hands over to the first program: it shows the first one's main window and ends
  with code 0 and one line on standard error; the first program's history stays as it was.
- Without any tray host the main window appears and its close ends the program; a tray that
  appears later takes the icon and the close hides again.
- The window manager's close (Alt+F4) hides each small window, and they all work afterwards.
- Every window carries the product icon, the tray's picture.
- Losing the X server ends the program once, with code 1 and one log line naming the cause.

    dbus-run-session -- python3 tests/e2e/lifecycle_e2e.py VELMORA_OCR WATCHER   (from the source folder)
"""

import json
import os
import random
import re
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "lib"))
from velmora_e2e import (Failure, Hook, Processes, Program, Tests, Watcher, base_env, check, gdbus_call,  # noqa: E402
                         press_alt_f4, read_text, run, start_openbox, stays, wait_until)

PROGRAM, WATCHER = sys.argv[1:3]
NO_TEXT = "未在框选区域识别到任何文字内容。"
ALREADY_RUNNING = "Velmora OCR is already running: its main window is shown.\n"


def start_xvfb(procs):
    """An X server of this case's own on a free display; (process, ":N")."""
    for _ in range(50):
        n = random.randint(300, 900)
        if os.path.exists(f"/tmp/.X{n}-lock") or os.path.exists(f"/tmp/.X11-unix/X{n}"):
            continue
        proc = procs.start(["Xvfb", f":{n}", "-screen", "0", "1920x1080x24", "-nolisten", "tcp", "-noreset"],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, name="Xvfb")
        try:
            wait_until(lambda: proc.poll() is not None or
                       run(["xdpyinfo", "-display", f":{n}"]).returncode == 0, timeout=20, what=f"Xvfb :{n}")
        except AssertionError:
            procs.stop(proc)
            continue
        if proc.poll() is None:
            return proc, f":{n}"
    raise AssertionError("no free X display")


class Desktop:
    """One case's X server, window manager, optional stand-in tray, and home folder."""

    def __init__(self, procs, tray=True):
        self.procs = procs
        self.started = []
        self.xvfb, self.display = start_xvfb(procs)
        self.started.append(self.xvfb)
        os.environ["DISPLAY"] = self.display
        self.started.append(start_openbox(procs))
        self.watcher = None
        if tray:
            self.start_tray()
        self.home = procs.temp_dir("velmora-life-e2e-")
        self.env = base_env(self.home)
        self.env["DISPLAY"] = self.display
        self.env["VELMORA_TEST_HOOK_SOCKET"] = os.path.join(self.home, "hook.sock")
        self.log_path = os.path.join(self.env["XDG_DATA_HOME"], "Velmora OCR", "logs", "velmora-ocr.log")
        self.app = None
        self.hook = None

    def start_tray(self):
        self.watcher = Watcher(self.procs, WATCHER)
        self.started.append(self.watcher.proc)

    def start(self, name="first", hook=False):
        """Starts velmora-ocr (its output goes to files named after `name`); the Program."""
        program = Program(self.procs, PROGRAM, self.env, self.home, name=f"velmora-ocr ({name})").start(hook=hook)
        self.started.append(program.proc)
        return program

    def start_first(self, engine=False):
        self.app = self.start(hook=True)
        self.hook = self.app.hook
        if engine:
            self.app.wait_engine(timeout=90)
        return self.app

    def log_lines(self, text):
        return [line for line in read_text(self.log_path).splitlines() if text in line]

    def close_with_alt_f4(self, label):
        """Gives the window the focus and presses Alt+F4, as a user closes a window."""
        xid = self.app.window(label)["xid"]
        run(["xdotool", "windowactivate", "--sync", str(xid)])
        wait_until(lambda: self.app.window(label)["focused"], timeout=10, what=f"{label} focused")
        press_alt_f4(self.hook, label)

    def close(self):
        if self.hook:
            self.hook.close()
        while self.started:
            self.procs.stop(self.started.pop())


class Lifecycle(Tests):
    def __init__(self):
        self.procs = Processes()

    def desktop(self, **kwargs):
        return Desktop(self.procs, **kwargs)

    # ---- Esc ---------------------------------------------------------------------------------

    def test_the_first_esc_ends_the_selection_five_captures_in_a_row(self):
        d = self.desktop()
        try:
            d.start_first()
            d.hook.eval("snipper", "window.__freezes = 0; await __VELMORA__.event.listen('freeze_screen', "
                                   "() => window.__freezes++); return null")
            for n in range(1, 6):
                run(["xdotool", "key", "alt+q"])
                wait_until(lambda: d.hook.eval("snipper", "return window.__freezes") >= n, what=f"freeze {n}")
                wait_until(lambda: d.app.window("snipper")["mapped"] and d.app.window("snipper")["focused"],
                           what=f"the selection window shown and focused ({n})")
                run(["xdotool", "key", "Escape"])
                try:
                    wait_until(lambda: not d.app.window("snipper")["mapped"], timeout=15,
                               what="the selection hidden")
                except AssertionError:
                    raise AssertionError(f"capture {n}: one Esc did not end the selection")
        finally:
            d.close()

    # ---- one copy per session ----------------------------------------------------------------

    def test_a_second_start_shows_the_first_programs_main_window_and_ends_with_0(self):
        d = self.desktop()
        try:
            d.start_first()
            d.watcher.wait_registered()
            d.hook.eval("main", "window.__shown = 0; await __VELMORA__.event.listen('window_show', "
                                "() => window.__shown++); return null")
            # A record in the first program's history, as a recognition leaves one (sent again until
            # the page, which listens once its sign-in check is done, has stored it).
            result = {"x": 1, "y": 2, "width": 30, "height": 40, "text": "kept by the first", "boxes": []}
            deliver = ("const h = localStorage.getItem('korvani_history'); if (h) return h; "
                       "window.__VELMORA_SHELL__.event('snipper_ocr_result', "
                       f"{json.dumps(json.dumps(result))}); return null")
            history = wait_until(lambda: d.hook.eval("main", deliver), interval=0.5, what="the record stored")
            check("kept by the first" in history, f"history {history}")
            check(not d.app.window("main")["mapped"], "main shown before the second start")

            started = time.monotonic()
            second = d.start("second")
            code = second.wait(10)
            took = time.monotonic() - started
            check(code == 0, f"second start ended with {code}")
            check(took < 5, f"second start took {took:.1f}s")
            check(second.stderr() == ALREADY_RUNNING, f"second start's stderr {second.stderr()!r}")

            wait_until(lambda: d.app.window("main")["mapped"] and d.app.window("main")["focused"], timeout=10,
                       what="the first program's main window shown and focused")
            check(d.hook.eval("main", "return window.__shown") == 1, "no window_show in the first program")
            check(d.hook.eval("main", "return localStorage.getItem('korvani_history')") == history,
                  "the first program's history changed")
            check(len(d.log_lines("Velmora OCR startup.")) == 1, "the second start wrote to the log")
            check(len(d.log_lines("Another start of Velmora OCR asked for the main window.")) == 1,
                  "the first program did not log the second start")
            stays(lambda: len(d.watcher.registered) == 1, 1.0, f"one tray item ({d.watcher.registered})")
            d.app.alive()
        finally:
            d.close()

    # ---- no tray host ------------------------------------------------------------------------

    def test_without_a_tray_host_main_appears_and_its_close_ends_the_program(self):
        d = self.desktop(tray=False)
        try:
            d.start_first()
            wait_until(lambda: d.app.window("main")["mapped"], timeout=15, what="the main window shown without a tray")
            check(len(d.log_lines("No system tray has appeared: the main window is shown")) == 1,
                  f"log: {read_text(d.log_path)}")
            d.close_with_alt_f4("main")
            code = d.app.wait(10)
            check(code == 0, f"exit code {code}")
            check(len(d.log_lines("The main window was closed while no system tray")) == 1, "no log line")
        finally:
            d.close()

    def test_without_a_tray_host_the_main_pages_close_button_ends_the_program(self):
        d = self.desktop(tray=False)
        try:
            d.start_first()
            wait_until(lambda: d.app.window("main")["mapped"], timeout=15, what="the main window shown without a tray")
            # A window just shown may still be placed, and its page may not take input yet: a click
            # that ends nothing is made again where the button is then, a few times at most.
            code = None
            for attempt in range(3):
                try:
                    w = d.app.window("main")
                    rect = d.hook.eval("main", "const r = document.getElementById('titlebar-close').getBoundingClientRect(); "
                                               "return [r.left + r.width / 2, r.top + r.height / 2]")
                    run(["xdotool", "mousemove", str(int(w["x"] + rect[0])), str(int(w["y"] + rect[1])), "click", "1"])
                except (Failure, OSError, ValueError):
                    if attempt == 0:
                        raise
                    # the program is already ending on the click before
                try:
                    code = d.app.wait(5 if attempt < 2 else 10)
                    break
                except subprocess.TimeoutExpired:
                    pass
            check(code == 0, f"exit code {code}")
        finally:
            d.close()

    def test_a_tray_appearing_later_takes_the_icon_and_close_hides_main_again(self):
        d = self.desktop(tray=False)
        try:
            d.start_first()
            wait_until(lambda: d.app.window("main")["mapped"], timeout=15, what="the main window shown without a tray")
            d.start_tray()
            service, _, _ = d.watcher.wait_registered()
            check(service == f"org.kde.StatusNotifierItem-{d.app.pid}-1", f"registered {service}")
            wait_until(lambda: d.log_lines("A system tray has appeared"), timeout=10, what="the log line")
            d.close_with_alt_f4("main")
            wait_until(lambda: not d.app.window("main")["mapped"], timeout=15, what="main hidden")
            stays(lambda: d.app.alive() is None, 1.0, "the program running on")
        finally:
            d.close()

    def test_a_tray_click_at_start_shows_main_whole_focused_and_in_the_taskbar(self):
        # Until the main page has painted once, the window is mapped unmanaged and shaped to one
        # pixel; a click then must still show it as any show does.
        for when in ("at the icon's registration", "while the main page paints its first frames"):
            d = self.desktop()
            try:
                d.app = d.start(hook=False)
                _, sender, _ = d.watcher.wait_registered()
                d.hook = d.app.hook = Hook(d.env["VELMORA_TEST_HOOK_SOCKET"], 30, alive=d.app.alive)
                if when.startswith("while"):
                    main = wait_until(lambda: d.app.window("main")["prepainting"] and d.app.window("main"),
                                      interval=0.01, what="the main page's first paint")
                    check(not main["visible"] and not main["mapped"], f"{when}: main counts as shown: {main}")
                gdbus_call(sender, "/StatusNotifierItem", "org.kde.StatusNotifierItem.Activate", "0", "0")
                d.hook.wait_pages_ready(30, alive=d.app.alive)
                wait_until(lambda: d.app.window("main")["mapped"] and d.app.window("main")["focused"], timeout=15,
                           what=f"main shown and focused ({when})")
                main = d.app.window("main")
                # Whole: the one-pixel shape it waited with is gone.
                extents = run(["xwininfo", "-shape", "-id", str(main["xid"])]).stdout
                check("No window shape defined" in extents, f"{when}: main's shape: {extents}")
                attributes = run(["xwininfo", "-id", str(main["xid"])]).stdout
                check("Override Redirect State: no" in attributes, f"{when}: main's attributes: {attributes}")
                state = run(["xprop", "-id", str(main["xid"]), "_NET_WM_STATE"]).stdout
                check("SKIP_TASKBAR" not in state and "SKIP_PAGER" not in state, f"{when}: main's state: {state}")
                check(not main["skip_taskbar"] and not main["prepainting"], f"{when}: main: {main}")
            finally:
                d.close()

    # ---- Alt+F4 ------------------------------------------------------------------------------

    def test_alt_f4_hides_each_small_window_and_capture_and_results_still_work(self):
        d = self.desktop()
        try:
            d.start_first(engine=True)
            d.hook.eval("popup", "window.__results = []; await __VELMORA__.event.listen('ocr_popup_result', "
                                 "(p) => window.__results.push(p)); return null")

            def capture():
                run(["xdotool", "key", "alt+q"])
                wait_until(lambda: d.app.window("snipper")["mapped"] and d.app.window("snipper")["focused"],
                           what="the selection window shown and focused")

            def read_empty_area():
                before = d.hook.eval("popup", "return window.__results.length")
                capture()
                run(["xdotool", "mousemove", "1500", "500", "mousedown", "1", "mousemove", "1600", "550",
                     "mousemove", "1700", "600", "mouseup", "1"])
                wait_until(lambda: d.hook.eval("popup", "return window.__results.length") > before, timeout=30,
                           what="ocr_popup_result")
                wait_until(lambda: d.app.window("popup")["mapped"], timeout=15, what="the result window shown")
                text = d.hook.eval("popup", "return document.getElementById('popup-text').value")
                check(text == NO_TEXT, f"result {text!r}")

            capture()
            press_alt_f4(d.hook, "snipper")
            wait_until(lambda: not d.app.window("snipper")["mapped"], timeout=15, what="the selection window hidden")
            read_empty_area()  # the selection window still works

            d.close_with_alt_f4("popup")
            wait_until(lambda: not d.app.window("popup")["mapped"], timeout=15, what="the result window hidden")
            read_empty_area()  # the result window shows the next result

            show_panel = ("await __VELMORA__.invoke('show_translation_panel', "
                          "{x: 200, y: 200, width: 600, height: 100}); return null")
            d.hook.eval("main", show_panel)
            wait_until(lambda: d.app.window("translation_overlay")["mapped"], timeout=15, what="the panel shown")
            d.close_with_alt_f4("translation_overlay")
            wait_until(lambda: not d.app.window("translation_overlay")["mapped"], timeout=15, what="the panel hidden")
            d.hook.eval("main", show_panel)
            wait_until(lambda: d.app.window("translation_overlay")["mapped"], timeout=15, what="the panel shown again")

            check(len(d.hook.windows()) == 4, "a window went")
            for label, w in d.hook.windows().items():
                check(w["realized"], f"{label} was destroyed")
        finally:
            d.close()

    # ---- window icons ------------------------------------------------------------------------

    def test_every_window_carries_the_product_icon(self):
        d = self.desktop()
        try:
            d.start_first()
            _, sender, _ = d.watcher.wait_registered()
            reply = gdbus_call(sender, "/StatusNotifierItem", "org.freedesktop.DBus.Properties.Get",
                               "org.kde.StatusNotifierItem", "IconPixmap")
            match = re.search(r"\(32, 32, \[byte ([^\]]*)\]\)", reply)
            check(match is not None, f"IconPixmap {reply[:200]}")
            argb = [int(b, 16) for b in re.findall(r"0x[0-9a-f]{2}", match.group(1))]
            check(len(argb) == 32 * 32 * 4, f"{len(argb)} icon bytes")
            tray_pixels = [(argb[i] << 24) | (argb[i + 1] << 16) | (argb[i + 2] << 8) | argb[i + 3]
                           for i in range(0, len(argb), 4)]
            check(len(set(tray_pixels)) > 2, "the tray icon is blank")
            for label, w in d.hook.windows().items():
                out = run(["xprop", "-id", str(w["xid"]), "-notype", "32c", "_NET_WM_ICON"]).stdout
                values = [int(v) for v in re.findall(r"\d+", out.split("=", 1)[-1])] if "=" in out else []
                check(values[:2] == [32, 32], f"{label}: _NET_WM_ICON {out[:120]!r}")
                check(values[2:2 + 32 * 32] == tray_pixels, f"{label}: its icon is not the product icon")
        finally:
            d.close()

    # ---- display loss ------------------------------------------------------------------------

    def test_losing_the_x_server_ends_the_program_once_with_code_1_and_a_log_line(self):
        d = self.desktop()
        try:
            d.start_first()
            d.watcher.wait_registered()
            os.kill(d.xvfb.pid, signal.SIGKILL)
            code = d.app.wait(20)
            check(code == 1, f"exit code {code}")
            lines = d.log_lines("Velmora OCR ends: the connection to the X display")
            check(len(lines) == 1, f"log lines naming the cause: {lines}\n{read_text(d.log_path)[-1500:]}")
            check(re.search(r"X display :\d+ was lost", lines[0]), f"line {lines[0]}")
            stderr = d.app.stderr()
            check("Fatal IO error" not in stderr and "lost its connection" not in stderr,
                  f"GDK's own handler ran: {stderr[-800:]}")
        finally:
            d.close()


if __name__ == "__main__":
    sys.exit(Lifecycle().run())
