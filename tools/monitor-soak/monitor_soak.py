"""Monitoring soak: the program watches a window whose text changes every few seconds, at a
one-second interval, for a given number of minutes (ten by default), with the translation
panel on. Every minute it prints the program's resident memory, how many passes recognised
a changed picture in that minute, and the log's length; at the end, how far the resident memory after
the first minute strayed from the first minute's figure.

Build with the test hook and a loopback base address (the stand-in service's port), e.g.
  cmake -B build-e2e -DVELMORA_TEST_HOOK=ON -DVELMORA_API_URL=http://127.0.0.1:47683
  cmake --build build-e2e --target velmora-ocr velmora-e2e-text-window velmora-sni-watcher
and run from the source folder:
  xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- \\
    python3 tools/monitor-soak/monitor_soak.py --build build-e2e --api-url http://127.0.0.1:47683
"""

import argparse
import os
import sys
import threading
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e", "lib"))
from monitor_rig import MonitorRig  # noqa: E402

SENTENCES = [
    "The quick brown fox jumps over the lazy dog",
    "Pack my box with five dozen liquor jugs",
    "How vexingly quick daft zebras jump",
    "Sphinx of black quartz judge my vow",
    "Monitoring keeps the log short",
    "Seven wise owls sing at night",
    "A large fawn jumped quickly over white zinc boxes",
    "Bright vixens jump and dozy fowl quack",
    "Quick wafting zephyrs vex bold Jim",
]
# Nine texts in turn: each comes back after eight newer distinct ones, so it has left the
# page's recent texts and is appended and translated again; the log and the feed keep working.


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", required=True, help="build folder with the test hook")
    parser.add_argument("--api-url", required=True, help="the build's VELMORA_API_URL")
    parser.add_argument("--minutes", type=int, default=10)
    parser.add_argument("--change-every", type=float, default=3.0, help="seconds between text changes")
    parser.add_argument("--no-translation", action="store_true")
    args = parser.parse_args()
    if args.minutes < 2 or args.change_every <= 0:
        parser.error("--minutes must be at least 2 and --change-every above 0")

    build = os.path.abspath(args.build)
    os.chdir(ROOT)  # the program finds ./models
    rig = MonitorRig(os.path.join(build, "app", "velmora-ocr"),
                     os.path.join(build, "tests", "e2e", "velmora-e2e-text-window"),
                     os.path.join(build, "tests", "e2e", "velmora-sni-watcher"),
                     os.path.join(ROOT, "tests", "e2e", "standin"), args.api_url)
    try:
        rig.start()
        rig.sign_in()
        region = rig.choose_region()
        rig.set_translation(not args.no_translation)
        rig.set_interval(1000)
        rig.start_monitoring()
        print(f"region {region}, interval 1000 ms, text changes every {args.change_every:g} s, "
              f"translation {'off' if args.no_translation else 'on'}", flush=True)

        stop = threading.Event()

        def change_text():
            i = 0
            while not stop.wait(args.change_every):
                i += 1
                rig.text.show(SENTENCES[i % len(SENTENCES)])

        rig.text.show(SENTENCES[0])
        changer = threading.Thread(target=change_text, daemon=True)
        changer.start()

        print("minute  rss_kib  recognitions  log_paragraphs", flush=True)
        rss = []
        start = time.monotonic()
        last_count = rig.results()[0]
        for minute in range(1, args.minutes + 1):
            time.sleep(max(0.0, start + minute * 60 - time.monotonic()))
            count = rig.results()[0]
            rss.append(rig.rss_kib())
            print(f"{minute:6d}  {rss[-1]:7d}  {count - last_count:12d}  {len(rig.log_paragraphs()):14d}", flush=True)
            last_count = count
        stop.set()
        changer.join()
        rig.stop_monitoring()

        base = rss[0]
        later = rss[1:]
        spread = max(abs(v - base) for v in later) / base * 100
        print(f"after the first minute: min {min(later)} KiB, max {max(later)} KiB; "
              f"largest departure from minute 1: {spread:.1f}% ({'within' if spread <= 10 else 'beyond'} 10%)",
              flush=True)
        return 0
    finally:
        rig.close()


if __name__ == "__main__":
    sys.exit(main())
