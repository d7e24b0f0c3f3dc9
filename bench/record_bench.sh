#!/usr/bin/env bash
# A timed whole run: audiodrom headless for SECONDS of virtual time (default 60) at the recorder's
# defaults (1280x960, one frame per refresh), against the same run without a recording. Prints the
# best of RUNS (default 3) of each: times real time, and the share of the wall time and of the CPU
# time that the recording adds.
# Usage: bench/record_bench.sh [SECONDS [RUNS]]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
runs=${2:-3}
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
read -r recorded_wall recorded_cpu < <(best --record "$out/audiodrom.mp4")
size=$(stat -c %s "$out/audiodrom.mp4")
awk -v s="$seconds" -v pw="$plain_wall" -v pc="$plain_cpu" -v rw="$recorded_wall" \
    -v rc="$recorded_cpu" -v size="$size" 'BEGIN {
    printf "audiodrom, %g s of virtual time, best of each:\n", s
    printf "  without recording: %.2f s wall, %.1f times real time\n", pw, s / pw
    printf "  recording:         %.2f s wall, %.1f times real time, %.1f MB\n", rw, s / rw, size / 1e6
    printf "  the recording takes %.0f%% of the wall time and %.0f%% of the CPU time (%.1f of %.1f s)\n",
        100 * (rw - pw) / rw, 100 * (rc - pc) / rc, rc - pc, rc
}'
