"""The selection road as a user walks it, on a running Program: Alt+Q, the selection window over
the frozen picture, a drag, and the result in the result window and the main page.

    road = SelectionRoad(app, frozen=lambda: shows(screen, picture, area, VEIL))
    text = road.read_selection((x, y, w, h))      # Alt+Q, the drag, both pages' results

The pages record every result and every frozen picture as they arrive (RECORDERS), and the
selection page every press and release before its own handlers see them.
"""

import re
import urllib.parse

from velmora_e2e import check, run, wait_until

# Listeners the road adds to the pages: every result and every frozen picture, as they arrive.
RECORDERS = {
    "main": "window.__results = []; await __VELMORA__.event.listen('snipper_ocr_result', "
            "(p) => window.__results.push(p)); return null",
    "popup": "window.__results = []; await __VELMORA__.event.listen('ocr_popup_result', "
             "(p) => window.__results.push(p)); return null",
    "snipper": "window.__freezes = []; await __VELMORA__.event.listen('freeze_screen', "
               "(p) => window.__freezes.push(p)); "
               # the pointer's presses and releases as the page sees them, before its own handlers
               "window.__buttons = []; for (const type of ['mousedown', 'mouseup']) "
               "document.addEventListener(type, (e) => window.__buttons.push([type, e.clientX, e.clientY]), true); "
               "return null",
}


class SelectionRoad:
    def __init__(self, app, frozen):
        """`frozen()` tells that the screen shows the frozen picture under the selection page's veil."""
        self.app = app
        self.hook = app.hook
        self.frozen = frozen
        for window, script in RECORDERS.items():
            self.hook.eval(window, script)

    def count(self, window, name):
        return self.app.eval(window, f"return window.{name}.length")

    def recorded(self, window, name):
        return self.hook.eval(window, f"return window.{name}")

    def capture(self, keys=("alt+q",)):
        """Presses Alt+Q and waits for the selection window over the frozen picture; the preview's path
        (None after several presses)."""
        if self.app.window("snipper")["mapped"]:
            # A failed step before this one left its selection open: end it, so that this capture
            # freezes the screen and not the selection window.
            run(["xdotool", "key", "Escape"])
            self.wait_snipper_hidden()
        before = self.count("snipper", "__freezes")
        run(["xdotool", "key", *keys])
        wait_until(lambda: self.count("snipper", "__freezes") >= before + len(keys), what="freeze_screen")
        wait_until(lambda: self.app.window("snipper")["mapped"] and self.app.window("snipper")["focused"],
                   what="the selection window shown and focused")
        if len(keys) > 1:
            # What a later press froze depends on when it came.
            return None
        wait_until(self.frozen, timeout=10, what="the frozen picture under the veil")
        # The frozen picture that the selection window paints under its page.
        url = self.app.window("snipper")["backdrop"]
        match = re.fullmatch(r"velmora-asset://localhost/(.+)", url)
        check(match is not None, f"selection page picture: {url}")
        return urllib.parse.unquote(match.group(1))

    def drag(self, x0, y0, x1, y1):
        """Presses at (x0, y0), and once the selection page has the press, moves to (x1, y1) and
        releases there, as a hand does: a release never overtakes its press."""
        buttons = self.count("snipper", "__buttons")
        run(["xdotool", "mousemove", str(x0), str(y0), "mousedown", "1"])
        try:
            wait_until(lambda: self.count("snipper", "__buttons") > buttons, what="the selection page's press")
        finally:
            run(["xdotool", "mousemove", str((x0 + x1) // 2), str((y0 + y1) // 2), "mousemove", str(x1), str(y1),
                 "mouseup", "1"])

    def select(self, rect):
        x, y, w, h = rect
        self.drag(x, y, x + w, y + h)

    def wait_snipper_hidden(self):
        try:
            wait_until(lambda: not self.app.window("snipper")["mapped"], what="the selection window hidden")
        except AssertionError as e:
            raise AssertionError(f"{e}; {self.input_report()}")

    def input_report(self):
        """Where input went: the selection page's last presses and releases, our windows, the
        active window and the window under the pointer."""
        windows = {label: {k: w[k] for k in ("mapped", "focused", "keep_above", "x", "y", "width", "height", "xid")}
                   for label, w in self.hook.windows().items()}
        buttons = self.hook.eval("snipper", "return window.__buttons.slice(-6)")
        active = run(["xprop", "-root", "_NET_ACTIVE_WINDOW"]).stdout.strip()
        pointer = run(["xdotool", "getmouselocation"]).stdout.strip()
        return f"selection page's buttons {buttons}; windows {windows}; {active}; pointer {pointer}"

    def read_selection(self, rect, captured=False):
        """A capture (unless done) and a drag over `rect` (screen pixels); waits for both pages'
        results and answers the result window's text."""
        results = self.count("main", "__results")
        popups = self.count("popup", "__results")
        if not captured:
            self.capture()
        self.select(rect)
        self.wait_snipper_hidden()
        wait_until(lambda: self.count("popup", "__results") > popups, timeout=30, what="ocr_popup_result")
        wait_until(lambda: self.count("main", "__results") > results, timeout=10, what="snipper_ocr_result")
        wait_until(lambda: self.app.window("popup")["mapped"], what="the result window shown")
        return self.hook.eval("popup", "return document.getElementById('popup-text').value")
