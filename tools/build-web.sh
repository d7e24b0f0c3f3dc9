#!/usr/bin/env bash
# Builds the programs for a web page into out/web: index.html with a chooser, each program's
# JavaScript and WebAssembly with its data files inside. Installs what is missing first (Debian's
# emscripten; the native build makes the data files and the built-in tune).
# Usage: tools/build-web.sh [BUILD_DIR]   (default build-web; the native part goes to build)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
web_build=${1:-build-web}
native_build=build
out=out/web

tools/install-packages.sh emscripten
# Debian's emscripten keeps its optimiser's Node modules there, where another Node.js first on the
# PATH does not look.
export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}

VGAFX_TARGETS="audiodrom_data melody" tools/setup.sh "$native_build"

mkdir -p "$web_build/include" "$web_build/files" "$out"
# CLI11 is headers only; only its own directory joins the include path, not the host's others.
ln -sfn /usr/include/CLI "$web_build/include/CLI"
# The console font the text screen is drawn with, unpacked: the page has no zlib.
zcat /usr/share/consolefonts/default8x16.psf.gz >"$web_build/files/default8x16.psf"
version=$(sed -n 's/^project(vgafx VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)

sources_of() {  # the .cpp files a CMake target lists in DIR/CMakeLists.txt, as paths from the root
    sed -n "/add_library($2 /,/)/p" "$1/CMakeLists.txt" | grep -o '[a-z_0-9]*\.cpp' | sed "s|^|$1/|"
}
machine_sources=$(sources_of machine machine)
sound_sources="$(sources_of sound sound) $native_build/tools/melody.cpp"
host_sources="host/cp437.cpp host/dos_directory.cpp host/image.cpp host/input_file.cpp host/cubic_resampler.cpp host/keys.cpp host/line_in_adc.cpp
    host/line_in_setup.cpp host/line_in_source.cpp host/loopback_signal.cpp host/options.cpp host/printable.cpp host/scripted_run.cpp
    host/service_point.cpp host/text_console.cpp
    host/text_font.cpp host/text_render.cpp web/dom_keys.cpp web/page_line_in.cpp web/web_runner.cpp"
common_sources="$machine_sources $host_sources"

declare -A program_sources=(
    [gyrolux]="gyrolux/main.cpp $(sources_of gyrolux gyrolux_program)"
    [polarix]="polarix/main.cpp $(sources_of polarix polarix_program)"
    [fizzan3]="fizzan3/main.cpp $(sources_of fizzan3 fizzan3_program)"
    [audiodrom]="audiodrom/main.cpp $(sources_of audiodrom audiodrom_program) $sound_sources"
    [radplay]="tools/radplay.cpp tools/radplay_program.cpp tools/radplay_screen.cpp tools/tune_text.cpp $sound_sources"
)
declare -A program_files=(
    [audiodrom]="$native_build/bin/tinies.raw@/data/tinies.raw $native_build/bin/LCD.Fnt@/data/LCD.Fnt"
    [radplay]="$native_build/bin/melody.rad@/data/melody.rad"
)

object_of() { echo "obj/${1//\//_}.o"; }
{
    cat <<NINJA
cxxflags = -std=c++20 -O2 -msimd128 -fexceptions -Wall -Wextra -Werror -DVGAFX_VERSION=\\"$version\\" -I$root -I$root/$web_build -I$root/$web_build/include
ldflags = -O2 -fexceptions -sASYNCIFY -sASYNCIFY_IMPORTS=["web_next_frame","web_yield"] -sASYNCIFY_STACK_SIZE=131072 -sALLOW_MEMORY_GROWTH=1 -sENVIRONMENT=web -sEXPORTED_FUNCTIONS=["_main","_web_press_key","_web_line_in_microphone","_web_line_in_clip","_malloc","_free"] -sEXPORTED_RUNTIME_METHODS=["stringToUTF8"] --js-library $root/web/page_library.js
rule cxx
  command = em++ \$cxxflags -MD -MF \$out.d -c \$in -o \$out
  depfile = \$out.d
  deps = gcc
  description = em++ \$in
rule link
  command = em++ \$ldflags \$files -o \$out \$in
  description = linking \$out
NINJA
    # shellcheck disable=SC2068 # each list splits into its files
    all_sources=$(printf "%s\n" $common_sources ${program_sources[@]} | sort -u)
    for source in $all_sources; do
        echo "build $(object_of "$source"): cxx $root/$source"
    done
    for program in "${!program_sources[@]}"; do
        objects=""
        for source in $common_sources ${program_sources[$program]}; do objects+=" $(object_of "$source")"; done
        files="--embed-file $root/$web_build/files/default8x16.psf@/usr/share/consolefonts/default8x16.psf"
        for file in ${program_files[$program]:-}; do files+=" --embed-file $root/$file"; done
        echo "build $root/$out/$program.js: link $objects | $root/web/page_library.js"
        echo "  files = $files"
    done
} >"$web_build/build.ninja"

log="$web_build/build.log"
if ! ninja -C "$web_build" -j"$(nproc)" >"$log" 2>&1; then
    echo "Web build failed (whole log: $log):" >&2
    grep -v '^\[[0-9]*/[0-9]*\] ' "$log" | head -n 100 >&2
    exit 1
fi
cp web/index.html web/page.js web/page.css web/sound_worklet.js "$out/"
echo "Built $out. Serve it, for example: python3 -m http.server --bind 127.0.0.1 -d $out 8000"
echo "then open http://127.0.0.1:8000/ (or ?program=polarix&keys=0.5:d&until=5&seed=1)"
