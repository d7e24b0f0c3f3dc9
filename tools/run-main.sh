#!/usr/bin/env bash
# Builds and runs the main program: in a window where a display exists, otherwise headless into files.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh build >/dev/null
mkdir -p out
if [[ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]]; then
    exec build/bin/gyrolux "$@"
fi
echo "No display: running gyrolux headless for 10 s of virtual time."
build/bin/gyrolux --headless --until 10 --screenshot out/gyrolux.png "$@"
echo "The last frame is in $(pwd)/out/gyrolux.png"
