#!/usr/bin/env bash
# compare_demo_output.sh DEMO EXPECTED [FLAG...]: runs the demo over every committed fixture
# image from the source folder (the output names the images by their relative paths) and
# compares its output with the record EXPECTED: texts exactly, geometry and confidences
# within the tolerances that compare_records.py states (model runs differ by processor).
set -euo pipefail
demo=$1 expected=$2
shift 2
cd "$(dirname "$0")/../.."
actual=$(mktemp)
trap 'rm -f "$actual"' EXIT
"$demo" --models models "$@" tests/fixtures/*.png >"$actual"
if ! python3 tools/ocr-demo/compare_records.py "$expected" "$actual"; then
  echo "the demo's output differs from $expected (see above)" >&2
  exit 1
fi
