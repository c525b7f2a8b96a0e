#!/usr/bin/env bash
# Times d88extract on the slowest images we know how to build: every lookup
# walking as far as a walk may go, through a chain over all 116 clusters.
# Prints one Markdown table; the slowest of three runs is shown for each.
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
build_dir="${BUILD_DIR:-$repo/build-bench}"

cmake -S "$repo" -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DD88_BUILD_BENCHMARKS=ON \
  -DD88_BUILD_TESTS=OFF >&2
cmake --build "$build_dir" --parallel "$(nproc)" --target d88extract make_bench_image >&2

work="$(mktemp -d "${TMPDIR:-/tmp}/d88worst.XXXXXX")"
trap 'rm -rf "$work"' EXIT
tool="$build_dir/d88extract"

slowest_ms() {
  local worst=0
  for _ in 1 2 3; do
    rm -f "$work/PROG"
    local start end
    start=$(date +%s%N)
    (cd "$work" && "$tool" "$1" >"$work/trace.txt")
    end=$(date +%s%N)
    local ms=$(((end - start) / 1000000))
    ((ms > worst)) && worst=$ms
  done
  echo "$worst"
}

echo "| image | size (bytes) | trace lines | PROG (bytes) | slowest of 3 runs (ms) |"
echo "| --- | ---: | ---: | ---: | ---: |"
for kind in full-chain chain-padded longest-walk longest-walk-256 longest-walk-2048 \
  longest-walk-2049 longest-walk-65535 longest-walk-64MiB; do
  image="$work/$kind.d88"
  if [[ "$kind" == longest-walk-64MiB ]]; then
    # The same walks in a 64 MiB file: what lies past the walk's bound is
    # never read, so the size changes nothing.
    "$build_dir/bench/make_bench_image" --kind longest-walk "$image"
    truncate -s 64M "$image"
  else
    "$build_dir/bench/make_bench_image" --kind "$kind" "$image"
  fi
  ms="$(slowest_ms "$image")"
  echo "| $kind | $(stat -c %s "$image") | $(wc -l <"$work/trace.txt") |" \
    "$(stat -c %s "$work/PROG") | $ms |"
done
