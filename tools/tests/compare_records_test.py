#!/usr/bin/env python3
"""The demo records' comparer on the committed records: what another processor changes passes,
what a change of the engine would change fails and is named."""

import copy
import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tools", "ocr-demo"))

import compare_records  # noqa: E402

RECORDS = ["regions", "word_boxes", "seal"]


def record(name):
    return compare_records.read_lines(os.path.join(ROOT, "tests", "fixtures", "demo",
                                                   name + ".jsonl"))


def regions(lines):
    for line in lines:
        for index, region in enumerate(line.get("regions", [])):
            yield line, index, region


class CompareRecords(unittest.TestCase):
    def test_a_record_agrees_with_itself(self):
        for name in RECORDS:
            with self.subTest(record=name):
                lines = record(name)
                self.assertGreater(sum(1 for _ in regions(lines)), 100)
                self.assertEqual(compare_records.compare_lines(lines, copy.deepcopy(lines)), [])

    def test_what_another_processor_changes_passes(self):
        # Every confidence moved by 1e-6 either way, every coordinate by up to one pixel.
        for name in RECORDS:
            for step in (1e-6, -1e-6):
                with self.subTest(record=name, step=step):
                    lines = record(name)
                    moved = copy.deepcopy(lines)
                    for _, _, region in regions(moved):
                        region["confidence"] += step
                        region["polygon"][0][0] += 1.0 if step > 0 else -1.0
                        for box in region.get("word_boxes", []):
                            box[2][1] += 0.5
                    self.assertEqual(compare_records.compare_lines(lines, moved), [])

    def test_changes_of_the_engine_fail_and_are_named(self):
        lines = record("regions")
        image = lines[0]["image"]
        region = lines[0]["regions"][1]
        text = region["text"]

        def changed_text(r):
            r["text"] = text[:3] + ("x" if text[3] != "x" else "y") + text[4:]

        def corner_moved(r):
            r["polygon"][2][1] += 3.0

        def confidence_moved(r):
            r["confidence"] -= 1e-3

        cases = [
            ("one character of one text", changed_text, ["region 1", "text"]),
            ("a corner moved by 3 pixels", corner_moved, ["region 1", "polygon[2][1]", "off by 3"]),
            ("a confidence moved by 1e-3", confidence_moved, ["region 1", "confidence"]),
        ]
        for what, change, named in cases:
            with self.subTest(what):
                moved = copy.deepcopy(lines)
                change(moved[0]["regions"][1])
                problems = compare_records.compare_lines(lines, moved)
                self.assertEqual(len(problems), 1, problems)
                for part in [image] + named:
                    self.assertIn(part, problems[0])

        with self.subTest("a region missing"):
            moved = copy.deepcopy(lines)
            del moved[0]["regions"][1]
            problems = compare_records.compare_lines(lines, moved)
            self.assertEqual(len(problems), 1, problems)
            self.assertIn(image, problems[0])
            self.assertIn(text.strip(), problems[0])

        with self.subTest("an image missing"):
            problems = compare_records.compare_lines(lines, lines[:-1])
            self.assertTrue(any("images" in p for p in problems), problems)

    def test_a_word_box_and_a_seal_point_are_held_to_a_pixel(self):
        for name, field in (("word_boxes", "word_boxes"), ("seal", "polygon")):
            with self.subTest(record=name):
                lines = record(name)
                moved = copy.deepcopy(lines)
                _, _, region = next(regions(moved))
                points = region[field] if field == "polygon" else region[field][0]
                points[1][0] += 1.5
                problems = compare_records.compare_lines(lines, moved)
                self.assertEqual(len(problems), 1, problems)
                self.assertIn(field, problems[0])

    def test_an_error_line_is_compared_exactly(self):
        expected = [{"image": "a.png", "error": "cannot read a.png"}]
        self.assertEqual(compare_records.compare_lines(expected, copy.deepcopy(expected)), [])
        problems = compare_records.compare_lines(expected, [{"image": "a.png", "regions": []}])
        self.assertTrue(any("error is missing" in p for p in problems), problems)


if __name__ == "__main__":
    unittest.main()
