#!/usr/bin/env bash
# Builds everything and runs all tests. With --sanitize: a separate build with AddressSanitizer and
# UndefinedBehaviorSanitizer, running the unit tests.
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ "${1:-}" == "--sanitize" ]]; then
    tools/setup.sh build-sanitize -DVGAFX_SANITIZE=ON >/dev/null
    cd build-sanitize
    ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j"$(nproc)" -L unit
else
    tools/setup.sh build >/dev/null
    cd build
    ctest --output-on-failure -j"$(nproc)"
fi
