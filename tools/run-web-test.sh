#!/usr/bin/env bash
# Builds the web page and checks it in Debian's headless Chromium against the native programs.
# Installs what is missing (emscripten through tools/build-web.sh, chromium, a Node.js to drive it).
# Usage: tools/run-web-test.sh
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(chromium)
command -v node >/dev/null || packages+=(nodejs)
tools/install-packages.sh "${packages[@]}"

tools/build-web.sh >/dev/null
# The native runs the page is compared with.
VGAFX_TARGETS="gyrolux polarix fizzan3 audiodrom radplay" tools/setup.sh build
node tests/web/page_test.mjs out/web build/bin
