#!/usr/bin/env bash
# Builds everything and runs all tests.
#   --sanitize  a Debug build (asserts on) with AddressSanitizer and UndefinedBehaviorSanitizer,
#               running the unit tests
#   --tsan      a build with ThreadSanitizer, running the tests that start the sound device's
#               thread (label "thread")
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
case "${1:-}" in
    --sanitize)
        tools/setup.sh build-sanitize -DCMAKE_BUILD_TYPE=Debug -DVGAFX_SANITIZE=ON >/dev/null
        cd build-sanitize
        ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
            ctest --output-on-failure -j"$jobs" -L unit
        ;;
    --tsan)
        tools/setup.sh build-tsan -DVGAFX_TSAN=ON >/dev/null
        cd build-tsan
        TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/../tools/tsan.supp" \
            ctest --output-on-failure -j"$jobs" -L thread
        ;;
    "")
        tools/setup.sh build >/dev/null
        cd build
        ctest --output-on-failure -j"$jobs"
        ;;
    *)
        echo "usage: $0 [--sanitize | --tsan]" >&2
        exit 2
        ;;
esac
