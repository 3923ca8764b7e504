"""The main road end to end: velmora-ocr with the real models on a 1920 x 1080 screen showing a
known picture. Alt+Q freezes the screen, a drag over two lines reads exactly those lines into
the result window beside the selection and into the main page's result area and history; the
copy buttons fill the clipboard; merge joins the lines; Esc, a drag of 5 px or less and a
second Alt+Q during a capture behave as the user expects; the result window keeps to the
screen near every edge.

    python3 tests/e2e/main_road_e2e.py VELMORA_OCR WATCHER
"""

import os
import re
import sys
import time
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "lib"))
import screen_picture as picture  # noqa: E402
from selection_road import SelectionRoad  # noqa: E402
from velmora_e2e import (Processes, Program, Tests, Watcher, base_env, check, run, start_keyring,  # noqa: E402
                         start_openbox, stays, wait_until)
from x_screen import Picture, XScreen, mean_difference, shows  # noqa: E402

PROGRAM, WATCHER = sys.argv[1:3]

EN1, EN2 = picture.ENGLISH[0].text, picture.ENGLISH[1].text
ZH1, ZH2 = picture.CHINESE[0].text, picture.CHINESE[1].text
NO_TEXT = "未在框选区域识别到任何文字内容。"
GAP = 15  # between the selection and the result window
SCREEN = (1920, 1080)
VEIL = 0.6  # what the selection page's veil leaves of each channel
PROBE_LINE = (120, 140, 400, 34)  # a patch of the first English line, where pictures are compared


def placement_faults(selection, place, screen=SCREEN):
    """What a user would find wrong with the result window at `place` (x, y, w, h) for a selection:
    it must lie wholly on the screen, leave the selection uncovered, and stand beside it: GAP
    pixels away across one side, and no farther than that along the other axis (a corner)."""
    x, y, w, h = selection
    px, py, pw, ph = place
    faults = []
    if px < 0 or py < 0 or px + pw > screen[0] or py + ph > screen[1]:
        faults.append("not wholly on the screen")
    # How far apart the two are across each axis; negative where they overlap along it.
    apart_x = max(px - (x + w), x - (px + pw))
    apart_y = max(py - (y + h), y - (py + ph))
    if apart_x < 0 and apart_y < 0:
        faults.append("over the selection")
    elif max(apart_x, apart_y) != GAP:
        faults.append(f"not beside the selection: {apart_x} px apart across, {apart_y} px up or down")
    return faults


