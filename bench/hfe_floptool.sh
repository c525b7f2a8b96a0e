#!/usr/bin/env bash
# Our HFE writer against MAME floptool's own sector reading: a 1.25 MB PC-98
# 2HD disk (77 x 2 x 8 x 1024, every sector a pattern that names it) written
# as HFE by bench/hfe_bench, converted by `floptool flopconvert hfe pc98`
# back to a raw image, and compared with the disk's sectors sector by
# sector. The suite checks every geometry through floptool's flux image
# (tests/hfe_format_test.cpp) in a second or two; this conversion goes
# through floptool's sector search, which takes about 80 s on an HFE file,
# so it stays out of the suite. Prints the time and the count of equal
# sectors; exits 1 unless all 1232 are.
#
# Usage: bench/hfe_floptool.sh
#   BUILD_DIR  build directory (default: build-bench at the top of the repo)
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${BUILD_DIR:-$repo/build-bench}"
readonly SECTOR=1024

log() { printf '%s\n' "$*" >&2; }

command -v floptool >/dev/null || {
  log "hfe_floptool.sh: floptool is missing (Debian package: mame-tools)"
  exit 1
}

log "== building Release in $build_dir"
cmake -S "$repo" -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DD88_BUILD_BENCHMARKS=ON \
  -DD88_BUILD_TESTS=OFF >&2
cmake --build "$build_dir" --parallel "$(nproc)" --target hfe_bench >&2

work="$(mktemp -d "${TMPDIR:-/tmp}/d88hfe.XXXXXX")"
trap 'rm -rf "$work"' EXIT
"$build_dir/bench/hfe_bench" write "$work/disk.hfe" "$work/disk.raw"

log "== floptool flopconvert hfe pc98 (about 80 s)"
started=$SECONDS
floptool flopconvert hfe pc98 "$work/disk.hfe" "$work/back.hdm" >&2
elapsed=$((SECONDS - started))

expected=$(($(stat -c %s "$work/disk.raw") / SECTOR))
[[ -f $work/back.hdm ]] || {
  log "hfe_floptool.sh: floptool wrote nothing"
  exit 1
}
equal=0
for ((i = 0; i < expected; ++i)); do
  if cmp -s <(dd if="$work/disk.raw" bs=$SECTOR skip=$i count=1 status=none) \
    <(dd if="$work/back.hdm" bs=$SECTOR skip=$i count=1 status=none); then
    equal=$((equal + 1))
  fi
done
echo "floptool hfe -> pc98: ${elapsed} s, $equal/$expected sectors equal," \
  "$(stat -c %s "$work/back.hdm") of $(stat -c %s "$work/disk.raw") bytes"
((equal == expected)) && cmp -s "$work/disk.raw" "$work/back.hdm"
