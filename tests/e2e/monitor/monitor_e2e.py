"""Monitoring end to end: the program with the real models reads a window whose text the test
changes; the log collapses repeats and grown texts, the panel shows the translated lines
beside the region, Stop hides it, and signed out Run is refused.

    python3 tests/e2e/monitor/monitor_e2e.py --program velmora-ocr --text-window HELPER
        --watcher velmora-sni-watcher --standin tests/e2e/standin --api-url http://127.0.0.1:PORT

under xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session, from the source folder.
"""

import argparse
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib"))
from monitor_rig import MonitorRig, normal_form, reads_as  # noqa: E402
from velmora_e2e import Failure, Tests, check, stays, wait_until  # noqa: E402

FIRST = "Monitoring keeps the log short"
NEW = "The quick brown fox jumps over the lazy dog"
NEAR = "The quick brown fox jumps over the lazy cog"  # one character differs
LONGER = "The quick brown fox jumps over the lazy cog and runs far away"
LATE = "Seven wise owls sing at night"

PANEL_GAP = 16
PANEL_HEIGHT = 150
LANG_MARK = "[zh-CN] "


def untranslated(line):
    """A panel or log line without the stand-in's language marks and the panel's separators."""
    return line.replace(LANG_MARK, " ").replace(" / ", " ")


class MonitorE2E(Tests):
    def __init__(self, args):
        self.rig = MonitorRig(args.program, args.text_window, args.watcher, args.standin, args.api_url)
        self.rig.start()

    def show_and_wait(self, sentence, timeout=30):
        """Shows the sentence and waits for a recognition of it; the log's paragraphs after it."""
        rig = self.rig
        before, _, _ = rig.results()
        rig.text.show(sentence)

        def recognised():
            count, last, _ = rig.results()
            return count > before and any(reads_as(text, sentence) for text in last[-(count - before):])

        wait_until(recognised, timeout, what=f"a recognition of {sentence!r}")
        # The page's own listener, added before the rig's, has put the result in the log.
        return rig.log_paragraphs()

    def wait_panel(self, expected_sentences, timeout=20):
        def matches():
            lines = self.rig.panel_lines()
            return len(lines) == len(expected_sentences) and all(
                line.startswith(LANG_MARK) and reads_as(untranslated(line), sentence)
                for line, sentence in zip(lines, expected_sentences)
            ) and lines

        try:
            return wait_until(matches, timeout, what="the panel's lines")
        except Failure as e:
            raise Failure(f"{e}; the panel shows {self.rig.panel_lines()!r}") from None

    def test_monitoring_log_and_panel(self):
        rig = self.rig
        rig.sign_in()
        region = rig.choose_region()
        rig.set_translation(True)
        rig.set_interval(500)
        rig.start_monitoring()
        check(rig.monitor_status() in ("监控运行中", "正在识别..."), f"status {rig.monitor_status()!r}")

        # the first sentence starts the log and puts its translation on the panel
        paragraphs = self.show_and_wait(FIRST)
        check(len(paragraphs) == 1 and reads_as(paragraphs[0], FIRST), f"log after the first text: {paragraphs!r}")
        self.wait_panel([FIRST])
        panel = wait_until(lambda: (lambda w: w if w["visible"] else None)(rig.panel_window()), 10,
                           what="the panel window")
        x, y, w, h = region
        want_x, want_y = x + w + PANEL_GAP, y + (h - PANEL_HEIGHT) / 2
        check(abs(panel["x"] - want_x) <= 2 and abs(panel["y"] - want_y) <= 2,
              f"panel at ({panel['x']}, {panel['y']}), wanted beside the region at ({want_x}, {want_y})")

        # a new sentence appends a paragraph
        after_new = self.show_and_wait(NEW)
        check(len(after_new) == 2 and reads_as(after_new[1], NEW), f"log after the new sentence: {after_new!r}")
        self.wait_panel([FIRST, NEW])

        # one character different: the log stays as it was (a near-duplicate that replaced the
        # paragraph would still read as the new sentence)
        paragraphs = self.show_and_wait(NEAR)
        check(paragraphs == after_new, f"log after the near-duplicate: {paragraphs!r}, before it: {after_new!r}")

        # a longer version replaces the last paragraph, on the panel too
        paragraphs = self.show_and_wait(LONGER)
        check(len(paragraphs) == 2 and reads_as(paragraphs[1], LONGER, 0.9),
              f"log after the longer version: {paragraphs!r}")
        check(normal_form(paragraphs[1]) != normal_form(NEW), "the longer version did not replace the paragraph")
        self.wait_panel([FIRST, LONGER])

        # an older sentence, among the recent eight, is dropped
        paragraphs = self.show_and_wait(FIRST)
        check(len(paragraphs) == 2 and reads_as(paragraphs[1], LONGER, 0.9),
              f"log after the older sentence: {paragraphs!r}")

        translations = rig.translation_log().split("\n")
        check(len(translations) == 2 and all(t.startswith(LANG_MARK) for t in translations)
              and reads_as(untranslated(translations[1]), LONGER, 0.9),
              f"translation log: {translations!r}")

        # Stop while a pass recognises a new sentence: the pass's text is still logged, but the
        # panel goes and stays hidden, also once the text's translation has come back
        rig.watch_translations()
        _, _, starts = rig.results()
        rig.text.show(LATE)
        wait_until(lambda: rig.results()[2] > starts, 10, what="a pass recognising the late sentence")
        rig.stop_monitoring()
        wait_until(lambda: not rig.panel_window()["visible"], 10, what="the panel to hide")
        wait_until(lambda: any(reads_as(t, LATE) for t in rig.results()[1]), 20, what="the late result")
        wait_until(lambda: any(reads_as(text, LATE) for texts in rig.translations_back() for text in texts), 30,
                   what="the late text's translation back in the page")
        stays(lambda: not rig.panel_window()["visible"], 1.0, "the panel hidden after Stop")
        check(rig.monitor_status() == "未开启监控", f"status after Stop {rig.monitor_status()!r}")
        paragraphs = rig.log_paragraphs()
        check(len(paragraphs) == 3 and reads_as(paragraphs[2], LATE), f"log after Stop: {paragraphs!r}")

    def test_signed_out_run_is_refused(self):
        rig = self.rig
        rig.sign_out()
        rig.click("monitor-btn")
        check(rig.dialog() == "请先登录后再使用监控功能。", f"dialog {rig.dialog()!r}")
        check(rig.run_label() == "Run", "Run started while signed out")
        rig.click("dialog-confirm-btn")

    def run(self):
        try:
            status = super().run()
        finally:
            if "--show-log" in sys.argv or os.environ.get("VELMORA_E2E_VERBOSE"):
                print(self.rig.program_stderr())
            self.rig.close()
        return status


def main():
    parser = argparse.ArgumentParser()
    for name in ("--program", "--text-window", "--watcher", "--standin", "--api-url"):
        parser.add_argument(name, required=True)
    args, _ = parser.parse_known_args()
    return MonitorE2E(args).run()


if __name__ == "__main__":
    sys.exit(main())
