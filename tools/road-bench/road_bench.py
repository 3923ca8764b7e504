#!/usr/bin/env python3
"""The user's waits on the main road of velmora-ocr (a benchmark, not a test).

Run it under an X server and a session bus, from the source folder (the models are found
from the working folder):

    xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- \\
        python3 tools/road-bench/road_bench.py build-e2e/app/velmora-ocr WATCHER [--runs 10]

The program must be built with the test hook (-DVELMORA_TEST_HOOK=ON); WATCHER is the stand-in
StatusNotifierWatcher (velmora-sni-watcher) of that build. The screen shows a desktop-like
picture full of text (tests/fixtures/bench_screen_1920x1080.png) under openbox. Input goes
through the XTest extension and the screen is read through Xlib, so no process is started
inside a measurement. Each run measures:

- Alt+Q to the frozen picture: from the key press to the screen showing the picture under the
  selection window's veil (every channel at 60 %), read back from the X server;
- release to the result: from the mouse button's release to the result window shown with the
  new text (the later of the window being viewable and its page holding the text), once for a
  dialog-sized selection (600 x 200) and once for the whole screen (the largest rectangle a
  drag can make, 1919 x 1079).

It prints the median, the fastest and the slowest of each.
"""

import argparse
import os
import statistics
import subprocess
import sys
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e", "lib"))
from velmora_e2e import Hook, Processes, Watcher, base_env, run, start_openbox, wait_until  # noqa: E402
from x_screen import Picture, XScreen, shows  # noqa: E402

VEIL = 0.6
PROBE = (40, 60, 240, 16)  # a patch of text on the picture, to tell it from black or the live screen
SELECTIONS = {
    "dialog 600x200": ((30, 40), (630, 240)),
    "full screen 1919x1079": ((0, 0), (1919, 1079)),
}


def poll(predicate, timeout=30.0):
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
        start_openbox(self.procs)
        self.screen = XScreen()
        self.picture = Picture(picture_path)
        run(["display", "-window", "root", picture_path])
        wait_until(lambda: shows(self.screen, self.picture, PROBE), timeout=10, what="the picture on the screen")
        Watcher(self.procs, watcher)
        self.stderr_path = os.path.join(home, "stderr.txt")
        self.app = self.procs.start([program], env=env, stdout=subprocess.DEVNULL, stderr=open(self.stderr_path, "w"),
                                    name="velmora-ocr")
        self.hook = Hook(env["VELMORA_TEST_HOOK_SOCKET"])
        self.hook.wait_pages_ready()
        wait_until(lambda: "engine loaded successfully" in open(self.stderr_path, errors="replace").read(),
                   timeout=60, what="the OCR engine")
        windows = self.hook.windows()
        self.snipper, self.popup = windows["snipper"]["xid"], windows["popup"]["xid"]
        # The result page notes when each result arrives (wall-clock milliseconds).
        self.hook.eval("popup", "window.__arrivals = []; await __VELMORA__.event.listen('ocr_popup_result', "
                                "(text) => window.__arrivals.push([Date.now(), text])); return null")

    def alt_q(self):
        """Seconds from the Alt+Q press to the frozen picture on the screen."""
        self.screen.key("Alt_L", True)
        start = time.monotonic()
        self.screen.key("q", True)
        self.screen.key("q", False)
        self.screen.key("Alt_L", False)
        shown = poll(lambda: shows(self.screen, self.picture, PROBE, VEIL))
        wait_until(lambda: self.hook.windows()["snipper"]["focused"], what="the selection window focused")
        return shown - start

    def release_to_result(self, begin, end):
        """Seconds from the release of a drag from `begin` to `end` to the result window showing the text."""
        arrivals = self.hook.eval("popup", "return window.__arrivals.length")
        self.screen.move(*begin)
        self.screen.button(True)
        self.screen.move((begin[0] + end[0]) // 2, (begin[1] + end[1]) // 2)
        self.screen.move(*end)
        time.sleep(0.05)  # the page has seen the moves; the wait starts at the release
        self.screen.button(False)
        released_wall, released = time.time(), time.monotonic()
        viewable = poll(lambda: self.screen.viewable(self.popup))
        arrival = wait_until(lambda: self.hook.eval(
            "popup", f"return window.__arrivals.length > {arrivals} ? window.__arrivals[{arrivals}] : null"),
            what="the result")
        text_at = released + (arrival[0] / 1000.0 - released_wall)
        if arrival[1].startswith(("识别出错", "截图出错")):
            raise RuntimeError(f"recognition failed: {arrival[1]}")
        return max(viewable, text_at) - released, arrival[1]

    def reset(self):
        """Hides the result window and lets the program come to rest before the next run."""
        self.hook.eval("popup", "await __VELMORA__.invoke('hide_window', {label: 'popup'}); return null")
        wait_until(lambda: not self.screen.viewable(self.popup) and not self.screen.viewable(self.snipper),
                   what="both windows hidden")
        wait_until(lambda: shows(self.screen, self.picture, PROBE), what="the live screen")
        time.sleep(0.3)


def report(name, values):
    ms = [v * 1000 for v in values]
    print(f"{name:32s} median {statistics.median(ms):7.1f} ms   fastest {min(ms):7.1f}   slowest {max(ms):7.1f}"
          f"   ({len(ms)} runs)")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("program")
    parser.add_argument("watcher")
    parser.add_argument("--runs", type=int, default=10)
    parser.add_argument("--picture", default=os.path.join(ROOT, "tests", "fixtures", "bench_screen_1920x1080.png"))
    args = parser.parse_args()

    road = Road(args.program, args.watcher, args.picture)
    freezes, waits, lines = [], {name: [] for name in SELECTIONS}, {}
    # One warm-up round: the first recognition of each size sets up the engine's buffers.
    for measured in [False] + [True] * args.runs:
        for name, (begin, end) in SELECTIONS.items():
            road.reset()
            freeze = road.alt_q()
            wait, text = road.release_to_result(begin, end)
            if measured:
                freezes.append(freeze)
                waits[name].append(wait)
                lines[name] = text.count("\n") + 1
    road.reset()
    print(f"velmora-ocr main road, {args.runs} runs, screen 1920x1080, picture {os.path.basename(args.picture)}")
    report("Alt+Q to the frozen picture", freezes)
    for name, values in waits.items():
        report(f"release to result, {name}", values)
        print(f"{'':32s} ({lines[name]} lines of text)")
    road.procs.cleanup()


if __name__ == "__main__":
    main()
