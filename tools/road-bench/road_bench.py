#!/usr/bin/env python3
"""The user's waits on the main road of velmora-ocr (a benchmark, not a test).

Run it under an X server and a session bus, from the source folder (the models are found
from the working folder):

    xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- \\
        python3 tools/road-bench/road_bench.py build-e2e/app/velmora-ocr WATCHER [--runs 20]

or, for the road of Alt+Q alone, N presses at pauses spread from 0.3 s to 5 s, each ended
with Esc, with the stages of every press: the same with `--presses N`.

The program must be built with the test hook (-DVELMORA_TEST_HOOK=ON); WATCHER is the stand-in
StatusNotifierWatcher (velmora-sni-watcher) of that build. The screen shows a desktop-like
picture full of text (tests/fixtures/bench_screen_1920x1080.png) under openbox. Input goes
through the XTest extension and the screen is read through Xlib, so no process is started
inside a measurement. Each run measures:

- Alt+Q to the frozen picture: from the key press to the screen showing the picture under the
  selection window's veil (every channel at 60 %), read back from the X server;
- release to the result: from the mouse button's release to the result window shown with the
  new text (the later of the window being on the screen, told by its pixels, and its page
  holding the text), once for a dialog-sized selection (600 x 200) and once for the whole
  screen (the largest rectangle a drag can make, 1919 x 1079);
- anything else on the screen between the key press and the frozen picture (a black or
  transparent window, the previous run's picture): the desktop picture alternates between the
  fixture and a copy with a red-tinted patch from run to run, so that a stale picture is told
  from the new one;
- anything but the result page's own dark colour in the result window's place once the window
  is on the screen (a light default background before the page's first frame);
Once per start it measures:

- the main window's first and second opening from the tray: from the click to its page's
  colours in the window, and how long the window showed anything else before;
- memory (PSS of the program and every process under it, its web processes included) at rest,
  after 20 and after 40 recognitions (20 runs make 40), each once the program has been at rest
  for --rest seconds (15 by default). A web view that is hidden keeps the frame buffers it drew
  with for 10 s before it gives back those it no longer shows (three full-screen buffers of 24 MB
  at most for the selection page, one kept), so a figure taken sooner counts one or two of them
  as well, as many as the last use happened to draw with;
- processor use of the program and of its web processes at rest, and while monitoring a
  still region at 1 s with the translation panel shown, from a moment after the first pass's
  result (no recognition runs then, since the picture does not change, so the pages have
  nothing to update).

It prints one table; the median time from the key press to each stage of Alt+Q's road (the
marks: the shortcut's key event read, the handler, the capture worker, the capture asked of the
X server and answered, the picture copied out, the bitmap made, the preview file written,
"freeze_screen" sent, the selection window's backdrop read and painted, the window mapped, its
page's answer in and a frame of its page from after the mapping drawn),
then the frozen picture on the screen; and for each selection size the median time from the release to each
stage of the road: the selection page's mouseup, then the back end's marks (written to the
file VELMORA_STAGE_LOG names, by builds with the test hook: `on_snipped` reached, the
selection window hidden, the wait for the screen beneath done, the capture, the border done
and the engine started, the engine done, the lines assembled, the events sent, the result
window placed), the result page holding the text, the page's fit of the window's height to it
(the back end's mark of `resize_popup`) and the window on the screen; beside release to result,
the engine's own time and the time outside it.
"""

import argparse
import os
import random
import shutil
import statistics
import sys
import time
import json

ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e", "lib"))
from velmora_e2e import Processes, Program, Watcher, base_env, run, start_openbox, stays, wait_until  # noqa: E402
from x_screen import Picture, XScreen, mean_difference, shows  # noqa: E402

