#!/usr/bin/env bash
# Fails, naming the places, when a tracked C or C++ source is not as clang-format writes it
# with the checked-in .clang-format. The test command runs it first, so that it fails in seconds.
set -euo pipefail
cd "$(dirname "$0")/.."
if ! command -v clang-format >/dev/null 2>&1; then
  echo "[format] installing clang-format"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends clang-format >/dev/null
fi
git ls-files -z '*.c' '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror
