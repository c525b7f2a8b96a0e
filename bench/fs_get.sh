#!/usr/bin/env bash
# d88fs get of every file of a 1.2 MB FAT12 image (tools/write_fs_fixtures'
# fat12_1200k.d88: 90 files and 3 folders) against cp of the image, in
# interleaved runs (get, cp, get, cp, ...) into fresh folders on the same
# file system, with the median of each; and d88fs's peak memory on that image
# and on the 360 KB one, which must be the same (its storage is fixed).
#
# Usage: bash bench/fs_get.sh [BUILD_DIR] [RUNS]
#   BUILD_DIR  a native build (default: build at the top of the repo)
#   RUNS       runs of each (default 41)
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$repo/build}
runs=${2:-41}
[[ -x /usr/bin/time ]] || {
  echo "fs_get.sh: /usr/bin/time is missing (Debian package: time)" >&2
  exit 1
}
cmake --build "$build" --target d88fs write_fs_fixtures >/dev/null
work=$(mktemp -d "${TMPDIR:-/tmp}/fs_get.XXXXXX")
trap 'rm -rf "$work"' EXIT
"$build/write_fs_fixtures" "$work"
image=$work/fat12_1200k.d88

# Times come from bash's EPOCHREALTIME (microseconds), which starts no
# process of its own.

get_times=()
cp_times=()
for ((i = 0; i < runs; i++)); do
  rm -rf "$work/out" "$work/copy.d88"
  start=${EPOCHREALTIME/./}
  "$build/d88fs" get "$image" "$work/out"
  end=${EPOCHREALTIME/./}
  get_times+=($(((10#$end - 10#$start) * 1000)))
  start=${EPOCHREALTIME/./}
  cp "$image" "$work/copy.d88"
  end=${EPOCHREALTIME/./}
  cp_times+=($(((10#$end - 10#$start) * 1000)))
done

median() { printf '%s\n' "$@" | sort -n | sed -n "$((($# + 1) / 2))p"; }
get_ms=$(awk -v ns="$(median "${get_times[@]}")" 'BEGIN { printf "%.1f", ns / 1e6 }')
cp_ms=$(awk -v ns="$(median "${cp_times[@]}")" 'BEGIN { printf "%.1f", ns / 1e6 }')
ratio=$(awk -v a="$get_ms" -v b="$cp_ms" 'BEGIN { printf "%.1f", a / b }')

# peak KiB of d88fs get on IMAGE
peak() {
  rm -rf "$work/peak"
  /usr/bin/time -f %M "$build/d88fs" get "$1" "$work/peak" 2>&1 >/dev/null | tail -n 1
}
files=$(find "$work/out" -type f | wc -l)
bytes=$(find "$work/out" -type f -printf '%s\n' | awk '{ s += $1 } END { print s }')
echo "| what | median of $runs (ms) |"
echo "| --- | ---: |"
echo "| d88fs get, $files files, $bytes bytes | $get_ms |"
echo "| cp of the image, $(wc -c <"$image") bytes | $cp_ms |"
echo "| ratio | $ratio |"
echo
echo "peak memory of d88fs get: $(peak "$image") KiB on the 1.2 MB image," \
  "$(peak "$work/fat12_tree.d88") KiB on the 360 KB one"