class MainRoad(Tests, SelectionRoad):
    def __init__(self):
        self.procs = Processes()
        self.home = self.procs.temp_dir("velmora-road-e2e-")
        self.env = base_env(self.home)
        self.env["VELMORA_TEST_HOOK_SOCKET"] = os.path.join(self.home, "hook.sock")
        self.picture_path = picture.render(os.path.join(self.home, "screen.png"))
        self.picture = Picture(self.picture_path)

        start_openbox(self.procs)
        start_keyring(self.procs, self.env)
        self.screen = XScreen()
        # The picture becomes the desktop's background, under every window.
        run(["display", "-window", "root", self.picture_path])
        wait_until(lambda: self.shows_picture(dimmed=False), timeout=10, what="the picture on the screen")

        self.watcher = Watcher(self.procs, WATCHER)
        self.app = Program(self.procs, PROGRAM, self.env, self.home).start()
        self.hook = self.app.hook
        self.app.wait_engine()
        SelectionRoad.__init__(self, self.app, frozen=lambda: self.shows_picture(dimmed=True))

    # ---- helpers ---------------------------------------------------------------------------

    def shows_picture(self, dimmed):
        """The screen shows the known picture over the first English line, under the veil or not."""
        return shows(self.screen, self.picture, PROBE_LINE, VEIL if dimmed else 1.0)

    def popup_faults(self, selection):
        """What is wrong with the result window as a user sees it: its place for the selection
        (placement_faults), and a text that does not fit in its box."""
        w = self.app.window("popup")
        place = (w["x"], w["y"], w["width"], w["height"])
        faults = [] if w["mapped"] else ["not on the screen"]
        faults += placement_faults(selection, place)
        clipped = self.hook.eval("popup", "const t = document.getElementById('popup-text');"
                                          "return t.scrollHeight > t.clientHeight + 1 || t.scrollWidth > t.clientWidth + 1")
        if clipped:
            faults.append("its text does not fit in its box")
        return place, faults

    def popup_settled(self, selection):
        """Waits until the result window stands where a user expects it for `selection`, its text
        fitted, and stays there; (x, y, w, h)."""
        # The result page sizes its window for the text while the placement runs (the two are
        # not ordered), so a first good place can give way to another good one: what must hold is
        # a good place that then stays.
        deadline = time.monotonic() + 15
        while True:
            try:
                place = wait_until(lambda: (lambda p, f: p if not f else None)(*self.popup_faults(selection)),
                                   what="the result window beside the selection")
                stays(lambda: self.popup_faults(selection) == (place, []), 0.5, "the result window's place")
                return place
            except AssertionError as e:
                place, faults = self.popup_faults(selection)
                if faults or time.monotonic() > deadline:
                    raise AssertionError(f"{e}: result window for the selection {selection} at {place}: "
                                         f"{', '.join(faults) or 'moved'}") from None

    def main_state(self):
        return self.hook.eval("main", """
            return {
              result: document.getElementById('ocr-result-text').value,
              status: document.getElementById('ocr-status').textContent,
              merge: document.getElementById('merge-lines-chk').checked,
              history: JSON.parse(localStorage.getItem('korvani_history') || '[]'),
              drawn: [...document.querySelectorAll('#ocr-history-list .history-item-text')].map((e) => e.textContent),
              tab: document.querySelector('.tab-content.active')?.id,
            }""")

    def click_element(self, label, selector):
        """A real click in the middle of an element of a shown window."""
        w = self.app.window(label)
        rect = self.hook.eval(label, f"const r = document.querySelector('{selector}').getBoundingClientRect(); "
                                     "return [r.left, r.top, r.width, r.height]")
        x = int(w["x"] + rect[0] + rect[2] / 2)
        y = int(w["y"] + rect[1] + rect[3] / 2)
        run(["xdotool", "mousemove", str(x), str(y), "click", "1"])

    @staticmethod
    def clipboard():
        return run(["xclip", "-o", "-selection", "clipboard"]).stdout

    def show_main(self):
        check(self.hook.request(op="tray", action="activate").get("ok"), "tray activate failed")
        wait_until(lambda: self.app.window("main")["mapped"] and self.app.window("main")["focused"], what="main shown")

    def hide_main(self):
        self.hook.eval("main", "await __VELMORA__.invoke('hide_window', {label: 'main'}); return null")
        wait_until(lambda: not self.app.window("main")["mapped"], what="main hidden")

    def set_merge(self, on):
        self.hook.eval("main", f"const c = document.getElementById('merge-lines-chk'); "
                               f"if (c.checked !== {str(on).lower()}) c.click(); return null")

    # ---- tests -----------------------------------------------------------------------------

    def test_alt_q_freezes_the_screen_and_two_dragged_lines_are_read_exactly(self):
        results = self.count("main", "__results")
        preview = self.capture()
        check(os.path.basename(preview).startswith("korvani_preview_") and preview.endswith(".bmp"),
              f"preview {preview}")
        check(os.path.isfile(preview), f"the preview {preview} does not exist")
        check(self.count("main", "__results") == results, "a result arrived before the drag")
        # as the X server holds it: above every other window and over the whole monitor
        wait_until(lambda: self.app.window("snipper")["keep_above"] and self.app.window("snipper")["fullscreen"],
                   what="the selection window above the others and over the whole monitor")

        selection = picture.selection_around(picture.ENGLISH[:2])
        text = self.read_selection(selection, captured=True)
        check(text == f"{EN1}\n{EN2}", f"result window text {text!r}")
        check(self.shows_picture(dimmed=False), "the live screen is not back after the selection")

        payload = self.recorded("main", "__results")[-1]
        x, y, w, h = selection
        check(payload == {"x": x, "y": y, "width": w, "height": h, "text": text, "boxes": []},
              f"snipper_ocr_result {payload}")
        state = self.main_state()
        check(state["result"] == text and state["status"] == "识别就绪" and state["tab"] == "ocr-tab",
              f"main page: {state}")
        check(len(state["history"]) == 1 and state["history"][0]["text"] == text, f"history {state['history']}")
        record = state["history"][0]
        check(list(record) == ["id", "text", "time"] and re.fullmatch(r"\d\d:\d\d:\d\d", record["time"]),
              f"record {record}")
        check(state["drawn"] == [text], f"drawn history {state['drawn']}")

        place = self.popup_settled(selection)
        check(place[0] == x + w + GAP, f"result window not right of the selection: {place}")
        check(self.app.window("popup")["focused"], "the result window has no focus")
        wait_until(lambda: self.app.window("popup")["keep_above"], what="the result window above the others")
        check(not self.app.window("popup")["fullscreen"], "the result window fills the screen")

    def test_the_result_window_copy_button_puts_the_lines_on_the_clipboard(self):
        check(self.app.window("popup")["mapped"], "the result window is not shown")
        self.click_element("popup", "#popup-copy-btn")
        wait_until(lambda: self.clipboard() == f"{EN1}\n{EN2}", what="the lines on the clipboard")
        check(self.hook.eval("popup", "return document.getElementById('popup-copy-btn').classList.contains('success')"),
              "no copy feedback")
        check(self.app.window("popup")["mapped"], "copying closed the result window")

    def test_merge_joins_english_lines_with_a_space_and_chinese_lines_directly(self):
        self.show_main()
        self.set_merge(True)
        check(self.main_state()["result"] == f"{EN1} {EN2}", f"merged: {self.main_state()['result']!r}")
        self.click_element("main", "#copy-ocr-btn")
        wait_until(lambda: self.clipboard() == f"{EN1} {EN2}", what="the merged text on the clipboard")
        self.hide_main()

        selection = picture.selection_around(picture.CHINESE[:2])
        text = self.read_selection(selection)
        check(text == f"{ZH1}\n{ZH2}", f"result window text {text!r} (the result window never merges)")
        state = self.main_state()
        check(state["result"] == ZH1 + ZH2, f"merged Chinese: {state['result']!r}")
        check([r["text"] for r in state["history"]] == [text, f"{EN1}\n{EN2}"],
              f"history, newest first, as received: {state['history']}")
        self.set_merge(False)
        state = self.main_state()
        check(state["result"] == text, f"merge off: {state['result']!r}")
        check(self.hook.eval("main", "return localStorage.getItem('korvani_merge')") == "false", "merge not stored")
        self.popup_settled(selection)

    def test_esc_hides_the_selection_window_and_nothing_is_recognised(self):
        results, popups = self.count("main", "__results"), self.count("popup", "__results")
        history = self.main_state()["history"]
        self.capture()
        run(["xdotool", "key", "Escape"])
        self.wait_snipper_hidden()
        stays(lambda: self.count("main", "__results") == results and self.count("popup", "__results") == popups,
              1.5, "no result after Esc")
        check(self.main_state()["history"] == history, "the history changed after Esc")

    def test_a_drag_of_5_px_or_less_sends_nothing(self):
        results, popups = self.count("main", "__results"), self.count("popup", "__results")
        history = self.main_state()["history"]
        x, y = picture.ENGLISH[0].x, picture.ENGLISH[0].y
        for dx, dy in ((0, 0), (5, 200), (300, 5), (-5, -5)):
            self.capture()
            self.drag(x + 20, y + 10, x + 20 + dx, y + 10 + dy)
            self.wait_snipper_hidden()
        stays(lambda: self.count("main", "__results") == results and self.count("popup", "__results") == popups,
              1.5, "no result for a small drag")
        check(self.main_state()["history"] == history, "the history changed")

    def test_a_second_alt_q_during_a_capture_shows_the_later_picture(self):
        presses = self.app.stdout().count("快捷键处理完成")
        freezes = self.count("snipper", "__freezes")
        self.capture(keys=("alt+q", "alt+q"))
        wait_until(lambda: self.app.stdout().count("快捷键处理完成") == presses + 2, timeout=10,
                   what="two captures")
        # capture() saw both presses' pictures reach the page; no third comes.
        stays(lambda: self.count("snipper", "__freezes") == freezes + 2, 0.5, "two freeze_screen events")
        paths = self.recorded("snipper", "__freezes")[freezes:]
        check(len(paths) == 2 and all(paths), f"freeze_screen payloads {paths}")
        later_address = urllib.parse.quote(paths[-1], safe="")
        wait_until(lambda: later_address in self.app.window("snipper")["backdrop"], timeout=10,
                   what=f"the later picture {paths[-1]} under the page")
        check(os.path.isfile(paths[-1]), f"the shown preview {paths[-1]} was deleted")
        # The later picture replaces the earlier one once it has loaded. The second press mostly
        # comes while the first capture runs, and both pictures are then the desktop; on a busy
        # machine it can come once the selection window is on the screen, and the later capture
        # then holds that window, veil and all. Either way the screen shows the later picture
        # under the veil.
        later = Picture(paths[-1])
        wait_until(lambda: shows(self.screen, later, PROBE_LINE, VEIL), timeout=10, what="the later frozen picture")
        # The selection still works on the later picture.
        selection = picture.selection_around(picture.ENGLISH[:2])
        popups = self.count("popup", "__results")
        self.select(selection)
        self.wait_snipper_hidden()
        wait_until(lambda: self.count("popup", "__results") > popups, timeout=30, what="ocr_popup_result")
        text = self.hook.eval("popup", "return document.getElementById('popup-text').value")
        check(text == f"{EN1}\n{EN2}", f"result after two captures {text!r}")

    def test_the_result_window_keeps_beside_the_selection_and_on_the_screen_near_each_edge(self):
        cases = [
            # (what, drag from, drag to): every selection lies on empty background
            ("right edge: left of the selection", (1700, 600), (1900, 660)),
            ("bottom edge: above the selection", (1000, 1000), (1200, 1060)),
            ("top-left corner: right of it, clamped to the top", (0, 0), (100, 40)),
            ("no room at either side: below it", (20, 700), (1900, 800)),
            ("bottom-right corner, dragged up and left", (1919, 1079), (1800, 990)),
        ]
        for what, (x0, y0), (x1, y1) in cases:
            selection = (min(x0, x1), min(y0, y1), abs(x1 - x0), abs(y1 - y0))
            results = self.count("main", "__results")
            popups = self.count("popup", "__results")
            self.capture()
            self.drag(x0, y0, x1, y1)
            self.wait_snipper_hidden()
            wait_until(lambda: self.count("popup", "__results") > popups, timeout=30, what="ocr_popup_result")
            wait_until(lambda: self.count("main", "__results") > results, timeout=10, what="snipper_ocr_result")
            text = self.hook.eval("popup", "return document.getElementById('popup-text').value")
            check(text == NO_TEXT, f"{what}: text {text!r}")
            check(self.recorded("main", "__results")[-1]["x"] == selection[0], f"{what}: rectangle")
            try:
                self.popup_settled(selection)
            except AssertionError as e:
                raise AssertionError(f"{what}: {e}")
        check(len(self.main_state()["history"]) == 3, "the no-text results entered the history")


    # ---- a snug selection around one line ------------------------------------------------

    def ink_box(self, line, margin):
        """The rectangle around a line's ink on the known picture, `margin` pixels out on every side."""
        xs, ys = [], []
        for y in range(line.top, line.bottom):
            row = self.picture.area(line.x - 10, y, picture.TEXT_RIGHT - line.x, 1)
            dark = [i // 3 for i in range(0, len(row), 3) if sum(row[i:i + 3]) < 600]
            if dark:
                xs += [line.x - 10 + dark[0], line.x - 10 + dark[-1]]
                ys.append(y)
        x0, x1, y0, y1 = min(xs) - margin, max(xs) + margin, min(ys) - margin, max(ys) + margin
        return x0, y0, x1 - x0 + 1, y1 - y0 + 1

    def test_a_tight_drag_around_one_line_reads_the_whole_line(self):
        # A user drags snugly around one line, the way text is selected; the detector used to
        # miss the text that touched the picture's edges and cut the line.
        line = picture.ENGLISH[2]
        selection = self.ink_box(line, margin=2)
        text = self.read_selection(selection)
        check(text == line.text, f"tight selection {selection}: {text!r}")
        payload = self.recorded("main", "__results")[-1]
        check(payload["text"] == line.text, f"snipper_ocr_result {payload}")


    # ---- the result window shown again ----------------------------------------------------

    def hide_popup(self, xid):
        self.hook.eval("popup", "await __VELMORA__.invoke('hide_window', {label: 'popup'}); return null")
        wait_until(lambda: not self.screen.viewable(xid), what="the result window hidden")

    def popup_strip(self, xid):
        """A strip across the first lines of the result window's text box, in root coordinates
        at the window's place now (x, y, w, h), as the X server has it."""
        left, top = self.screen.origin(xid)
        x, y, width, height = self.box
        return left + x, top + y, width, height

    def test_a_result_window_shown_again_shows_only_the_new_text(self):
        # The result window's web view holds the picture of the text it showed last; shown again
        # for a new text before its page has painted that, it would show the earlier text (or,
        # before the page's first paint, the light default) for a moment. The race is short, so
        # the window is shown a few times, each time for the other text.
        xid = self.app.window("popup")["xid"]
        self.hide_popup(xid)
        first = picture.selection_around(picture.ENGLISH[:2])
        self.read_selection(first)
        self.popup_settled(first)
        left, top, width, height = self.hook.eval(
            "popup", "const r = document.getElementById('popup-text').getBoundingClientRect();"
                     "return [r.left, r.top, r.width, r.height].map(Math.round)")
        self.box = (left + 4, top + 2, min(160, width - 8), min(24, height - 4))
        rounds = [(picture.CHINESE[:2], f"{ZH1}\n{ZH2}"), (picture.ENGLISH[:2], f"{EN1}\n{EN2}")] * 2
        for number, (lines, text) in enumerate(rounds, 1):
            earlier = self.screen.pixels(*self.popup_strip(xid))
            check(mean_difference(earlier, self.picture.area(*self.popup_strip(xid))) >= 12
                  and max(earlier) - min(earlier) > 100, f"round {number}: the earlier text is not on the screen")
            self.hide_popup(xid)
            popups = self.count("popup", "__results")
            self.capture()
            selection = picture.selection_around(lines)
            self.select(selection)
            # From the moment the window is mapped, every read of its text box is the new text;
            # the reads go on for a while after the window first shows anything there.
            shown, reads, deadline = None, 0, time.monotonic() + 30
            while shown is None or time.monotonic() < shown + 0.5:
                check(time.monotonic() < deadline, f"round {number}: the result window never showed the new text")
                if not self.screen.viewable(xid):
                    continue
                strip = self.popup_strip(xid)
                if min(strip[:2]) < 0 or strip[0] + strip[2] > SCREEN[0] or strip[1] + strip[3] > SCREEN[1]:
                    continue
                seen = self.screen.pixels(*strip)
                if mean_difference(seen, self.picture.area(*strip)) < 12:
                    continue  # the desktop: the window is not on the screen there (yet)
                reads += 1
                shown = shown or time.monotonic()
                check(mean_difference(seen, earlier) >= 4,
                      f"round {number}, read {reads}: the result window showed the earlier text")
                check(not (min(seen) > 170 and max(seen) - min(seen) < 40),
                      f"round {number}, read {reads}: the result window showed a light background, not the page")
            wait_until(lambda: self.count("popup", "__results") > popups, timeout=30, what="ocr_popup_result")
            got = self.hook.eval("popup", "return document.getElementById('popup-text').value")
            check(got == text, f"round {number}: the result window holds {got!r}, not {text!r}")
            check(reads >= 5, f"round {number}: only {reads} reads of the result window")
            self.popup_settled(selection)

if __name__ == "__main__":
    sys.exit(MainRoad().run())
