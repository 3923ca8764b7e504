"""The selection on the user's monitors, on an X server whose monitors change while the program
runs (Xorg with the dummy driver): two 1920 x 1080 monitors side by side, the primary on the
right, each showing a known picture of its own. Alt+Q with the pointer on either monitor opens
the selection over that monitor's frozen picture, a drag there reads that monitor's lines
exactly and the result window stands on that monitor. Then the two monitors give way to one
1280 x 1024 screen while the program runs: the next selection covers the new screen exactly and
reads exactly, its result window appears on it, and the main window, left beyond the screen's
new edge, opens centred on it. A mode change of the one monitor takes effect at the next press.

    python3 tests/e2e/monitors_e2e.py VELMORA_OCR WATCHER
"""

import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "lib"))
import screen_picture as picture  # noqa: E402
from selection_road import SelectionRoad  # noqa: E402
from velmora_e2e import (Processes, Program, Tests, Watcher, base_env, check, run, start_keyring,  # noqa: E402
                         start_openbox, wait_until)
from x_dummy import DummyServer  # noqa: E402
from x_screen import Picture, XScreen, shows  # noqa: E402

PROGRAM, WATCHER = sys.argv[1:3]
# With a scale, the program runs as on a HiDPI screen (GDK_SCALE), its pages at that many
# screen pixels per CSS pixel.
SCALE = sys.argv[3] if len(sys.argv) > 3 else None

VEIL = 0.6  # what the selection page's veil leaves of each channel
LEFT = ("left", 0, 0, 1920, 1080)
RIGHT = ("right", 1920, 0, 1920, 1080)
SMALL = ("DUMMY0", 0, 0, 1280, 1024)
WHOLE = ("DUMMY0", 0, 0, 1920, 1080)


def line(text, x, y):
    return picture.Line(text, x, y, 26, picture.SANS)


# Each screen shows lines of its own, so that a read of the wrong one is told from the right one.
LINES = {
    LEFT: picture.ENGLISH[:2],
    RIGHT: [line("Every monitor shows a picture of its own.", 200, 300),
            line("The second screen holds other words.", 200, 346)],
    SMALL: [line("One smaller screen is left after the change.", 160, 520),
            line("Its selection covers the whole of it.", 160, 566)],
    WHOLE: picture.ENGLISH[:2],
}


def on_screen(rect, monitor):
    """A rectangle (x, y, w, h) in screen pixels, moved from the monitor's corner."""
    return monitor[1] + rect[0], monitor[2] + rect[1], rect[2], rect[3]


def inside(rect, monitor):
    x, y, w, h = rect
    _, mx, my, mw, mh = monitor
    return mx <= x and my <= y and x + w <= mx + mw and y + h <= my + mh


