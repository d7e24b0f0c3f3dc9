#!/usr/bin/env bash
# Draws the README's pictures: for each program a strip of a few frames from deterministic headless
# runs (screenshots at fixed virtual times, with fixed keys and seeds), shown at 4:3 as the screen
# shows them, into docs/frames/PROGRAM.png; radplay's screen as one larger frame.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh build >/dev/null
shots=$(mktemp -d)
trap 'rm -rf "$shots"' EXIT
mkdir -p docs/frames

# shot PROGRAM NAME OPTIONS...: one screenshot of a headless run.
shot() {
    local program=$1 name=$2
    shift 2
    build/bin/"$program" --headless --seed 1 --screenshot "$shots/$name.png" "$@" >/dev/null 2>&1
}

shot audiodrom a1 --until 4
shot audiodrom a2 --until 20
shot audiodrom a3 --keys 10:Esc --until 12
shot polarix p1 --keys 0.5:3 --until 5
shot polarix p2 --keys 0.5:d --until 5
shot polarix p3 --keys 0.5:k --until 5
shot fizzan3 f1 --until 3
shot fizzan3 f2 --keys 0.5:Space --until 3
shot fizzan3 f3 --keys 3:Esc
shot gyrolux g1 --until 1
shot gyrolux g2 --until 4
shot gyrolux g3 --until 9
shot radplay r1 build/bin/melody.rad --keys 20:8 --until 31

for program in audiodrom polarix fizzan3 gyrolux; do
    p=${program:0:1}
    build/bin/frame_strip "docs/frames/$program.png" 180 "$shots/${p}1.png" "$shots/${p}2.png" "$shots/${p}3.png"
done
build/bin/frame_strip docs/frames/radplay.png 400 "$shots/r1.png"
ls -l docs/frames
