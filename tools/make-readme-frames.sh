#!/usr/bin/env bash
# Draws the README's pictures from deterministic headless runs (fixed virtual times, keys and
# seeds): for each program a grid of four frames shown at 4:3 as the screen shows them, into
# docs/frames/PROGRAM.png, and a few seconds of audiodrom in motion, taken from a recording of a
# run while its tune plays, into docs/frames/audiodrom.webp (an animated WebP, which a repository
# page plays inline; it has no sound).
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh build >/dev/null
tools/install-packages.sh ffmpeg webp
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p docs/frames

# shot PROGRAM NAME OPTIONS...: one screenshot of a headless run.
shot() {
    local program=$1 name=$2
    shift 2
    build/bin/"$program" --headless --seed 1 --screenshot "$work/$name.png" "$@" >/dev/null 2>&1
}

# audiodrom: the greeting in the intro, the plots in the verse's climb and in the chorus, and the
# fade after Escape while it is still bright enough to read (it takes about 3.5 s).
shot audiodrom a1 --until 8
shot audiodrom a2 --until 30
shot audiodrom a3 --until 42
shot audiodrom a4 --keys 10:Esc --until 11.5
shot polarix p1 --keys 0.5:3 --until 5
shot polarix p2 --keys 0.5:d --until 5
shot polarix p3 --keys 0.5:k --until 5
shot polarix p4 --keys 0.5:m --until 5
shot fizzan3 f1 --until 3
shot fizzan3 f2 --keys 0.5:Minus,0.6:Minus,0.7:Minus,0.8:Minus --until 3
shot fizzan3 f3 --keys 0.5:Space --until 3
shot fizzan3 f4 --keys 3:Esc
# gyrolux draws straight into the visible screen: Escape ends it after a whole frame, so each shot
# shows one frame and no seam between two.
shot gyrolux g1 --keys 1:Esc
shot gyrolux g2 --keys 4:Esc
shot gyrolux g3 --keys 9:Esc
shot gyrolux g4 --keys 15:Esc

# Frames of 360x270 (the text screens readable), two a row, so a grid fits a README's width.
for program in audiodrom polarix fizzan3 gyrolux; do
    p=${program:0:1}
    build/bin/frame_strip "docs/frames/$program.png.part" 270 2 "$work/$p"{1,2,3,4}.png
    mv -f "docs/frames/$program.png.part" "docs/frames/$program.png"
done

# Five seconds of the first chorus, 20 frames a second at 480x360, every frame whole (a key
# frame), so that no pixel of an earlier one can show through.
build/bin/audiodrom --headless --seed 1 --until 45 --record "$work/audiodrom.mp4" \
    --record-size 480x360 >/dev/null 2>&1
mkdir "$work/moving"
ffmpeg -v error -ss 40 -t 5 -i "$work/audiodrom.mp4" -an -vf fps=20 "$work/moving/%03d.png"
img2webp -loop 0 -kmax 0 -lossy -q 60 -d 50 "$work/moving/"*.png \
    -o docs/frames/audiodrom.webp.part
mv -f docs/frames/audiodrom.webp.part docs/frames/audiodrom.webp
ls -l docs/frames