VEIL = 0.6
PROBE = (40, 60, 240, 16)  # a patch of text on the picture, to tell it from black or the live screen
MAIN_PATCH = (20, 200, 64, 8)  # inside the main window, from its top-left corner
POPUP_COLOUR = bytes((9, 9, 11))  # the result page's background
POPUP_WATCH = 0.5  # seconds the result window's place is watched once it is on the screen
# The back end's stage marks, in the order of the road, with the names the table gives them.
STAGES = [
    ("on_snipped", "back end's on_snipped reached"),
    ("hidden", "selection window hidden"),
    ("settled", "screen beneath repainted"),
    ("captured", "rectangle captured"),
    ("engine start", "border done, engine started"),
    ("engine end", "engine done"),
    ("lines", "lines assembled"),
    ("events sent", "events sent"),
    ("placed", "result window placed"),
]
# The back end's and the shell's marks on the road of Alt+Q, in order.
PRESS_STAGES = [
    ("key read", "shortcut's key event read"),
    ("handler", "back end's handler"),
    ("worker", "capture worker started"),
    ("capture asked", "capture asked of the X server"),
    ("capture answered", "capture answered"),
    ("picture copied", "picture copied out"),
    ("bmp made", "bitmap made"),
    ("file written", "preview file written"),
    ("freeze_screen sent", "\"freeze_screen\" sent"),
    ("backdrop read", "backdrop read"),
    ("backdrop painted", "backdrop painted"),
    ("window mapped", "selection window mapped"),
    ("page painted", "page's new frame drawn, drawing let go"),
    ("page drawn", "window drawing the page"),
]
SELECTIONS = {
    "dialog 600x200": ((30, 40), (630, 240)),
    "full screen 1919x1079": ((0, 0), (1919, 1079)),
}


def descendants(pid):
    """The process and every process under it."""
    children = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat") as f:
                text = f.read()
        except OSError:
            continue
        ppid = int(text[text.rfind(")") + 2:].split()[1])
        children.setdefault(ppid, []).append(int(name))
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        todo.extend(children.get(p, []))
    return out


def pss_mib(pids):
    total = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Pss:"):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total / 1024


