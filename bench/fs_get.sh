#!/usr/bin/env bash
# d88fs get of every file of a 1.2 MB FAT12 image (tools/write_fs_fixtures'
# fat12_1200k.d88: 90 files and 3 folders) against cp of the image, and get
# --sync against the floor, in interleaved runs (get, get --sync, cp, floor,
# get, ...) into fresh folders on the same file system, with the median of
# each; and d88fs's peak memory on that image and on the 360 KB one, which
# must be the same (its storage is fixed).
#
# get writes each file through a temporary file beside it and a rename, and
# syncs nothing, as cp does not: it must take at most 3 x cp. get --sync
# makes each file durable before it names it (the temporaries, one syncfs
# for them all, the renames). The floor (write_floor) writes files of the
# same sizes in that way and does nothing else: the least any tool that
# writes them durably spends; get --sync must take at most 1.2 x the floor.
# The runs are made in TMPDIR (default /tmp), and again in /dev/shm when
# that is a tmpfs (where a sync costs nothing) and TMPDIR is not.
#
# Usage: bash bench/fs_get.sh [BUILD_DIR] [RUNS]
#   BUILD_DIR  a native build with the benchmarks (default: build at the
#              top of the repo)
#   RUNS       runs of each (default 41)
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$repo/build}
runs=${2:-41}
[[ -x /usr/bin/time ]] || {
  echo "fs_get.sh: /usr/bin/time is missing (Debian package: time)" >&2
  exit 1
}
cmake --build "$build" --target d88fs write_fs_fixtures write_floor >/dev/null
floor=$build/bench/write_floor
# shellcheck source=bench/fs_common.sh
source "$repo/bench/fs_common.sh"
bench_folders
works=()
trap 'rm -rf "${works[@]}"' EXIT

ms() { awk -v ns="$1" 'BEGIN { printf "%.1f", ns / 1e6 }'; }

# Times come from bash's EPOCHREALTIME (microseconds), which starts no
# process of its own.
rows=()
for folder in "${folders[@]}"; do
  work=$(mktemp -d "$folder/fs_get.XXXXXX")
  works+=("$work")
  "$build/write_fs_fixtures" "$work" >/dev/null
  image=$work/fat12_1200k.d88
  "$build/d88fs" get "$image" "$work/out"
  files=$(find "$work/out" -type f | wc -l)
  bytes=$(find "$work/out" -type f -printf '%s\n' | awk '{ s += $1 } END { print s }')
  mapfile -t sizes < <(find "$work/out" -type f -printf '%s\n')
  get_times=()
  sync_times=()
  cp_times=()
  floor_times=()
  for ((i = 0; i < runs; i++)); do
    rm -rf "$work/out" "$work/synced" "$work/copy.d88" "$work/floor"
    start=${EPOCHREALTIME/./}
    "$build/d88fs" get "$image" "$work/out"
    end=${EPOCHREALTIME/./}
    get_times+=($(((10#$end - 10#$start) * 1000)))
    # A synced run starts on a clean file system: its syncfs writes its own
    # files, not what the runs before it left unwritten.
    sync -f "$work"
    start=${EPOCHREALTIME/./}
    "$build/d88fs" get --sync "$image" "$work/synced"
    end=${EPOCHREALTIME/./}
    sync_times+=($(((10#$end - 10#$start) * 1000)))
    start=${EPOCHREALTIME/./}
    cp "$image" "$work/copy.d88"
    end=${EPOCHREALTIME/./}
    cp_times+=($(((10#$end - 10#$start) * 1000)))
    sync -f "$work"
    start=${EPOCHREALTIME/./}
    "$floor" "$work/floor" "${sizes[@]}"
    end=${EPOCHREALTIME/./}
    floor_times+=($(((10#$end - 10#$start) * 1000)))
  done
  get_ns=$(median "${get_times[@]}")
  sync_ns=$(median "${sync_times[@]}")
  cp_ns=$(median "${cp_times[@]}")
  floor_ns=$(median "${floor_times[@]}")
  rows+=("| $folder ($(fs_type "$folder")) | $(ms "$get_ns") | $(ms "$sync_ns") | $(ms "$cp_ns") |\
 $(ms "$floor_ns") | $(ratio "$get_ns" "$cp_ns") | $(ratio "$sync_ns" "$floor_ns") |")
done

echo "d88fs get: $files files, $bytes bytes, of a $(wc -c <"$image")-byte image; medians of $runs runs (ms)"
echo
echo "| folder | get | get --sync | cp | floor | get / cp | get --sync / floor |"
echo "| --- | ---: | ---: | ---: | ---: | ---: | ---: |"
printf '%s\n' "${rows[@]}"

# peak KiB of d88fs get on IMAGE
peak() {
  rm -rf "$work/peak"
  /usr/bin/time -f %M "$build/d88fs" get "$1" "$work/peak" 2>&1 >/dev/null | tail -n 1
}
echo
echo "peak memory of d88fs get: $(peak "$image") KiB on the 1.2 MB image," \
  "$(peak "$work/fat12_tree.d88") KiB on the 360 KB one"