class Monitors(Tests):
    def __init__(self):
        self.procs = Processes()
        self.home = self.procs.temp_dir("velmora-monitors-e2e-")
        self.env = base_env(self.home)
        self.env["VELMORA_TEST_HOOK_SOCKET"] = os.path.join(self.home, "hook.sock")
        if SCALE:
            self.env["GDK_SCALE"] = SCALE
        self.server = DummyServer(self.procs).start()
        self.env["DISPLAY"] = self.server.display
        self.server.split(LEFT, RIGHT, primary="right")
        check(sorted(self.server.monitors()) == [LEFT, RIGHT], f"monitors {self.server.monitors()}")

        self.left = picture.render(os.path.join(self.home, "left.png"), LINES[LEFT])
        right = picture.render(os.path.join(self.home, "right.png"), LINES[RIGHT])
        both = os.path.join(self.home, "both.png")
        subprocess.run(["convert", self.left, right, "+append", both], check=True, capture_output=True,
                       timeout=60)
        self.small = picture.render(os.path.join(self.home, "small.png"), LINES[SMALL], size=SMALL[3:])

        start_openbox(self.procs)
        start_keyring(self.procs, self.env)
        self.screen = XScreen()
        self.show_desktop(both, [LEFT, RIGHT])
        self.watcher = Watcher(self.procs, WATCHER)
        self.app = Program(self.procs, PROGRAM, self.env, self.home).start()
        self.hook = self.app.hook
        self.app.wait_engine()
        self.monitor = RIGHT
        self.road = SelectionRoad(self.app, frozen=lambda: self.shows_lines(self.monitor, dimmed=True))

    # ---- helpers ---------------------------------------------------------------------------

    def show_desktop(self, path, monitors):
        """The picture becomes the desktop's background, under every window; the last result
        window is closed, as the user would before looking at the new screen."""
        if hasattr(self, "app"):
            self.hide("popup")
        self.picture = Picture(path)
        run(["display", "-window", "root", path])
        for monitor in monitors:
            try:
                wait_until(lambda: self.shows_lines(monitor, dimmed=False), timeout=20,
                           what=f"the picture on monitor {monitor[0]}")
            except AssertionError as e:
                shown = {label: (w["x"], w["y"], w["width"], w["height"])
                         for label, w in self.app.windows().items() if w["mapped"]} if hasattr(self, "app") else {}
                raise AssertionError(f"{e}; shown: {shown}") from None

    def shows_lines(self, monitor, dimmed):
        """The screen shows the monitor's first line of the picture, under the veil or not."""
        first = LINES[monitor][0]
        area = on_screen((first.x, first.y, 400, 34), monitor)
        return shows(self.screen, self.picture, area, VEIL if dimmed else 1.0)

    def hide(self, label):
        self.hook.eval(label, f"await __VELMORA__.invoke('hide_window', {{label: '{label}'}}); return null")
        wait_until(lambda: not self.app.window(label)["mapped"], what=f"{label} hidden")

    def geometry(self, label):
        """The window's place and size as the X server has them."""
        return self.screen.geometry(self.app.window(label)["xid"])

    def read_on(self, monitor):
        """Alt+Q with the pointer on the monitor, a drag over its lines there: the text read."""
        self.monitor = monitor
        _, x, y, w, h = monitor
        run(["xdotool", "mousemove", str(x + w // 2), str(y + h // 2)])
        self.road.capture()
        check(self.geometry("snipper") == monitor[1:], f"selection window at {self.geometry('snipper')}, "
                                                       f"not over {monitor}")
        lines = LINES[monitor]
        selection = on_screen(picture.selection_around(lines, right=1000), monitor)
        text = self.road.read_selection(selection, captured=True)
        want = "\n".join(l.text for l in lines)
        check(text == want, f"read {text!r} on {monitor[0]}, not {want!r}")
        # The result window stands on the selection's monitor.
        wait_until(lambda: inside(self.geometry("popup"), monitor), timeout=10,
                   what=f"the result window on {monitor[0]} (it is at {self.geometry('popup')})")

    # ---- tests -----------------------------------------------------------------------------

    def test_alt_q_opens_on_the_pointers_monitor_and_reads_its_text_there(self):
        self.read_on(RIGHT)
        self.read_on(LEFT)
        self.read_on(RIGHT)

    def test_after_a_change_the_selection_covers_the_new_screen_and_reads_exactly(self):
        # The main window opened centred on the primary, the right monitor, at start.
        check(self.app.window("main")["x"] >= RIGHT[1], f"main window at {self.app.window('main')}")
        self.server.clear()
        self.server.mode("1280x1024")
        check(self.server.monitors() == [SMALL], f"monitors {self.server.monitors()}")
        self.show_desktop(self.small, [SMALL])
        self.read_on(SMALL)

        # The main window, beyond the new edge of the screen, opens centred on it (a window larger
        # than the screen, as at scale 2, has at least its centre on it).
        check(self.hook.request(op="tray", action="activate").get("ok"), "tray activate failed")
        try:
            wait_until(lambda: self.app.window("main")["mapped"], what="the main window shown")
            _, _, w, h = self.geometry("main")
            if w <= SMALL[3] and h <= SMALL[4]:
                wait_until(lambda: inside(self.geometry("main"), SMALL), timeout=10,
                           what=f"the main window on the screen (it is at {self.geometry('main')})")
                x, y, w, h = self.geometry("main")
                check(abs(x + w // 2 - 640) <= 1 and abs(y + h // 2 - 512) <= 1,
                      f"main window not centred: {(x, y, w, h)}")
            else:
                x, y, w, h = self.geometry("main")
                check(inside((x + w // 2, y + h // 2, 1, 1), SMALL), f"main window off the screen: {(x, y, w, h)}")
        finally:
            self.hide("main")

    def test_a_mode_change_of_the_one_monitor_takes_effect_at_the_next_press(self):
        # A 1280 x 1024 picture stretched over a selection window that kept 1920 x 1080 put the
        # text where it was not.
        for monitor, desktop in ((WHOLE, self.left), (SMALL, self.small), (WHOLE, self.left)):
            self.server.mode(f"{monitor[3]}x{monitor[4]}")
            check(self.server.monitors() == [monitor], f"monitors {self.server.monitors()}")
            self.show_desktop(desktop, [monitor])
            self.read_on(monitor)


if __name__ == "__main__":
    sys.exit(Monitors().run())
