#!/usr/bin/env bash
# compare_demo_output.sh DEMO EXPECTED [FLAG...]: runs the demo over every committed fixture
# image from the source folder (the output names the images by their relative paths) and
# compares its output with EXPECTED byte for byte.
set -euo pipefail
demo=$1 expected=$2
shift 2
cd "$(dirname "$0")/../.."
actual=$(mktemp)
trap 'rm -f "$actual"' EXIT
"$demo" --models models "$@" tests/fixtures/*.png >"$actual"
if ! cmp -s "$actual" "$expected"; then
  echo "the demo's output differs from $expected:" >&2
  diff <(tr ',' '\n' <"$expected") <(tr ',' '\n' <"$actual") | head -40 >&2 || true
  exit 1
fi
