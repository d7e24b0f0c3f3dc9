#!/usr/bin/env bash
# A timed whole run: audiodrom headless to its own end (32001 frames), with the sound card's
# line-in on the loopback cable and without the card (--no-sb), taken in turns on one CPU core.
# Prints the best of RUNS (default 3) of each, in CPU seconds, and their ratio. With a second
# audiodrom binary (another tree's build), its two runs join each turn, for a side-by-side figure.
# Usage: bench/sound_path_bench.sh [RUNS [CORE [OTHER_AUDIODROM]]]
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-3}
core=${2:-0}
other=${3:-}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

binaries=("build/bin/audiodrom")
[[ -n "$other" ]] && binaries+=("$other")
for ((i = 0; i < runs; ++i)); do
    for b in "${!binaries[@]}"; do
        for card in loopback no-sb; do
            options=()
            [[ $card == no-sb ]] && options=(--no-sb)
            /usr/bin/time -f "%U %S" -o "$out/time" taskset -c "$core" "${binaries[$b]}" \
                --headless "${options[@]}" >/dev/null 2>&1
            awk -v key="$b-$card" '{ print key, $1 + $2 }' "$out/time" >>"$out/times"
        done
    done
done
for b in "${!binaries[@]}"; do
    best() { awk -v key="$b-$1" '$1 == key { print $2 }' "$out/times" | sort -n | head -1; }
    awk -v name="${binaries[$b]}" -v card="$(best loopback)" -v none="$(best no-sb)" 'BEGIN {
        printf "%s, best of each: %.2f s with the card (loopback), %.2f s with --no-sb: %.2f times\n",
            name, card, none, card / none
    }'
done
