#!/usr/bin/env bash
# Measures d88fix as a whole process against cp of the same image: a 1 MiB
# image whose every track is laid out anew (a count of 0 on each, 20 records
# of each recovered), and a sound 1 MiB image, which is copied as it is. The
# runs are interleaved (cp, d88fix, cp, d88fix, ...) so that a change in the
# machine's load hits both alike, and the medians are compared. Peak memory
# is measured on 1, 8 and 32 MiB images: all of it is fixed storage (the
# check's report, which keeps up to 2^18 record headers, its read window of
# 4 MiB, the mend's listing and track buffer), so it grows with the records
# the report keeps and stops at that bound, whatever the image. Prints
# one Markdown table on stdout; progress to stderr.
#
# Usage: bench/mend_bench.sh
#   BUILD_DIR  build directory (default: build-bench at the top of the repo)
#   RUNS       runs of each command (default 41)
#   STRICT=1   exit 1 when d88fix takes more than 3 x cp to mend, more than
#              2 x cp to copy the sound image, or more than 24 MiB
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${BUILD_DIR:-$repo/build-bench}"
runs="${RUNS:-41}"
# How many times cp's time d88fix may take: to mend, and to copy a sound image.
readonly LIMIT_MEND=3 LIMIT_SOUND=2

log() { printf '%s\n' "$*" >&2; }

[[ -x /usr/bin/time ]] || {
  log "mend_bench.sh: /usr/bin/time is missing (Debian package: time)"
  exit 1
}

log "== building Release in $build_dir"
cmake -S "$repo" -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DD88_BUILD_BENCHMARKS=ON \
  -DD88_BUILD_TESTS=OFF >&2
cmake --build "$build_dir" --parallel "$(nproc)" --target d88fix d88info make_bench_image >&2

fix="$build_dir/d88fix"
work="$(mktemp -d "${TMPDIR:-/tmp}/d88mend.XXXXXX")"
trap 'rm -rf "$work"' EXIT
"$build_dir/bench/make_bench_image" --kind mend "$work/mend.d88"
"$build_dir/bench/make_bench_image" --kind sound "$work/sound.d88"
"$build_dir/bench/make_bench_image" --kind mend-8 "$work/mend8.d88"
"$build_dir/bench/make_bench_image" --kind mend-32 "$work/mend32.d88"

# The mend must be the real one: everything recovered, the output clean.
"$fix" --force "$work/mend.d88" "$work/out.d88" >"$work/log.txt"
tail -n 1 "$work/log.txt" >&2
"$build_dir/d88info" --check "$work/out.d88" >&2

# now_ns: the wall clock in nanoseconds.
now_ns() { date +%s%N; }

# median FILE: the median of the numbers in FILE, one a line.
median() { sort -n "$1" | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# interleave NAME IMAGE: RUNS runs each of cp and d88fix on IMAGE, one after
# the other, times in microseconds to NAME.cp and NAME.fix.
interleave() {
  local name=$1 image=$2 i start
  : >"$work/$name.cp"
  : >"$work/$name.fix"
  for ((i = 0; i < runs; i++)); do
    start=$(now_ns)
    cp "$image" "$work/copy.d88"
    echo $((($(now_ns) - start) / 1000)) >>"$work/$name.cp"
    start=$(now_ns)
    "$fix" --force "$image" "$work/mended.d88" >/dev/null
    echo $((($(now_ns) - start) / 1000)) >>"$work/$name.fix"
  done
}

# The page cache holds the images before any run is timed.
cat "$work/mend.d88" "$work/sound.d88" >/dev/null
status=0
rows=()
for name in mend sound; do
  log "== $name: $runs interleaved runs of cp and d88fix"
  interleave "$name" "$work/$name.d88"
  cp_us=$(median "$work/$name.cp")
  fix_us=$(median "$work/$name.fix")
  ratio=$(awk -v f="$fix_us" -v c="$cp_us" 'BEGIN { printf "%.2f", f / c }')
  bytes=$(stat -c %s "$work/$name.d88")
  rows+=("| $name ($bytes bytes) | $cp_us | $fix_us | $ratio |")
  limit=$LIMIT_MEND
  [[ $name == sound ]] && limit=$LIMIT_SOUND
  awk -v r="$ratio" -v l="$limit" 'BEGIN { exit !(r > l) }' && status=1
done

# Peak memory of one mend, within the fixed storage's bound.
readonly LIMIT_KB=24576
peak_kb() { /usr/bin/time -f %M "$fix" --force "$1" "$work/mended.d88" 2>&1 >/dev/null | tail -n 1; }
peak_1=$(peak_kb "$work/mend.d88")
peak_8=$(peak_kb "$work/mend8.d88")
peak_32=$(peak_kb "$work/mend32.d88")
((peak_1 <= LIMIT_KB && peak_8 <= LIMIT_KB && peak_32 <= LIMIT_KB)) || status=1

echo "| image | cp median (µs) | d88fix median (µs) | d88fix / cp |"
echo "| --- | ---: | ---: | ---: |"
printf '%s\n' "${rows[@]}"
echo
echo "peak memory of d88fix: $peak_1 KiB on 1 MiB, $peak_8 KiB on 8 MiB, $peak_32 KiB on 32 MiB"
if [[ ${STRICT:-0} == 1 && $status != 0 ]]; then
  log "mend_bench.sh: d88fix took more than $LIMIT_RATIO x cp, or more than $LIMIT_KB KiB"
  exit 1
fi
