#!/usr/bin/env bash
# The page's speed: a warm drop of the 348,848-byte large.d88 (the full
# chain and 80 tracks, as the page's browser test writes it) on d88view.html
# to the drawn map, against `d88info --json` on it: medians of 12 loads and
# 12 runs, interleaved, in one run (bench/page_speed.mjs, headless
# Chromium), and the drop against its bound, the browser's own file read
# plus 3 x d88info --json. Builds the page with Emscripten in
# NATIVE_BUILD/page-build, as the browser test does (D88_PAGE_BUILD=DIR:
# in DIR instead, as for the test); NATIVE_BUILD is a native build with the
# tests (write_page_images, d88info), by default build.
#
# Usage: bash bench/page_speed.sh [NATIVE_BUILD] [LOADS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
native=$(cd "${1:-$root/build}" && pwd)
loads=${2:-12}
chromium=${CHROMIUM:-chromium}

for tool in emcmake node hyperfine "$chromium"; do
  command -v "$tool" >/dev/null || {
    echo "page_speed: $tool not found (Debian's emscripten, nodejs, hyperfine, chromium)" >&2
    exit 1
  }
done
cmake --build "$native" -j 6 --target d88info write_page_images >&2
page_build=${D88_PAGE_BUILD:-$native/page-build}
bash "$root/tools/build_web.sh" "$page_build" >&2

work=$(mktemp -d "${TMPDIR:-/tmp}/d88speed.XXXXXX")
trap 'rm -rf "$work"' EXIT
"$native/write_page_images" "$work"
# Not exec: the trap removes the images after.
node "$root/bench/page_speed.mjs" --page "$page_build/d88view.html" --native "$native" \
  --image "$work/large.d88" --loads "$loads" --chromium "$(command -v "$chromium")"
