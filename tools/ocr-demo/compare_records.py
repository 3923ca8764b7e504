#!/usr/bin/env python3
"""compare_records.py EXPECTED ACTUAL: compares two outputs of ocr-demo (one JSON line per image).

ONNX Runtime picks its kernels by processor at run time, so the floats of one model run are not
the same bits on every processor: an AVX2-only machine and an AVX-512 one differ in the 7th
significant digit of a confidence. What stays the same across processors is compared exactly
(the images, their order, every text, the number of regions and of points); what comes out of
the models' floats is compared within the tolerances below. Exits 0 when the two agree, else 1
with one line per difference, naming the image, the region and the field.
"""

import json
from collections import Counter
import math
import sys

# A confidence is a mean of the recogniser's softmax scores: processors differ around 1e-7, and a
# real change of the engine (a model, a preprocessing step) moves it by far more than 1e-4.
CONFIDENCE_TOLERANCE = 1e-4
# Corners come from thresholding the detector's probability map: a probability next to the
# threshold can fall either side of it on another processor and move a corner by one pixel.
# Word boxes are laid out along those corners, so they move with them. The small extra allows
# for the float noise of that layout.
GEOMETRY_TOLERANCE = 1.0 + 1e-3
GEOMETRY_FIELDS = ("polygon", "word_boxes")
# Angles are chosen by a classifier's arg-max: another processor gives the same class.
ANGLE_TOLERANCE = 0.0


def _numbers_differ(a, b, tolerance):
    return not math.isclose(a, b, rel_tol=0.0, abs_tol=tolerance)


def _compare_values(where, field, expected, actual, tolerance, problems):
    """Compares two JSON values of one field; numbers within tolerance, the rest exactly."""
    if isinstance(expected, bool) or isinstance(actual, bool):
        if expected != actual:
            problems.append(f"{where}: {field} is {json.dumps(actual)}, the record has "
                            f"{json.dumps(expected)}")
        return
    if isinstance(expected, (int, float)) and isinstance(actual, (int, float)):
        if _numbers_differ(expected, actual, tolerance):
            problems.append(f"{where}: {field} is {actual!r}, the record has {expected!r} "
                            f"(off by {abs(actual - expected):.3g}, tolerance {tolerance:g})")
        return
    if isinstance(expected, list) and isinstance(actual, list):
        if len(expected) != len(actual):
            problems.append(f"{where}: {field} has {len(actual)} entries, the record has "
                            f"{len(expected)}")
            return
        for i, (e, a) in enumerate(zip(expected, actual)):
            _compare_values(where, f"{field}[{i}]", e, a, tolerance, problems)
        return
    if expected != actual:
        problems.append(f"{where}: {field} is {json.dumps(actual, ensure_ascii=False)}, the "
                        f"record has {json.dumps(expected, ensure_ascii=False)}")


def _tolerance_of(field):
    if field == "confidence":
        return CONFIDENCE_TOLERANCE
    if field in GEOMETRY_FIELDS:
        return GEOMETRY_TOLERANCE
    if field.endswith("orientation_angle"):
        return ANGLE_TOLERANCE
    return 0.0


def _compare_objects(where, expected, actual, skip, problems):
    for key in expected.keys() - actual.keys():
        problems.append(f"{where}: {key} is missing")
    for key in actual.keys() - expected.keys():
        problems.append(f"{where}: {key} is not in the record")
    for key in expected.keys() & actual.keys():
        if key not in skip:
            _compare_values(where, key, expected[key], actual[key], _tolerance_of(key), problems)


def _region_name(index, region):
    text = region.get("text") if isinstance(region, dict) else None
    return f"region {index}" + (f" ({json.dumps(text, ensure_ascii=False)})" if text else "")


def compare_lines(expected_lines, actual_lines):
    """Returns the differences between two demo outputs, given as lists of parsed lines."""
    problems = []
    if len(expected_lines) != len(actual_lines):
        problems.append(f"{len(actual_lines)} images in the output, {len(expected_lines)} in "
                        "the record")
    for n, (expected, actual) in enumerate(zip(expected_lines, actual_lines), start=1):
        image = expected.get("image", f"line {n}")
        if actual.get("image") != expected.get("image"):
            problems.append(f"line {n}: image {actual.get('image')!r}, the record has "
                            f"{expected.get('image')!r}")
            continue
        _compare_objects(image, expected, actual, {"regions"}, problems)
        want, got = expected.get("regions"), actual.get("regions")
        if not isinstance(want, list) or not isinstance(got, list):
            continue
        if len(want) != len(got):
            texts = lambda regions: Counter(str(r.get("text")) for r in regions)
            missing = sorted((texts(want) - texts(got)).elements())
            extra = sorted((texts(got) - texts(want)).elements())
            problems.append(
                f"{image}: {len(got)} regions, the record has {len(want)}"
                + (f"; missing {json.dumps(missing, ensure_ascii=False)}" if missing else "")
                + (f"; not in the record {json.dumps(extra, ensure_ascii=False)}" if extra else ""))
            continue
        for i, (e, a) in enumerate(zip(want, got)):
            _compare_objects(f"{image}, {_region_name(i, e)}", e, a, set(), problems)
    return problems


def read_lines(path):
    with open(path, encoding="utf-8") as f:
        return [json.loads(line) for line in f if line.strip()]


def main(argv):
    if len(argv) != 3:
        print("usage: compare_records.py EXPECTED ACTUAL", file=sys.stderr)
        return 2
    problems = compare_lines(read_lines(argv[1]), read_lines(argv[2]))
    for problem in problems[:40]:
        print(problem, file=sys.stderr)
    if len(problems) > 40:
        print(f"… and {len(problems) - 40} more", file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
