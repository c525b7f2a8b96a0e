#!/usr/bin/env bash
# Measures d88conv as a whole process against cp of what it writes, in one
# run: a 1.2 MB 2HD D88 (77 x 2 x 8 x 1024, random data) to raw, FDI, DIM
# and IMD (each at most 2 x cp of its output), to HFE (at most 3 x cp of the
# output) and back from that HFE (at most 3 x cp of the HFE). The runs are
# interleaved (cp, d88conv, cp, d88conv, ...) so that a change in the
# machine's load hits both alike, and the medians are compared. d88conv
# syncs what it writes and cp does not: on a disk-backed TMPDIR the sync is
# part of d88conv's figure. Peak memory is measured on a 2D and on the 2HD
# disk: the storage is fixed, so it only grows with the pages the disk's
# data fills. Prints one Markdown table on stdout; progress to stderr.
#
# Usage: bench/convert.sh
#   BUILD_DIR  build directory (default: build-bench at the top of the repo)
#   RUNS       runs of each command (default 41)
#   STRICT=1   exit 1 when a row is past its bound
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${BUILD_DIR:-$repo/build-bench}"
runs="${RUNS:-41}"

log() { printf '%s\n' "$*" >&2; }

[[ -x /usr/bin/time ]] || {
  log "convert.sh: /usr/bin/time is missing (Debian package: time)"
  exit 1
}

log "== building Release in $build_dir"
cmake -S "$repo" -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DD88_BUILD_TESTS=OFF >&2
cmake --build "$build_dir" --parallel "$(nproc)" --target d88conv >&2

conv="$build_dir/d88conv"
work="$(mktemp -d "${TMPDIR:-/tmp}/d88conv.XXXXXX")"
trap 'rm -rf "$work"' EXIT
# The disks: random sectors of a 2HD and a 2D geometry, made D88 by d88conv
# itself.
head -c 1261568 /dev/urandom >"$work/2hd.hdm"
head -c 327680 /dev/urandom >"$work/2d.2d"
"$conv" "$work/2hd.hdm" "$work/2hd.d88"
"$conv" "$work/2d.2d" "$work/2d.d88"

# now_ns: the wall clock in nanoseconds.
now_ns() { date +%s%N; }

# median FILE: the median of the numbers in FILE, one a line.
median() { sort -n "$1" | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# interleave NAME INPUT OUTPUT COPIED: RUNS runs each of cp of COPIED and of
# d88conv INPUT OUTPUT, one after the other, times in microseconds to
# NAME.cp and NAME.conv.
interleave() {
  local name=$1 input=$2 output=$3 copied=$4 i start
  : >"$work/$name.cp"
  : >"$work/$name.conv"
  for ((i = 0; i < runs; i++)); do
    start=$(now_ns)
    cp "$copied" "$work/copy.bin"
    echo $((($(now_ns) - start) / 1000)) >>"$work/$name.cp"
    start=$(now_ns)
    "$conv" --force "$input" "$output" >/dev/null
    echo $((($(now_ns) - start) / 1000)) >>"$work/$name.conv"
  done
}

status=0
rows=()
# row NAME INPUT OUTPUT COPIED LIMIT
row() {
  local name=$1 input=$2 output=$3 copied=$4 limit=$5
  "$conv" --force "$input" "$output" >/dev/null
  cat "$input" "$copied" >/dev/null
  log "== $name: $runs interleaved runs of cp and d88conv"
  interleave "$name" "$input" "$output" "$copied"
  local cp_us conv_us ratio bytes
  cp_us=$(median "$work/$name.cp")
  conv_us=$(median "$work/$name.conv")
  ratio=$(awk -v f="$conv_us" -v c="$cp_us" 'BEGIN { printf "%.2f", f / c }')
  bytes=$(stat -c %s "$copied")
  rows+=("| $name | $bytes | $cp_us | $conv_us | $ratio | $limit |")
  awk -v r="$ratio" -v l="$limit" 'BEGIN { exit !(r > l) }' && status=1
  return 0
}

for format in hdm fdi dim imd; do
  row "2HD D88 -> $format" "$work/2hd.d88" "$work/out.$format" "$work/out.$format" 2
done
row "2HD D88 -> hfe" "$work/2hd.d88" "$work/out.hfe" "$work/out.hfe" 3
cp "$work/out.hfe" "$work/2hd.hfe"
row "2HD hfe -> D88" "$work/2hd.hfe" "$work/back.d88" "$work/2hd.hfe" 3
cmp -s "$work/2hd.d88" "$work/back.d88" ||
  log "convert.sh: note: the D88 read back from the HFE differs from the one written"

# Peak memory of one conversion.
peak_kb() { /usr/bin/time -f %M "$conv" --force "$1" "$2" 2>&1 >/dev/null | tail -n 1; }
peak_2d=$(peak_kb "$work/2d.d88" "$work/peak.imd")
peak_2hd=$(peak_kb "$work/2hd.d88" "$work/peak.imd")
peak_hfe=$(peak_kb "$work/2hd.d88" "$work/peak.hfe")
peak_back=$(peak_kb "$work/2hd.hfe" "$work/peak.d88")

echo "| conversion | output bytes (cp'd) | cp median (µs) | d88conv median (µs) | d88conv / cp | bound |"
echo "| --- | ---: | ---: | ---: | ---: | ---: |"
printf '%s\n' "${rows[@]}"
echo
echo "peak memory of d88conv: to IMD $peak_2d KiB on the 2D disk (348 KB), $peak_2hd KiB on the 2HD" \
  "disk (1.28 MB); to HFE $peak_hfe KiB; from HFE $peak_back KiB"
echo "TMPDIR's file system: $(findmnt -n -o FSTYPE --target "$work" 2>/dev/null || echo unknown)"
if [[ ${STRICT:-0} == 1 && $status != 0 ]]; then
  log "convert.sh: a conversion took longer than its bound"
  exit 1
fi
