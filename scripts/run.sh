#!/usr/bin/env bash
# The main job: set the machine up, build, and start Velmora OCR on the current X11 display.
# It lives in the tray; Alt+Q reads the text of a screen region.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

if [[ -z ${DISPLAY:-} ]]; then
  echo "velmora-ocr needs an X11 session: DISPLAY is not set" >&2
  exit 1
fi

bash scripts/setup.sh

if ! xdpyinfo >/dev/null 2>&1; then
  echo "velmora-ocr needs an X11 session: the display $DISPLAY cannot be opened" >&2
  exit 1
fi

cmake -S . -B build -G Ninja -DVORN_WERROR=ON >/dev/null
cmake --build build -j "$(nproc)" --target velmora-ocr

# The models are found from the working folder (models/); the runtime library lies beside
# the executable.
exec build/app/velmora-ocr
