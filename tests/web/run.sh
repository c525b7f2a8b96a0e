#!/usr/bin/env bash
# The page's browser test as CTest runs it: builds the page with Emscripten in
# NATIVE_BUILD/page-build (tools/build_web.sh), then runs page_test.mjs, which
# drives headless Chromium over the page and compares what it saves and shows
# with the native tools of NATIVE_BUILD.
#
# Exit 77, which CTest counts as skipped, when emscripten, node or chromium is
# missing, unless D88_REQUIRE_PAGE_TEST=1 (as .ci/run sets it): then that fails.
# D88_PAGE_SCREENSHOT=FILE.png keeps the screenshot of the damaged image.
# D88_PAGE_BUILD=DIR builds the page in DIR instead, so that a page built
# there already (as .ci/run builds it once for every check) is only brought
# up to date.
#
# Usage: bash tests/web/run.sh NATIVE_BUILD_DIR
set -euo pipefail

if [[ $# -ne 1 || ! -f $1/CMakeCache.txt ]]; then
  echo "usage: $0 NATIVE_BUILD_DIR" >&2
  exit 2
fi
root=$(cd "$(dirname "$0")/../.." && pwd)
native=$(cd "$1" && pwd)
chromium=${CHROMIUM:-chromium}

missing=()
command -v emcmake >/dev/null || missing+=(emscripten)
command -v node >/dev/null || missing+=(nodejs)
command -v "$chromium" >/dev/null || missing+=(chromium)
if ((${#missing[@]} > 0)); then
  if [[ ${D88_REQUIRE_PAGE_TEST:-0} == 1 ]]; then
    echo "page test: FAILED: ${missing[*]} missing" >&2
    exit 1
  fi
  echo "page test: SKIPPED: ${missing[*]} not installed (Debian packages; .ci/run installs them)"
  exit 77
fi

page_build=${D88_PAGE_BUILD:-$native/page-build}
bash "$root/tools/build_web.sh" "$page_build"
args=(--page "$page_build/d88view.html" --loose "$page_build/web/page"
  --native "$native" --chromium "$(command -v "$chromium")")
[[ -n ${D88_PAGE_SCREENSHOT:-} ]] && args+=(--screenshot "$D88_PAGE_SCREENSHOT")
exec node "$root/tests/web/page_test.mjs" "${args[@]}"
