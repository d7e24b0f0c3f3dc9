#!/usr/bin/env bash
# Fuzzes the tune checker and engine for SECONDS (default 60) in a clang build of its own
# (build-fuzz), the corpus seeded with the tune fixtures and the built-in tune. A crash, a read
# outside an accepted tune or a hang ends it with a non-zero exit code and the input in
# build-fuzz/fuzz-artifacts/.
# Usage: tools/run-fuzz.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}

if ! command -v clang++ >/dev/null; then
    sudo_cmd=()
    [[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)
    "${sudo_cmd[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq clang >/dev/null
fi
tools/setup.sh build >/dev/null  # compile_tune and melody.rad, for the seeds
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVGAFX_FUZZ=ON >/dev/null
ninja -C build-fuzz rad_fuzz >/dev/null

corpus=build-fuzz/fuzz-corpus
mkdir -p "$corpus" build-fuzz/fuzz-artifacts
for tune in tests/fixtures/*.tune; do
    build/bin/compile_tune "$tune" "$corpus/$(basename "$tune" .tune).rad"
done
cp build/bin/melody.rad "$corpus/"

build-fuzz/bin/rad_fuzz "$corpus" -max_total_time="$seconds" -max_len=70000 -timeout=10 \
    -artifact_prefix=build-fuzz/fuzz-artifacts/ -print_final_stats=1
