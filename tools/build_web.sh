#!/usr/bin/env bash
# Builds the page (web/) with Debian's Emscripten in BUILD_DIR (default
# build-web): BUILD_DIR/d88view.html, the page in one file, and
# BUILD_DIR/web/page/, the same page as loose files for a web server.
#
# Usage: bash tools/build_web.sh [BUILD_DIR]
set -euo pipefail

if [[ $# -gt 1 ]]; then
  echo "usage: $0 [BUILD_DIR]" >&2
  exit 2
fi
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-web}
jobs=$(nproc 2>/dev/null || echo 2)
((jobs > 6)) && jobs=6

fail() {
  echo "build_web: FAILED: $*" >&2
  exit 1
}

command -v emcmake >/dev/null || fail "emcmake not found: install Debian's emscripten"
# Debian's Emscripten runs its JavaScript tools under the system's node,
# which finds their modules only here.
export NODE_PATH=${NODE_PATH:-/usr/share/nodejs}

log=$(mktemp)
emcmake cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DD88_WERROR=ON \
  -DD88_BUILD_WEB=ON >"$log" 2>&1 || {
  tail -n 40 "$log" >&2
  fail "emcmake cmake"
}
rm -f "$log"
cmake --build "$build" -j "$jobs" --target page || fail "cmake --build $build"
echo "build_web: $build/d88view.html ($(stat -c %s "$build/d88view.html") bytes), $build/web/page/"
