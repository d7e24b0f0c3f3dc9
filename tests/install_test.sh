#!/usr/bin/env bash
# cmake --install into a fresh prefix: every program and tool, the data files and a man page each;
# the installed programs find their data files there.
# Usage: tests/install_test.sh BUILD_DIR
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
status=0
for program in audiodrom polarix fizzan3 gyrolux radplay compile_tune decompile_tune oplrender; do
    [[ -x $prefix/bin/$program ]] || { echo "no $program in bin"; status=1; }
    page=$prefix/share/man/man1/$program.1
    if ! grep -q '^\.SH OPTIONS\|^\.SH DESCRIPTION' "$page" 2>/dev/null; then
        echo "no man page for $program"; status=1
    fi
done
for file in tinies.raw LCD.Fnt melody.rad; do
    [[ -s $prefix/share/vgafx/$file ]] || { echo "no $file in share/vgafx"; status=1; }
done
# audiodrom ends with "Runtime error 2" when it cannot find its data files.
if ! out=$("$prefix/bin/audiodrom" --headless --input silence --until 0.5 2>&1); then
    echo "the installed audiodrom failed: $out"; status=1
fi
if ! "$prefix/bin/radplay" "$prefix/share/vgafx/melody.rad" --info | grep -q 'RAD version 1'; then
    echo "the installed radplay does not list its tune"; status=1
fi
exit $status
