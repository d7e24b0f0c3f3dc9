#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz/NAME_fuzz.cpp) with clang, installing it when missing, and
# runs each for SECONDS over its seed corpus (fuzz/corpus/NAME), with the libFuzzer flags in
# fuzz/NAME_fuzz.options if there is one (such as -max_len=70000). A crash or hang stops with the
# input that caused it, to be kept as a test case in fuzz/regressions/NAME.
# Usage: tools/run-fuzz.sh [SECONDS]   (default 20 per target)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
build_dir=build-fuzz

VGAFX_EXTRA_PACKAGES="clang libclang-rt-14-dev" \
    VGAFX_TARGETS=fuzz_targets \
    tools/setup.sh "$build_dir" -DVGAFX_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++ >/dev/null

failed=()
for source in fuzz/*_fuzz.cpp; do
    name=$(basename "$source" _fuzz.cpp)
    # New inputs go to a scratch corpus in the build; the seeds in the tree stay as they are.
    scratch=$build_dir/corpus/$name
    findings=$build_dir/findings/$name
    mkdir -p "$scratch" "$findings"
    options=()
    [[ -f fuzz/${name}_fuzz.options ]] && read -ra options <"fuzz/${name}_fuzz.options"
    echo "fuzzing $name for $seconds s"
    if ! "$build_dir/bin/${name}_fuzz" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
        "${options[@]}" -artifact_prefix="$findings/" "$scratch" "fuzz/corpus/$name" \
        >"$findings/log" 2>&1; then
        tail -n 40 "$findings/log"
        echo "$name: a finding is in $findings; keep it in fuzz/regressions/$name once fixed" >&2
        failed+=("$name")
    else
        grep -E '^stat::number_of_executed_units|^#[0-9]+ *DONE' "$findings/log" | sed "s/^/  /" || true
    fi
done
if ((${#failed[@]})); then
    echo "fuzzing found faults in: ${failed[*]}" >&2
    exit 1
fi
