#!/usr/bin/env bash
# A timed whole run: audiodrom headless for SECONDS of virtual time (default 60) at the recorder's
# defaults (1280x960, one frame per refresh), against the same run without a recording. Prints the
# best of RUNS (default 3) of each: times real time, the share of the wall time and of the CPU
# time that the recording adds, the file's size, and the quality of its picture halfway through:
# the frame there averaged down to 320x200 against a screenshot taken at that moment (PSNR over
# RGB, ffmpeg). Further arguments go to the recorded run (--record-size 640x480, ...). To time
# it on fewer cores: taskset -c 0-3 bench/record_bench.sh.
# Usage: bench/record_bench.sh [SECONDS [RUNS [OPTION...]]]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
runs=${2:-3}
shift 2 || shift $#
tools/install-packages.sh ffmpeg
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# best OPTIONS...: "wall cpu" of the fastest of the runs, in seconds.
best() {
    for ((i = 0; i < runs; ++i)); do
        /usr/bin/time -f "%e %U %S" -o "$out/time" build/bin/audiodrom --headless --until "$seconds" \
            "$@" >/dev/null 2>&1
        awk '{ print $1, $2 + $3 }' "$out/time"
    done | sort -n | head -1
}

read -r plain_wall plain_cpu < <(best)
read -r recorded_wall recorded_cpu < <(best --record "$out/audiodrom.mp4" "$@")
size=$(stat -c %s "$out/audiodrom.mp4")

middle=$(awk -v s="$seconds" 'BEGIN { print s / 2 }')
build/bin/audiodrom --headless --until "$middle" --screenshot "$out/middle.png" >/dev/null 2>&1
psnr=$(ffmpeg -nostdin -v error -ss "$middle" -i "$out/audiodrom.mp4" -i "$out/middle.png" \
    -filter_complex "[0:v]format=rgb24,scale=320:200:flags=area[a];[1:v]format=rgb24[b];[a][b]psnr=stats_file=-" \
    -frames:v 1 -f null - | sed -n '1s/.*psnr_avg:\([0-9.inf]*\).*/\1/p')

awk -v s="$seconds" -v pw="$plain_wall" -v pc="$plain_cpu" -v rw="$recorded_wall" \
    -v rc="$recorded_cpu" -v size="$size" -v middle="$middle" -v psnr="$psnr" 'BEGIN {
    printf "audiodrom, %g s of virtual time, best of each:\n", s
    printf "  without recording: %.2f s wall, %.1f times real time\n", pw, s / pw
    printf "  recording:         %.2f s wall, %.1f times real time, %.1f MB\n", rw, s / rw, size / 1e6
    printf "  the recording takes %.0f%% of the wall time and %.0f%% of the CPU time (%.1f of %.1f s)\n",
        100 * (rw - pw) / rw, 100 * (rc - pc) / rc, rc - pc, rc
    printf "  the picture at %g s against the screenshot there: PSNR %s dB\n", middle, psnr
}'
