#!/usr/bin/env bash
# Builds the web page and checks it in Debian's headless Chromium and Firefox ESR against the
# native programs. Installs what is missing (emscripten through tools/build-web.sh, the browsers, a
# Node.js to drive them and its WebSocket client for Firefox).
# Usage: tools/run-web-test.sh [chromium] [firefox]   (default both)
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(chromium firefox-esr node-ws)
command -v node >/dev/null || packages+=(nodejs)
tools/install-packages.sh "${packages[@]}"
# Debian's Node.js modules, where a Node.js from elsewhere does not look by itself.
export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}

tools/build-web.sh >/dev/null
# The native runs the page is compared with.
VGAFX_TARGETS="gyrolux polarix fizzan3 audiodrom radplay" tools/setup.sh build
node tests/web/page_test.mjs out/web build/bin "$@"
