#!/usr/bin/env bash
# d88fs's writes against cp, in one run:
# - put of a 64 KiB file into a 1.2 MB FAT12 image (fat12-2hd) against cp of
#   the image, and against the floor: write_floor writing one file of the
#   image's size durably (a temporary, a sync, a rename), the least any tool
#   that replaces the image durably spends, so that the share of put's time
#   that the sync takes shows; put must take at most 3 x cp;
# - format of each 2HD kind against cp of the image it wrote: at most 2 x;
# - d88fs put's peak memory on images of 360 KB, 1.2 MB and 1.44 MB.
# Runs are interleaved (put, cp, floor, put, ...), each on a fresh copy of
# the image made outside the timing, in TMPDIR (default /tmp), and again in
# /dev/shm when that is a tmpfs (where a sync costs nothing) and TMPDIR is
# not; medians of RUNS.
#
# Usage: bash bench/fs_write.sh [BUILD_DIR] [RUNS]
#   BUILD_DIR  a native build with the benchmarks (default: build at the
#              top of the repo)
#   RUNS       runs of each (default 41)
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$repo/build}
runs=${2:-41}
[[ -x /usr/bin/time ]] || {
  echo "fs_write.sh: /usr/bin/time is missing (Debian package: time)" >&2
  exit 1
}
cmake --build "$build" --target d88fs write_floor >/dev/null
d88fs=$build/d88fs
floor=$build/bench/write_floor
# shellcheck source=bench/fs_common.sh
source "$repo/bench/fs_common.sh"
bench_folders
works=()
trap 'rm -rf "${works[@]}"' EXIT
# The dates do not move between runs.
export SOURCE_DATE_EPOCH=1700000000

ms() { awk -v ns="$1" 'BEGIN { printf "%.2f", ns / 1e6 }'; }
now() { echo "${EPOCHREALTIME/./}"; }
elapsed() { echo $(((10#$2 - 10#$1) * 1000)); }

kinds=(fat12-2hd fat12-2hd-1440 fat12-human68k n88-2hd blank-2hd)
put_rows=()
format_rows=()
for folder in "${folders[@]}"; do
  work=$(mktemp -d "$folder/fs_write.XXXXXX")
  works+=("$work")
  head -c 65536 /dev/urandom >"$work/file.bin"
  "$d88fs" format --fs=fat12-2hd "$work/base.d88"
  image_bytes=$(wc -c <"$work/base.d88")
  put_times=()
  cp_times=()
  floor_times=()
  for ((i = 0; i < runs; i++)); do
    cp "$work/base.d88" "$work/put.d88"
    rm -rf "$work/copy.d88" "$work/floor"
    start=$(now)
    "$d88fs" put "$work/put.d88" "$work/file.bin"
    put_times+=("$(elapsed "$start" "$(now)")")
    start=$(now)
    cp "$work/base.d88" "$work/copy.d88"
    cp_times+=("$(elapsed "$start" "$(now)")")
    start=$(now)
    "$floor" "$work/floor" "$image_bytes"
    floor_times+=("$(elapsed "$start" "$(now)")")
  done
  put_ns=$(median "${put_times[@]}")
  cp_ns=$(median "${cp_times[@]}")
  floor_ns=$(median "${floor_times[@]}")
  put_rows+=("| $folder ($(fs_type "$folder")) | $(ms "$put_ns") | $(ms "$cp_ns") |\
 $(ms "$floor_ns") | $(ratio "$put_ns" "$cp_ns") | $(ratio "$floor_ns" "$put_ns") |")

  for kind in "${kinds[@]}"; do
    if ! "$d88fs" format --fs="$kind" "$work/$kind.d88" 2>/dev/null; then
      format_rows+=("| $folder | $kind | (not written here) | | |")
      continue
    fi
    format_times=()
    copy_times=()
    for ((i = 0; i < runs; i++)); do
      rm -f "$work/format.d88" "$work/format-copy.d88"
      start=$(now)
      "$d88fs" format --fs="$kind" "$work/format.d88"
      format_times+=("$(elapsed "$start" "$(now)")")
      start=$(now)
      cp "$work/$kind.d88" "$work/format-copy.d88"
      copy_times+=("$(elapsed "$start" "$(now)")")
    done
    format_ns=$(median "${format_times[@]}")
    copy_ns=$(median "${copy_times[@]}")
    format_rows+=("| $folder | $kind | $(ms "$format_ns") | $(ms "$copy_ns") |\
 $(ratio "$format_ns" "$copy_ns") |")
  done
done

echo "d88fs put of a 64 KiB file into a $image_bytes-byte fat12-2hd image; medians of $runs runs (ms)"
echo
echo "| folder | put | cp | floor | put / cp | floor / put |"
echo "| --- | ---: | ---: | ---: | ---: | ---: |"
printf '%s\n' "${put_rows[@]}"
echo
echo "d88fs format of each 2HD kind against cp of the image it writes; medians of $runs runs (ms)"
echo
echo "| folder | kind | format | cp | format / cp |"
echo "| --- | --- | ---: | ---: | ---: |"
printf '%s\n' "${format_rows[@]}"

# peak KiB of d88fs put of the 64 KiB file into a fresh image of KIND
peak() {
  "$d88fs" format --force --fs="$1" "$work/peak.d88"
  /usr/bin/time -f %M "$d88fs" put "$work/peak.d88" "$work/file.bin" 2>&1 >/dev/null | tail -n 1
}
echo
echo "peak memory of d88fs put: $(peak fat12-2d) KiB into the 360 KB image," \
  "$(peak fat12-2hd) KiB into the 1.2 MB one, $(peak fat12-2hd-1440) KiB into the 1.44 MB one"
