#!/usr/bin/env bash
# Checks that the C++ sources (.h, .cpp) are formatted as .clang-format says and names the files
# that are not; changes nothing. Exit code 1 when a file is off.
set -euo pipefail
cd "$(dirname "$0")/.."
if ! command -v clang-format >/dev/null; then
    echo "clang-format is not installed (tools/setup.sh installs it)" >&2
    exit 2
fi
# Tracked files and new ones, but nothing the build or .gitignore owns.
mapfile -t offending < <(
    git ls-files -z --cached --others --exclude-standard -- '*.h' '*.cpp' |
        xargs -0 -r -P "$(nproc)" -I{} sh -c \
            'clang-format --dry-run -Werror "$1" >/dev/null 2>&1 || echo "$1"' _ {} |
        sort
)
if ((${#offending[@]})); then
    echo "Not formatted as .clang-format says (${#offending[@]} files):" >&2
    printf '  %s\n' "${offending[@]}" >&2
    exit 1
fi
echo "All C++ sources are formatted."