def cpu_ticks(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            text = f.read()
    except OSError:
        return 0
    fields = text[text.rfind(")") + 2:].split()
    return int(fields[11]) + int(fields[12])  # utime + stime


def poll(predicate, timeout=120.0):
    """Spins until predicate() holds; the monotonic time at which it was first seen to hold."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return time.monotonic()
        time.sleep(0.0005)
    raise TimeoutError("timed out")


class Road:
    def __init__(self, program, watcher, picture_path):
        self.procs = Processes()
        home = self.procs.temp_dir("velmora-road-bench-")
        env = base_env(home)
        env["VELMORA_TEST_HOOK_SOCKET"] = os.path.join(home, "hook.sock")
        self.stage_log = env["VELMORA_STAGE_LOG"] = os.path.join(home, "stages.log")
        start_openbox(self.procs)
        self.screen = XScreen()
        marked_path = os.path.join(home, "marked.png")
        x, y, w, h = PROBE
        run(["convert", picture_path, "-region", f"{w}x{h}+{x}+{y}", "-fill", "red", "-colorize", "40%", marked_path])
        self.pictures = [(picture_path, Picture(picture_path)), (marked_path, Picture(marked_path))]
        self.turn = 0
        self.picture = self.pictures[0][1]
        self.show_desktop()
        Watcher(self.procs, watcher)
        self.app = Program(self.procs, os.path.abspath(program), env, home).start()
        self.hook = self.app.hook
        self.app.wait_engine()
        windows = self.hook.windows()
        self.snipper, self.popup = windows["snipper"]["xid"], windows["popup"]["xid"]
        # The result page notes when each result arrives (wall-clock milliseconds).
        self.hook.eval("popup", "window.__arrivals = []; await __VELMORA__.event.listen('ocr_popup_result', "
                                "(text) => window.__arrivals.push([Date.now(), text])); return null")
        # The selection page notes where it last saw the pointer (screen pixels).
        self.hook.eval("snipper", "window.__pointer = null; document.addEventListener('mousemove', "
                                  "(e) => { window.__pointer = [e.screenX, e.screenY]; }, true); return null")
        # ... and when it last saw the button released (wall-clock milliseconds).
        self.hook.eval("snipper", "window.__released = null; document.addEventListener('mouseup', "
                                  "() => { window.__released = performance.timeOrigin + performance.now(); }, "
                                  "true); return null")

    def show_desktop(self):
        """Puts the next of the two desktop pictures on the root window."""
        path, self.picture = self.pictures[self.turn % 2]
        self.turn += 1
        run(["display", "-window", "root", path])
        wait_until(lambda: shows(self.screen, self.picture, PROBE), timeout=10, what="the picture on the screen")

    def alt_q(self):
        """Seconds from the Alt+Q press to the frozen picture on the screen, how long the
        screen showed anything but the live desktop or the new frozen picture before, and the
        stages (seconds from the press)."""
        open(self.stage_log, "w").close()
        self.screen.key("Alt_L", True)
        start = time.monotonic()
        self.screen.key("q", True)
        self.screen.key("q", False)
        self.screen.key("Alt_L", False)
        frozen = self.picture.area(*PROBE, factor=VEIL)
        live = self.picture.area(*PROBE)
        other, last, deadline = 0.0, start, start + 120
        while True:
            seen = self.screen.pixels(*PROBE)
            now = time.monotonic()
            if mean_difference(seen, frozen) < 6:
                break
            if mean_difference(seen, live) >= 6:
                other += now - last
            last = now
            if now > deadline:
                raise TimeoutError("the frozen picture did not appear")
        wait_until(lambda: self.hook.windows()["snipper"]["focused"], what="the selection window focused")
        marks = wait_until(lambda: self.read_stages(("freeze_screen sent", "page painted")),
                           what="the back end's stage marks of the press")
        stages = {name: at - start for name, at in marks.items()}
        stages["on screen"] = now - start
        return now - start, other, stages

    def escape(self):
        """Ends a use of the selection window with Esc; waits until it is hidden."""
        self.screen.key("Escape", True)
        self.screen.key("Escape", False)
        wait_until(lambda: not self.screen.viewable(self.snipper), what="the selection window hidden")

    def release_to_result(self, begin, end):
        """Seconds from the release of a drag from `begin` to `end` to the result window showing
        the text, the text, the time of anything else shown and the stages (seconds from the release)."""
        arrivals = self.hook.eval("popup", "return window.__arrivals.length")
        open(self.stage_log, "w").close()
        self.screen.move(*begin)
        self.screen.button(True)
        self.screen.move((begin[0] + end[0]) // 2, (begin[1] + end[1]) // 2)
        self.screen.move(*end)
        # The release follows once the page has seen the pointer at the end; the wait starts there.
        wait_until(lambda: self.hook.eval("snipper", "return window.__pointer") == list(end),
                   what="the selection page seeing the drag's end")
        self.screen.button(False)
        released_wall, released = time.time(), time.monotonic()
        poll(lambda: self.screen.viewable(self.popup))
        viewable = poll(self.popup_on_screen)
        flash = self.popup_flash(viewable)
        arrival = wait_until(lambda: self.hook.eval(
            "popup", f"return window.__arrivals.length > {arrivals} ? window.__arrivals[{arrivals}] : null"),
            what="the result")
        text_at = released + (arrival[0] / 1000.0 - released_wall)
        if arrival[1].startswith(("识别出错", "截图出错")):
            raise RuntimeError(f"recognition failed: {arrival[1]}")
        wall = lambda ms: released + (ms / 1000.0 - released_wall)  # noqa: E731
        stages = {"mouseup": wall(self.hook.eval("snipper", "return window.__released")) - released}
        marks = wait_until(lambda: self.read_stages(("placed", "fitted")), what="the back end's stage marks")
        stages.update({name: at - released for name, at in marks.items()})
        stages["text"] = text_at - released
        stages["on screen"] = viewable - released
        stages["result"] = max(viewable, text_at) - released
        return stages["result"], arrival[1], flash, stages

    def read_stages(self, last):
        """The stage marks written since the log was emptied, the first of each name, once every
        one of `last` is there, else None."""
        marks = {}
        with open(self.stage_log) as f:
            for line in f:
                name, _, at = line.rstrip("\n").rpartition(" ")
                marks.setdefault(name, float(at))
        return marks if all(name in marks for name in last) else None

    def popup_flash(self, since):
        """Seconds, within POPUP_WATCH of `since`, that the result window's place showed neither
        the desktop nor the page's own colour: watched down a column of the page's right margin,
        from the window's top to well below it, so that what a later resize uncovers is seen too."""
        w = self.hook.windows()["popup"]
        x, top = w["x"] + w["width"] - 7, w["y"] + 2
        if x < 0 or top < 0 or x + 2 > 1920 or top >= 1078:
            return 0.0
        column = (x, top, 2, min(600, 1078 - top))
        desktop = self.picture.area(*column)
        row = 2 * 3
        other, last = 0.0, since
        while last < since + POPUP_WATCH:
            seen = self.screen.pixels(*column)
            now = time.monotonic()
            for r in range(0, len(seen), row):
                part = seen[r:r + row]
                # The window's grey border lies within 40 of the page's colour; a light default
                # background is far from both.
                if (mean_difference(part, POPUP_COLOUR * 2) >= 40
                        and mean_difference(part, desktop[r:r + row]) >= 12):
                    other += now - last
                    break
            last = now
        return other

    def popup_on_screen(self):
        """Whether the screen shows something other than the desktop where the result window is.
        The window's place is asked of the X server, not of the program: this is polled while
        the program reveals the window, and a question to its main thread every half
        millisecond would slow down what is measured."""
        x, y, width, _ = self.screen.geometry(self.popup)
        patch = (x + width // 2 - 8, y + 10, 16, 4)
        if patch[0] < 0 or patch[1] < 0 or patch[0] + 16 > 1920 or patch[1] + 4 > 1080:
            return True
        return mean_difference(self.screen.pixels(*patch), self.picture.area(*patch)) >= 6

    def reset(self):
        """Hides the result window and lets the program come to rest before the next run."""
        self.hook.eval("popup", "await __VELMORA__.invoke('hide_window', {label: 'popup'}); return null")
        wait_until(lambda: not self.screen.viewable(self.popup) and not self.screen.viewable(self.snipper),
                   what="both windows hidden")
        self.show_desktop()
        time.sleep(0.3)

    def pids(self):
        return descendants(self.app.pid)

    def pss(self):
        """PSS of the program and of its web processes (MiB)."""
        return pss_mib([self.app.pid]), pss_mib([p for p in self.pids() if p != self.app.pid])

    def save_smaps(self, folder, label):
        """Copies /proc/PID/smaps of the program and of each web process into `folder`."""
        if not folder:
            return
        os.makedirs(folder, exist_ok=True)
        for pid in self.pids():
            role = "program" if pid == self.app.pid else f"web-{pid}"
            try:
                with open(f"/proc/{pid}/smaps") as f, open(os.path.join(folder, f"{label}-{role}.txt"), "w") as out:
                    out.write(f.read())
            except OSError:
                pass

    def cpu_percent(self, seconds):
        """Processor use of the program and of its web processes over `seconds`, in % of one processor."""
        pids = self.pids()
        before = {p: cpu_ticks(p) for p in pids}
        time.sleep(seconds)
        after = {p: cpu_ticks(p) for p in pids}
        hz = os.sysconf("SC_CLK_TCK")
        used = {p: (after[p] - before[p]) / hz / seconds * 100 for p in pids}
        return used[self.app.pid], sum(v for p, v in used.items() if p != self.app.pid)

    def open_main(self):
        """Seconds from the tray click to the main window showing its page as it stays, and how
        long the window's place showed anything else (neither the desktop nor the page) before."""
        main = self.hook.windows()["main"]
        patch = (main["x"] + MAIN_PATCH[0], main["y"] + MAIN_PATCH[1], MAIN_PATCH[2], MAIN_PATCH[3])
        desktop = self.picture.area(*patch)
        start = time.monotonic()
        self.hook.request(op="tray", action="activate")
        # Sampled until the window's place has shown the same thing, not the desktop, for 1 s.
        samples = []
        while True:
            now = time.monotonic()
            samples.append((now, self.screen.pixels(*patch)))
            settled = [seen for at, seen in samples if at >= now - 1.0]
            if (now - start > 1.0 and mean_difference(samples[-1][1], desktop) >= 6
                    and all(mean_difference(seen, samples[-1][1]) < 4 for seen in settled)):
                break
            if now > start + 120:
                raise TimeoutError("the main window did not settle")
        final = samples[-1][1]
        opened, other, last = None, 0.0, start
        for at, seen in samples:
            if mean_difference(seen, final) < 4:
                opened = at - start
                break
            if mean_difference(seen, desktop) >= 6:
                other += at - last
            last = at
        self.hook.eval("main", "await __VELMORA__.invoke('hide_window', {label: 'main'}); return null")
        wait_until(lambda: not self.hook.windows()["main"]["mapped"], what="the main window hidden")
        return opened, other

    def monitoring_cpu(self, seconds):
        begin, end = SELECTIONS["dialog 600x200"]
        region = {"x": begin[0], "y": begin[1], "width": end[0] - begin[0], "height": end[1] - begin[1]}
        # The main page counts the passes that recognise; only the first one should.
        self.hook.eval("main", "window.__monitorPasses = 0; await __VELMORA__.event.listen('monitor_ocr_result', "
                               "() => { window.__monitorPasses += 1; }); return null")
        self.hook.eval("main", f"await __VELMORA__.invoke('start_monitoring', {{...{json_text(region)}, intervalMs: 1000}});"
                               "return null")
        # The first pass recognises the region once (seconds on a loaded machine); the figure is
        # taken after it, when the picture no longer changes. The panel is shown after that
        # result, since the main page hides it on a result while translation is off, and it
        # holds two lines as it would while translating.
        wait_until(lambda: self.hook.eval("main", "return window.__monitorPasses") >= 1, timeout=120,
                   what="the first monitoring pass")
        lines = {"lines": ["The quick brown fox jumps over the lazy dog.", "敏捷的棕色狐狸跳过了懒狗。"]}
        self.hook.eval("main", f"await __VELMORA__.invoke('show_translation_panel', {json_text(region)});"
                               f"await __VELMORA__.event.emit('translation-overlay-update', {json_text(lines)}); return null")
        wait_until(lambda: self.hook.windows()["translation_overlay"]["mapped"], what="the panel shown")
        stays(lambda: self.hook.windows()["translation_overlay"]["mapped"], 2, "the translation panel shown")
        passes = self.hook.eval("main", "return window.__monitorPasses")
        result = self.cpu_percent(seconds)
        recognised = self.hook.eval("main", "return window.__monitorPasses") - passes
        if not self.hook.windows()["translation_overlay"]["mapped"]:
            raise RuntimeError("the translation panel was hidden during the measurement")
        if recognised:
            print(f"note: {recognised} monitoring passes recognised while the region stood still", flush=True)
        self.hook.eval("main", "await __VELMORA__.invoke('stop_monitoring'); return null")
        wait_until(lambda: not self.hook.windows()["translation_overlay"]["mapped"], what="the panel hidden")
        return result


def json_text(value):
    return json.dumps(value)


def report(name, values):
    ms = [v * 1000 for v in values]
    print(f"{name:32s} median {statistics.median(ms):7.1f} ms   fastest {min(ms):7.1f}   slowest {max(ms):7.1f}"
          f"   ({len(ms)} runs)")


def row(name, value):
    print(f"{name:44s} {value}")


def press_stage_table(stages):
    """Medians and the slowest, in ms from the key press, of each stage of Alt+Q's road."""
    print(f"{'Alt+Q stages, ms from the key press':44s}{'median':>10s}{'slowest':>10s}")
    for key, label in PRESS_STAGES + [("on screen", "frozen picture on the screen")]:
        values = [s[key] * 1000 for s in stages if key in s]
        if values:
            print(f"  {label:42s}{statistics.median(values):10.1f}{max(values):10.1f}")


def presses(road, count):
    """`count` presses of Alt+Q, each ended with Esc, after pauses spread from 0.3 s to 5 s in
    a fixed shuffled order; one line per press and the stage table."""
    pauses = [0.3 + (5.0 - 0.3) * i / max(1, count - 1) for i in range(count)]
    random.Random(41).shuffle(pauses)
    all_stages = []
    road.alt_q()  # warm-up
    road.escape()
    for i, pause in enumerate(pauses):
        time.sleep(pause)
        freeze, other, stages = road.alt_q()
        road.escape()
        back_end = (stages["freeze_screen sent"] - stages["handler"]) * 1000
        print(f"press {i + 1:2d} after {pause:4.2f} s: handler to \"freeze_screen\" {back_end:6.1f} ms, "
              f"key to frozen picture {freeze * 1000:6.1f} ms (else shown {other * 1000:.0f} ms)", flush=True)
        stages["back end"] = back_end / 1000
        all_stages.append(stages)
    back = [s["back end"] * 1000 for s in all_stages]
    row("handler to \"freeze_screen\", median", f"{statistics.median(back):7.1f} ms")
    row("handler to \"freeze_screen\", slowest", f"{max(back):7.1f} ms")
    row("handler to \"freeze_screen\", over 25 ms", f"{sum(v > 25 for v in back)} of {len(back)}")
    press_stage_table(all_stages)


def stage_table(stages):
    """Medians, in ms from the release, of each stage for each selection size."""
    names = list(SELECTIONS)
    median = lambda name, key: statistics.median(s[key] for s in stages[name]) * 1000  # noqa: E731
    for runs in stages.values():
        for s in runs:
            s["engine"] = s["engine end"] - s["engine start"]
            s["outside"] = s["result"] - s["engine"]
    print(f"{'stages, median ms from the release':44s}" + "".join(f"{n:>24s}" for n in names))
    labels = ([("mouseup", "selection page's mouseup")] + STAGES
              + [("text", "result page holds the text"), ("fitted", "result page's height fitted"),
                 ("on screen", "result window on the screen")])
    for key, label in labels:
        print(f"  {label:42s}" + "".join(f"{median(n, key):24.1f}" for n in names))
    for key, label in [("result", "release to result"), ("engine", "engine (its own time)"),
                       ("outside", "outside the engine")]:
        print(f"  {label:42s}" + "".join(f"{median(n, key):24.1f}" for n in names))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("program")
    parser.add_argument("watcher")
    parser.add_argument("--runs", type=int, default=20, help="runs of two recognitions each (20 make 40)")
    parser.add_argument("--rest", type=float, default=15.0, help="seconds at rest before each memory figure")
    parser.add_argument("--cpu-seconds", type=float, default=20.0)
    parser.add_argument("--smaps", metavar="FOLDER", help="keep the processes' smaps at each memory figure there")
    parser.add_argument("--output", metavar="FOLDER", help="keep the program's standard output and error there")
    parser.add_argument("--presses", type=int, metavar="N", help="only N presses of Alt+Q at pauses from 0.3 s to 5 s")
    parser.add_argument("--picture", default=os.path.join(ROOT, "tests", "fixtures", "bench_screen_1920x1080.png"))
    args = parser.parse_args()

    road = Road(args.program, args.watcher, args.picture)
    if args.presses:
        try:
            presses(road, args.presses)
        finally:
            road.procs.cleanup()
        return
    try:
        opened, opened_other = road.open_main()
        reopened, reopened_other = road.open_main()
        time.sleep(args.rest)
        pss = {0: road.pss()}
        road.save_smaps(args.smaps, "rest")
        cpu_rest = road.cpu_percent(args.cpu_seconds)
        freezes, others, waits, lines, flashes = [], [], {name: [] for name in SELECTIONS}, {}, []
        stages = {name: [] for name in SELECTIONS}
        press_stages = []
        recognitions = 0
        # One warm-up round: the first recognition of each size sets up the engine's buffers.
        for measured in [False] + [True] * args.runs:
            for name, (begin, end) in SELECTIONS.items():
                road.reset()
                freeze, other, press_stage = road.alt_q()
                wait, text, flash, stage = road.release_to_result(begin, end)
                recognitions += 1
                print(f"run {recognitions}: Alt+Q {freeze * 1000:.0f} ms (else shown {other * 1000:.0f} ms), "
                      f"{name} {wait * 1000:.0f} ms{'' if measured else ' (warm-up)'}", flush=True)
                if measured:
                    freezes.append(freeze)
                    press_stages.append(press_stage)
                    others.append(other)
                    waits[name].append(wait)
                    stages[name].append(stage)
                    flashes.append(flash)
                    lines[name] = text.count("\n") + 1
            if recognitions in (20, 40):
                road.reset()
                time.sleep(args.rest)
                pss[recognitions] = road.pss()
                road.save_smaps(args.smaps, f"after-{recognitions}")
        road.reset()
        cpu_monitoring = road.monitoring_cpu(args.cpu_seconds)
    finally:
        if args.output:
            os.makedirs(args.output, exist_ok=True)
            for path in (road.app.stdout_path, road.app.stderr_path):
                shutil.copy(path, args.output)
        road.procs.cleanup()

    ms = lambda v: f"{v * 1000:7.1f} ms"  # noqa: E731
    print(f"velmora-ocr main road, {args.runs} runs, screen 1920x1080, picture {os.path.basename(args.picture)}")
    row("Alt+Q to the frozen picture, median", ms(statistics.median(freezes)))
    row("Alt+Q to the frozen picture, slowest", ms(max(freezes)))
    row("Alt+Q, longest time of anything else shown", ms(max(others)))
    for name, values in waits.items():
        row(f"release to result, {name}, median", ms(statistics.median(values)) + f"   ({lines[name]} lines)")
        row(f"release to result, {name}, slowest", ms(max(values)))
    row("result window, longest time of anything else shown", ms(max(flashes)))
    press_stage_table(press_stages)
    stage_table(stages)
    row("main window first open", ms(opened))
    row("main window, time of anything else shown", ms(opened_other))
    row("main window second open", ms(reopened))
    row("main window second open, anything else shown", ms(reopened_other))
    for count, value in sorted(pss.items()):
        row("PSS at rest" if count == 0 else f"PSS after {count} recognitions",
            f"{sum(value):7.1f} MiB (program {value[0]:.1f}, web processes {value[1]:.1f})"
            + (f"   (each {args.rest:g} s after the last use)" if count == 0 else ""))
    row("CPU at rest, program / web processes", f"{cpu_rest[0]:5.2f} % / {cpu_rest[1]:5.2f} %")
    row("CPU monitoring 1 s + panel, program / web", f"{cpu_monitoring[0]:5.2f} % / {cpu_monitoring[1]:5.2f} %")


if __name__ == "__main__":
    main()
