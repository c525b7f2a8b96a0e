#!/usr/bin/env bash
# The slow outside check of d88conv's HFE, kept out of the suite: a 2HD disk
# (77 x 2 x 8 x 1024 of random sectors, PC-98 1.25 MB) goes D88 -> HFE with
# d88conv, and MAME's floptool turns the HFE into a raw PC-98 image
# (`flopconvert hfe pc98`, which takes about 80 s: its sector search is slow
# on HFE input); every sector must equal the source's. floptool comes with
# the Debian package mame-tools.
#
# Usage: bench/hfe_floptool.sh
#   BUILD_DIR  build directory (default: build-bench at the top of the repo)
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${BUILD_DIR:-$repo/build-bench}"

log() { printf '%s\n' "$*" >&2; }
command -v floptool >/dev/null || {
  log "hfe_floptool.sh: floptool is missing (Debian package mame-tools)"
  exit 1
}

log "== building Release in $build_dir"
cmake -S "$repo" -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DD88_BUILD_TESTS=OFF >&2
cmake --build "$build_dir" --parallel "$(nproc)" --target d88conv >&2

conv="$build_dir/d88conv"
work="$(mktemp -d "${TMPDIR:-/tmp}/d88hfe.XXXXXX")"
trap 'rm -rf "$work"' EXIT
head -c 1261568 /dev/urandom >"$work/source.hdm"
"$conv" "$work/source.hdm" "$work/disk.d88"
"$conv" "$work/disk.d88" "$work/disk.hfe"
log "== floptool flopconvert hfe pc98 (about 80 s)"
started=$SECONDS
floptool flopconvert hfe pc98 "$work/disk.hfe" "$work/back.hdm" >"$work/floptool.log" 2>&1 || {
  cat "$work/floptool.log" >&2
  log "hfe_floptool.sh: floptool failed"
  exit 1
}
if ! cmp "$work/source.hdm" "$work/back.hdm"; then
  log "hfe_floptool.sh: floptool read other sectors from d88conv's HFE"
  exit 1
fi
echo "floptool read all 1232 sectors of d88conv's 2HD HFE ($(wc -c <"$work/disk.hfe") bytes)" \
  "as written, in $((SECONDS - started)) s"
