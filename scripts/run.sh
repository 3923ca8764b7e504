#!/usr/bin/env bash
# The main job: set the machine up, build, and probe the standard detector with the engine's
# model session (loads models/c0.bin, runs it once, prints its outputs).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash scripts/setup.sh

cmake -S . -B build -G Ninja -DVORN_WERROR=ON >/dev/null
cmake --build build -j "$(nproc)"

# The runtime library is not installed system-wide: point the engine at the downloaded one.
export ORT_DYLIB_PATH=${ORT_DYLIB_PATH:-$root/.deps/onnxruntime/lib/libonnxruntime.so.1}
exec build/tools/ort-probe models/c0.bin
