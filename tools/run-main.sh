#!/usr/bin/env bash
# Builds and runs the main program, audiodrom: in a window with sound where a display exists, the
# line-in hearing the machine's own sound; otherwise headless into files.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh build >/dev/null
mkdir -p out
if [[ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]]; then
    exec build/bin/audiodrom "$@"
fi
echo "No display: running audiodrom headless for 30 s of virtual time, Escape at 27 s (fade and shutdown)."
# The runs are deterministic: the picture of the first is the main run's at 26.9 s.
build/bin/audiodrom --headless --until 26.9 --screenshot out/audiodrom.png "$@"
build/bin/audiodrom --headless --until 30 --keys 27:Esc --wav out/audiodrom.wav "$@"
echo "A frame at 26.9 s is in $(pwd)/out/audiodrom.png, the run's sound in $(pwd)/out/audiodrom.wav"
