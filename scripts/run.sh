#!/usr/bin/env bash
# The main job: set the machine up, build, and read the text of the given PNG images (a committed
# sample when none is given) with the standard models, one JSON line per image.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash scripts/setup.sh

cmake -S . -B build -G Ninja -DVORN_WERROR=ON >/dev/null
cmake --build build -j "$(nproc)"

# The runtime library is not installed system-wide: point the engine at the downloaded one.
export ORT_DYLIB_PATH=${ORT_DYLIB_PATH:-$root/.deps/onnxruntime/lib/libonnxruntime.so.1}
if (($# == 0)); then set -- tests/fixtures/en_paragraph_light.png; fi
exec build/tools/ocr-demo --models models "$@"
